// Ground for the fault and flood tests: a private network namespace (and
// mount namespace) per test process, a veth pair whose utility end corvactl
// uses and whose device end plcsim serves, a fresh working directory and
// runtime directory per test, corvactl runs to their end (with their status,
// output and duration) or in the background (the monitor, with its tick log),
// and the decoding of wizard.data.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/settings.h"
#include "support/netns.h"

namespace corva::faults {

using Clock = std::chrono::steady_clock;

inline constexpr char kUtilityEnd[] = "fltA";
inline constexpr char kDeviceEnd[] = "fltB";
inline constexpr char kLocalDeviceText[] = "02:50:4c:00:00:01";

inline std::string Scenario(const char* name) {
  return std::string(CORVA_SIM_SCENARIOS) + "/" + name;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The image a wizard.data file gives when loaded into an all-zero image: 0x0D
// 0x0A stands for 0x0A, every other byte for itself, bytes past the image
// ignored, missing bytes left zero.
inline std::unique_ptr<store::SettingsImage> DecodeImage(const std::string& file) {
  auto image = std::make_unique<store::SettingsImage>();
  std::memset(image.get(), 0, sizeof *image);
  auto* bytes = reinterpret_cast<uint8_t*>(image.get());
  size_t n = 0;
  for (size_t i = 0; i < file.size() && n < sizeof *image; ++i) {
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    bytes[n++] = static_cast<uint8_t>(file[i]);
  }
  return image;
}

inline std::string EncodeImage(const store::SettingsImage& image) {
  std::string file;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&image);
  for (size_t i = 0; i < sizeof image; ++i) {
    if (bytes[i] == '\n') file += '\r';
    file += static_cast<char>(bytes[i]);
  }
  return file;
}

struct Outcome {
  int status = -1;  // exit status; -1 when it did not exit by itself
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
  double seconds = 0;
};

struct RunLimits {
  rlim_t fileSize = RLIM_INFINITY;  // RLIMIT_FSIZE of the run
  int timeoutMs = 60000;
};

// One monitor tick as corvactl's CORVACTL_TICK_LOG writes it.
struct Tick {
  int64_t startUs;
  int64_t durationUs;
};

inline std::vector<Tick> ReadTicks(const std::string& path) {
  std::vector<Tick> ticks;
  std::istringstream in(ReadFile(path));
  long long start = 0;
  long long duration = 0;
  while (in >> start >> duration) ticks.push_back({start, duration});
  return ticks;
}

// Microseconds on the clock of the tick log (CLOCK_MONOTONIC).
inline int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CORVA_SKIP_WITHOUT_PRIVATE_NETNS();
    char pattern[] = "/tmp/corva-faults-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    work_ = scratch_ + "/work";
    runtime_ = scratch_ + "/runtime";
    ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
    veth_ = std::make_unique<testsupport::VethPair>(kUtilityEnd, kDeviceEnd);
    std::string error;
    ASSERT_TRUE(veth_->Create(&error)) << error;
    ASSERT_TRUE(testsupport::ReadLinkAddress(kUtilityEnd, &adapterMac_));
  }

  void TearDown() override {
    plcsim_.Stop();
    veth_.reset();
    if (!scratch_.empty()) {
      std::filesystem::permissions(work_, std::filesystem::perms::owner_all);
      std::filesystem::remove_all(scratch_);
    }
  }

  void StartPlcsim(const char* scenario) {
    std::string error;
    ASSERT_TRUE(plcsim_.Start({PLCSIM_PATH, Scenario(scenario), kDeviceEnd}, &error)) << error;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!Contains(plcsim_.Output(), "plcsim: serving")) {
      ASSERT_TRUE(plcsim_.Running()) << plcsim_.Output();
      ASSERT_LT(Clock::now(), deadline) << "plcsim never became ready";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Runs corvactl -i <utility end> ARGS to its end in the working directory,
  // with `input` as its standard input (a file, so no terminal).
  Outcome Corvactl(const std::vector<std::string>& args, const std::string& input = "",
                   const RunLimits& limits = {}) {
    std::vector<std::string> argv = {CORVACTL_PATH, "-i", kUtilityEnd};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string inPath = scratch_ + "/stdin";
    const std::string outPath = scratch_ + "/stdout";
    const std::string errPath = scratch_ + "/stderr";
    WriteFile(inPath, input);

    Outcome o;
    const auto started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int in = open(inPath.c_str(), O_RDONLY);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || chdir(work_.c_str()) != 0) _exit(126);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
      if (limits.fileSize != RLIM_INFINITY) {
        rlimit limit{limits.fileSize, limits.fileSize};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      std::vector<char*> cargv;
      for (std::string& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execv(cargv[0], cargv.data());
      _exit(127);
    }
    if (pid < 0) return o;
    int status = 0;
    const auto deadline = started + std::chrono::milliseconds(limits.timeoutMs);
    bool timedOut = false;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    o.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!timedOut && WIFEXITED(status)) o.status = WEXITSTATUS(status);
    if (!timedOut && WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    o.out = ReadFile(outPath);
    o.err = ReadFile(errPath);
    return o;
  }

  // Starts `corvactl -i <utility end> --json monitor` in the working directory,
  // with its tick log, and waits for its first tick.
  void StartMonitor(testsupport::ChildProcess& monitor) {
    std::string error;
    // The shell only changes into the working directory (plc.log lands there)
    // and then becomes corvactl.
    ASSERT_TRUE(monitor.Start({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", work_, CORVACTL_PATH,
                               "-i", kUtilityEnd, "--json", "monitor"},
                              &error,
                              {"XDG_RUNTIME_DIR=" + runtime_, "CORVACTL_TICK_LOG=" + TickLog()}))
        << error;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (ReadTicks(TickLog()).empty()) {
      ASSERT_TRUE(monitor.Running()) << monitor.Output();
      ASSERT_LT(Clock::now(), deadline) << "the monitor never ticked";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Waits up to `seconds` for a report line of the monitor for which
  // accept(line) holds; returns it, or "" when none came.
  template <typename Accept>
  std::string AwaitReport(testsupport::ChildProcess& monitor, int seconds, Accept accept) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      for (const std::string& line : Lines(monitor.Output())) {
        if (accept(line)) return line;
      }
      if (!monitor.Running() || Clock::now() > deadline) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string WorkFile(const char* name) const { return work_ + "/" + name; }
  std::string TickLog() const { return scratch_ + "/ticks"; }

  std::string scratch_;
  std::string work_;
  std::string runtime_;
  std::unique_ptr<testsupport::VethPair> veth_;
  testsupport::MacAddress adapterMac_{};
  testsupport::ChildProcess plcsim_;
};

}  // namespace corva::faults
