// corvactl interrupted, end to end: the built program against plcsim in a
// private network namespace, with SIGINT, SIGTERM and SIGHUP sent to its
// process group (as a terminal's Ctrl-C, a closed terminal or a service stop
// do) at each step of Add, Set All and Set Local, and with its network helper
// killed at those steps. The step is found from plcsim's own log of the frames
// it received; the local device's keys are read from plcsim's state before
// and after the run. Also the helper killed during a scan and a monitor run,
// a closed standard input and a full standard output.
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/settings.h"
#include "support/netns.h"
#include "support/plcsim_fixture.h"

namespace corva::cli {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

constexpr char kUtilityEnd[] = "intA";
constexpr char kDeviceEnd[] = "intB";
constexpr int kRunTimeoutMs = 30000;
constexpr int kTriggerTimeoutMs = 20000;
constexpr int kHelperLost = 10;
constexpr int kOutputFailed = 12;

// wrong_password.json.
constexpr char kHallway[] = "HALL-6J2W-RP9K-B4XF";
constexpr uint8_t kHallwayMac[6] = {0x02, 0x50, 0x4C, 0x00, 0x01, 0x01};
constexpr char kWorkshop[] = "WKSP-3N7C-GT1M-V8QB";
constexpr char kWorkshopLabel[] = "WKSP-3N7C-GT1M-V8QD";  // no device answers under it
constexpr uint8_t kWorkshopMac[6] = {0x02, 0x50, 0x4C, 0x00, 0x01, 0x02};
constexpr char kNetworkPassword[] = "TideMoss";  // the scenario's and the default

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The process whose parent is `parent` and whose name is `name`; -1 if none.
pid_t ChildNamed(pid_t parent, const std::string& name) {
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && comm == name) found = pid;
  }
  closedir(proc);
  return found;
}

// What ends the run at its step.
enum class Act { kSignal, kKillHelper };

class InterruptTest : public testsupport::PlcsimTest {
 protected:
  InterruptTest() : PlcsimTest(kUtilityEnd, kDeviceEnd) {}

  void SetUp() override {
    ASSERT_NE(kNetns, nullptr);
    PlcsimTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    state_ = scratch_ + "/sim-state.json";
    scenario_ = testsupport::ScenarioPath("wrong_password.json");
    StartSim();
  }

  // plcsim afresh: every device as the scenario has it.
  void StartSim() {
    plcsim_.Stop();
    std::string error;
    ASSERT_TRUE(plcsim_.Start(
        {PLCSIM_PATH, "--verbose", "--state-file", state_, scenario_, deviceEnd_}, &error))
        << error;
    ASSERT_TRUE(WaitFor([&] { return Contains(plcsim_.Output(), "plcsim: serving"); }, 10000))
        << plcsim_.Output();
  }

  static bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The local device's keys as plcsim holds them: network key, the key it
  // carries frames under and (unless `withoutKey0`) key 0.
  std::string LocalKeys(bool withoutKey0 = false) {
    const int before = Count(plcsim_.Output(), "state written");
    kill(plcsim_.pid(), SIGUSR1);
    EXPECT_TRUE(WaitFor([&] { return Count(plcsim_.Output(), "state written") > before; }, 5000));
    const json state = json::parse(testsupport::ReadWholeFile(state_), nullptr, false);
    if (state.is_discarded()) return "unreadable state";
    for (const json& d : state["devices"]) {
      if (d["adapter"].get<int>() >= 0) {
        std::string keys = d["networkKey"].get<std::string>();
        keys += ' ';
        keys += d["carriesUnder"].get<std::string>();
        if (!withoutKey0) {
          keys += ' ';
          keys += d["key0"].get<std::string>();
        }
        return keys;
      }
    }
    return "no local device";
  }

  // wizard.data with the network password and the two remote devices of the
  // scenario registered, as "remote add" leaves it.
  void RegisterBoth() {
    auto image = std::make_unique<store::SettingsImage>();
    store::AdapterProfile& p = image->profiles[0];
    store::StoreFieldText(p.networkPassword, kNetworkPassword);
    store::StoreFieldText(p.remoteDevices[0].devicePassword, kHallway);
    std::memcpy(p.remoteDevices[0].mac, kHallwayMac, 6);
    store::StoreFieldText(p.remoteDevices[1].devicePassword, kWorkshop);
    std::memcpy(p.remoteDevices[1].mac, kWorkshopMac, 6);
    std::ofstream(WorkFile("wizard.data"), std::ios::binary) << testsupport::EncodeImage(*image);
  }

  // Starts corvactl with ARGS and `input` on its standard input, in a process
  // group of its own (as a shell job).
  // With `journal`, its stderr counts as the journal's stream (JOURNAL_STREAM
  // names it, as systemd does for a service).
  void Start(testsupport::ChildProcess& run, const std::vector<std::string>& args,
             const std::string& input, const std::string& redirect = "< \"$IN\"",
             bool journal = false) {
    std::ofstream(scratch_ + "/input", std::ios::binary | std::ios::trunc) << input;
    const std::string stream =
        journal ? "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2); export JOURNAL_STREAM; "
                : "";
    std::vector<std::string> argv = {
        "/bin/sh", "-c",
        // history opens no adapter and refuses -i.
        stream + "exec \"$0\" " +
            (!args.empty() && args[0] == "history" ? "" : "-i " + std::string(kUtilityEnd)) +
            " \"$@\" " + redirect,
        CORVACTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    ASSERT_TRUE(run.Start(argv, &error,
                          {"XDG_RUNTIME_DIR=" + runtime_, "CORVALINK_DATA_DIR=" + work_,
                           "IN=" + scratch_ + "/input"}))
        << error;
  }

  // Waits until plcsim has logged `count` lines holding all of `parts`.
  bool AwaitFrames(const std::vector<std::string>& parts, int count) {
    return WaitFor(
        [&] {
          int seen = 0;
          const std::string log = plcsim_.Output();
          size_t start = 0;
          while (start < log.size()) {
            size_t end = log.find('\n', start);
            if (end == std::string::npos) break;
            const std::string line = log.substr(start, end - start);
            bool all = true;
            for (const std::string& p : parts) all = all && Contains(line, p);
            seen += all ? 1 : 0;
            start = end + 1;
          }
          return seen >= count;
        },
        kTriggerTimeoutMs);
  }

  static void DoAct(testsupport::ChildProcess& run, Act act, int signal) {
    if (act == Act::kSignal) {
      kill(-run.pid(), signal);  // the whole job, as the terminal does
      return;
    }
    const pid_t helper = ChildNamed(run.pid(), "corvalink-wire");
    ASSERT_GT(helper, 0) << "no helper under " << run.pid();
    kill(helper, SIGKILL);
  }

  std::string state_;
  std::string scenario_;
};

// One step of a key operation and what is done there.
struct StepCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  bool registered;                 // wizard.data holds both devices first
  std::vector<std::string> frame;  // plcsim's log line of the step holds these
  int nth;                         // ... for the nth time
  Act act;
  int signal;
  int status;                      // the exit status
  std::vector<std::string> lines;  // on stderr
  bool keysBack;                   // the local keys equal the ones before
};

constexpr char kKeyFrame[] = "recv KeyFrame";
constexpr char kToLocal[] = "-> ff:ff:ff:ff:ff:ff";
constexpr char kToHallway[] = "-> 02:50:4c:00:01:01";

TEST_F(InterruptTest, EveryStepOfAKeyOperationPutsTheLocalKeysBackOrSaysItCouldNot) {
  const std::string wire = "connection to the network helper";
  const std::string notBack = "could NOT be put back";
  const std::vector<StepCase> cases = {
      // Add: the search for a device that does not answer, stopped after the
      // attempt under way.
      {"add, searching, SIGINT",
       {"remote", "add"},
       std::string(kWorkshopLabel) + "\n",
       false,
       {kKeyFrame, kToLocal, "keyNumber=0"},
       1,
       Act::kSignal,
       SIGINT,
       130,
       {"interrupted by SIGINT during remote add: the search was stopped and no device was "
        "added; the local device's keys were put back"},
       true},
      // Add: during the first attempt (the temporary key), which finds the
      // device; the Set All that follows stops before it.
      {"add, found, SIGTERM",
       {"remote", "add"},
       std::string(kHallway) + "\n",
       false,
       {kKeyFrame, kToLocal, "keyNumber=1"},
       1,
       Act::kSignal,
       SIGTERM,
       143,
       {"interrupted by SIGTERM during remote add:", "of 1 remote devices were tried",
        "the local device's keys were put back"},
       true},
      // Set All: after the local key, before the first device.
      {"set-all, local key, SIGHUP",
       {"remote", "set-all"},
       "",
       true,
       {kKeyFrame, kToLocal, "keyNumber=1"},
       1,
       Act::kSignal,
       SIGHUP,
       129,
       {"interrupted by SIGHUP during remote set-all:", "of 2 remote devices were tried",
        "the local device's keys were put back"},
       true},
      // Set All: during the first device; the second is not tried.
      {"set-all, first device, SIGINT",
       {"remote", "set-all"},
       "",
       true,
       {kKeyFrame, kToHallway},
       1,
       Act::kSignal,
       SIGINT,
       130,
       {"interrupted by SIGINT during remote set-all:", "of 2 remote devices were tried",
        "the local device's keys were put back"},
       true},
      // Set All: while the keys are being put back.
      {"set-all, restoring, SIGTERM",
       {"remote", "set-all"},
       "",
       true,
       {kKeyFrame, kToLocal, "keyNumber=0"},
       3,
       Act::kSignal,
       SIGTERM,
       143,
       {"interrupted by SIGTERM during remote set-all:", "2 of 2 remote devices were tried",
        "the local device's keys were put back"},
       true},
      // Set Local: finished first.
      {"set-password, key sent, SIGHUP",
       {"set-password"},
       std::string(kNetworkPassword) + "\n",
       false,
       {kKeyFrame, kToLocal, "keyNumber=1"},
       1,
       Act::kSignal,
       SIGHUP,
       129,
       {"interrupted by SIGHUP during set-password, which was finished first: the local device "
        "confirmed the new network key"},
       true},
      // The helper killed: the keys cannot go back, and the line says so.
      {"add, searching, helper killed",
       {"remote", "add"},
       std::string(kWorkshopLabel) + "\n",
       false,
       {kKeyFrame, kToLocal, "keyNumber=0"},
       1,
       Act::kKillHelper,
       0,
       kHelperLost,
       {"no device was added; the local device's keys " + notBack, wire},
       false},
      {"set-all, first device, helper killed",
       {"remote", "set-all"},
       "",
       true,
       {kKeyFrame, kToHallway},
       1,
       Act::kKillHelper,
       0,
       kHelperLost,
       {notBack, wire},
       false},
      {"set-password, key sent, helper killed",
       {"set-password"},
       std::string(kNetworkPassword) + "\n",
       false,
       {kKeyFrame, kToLocal, "keyNumber=1"},
       1,
       Act::kKillHelper,
       0,
       kHelperLost,
       {"the network key was sent to the local device before the helper ended", wire},
       true},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartSim();
    ASSERT_FALSE(HasFatalFailure());
    const std::string original = LocalKeys();
    const std::string originalNetwork = LocalKeys(/*withoutKey0=*/true);
    unlink(WorkFile("wizard.data").c_str());
    unlink(WorkFile("plc.log").c_str());
    unlink(WorkFile("keys-owed").c_str());
    if (c.registered) RegisterBoth();
    testsupport::ChildProcess run;
    const std::string logBefore = plcsim_.Output();
    Start(run, c.args, c.input);
    std::vector<std::string> parts = c.frame;
    const int already = [&] {
      int seen = 0;
      size_t start = 0;
      while (start < logBefore.size()) {
        const size_t end = logBefore.find('\n', start);
        if (end == std::string::npos) break;
        bool all = true;
        for (const std::string& p : parts)
          all = all && Contains(logBefore.substr(start, end - start), p);
        seen += all ? 1 : 0;
        start = end + 1;
      }
      return seen;
    }();
    ASSERT_TRUE(AwaitFrames(parts, already + c.nth)) << run.Output();
    DoAct(run, c.act, c.signal);
    // At most the transaction's own windows pass before it ends.
    const auto acted = Clock::now();
    ASSERT_TRUE(run.Wait(kRunTimeoutMs)) << run.Output();
    const double seconds = std::chrono::duration<double>(Clock::now() - acted).count();
    EXPECT_LT(seconds, 8.0) << run.Output();
    std::printf("[ interrupt ] %-40s exit %3d after %.2f s\n", c.name, run.ExitCode(), seconds);
    EXPECT_TRUE(run.Exited()) << "signal " << run.TermSignal() << "\n" << run.Output();
    EXPECT_EQ(run.ExitCode(), c.status) << run.Output();
    for (const std::string& line : c.lines)
      EXPECT_TRUE(Contains(run.Output(), line)) << run.Output();
    // The line's count of devices tried agrees with the table: the others
    // are SKIPPED. (Which device a signal lands in depends on how fast this
    // test reacts to plcsim's log: on a loaded machine it may be the next.)
    if (const size_t at = run.Output().find(" remote devices were tried");
        at != std::string::npos) {
      int tried = -1;
      int total = -1;
      const size_t from = run.Output().rfind("; ", at);
      ASSERT_EQ(std::sscanf(run.Output().c_str() + from + 2, "%d of %d", &tried, &total), 2);
      EXPECT_EQ(Count(run.Output(), "SKIPPED"), total - tried) << run.Output();
    }
    if (c.keysBack) {
      EXPECT_EQ(LocalKeys(), original) << run.Output();
      EXPECT_FALSE(Contains(run.Output(), notBack)) << run.Output();
      EXPECT_FALSE(std::filesystem::exists(WorkFile("keys-owed")));
    } else {
      // Recorded in plc.log and in keys-owed; the next run, whatever its
      // command, puts the network key and the carrying back first (key 0 is
      // known to it only as the device reports it).
      EXPECT_TRUE(Contains(testsupport::ReadWholeFile(WorkFile("plc.log")), "**RESTOR**"));
      EXPECT_EQ(testsupport::ReadWholeFile(WorkFile("keys-owed")), "02:50:4c:00:00:01\n");
      testsupport::ChildProcess again;
      Start(again, {"devices"}, "");
      ASSERT_TRUE(again.Wait(kRunTimeoutMs)) << again.Output();
      EXPECT_EQ(again.ExitCode(), 0) << again.Output();
      EXPECT_TRUE(Contains(again.Output(),
                           "corvactl: the local device's keys, which an interrupted key operation "
                           "could not put back, were put back first"))
          << again.Output();
      EXPECT_FALSE(std::filesystem::exists(WorkFile("keys-owed")));
      EXPECT_EQ(LocalKeys(/*withoutKey0=*/true), originalNetwork) << again.Output();
    }
  }
}

TEST_F(InterruptTest, ASecondSignalSaysItIsFinishing) {
  testsupport::ChildProcess run;
  Start(run, {"remote", "add"}, std::string(kWorkshopLabel) + "\n");
  ASSERT_TRUE(AwaitFrames({kKeyFrame, kToLocal, "keyNumber=0"}, 1)) << run.Output();
  kill(-run.pid(), SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(-run.pid(), SIGINT);
  ASSERT_TRUE(run.Wait(kRunTimeoutMs)) << run.Output();
  EXPECT_EQ(run.ExitCode(), 130) << run.Output();
  EXPECT_TRUE(Contains(run.Output(), "corvactl: finishing: the local device's keys are put back"))
      << run.Output();
}

TEST_F(InterruptTest, AHelperKilledDuringAScanOrTheMonitorEndsThemAtOnceWithNothingRecorded) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool service;      // its stderr is the journal's stream
    const char* line;  // how the one line starts
  };
  for (const Case& c :
       {Case{"scan", {"--json", "scan"}, false, "corvactl: the connection to the network helper "},
        Case{"monitor as a service",
             {"--json", "monitor"},
             true,
             "<3>corvactl: the connection to the network helper "}}) {
    SCOPED_TRACE(c.name);
    unlink(WorkFile("history.sqlite").c_str());
    testsupport::ChildProcess run;
    const int queries = Count(plcsim_.Output(), "recv StationQuery");
    Start(run, c.args, "", "< \"$IN\"", c.service);
    // The scan is under way once the station queries go out.
    ASSERT_TRUE(WaitFor([&] { return Count(plcsim_.Output(), "recv StationQuery") > queries; },
                        kTriggerTimeoutMs));
    DoAct(run, Act::kKillHelper, 0);
    const auto killed = Clock::now();
    ASSERT_TRUE(run.Wait(kRunTimeoutMs)) << run.Output();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - killed).count(), 2.0);
    EXPECT_EQ(run.ExitCode(), kHelperLost) << run.Output();
    EXPECT_EQ(Count(run.Output(), "connection to the network helper"), 1) << run.Output();
    EXPECT_TRUE(Contains(run.Output(), c.line)) << run.Output();
    EXPECT_FALSE(Contains(run.Output(), "\"event\"")) << "a report of the cut scan";
    EXPECT_FALSE(Contains(run.Output(), "did not answer")) << run.Output();
    // The history holds nothing of it.
    testsupport::ChildProcess history;
    Start(history, {"history", "--json"}, "");
    ASSERT_TRUE(history.Wait(kRunTimeoutMs));
    EXPECT_EQ(history.ExitCode(), 0) << history.Output();
    EXPECT_FALSE(Contains(history.Output(), "\"stations\"")) << history.Output();
  }
}

TEST_F(InterruptTest, ClosedInputAndFullOutputAreErrorsAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string redirect;
    int status;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"password from a closed standard input",
       {"set-password"},
       "<&-",
       2,
       "corvactl: invalid new network password"},
      {"password from an empty standard input",
       {"remote", "add"},
       "< /dev/null",
       2,
       "corvactl: invalid device password"},
      {"a report into a full disk",
       {"--json", "devices"},
       "> /dev/full",
       kOutputFailed,
       "corvactl: cannot write to standard output: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ChildProcess run;
    const int keyFrames = Count(plcsim_.Output(), kKeyFrame);
    Start(run, c.args, "", c.redirect);
    ASSERT_TRUE(run.Wait(kRunTimeoutMs)) << run.Output();
    EXPECT_EQ(run.ExitCode(), c.status) << run.Output();
    EXPECT_TRUE(Contains(run.Output(), c.line)) << run.Output();
    EXPECT_EQ(Count(plcsim_.Output(), kKeyFrame), keyFrames) << "nothing is sent";
  }
}

// A set-password whose key reached the device but whose save found the disk
// full: both facts, what to do, a status of its own, and no file half written.
TEST_F(InterruptTest, AFullDiskAfterTheDeviceChangedSaysBothFacts) {
  const std::string full = scratch_ + "/full";
  ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
  if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  testsupport::ChildProcess run;
  std::ofstream(scratch_ + "/input") << "Fresh-Net-5\n";
  std::string error;
  ASSERT_TRUE(run.Start(
      {"/bin/sh", "-c", "exec \"$0\" -i intA set-password < \"$IN\"", CORVACTL_PATH}, &error,
      {"XDG_RUNTIME_DIR=" + runtime_, "CORVALINK_DATA_DIR=" + full, "IN=" + scratch_ + "/input"}))
      << error;
  ASSERT_TRUE(run.Wait(kRunTimeoutMs)) << run.Output();
  EXPECT_EQ(run.ExitCode(), 11) << run.Output();
  EXPECT_TRUE(Contains(run.Output(),
                       "corvactl: the local device now uses the new network password, but the "
                       "settings file " +
                           full + "/wizard.data could not be written"))
      << run.Output();
  EXPECT_TRUE(Contains(run.Output(), "run 'corvactl set-password' again with the same password"))
      << run.Output();
  EXPECT_FALSE(Contains(run.Output(), "cannot save the settings")) << "one message, not two";
  struct stat st {};
  EXPECT_NE(stat((full + "/wizard.data").c_str(), &st), 0) << "no file half written";
  for (const char* name : {"wizard.data.tmp"}) {
    DIR* dir = opendir(full.c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* e = readdir(dir)) {
      EXPECT_NE(std::string(e->d_name).rfind(name, 0), 0u) << e->d_name << " left behind";
    }
    closedir(dir);
  }
  umount2(full.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace corva::cli
