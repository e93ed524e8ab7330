// Ground for the fault and flood tests, on the namespace and plcsim fixture of
// tests/support: corvactl runs to their end (with their status, output and
// duration) or in the background (the monitor, with its tick log).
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
#include "support/plcsim_fixture.h"

namespace corva::faults {

using Clock = std::chrono::steady_clock;

inline constexpr char kUtilityEnd[] = "fltA";
inline constexpr char kDeviceEnd[] = "fltB";
inline constexpr char kLocalDeviceText[] = "02:50:4c:00:00:01";

using testsupport::DecodeImage;
using testsupport::EncodeImage;
using testsupport::Outcome;
using testsupport::RunLimits;

inline std::string Scenario(const char* name) {
  return testsupport::ScenarioPath(name);
}

inline std::string ReadFile(const std::string& path) {
  return testsupport::ReadWholeFile(path);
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

class FaultTest : public testsupport::PlcsimTest {
 protected:
  FaultTest() : PlcsimTest(kUtilityEnd, kDeviceEnd) {}

  // Runs corvactl -i <utility end> ARGS to its end in the working directory,
  // with `input` as its standard input (a file, so no terminal).
  Outcome Corvactl(const std::vector<std::string>& args, const std::string& input = "",
                   const RunLimits& limits = {}) {
    // history opens no adapter and refuses -i.
    std::vector<std::string> argv = {CORVACTL_PATH};
    if (args.empty() || args[0] != "history") argv.insert(argv.end(), {"-i", kUtilityEnd});
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, input, limits);
  }

  // Starts `corvactl -i <utility end> --json monitor` (and `args` after it) in
  // the working directory, with its tick log (and `env` besides), and waits
  // for its first tick.
  void StartMonitor(testsupport::ChildProcess& monitor, const std::vector<std::string>& env = {},
                    const std::vector<std::string>& args = {}) {
    std::string error;
    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtime_,
                                            "CORVACTL_TICK_LOG=" + TickLog(),
                                            "CORVALINK_DATA_DIR=" + work_};
    environment.insert(environment.end(), env.begin(), env.end());
    // The shell only changes into the working directory (plc.log lands there)
    // and then becomes corvactl.
    std::vector<std::string> argv = {"/bin/sh",   "-c",          "cd \"$0\" && exec \"$@\"",
                                     work_,       CORVACTL_PATH, "-i",
                                     kUtilityEnd, "--json",      "monitor"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(monitor.Start(argv, &error, environment)) << error;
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

  std::string TickLog() const { return scratch_ + "/ticks"; }
};

}  // namespace corva::faults
