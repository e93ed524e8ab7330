/*
 * Sets up a private scratch area and network for each test and runs programs there. SetUp makes
 * the directories and then the veth pair; StartPlcsim puts the simulator on the pair's device end,
 * and Run passes the test's paths to RunProgram, which forks, execs and polls until the program
 * ends or its time is up. TearDown takes it all down in reverse.
 */
#include "support/plcsim_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

namespace corva::testsupport {

using Clock = std::chrono::steady_clock;

std::string ScenarioPath(const std::string& name) {
  return std::string(CORVA_SIM_SCENARIOS) + "/" + name;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<store::SettingsImage> DecodeImage(const std::string& file) {
  auto image = std::make_unique<store::SettingsImage>();
  std::memset(image.get(), 0, sizeof *image);
  auto* bytes = reinterpret_cast<uint8_t*>(image.get());
  size_t n = 0;
  for (size_t i = 0; i < file.size() && n < sizeof *image; ++i) {
    // Only a CR directly before an LF is dropped: 0D 0D 0A decodes to 0D 0A, and a CR at the very
    // end stays.
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    bytes[n++] = static_cast<uint8_t>(file[i]);
  }
  return image;
}

std::string EncodeImage(const store::SettingsImage& image) {
  std::string file;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&image);
  for (size_t i = 0; i < sizeof image; ++i) {
    // The CR goes in even after another CR, so 0D 0A becomes 0D 0D 0A and DecodeImage restores it.
    if (bytes[i] == '\n') file += '\r';
    file += static_cast<char>(bytes[i]);
  }
  return file;
}

PlcsimTest::PlcsimTest(std::string utilityEnd, std::string deviceEnd)
    : utilityEnd_(std::move(utilityEnd)), deviceEnd_(std::move(deviceEnd)) {}

void PlcsimTest::SetUp() {
  CORVA_SKIP_WITHOUT_PRIVATE_NETNS();
  scratchDir_ = std::make_unique<ScratchDir>("corva-e2e");
  ASSERT_TRUE(scratchDir_->ok());
  scratch_ = scratchDir_->str();
  work_ = scratch_ + "/work";
  runtime_ = scratch_ + "/runtime";
  ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
  veth_ = std::make_unique<VethPair>(utilityEnd_, deviceEnd_);
  std::string error;
  ASSERT_TRUE(veth_->Create(&error)) << error;
  ASSERT_TRUE(ReadLinkAddress(utilityEnd_, &adapterMac_));
}

// gtest calls this even after SetUp skipped or failed, so the pointers may still be null. The
// simulator stops before its interface is deleted.
void PlcsimTest::TearDown() {
  plcsim_.Stop();
  veth_.reset();
  scratchDir_.reset();
}

void PlcsimTest::StartPlcsim(const char* scenario) {
  std::string error;
  ASSERT_TRUE(plcsim_.Start({PLCSIM_PATH, ScenarioPath(scenario), deviceEnd_}, &error)) << error;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (plcsim_.Output().find("plcsim: serving") == std::string::npos) {
    // A simulator that dies early fails the test at once, with its output, instead of using up the
    // ten seconds.
    ASSERT_TRUE(plcsim_.Running()) << plcsim_.Output();
    ASSERT_LT(Clock::now(), deadline) << "plcsim never became ready";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Outcome RunProgram(std::vector<std::string> argv, const std::string& input, const RunPlaces& places,
                   const RunLimits& limits) {
  // The temporary stream closes at the end of this statement, so the input is written out before
  // the child opens it.
  std::ofstream(places.input, std::ios::binary | std::ios::trunc) << input;

  Outcome o;
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int in = open(places.input.c_str(), O_RDONLY);
    const int out = open(places.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(places.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // This comes before the change of user below, which could lose access to directories of mode
    // 0700. Status 126 means a failure here, 125 in the user change, 127 in execv.
    if (in < 0 || out < 0 || err < 0 || chdir(places.work.c_str()) != 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    setenv("XDG_RUNTIME_DIR", places.runtime.c_str(), 1);
    setenv("CORVALINK_DATA_DIR", places.work.c_str(), 1);
    if (limits.fileSize != RLIM_INFINITY) {
      rlimit limit{limits.fileSize, limits.fileSize};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (limits.dropRawCapability) {
      // Out of the bounding set, the program starts without them.
      prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0);
      prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0);
    }
    if (limits.runAsUser >= 0) {
      const auto id = static_cast<uid_t>(limits.runAsUser);
      // The uid goes last, because giving up root also gives up the right to change groups.
      if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) {
        _exit(125);
      }
    }
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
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
      // A timed-out run keeps status -1 and signal 0, so this SIGKILL is not reported as the
      // program's own end; output written so far is still read.
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  o.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!timedOut && WIFEXITED(status)) o.status = WEXITSTATUS(status);
  if (!timedOut && WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  o.out = ReadWholeFile(places.output);
  o.err = ReadWholeFile(places.errors);
  return o;
}

Outcome PlcsimTest::Run(std::vector<std::string> argv, const std::string& input,
                        const RunLimits& limits) {
  // Each run overwrites the previous run's three files; they lie beside work_, apart from what the
  // program leaves there.
  return RunProgram(
      std::move(argv), input,
      {scratch_ + "/stdin", scratch_ + "/stdout", scratch_ + "/stderr", work_, runtime_}, limits);
}

}  // namespace corva::testsupport
