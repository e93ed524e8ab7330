// Ground for the end-to-end tests of the built programs: a private network
// namespace (and mount namespace) per test process, a veth pair whose utility
// end the program under test uses and whose device end plcsim serves, a fresh
// scratch directory per test with a working directory and a runtime directory
// in it, and programs run there to their end with their status, output and
// duration. Also wizard.data as the settings image it encodes.
#pragma once

#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/settings.h"
#include "support/netns.h"
#include "support/scratch_dir.h"

namespace corva::testsupport {

// A scenario shipped with the simulator, by file name.
std::string ScenarioPath(const std::string& name);

// The image a wizard.data file gives when loaded into an all-zero image: 0x0D
// 0x0A stands for 0x0A, every other byte for itself, bytes past the image
// ignored, missing bytes left zero.
std::unique_ptr<store::SettingsImage> DecodeImage(const std::string& file);
std::string EncodeImage(const store::SettingsImage& image);

std::string ReadWholeFile(const std::string& path);

struct RunLimits {
  rlim_t fileSize = RLIM_INFINITY;  // RLIMIT_FSIZE of the run
  int timeoutMs = 60000;
  bool dropRawCapability = false;  // start without CAP_NET_RAW and CAP_NET_ADMIN
  int runAsUser = -1;  // as root: run as this user (and group), or exit 125 when that fails
};

struct Outcome {
  int status = -1;  // exit status; -1 when it did not exit by itself in time
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
  double seconds = 0;
};

// The files and directories of one run: its standard input is written to
// `input` and read from there (a file, so no terminal), its output goes to
// `output` and `errors`; it runs in `work` (also its CORVALINK_DATA_DIR, so
// the files the tests look at stay there) with `runtime` as XDG_RUNTIME_DIR.
struct RunPlaces {
  std::string input;
  std::string output;
  std::string errors;
  std::string work;
  std::string runtime;
};

// Runs `argv` to its end (killed once `limits.timeoutMs` has passed), in a
// child that dies with the caller.
Outcome RunProgram(std::vector<std::string> argv, const std::string& input, const RunPlaces& places,
                   const RunLimits& limits);

class PlcsimTest : public ::testing::Test {
 protected:
  // The names of the veth pair's two ends.
  PlcsimTest(std::string utilityEnd, std::string deviceEnd);

  void SetUp() override;
  void TearDown() override;

  // Starts plcsim with the shipped scenario `scenario` on the device end and
  // waits until it serves.
  void StartPlcsim(const char* scenario);

  // Runs `argv` to its end in the working directory, with `input` as its
  // standard input (a file, so no terminal) and the runtime directory of this
  // test in XDG_RUNTIME_DIR.
  Outcome Run(std::vector<std::string> argv, const std::string& input, const RunLimits& limits);

  std::string WorkFile(const char* name) const { return work_ + "/" + name; }

  const std::string utilityEnd_;
  const std::string deviceEnd_;
  std::unique_ptr<ScratchDir> scratchDir_;
  std::string scratch_;
  std::string work_;
  std::string runtime_;
  std::unique_ptr<VethPair> veth_;
  MacAddress adapterMac_{};
  ChildProcess plcsim_;
};

}  // namespace corva::testsupport
