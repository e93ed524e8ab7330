#include "cli/commands.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/history.h"
#include "app/monitor.h"
#include "app/operations.h"
#include "cli/capture.h"
#include "cli/exit_status.h"
#include "cli/history_output.h"
#include "cli/http_endpoint.h"
#include "cli/output.h"
#include "cli/password_input.h"
#include "cli/progress.h"
#include "corva_version.h"
#include "frame/layout.h"
#include "link/adapters.h"
#include "link/startup.h"
#include "platform/instance_lock.h"
#include "platform/timers.h"
#include "protocol/events.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "store/config.h"
#include "store/paths.h"
#include "store/safe_file.h"
#include "store/settings.h"
#include "wirepkt/backend.h"
#include "wirepkt/wirepkt.h"

namespace corva::cli {
namespace {

constexpr const char* kInterfacesVariable = "WIREPKT_INTERFACES";
// Diagnostic: a file that gets one line per monitor tick (see Session::Tick).
constexpr const char* kTickLogVariable = "CORVACTL_TICK_LOG";
constexpr uint64_t kScanWaitMs = protocol::kScanTimeoutMs + 1000;
constexpr uint64_t kForeverMs = uint64_t{1} << 62;

constexpr const char* kInvalidConfiguration =
    "Invalid Configuration\n"
    "Your Powerline hardware is not compatible with the Corvalink.\n"
    "Please check your user's manual for a list of compatable hardware.\n";
constexpr const char* kNoPrivilege =
    "Corvalink may not use the network adapters. Ask an administrator to add you to the "
    "group corvalink, then log in again.\n";
std::string NoHelperText() {
  return "Corvalink cannot find its network helper " + wirepkt::HelperPath() +
         "; install Corvalink again.\n";
}
constexpr const char* kDuplicateDevice =
    "The Device Password Entered has already been added.\n"
    "Please Enter Another Device Password\n";
constexpr const char* kDeviceNotFound =
    "A Device With The Entered Password Was Not Detected. \n"
    "Please Verify The Password and Check The Connection To Your Device.\n";
std::string NotSavedText() {
  return std::string("cannot save the settings: ") + store::SettingsPath() +
         " could not be written; it keeps its earlier contents\n";
}
constexpr const char* kTableFull =
    "Remote Device Table Full\n"
    "All 32 entries are in use; drop one with 'corvactl remote remove ENTRY'.\n";

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
  g_stop = 1;
}

bool StopRequested() {
  return g_stop != 0;
}

void Error(std::string_view text) {
  std::fprintf(stderr, "corvactl: %.*s", static_cast<int>(text.size()), text.data());
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

// Writes data to standard output; false once it cannot be written (a closed pipe).
bool Print(const std::string& text) {
  if (text.empty()) return true;
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// Asks for a password and applies the password rules; `what` names it in
// the prompt ("New network password") and in messages. A new password is
// asked twice on a terminal. Returns kExitOk and the text, or kExitUsage
// after the message.
int ReadCheckedPassword(const std::string& what, bool confirm, std::string* password) {
  const PasswordInput input = AskPassword(STDIN_FILENO, (what + ": ").c_str());
  std::string lower = what;
  lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
  std::string rule;
  if (!CheckPasswordQuiet(input, &rule)) {
    Error("invalid " + lower + ": " + rule);
    return kExitUsage;
  }
  if (confirm && IsTerminal(STDIN_FILENO)) {
    const PasswordInput repeat = AskPassword(STDIN_FILENO, ("Repeat the " + lower + ": ").c_str());
    if (!repeat.given || repeat.text != input.text) {
      Error("the two entries of the " + lower + " differ; nothing was changed");
      return kExitUsage;
    }
  }
  *password = input.text;
  return kExitOk;
}

// The engine's events a terminal uses: the scan's ticks are counted and the
// engine's notes (scan and cycle ends) are handed on. The link quality is
// computed for the reports when they are written.
class CliEvents : public protocol::Events {
 public:
  void ScanStep() override {
    ++scanTicks;
    if (onScanTick) onScanTick();
  }
  void Changed(const protocol::Notes& notes) override {
    if (notes.scansEnded > 0) answered = notes.lastScanAnswered;
    // For the metrics: a statistics reply ends at most the last of the scans
    // delivered together.
    scansEnded += static_cast<uint64_t>(notes.scansEnded);
    scansAnswered += notes.scansEnded > 0 && notes.lastScanAnswered ? 1 : 0;
    if (onNotes) onNotes(notes);
  }

  bool answered = false;  // the last scan ended by the local device's reply
  int scanTicks = 0;
  uint64_t scansEnded = 0;  // since the start, however they ended
  uint64_t scansAnswered = 0;
  std::function<void()> onScanTick;
  std::function<void(const protocol::Notes&)> onNotes;
};

class Session {
 public:
  Session(const Options& options, Progress& progress) : o_(options), progress_(progress) {}
  ~Session() {
    progress_.Clear();
    app::CloseLink();
    StopCapture();
    if (tickLog_) std::fclose(tickLog_);
    protocol::RegisterEvents(nullptr);
    platform::InstallTimerService(nullptr);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The start-up as the Device page runs it, up to the adapter facts.
  int Start() {
    if (!o_.capture.empty()) {
      std::string error;
      if (!StartCapture(o_.capture, &error)) {
        Error(error);
        return kExitFileError;
      }
    }
    if (const char* path = std::getenv(kTickLogVariable); path && *path) {
      std::string reason;
      const int fd = store::OpenForUserWrite(path, &reason);
      tickLog_ = fd >= 0 ? fdopen(fd, "w") : nullptr;
      if (!tickLog_) {
        if (fd >= 0) {
          reason = std::strerror(errno);
          close(fd);
        }
        Error(std::string("cannot write the tick log ") + store::EscapeControls(path) + " (" +
              kTickLogVariable + "): " + reason + "; nothing was sent");
        return kExitFileError;
      }
      setvbuf(tickLog_, nullptr, _IOLBF, 0);
    }
    platform::InstallTimerService(&timers_);
    protocol::RegisterEvents(&events_);
    app::HoldMonitor();  // until the monitor starts

    app::ProbeCallback probe;
    if (progress_.enabled()) {
      probe = [this](const app::ProbeStep& step) {
        progress_.Show("Scanning for powerline network adapters, please wait.... " +
                       std::string(step.name) + " (try " + std::to_string(step.attempt + 1) +
                       " of " + std::to_string(step.tries) + ")");
      };
    }
    const app::StartOutcome started = app::StartUp(probe);
    progress_.Clear();
    if (started == app::StartOutcome::kNoPrivilege) {
      Error(kNoPrivilege);
      return kExitNoPermission;
    }
    if (started == app::StartOutcome::kNoHelper) {
      Error(NoHelperText());
      return kExitNoPermission;
    }
    if (started != app::StartOutcome::kStarted) {
      Error(kInvalidConfiguration);
      return kExitNoDevice;
    }

    if (!app::SelectAdapter(o_.adapter)) {
      Error("adapter " + std::to_string(o_.adapter) +
            " has no compatible powerline device (see 'corvactl devices')");
      return kExitUsage;
    }

    // From here on an interrupt ends the waits (and a Set All between devices)
    // instead of the program, so the local keys are always put back.
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    return kExitOk;
  }

  // Clears TransactionBusy and starts MonitorTick every 100 ms.
  void StartMonitor() {
    if (monitorRunning_) return;
    monitorRunning_ = true;
    app::StartMonitor([this] { Tick(); });
  }

  // One scan: StartScan, ScanInProgress set, the loop runs until the scan has
  // ended. True when the local device's statistics reply ended it.
  bool Scan(bool clearStations) {
    StartMonitor();
    events_.answered = false;
    events_.scanTicks = 0;
    events_.onScanTick = [this] {
      progress_.Show("Scanning your powerline network, please wait... " +
                     std::to_string(events_.scanTicks / protocol::kTicksPerSecond) + " s");
    };
    app::StartScan(clearStations);
    timers_.RunUntil([] { return !app::ScanRunning() || StopRequested(); }, kScanWaitMs);
    events_.onScanTick = nullptr;
    progress_.Clear();
    return events_.answered;
  }

  // The key transactions build on the local device's parameter block, which
  // the monitor takes from the device's replies: wait for it first.
  void AwaitParameters() {
    StartMonitor();
    progress_.Show("Reading the local device's parameters...");
    app::AwaitParameters([this](const std::function<bool()>& done,
                                uint64_t timeoutMs) { timers_.RunUntil(done, timeoutMs); },
                         StopRequested);
    progress_.Clear();
  }

  // Runs the monitor until interrupted; `report(event)` after every tick in
  // which a scan ended ("scan") and after every cycle end ("cycle"): however
  // many scans a tick ended (a flood may bring hundreds of statistics
  // replies), one report follows. It returns false to stop.
  void RunMonitor(const std::function<bool(const char*)>& report) {
    StartMonitor();
    bool ok = true;
    events_.onScanTick = [this] {
      progress_.Show("Scanning your powerline network, please wait... " +
                     std::to_string(events_.scanTicks / protocol::kTicksPerSecond) + " s");
    };
    events_.onNotes = [&](const protocol::Notes& notes) {
      if (notes.scansEnded > 0) {
        progress_.Clear();
        events_.scanTicks = 0;
        if (ok) ok = report("scan");
      }
      if (notes.cycleEnded) {
        progress_.Clear();
        if (ok) ok = report("cycle");
      }
    };
    app::StartScan(/*clearStations=*/false);
    timers_.RunUntil([&] { return StopRequested() || !ok; }, kForeverMs);
    events_.onScanTick = nullptr;
    events_.onNotes = nullptr;
  }

  ScanReport Report() const {
    const app::MonitorSnapshot snapshot = app::Snapshot();
    ScanReport r;
    r.adapter = snapshot.adapter;
    std::copy(snapshot.deviceMac.begin(), snapshot.deviceMac.end(), r.deviceMac);
    for (const app::StationSnapshot& station : snapshot.stations) {
      StationRow row;
      std::copy(station.mac.begin(), station.mac.end(), row.mac);
      row.rate = station.rate;
      r.stations.push_back(row);
    }
    r.quality.text = snapshot.quality.text;
    r.quality.position = snapshot.quality.position;
    r.quality.mean = snapshot.quality.mean;
    r.quality.stationsSummed = snapshot.quality.stationsSummed;
    r.answered = events_.answered;
    return r;
  }

  Progress& progress() { return progress_; }

  // Called after every monitor tick (and its reports), on the monitor's thread.
  void SetTickObserver(std::function<void()> observer) { tickObserver_ = std::move(observer); }
  uint64_t scansEnded() const { return events_.scansEnded; }
  uint64_t scansAnswered() const { return events_.scansAnswered; }

 private:
  static int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // With CORVACTL_TICK_LOG set, each tick appends "START DURATION" (steady
  // clock, microseconds; the duration includes the reports it printed), so
  // the regularity of the 100 ms tick can be measured from outside.
  void Tick() {
    const int64_t start = tickLog_ ? NowUs() : 0;
    protocol::MonitorTick();  // its notes, and the reports they bring, included
    if (tickObserver_) tickObserver_();
    if (tickLog_) {
      std::fprintf(tickLog_, "%lld %lld\n", static_cast<long long>(start),
                   static_cast<long long>(NowUs() - start));
    }
  }

  const Options& o_;
  Progress& progress_;
  platform::LoopTimerService timers_;
  CliEvents events_;
  bool monitorRunning_ = false;
  std::function<void()> tickObserver_;
  FILE* tickLog_ = nullptr;
};

// --- Commands -------------------------------------------------------------------

int Devices(const Options& o) {
  std::vector<DeviceRow> rows;
  for (int i = 0; i < link::AdapterCount; ++i) {
    const link::AdapterSlot& slot = link::Adapters[i];
    if (!slot.deviceFound) continue;
    DeviceRow row;
    row.adapter = i;
    row.interface = slot.name;
    std::copy(std::begin(slot.adapterMac), std::end(slot.adapterMac), row.adapterMac);
    std::copy(std::begin(slot.deviceMac), std::end(slot.deviceMac), row.deviceMac);
    row.kind = slot.deviceKind;
    row.current = i == store::CurrentAdapter;
    rows.push_back(row);
  }
  Print(o.json ? DevicesJson(rows, store::CurrentAdapter) : DevicesText(rows));
  return kExitOk;
}

int Scan(const Options& o, Session& session) {
  const bool answered = session.Scan(/*clearStations=*/true);
  if (StopRequested()) return kExitInterrupted;
  const ScanReport report = session.Report();
  Print(o.json ? ScanJson(report) : ScanText(report));
  if (!answered) Error("the local device did not answer the scan's statistics request");
  return answered ? kExitOk : kExitNetwork;
}

int Monitor(const Options& o, Session& session, MetricsService* metrics) {
  if (metrics) {
    session.SetTickObserver([&session, metrics] {
      metrics->Publish(ReadEngineState(session.scansEnded(), session.scansAnswered()), UnixNow());
    });
  }
  bool first = true;
  session.RunMonitor([&](const char* event) {
    ScanReport report = session.Report();
    report.event = event;
    report.time = UtcNow();
    std::string text = o.json ? ScanJson(report) : ScanText(report);
    if (!o.json && !first) text = "\n" + text;
    first = false;
    // Without --listen a reader that went away ends the monitor; with it the
    // endpoint keeps serving.
    return Print(text) || metrics != nullptr;
  });
  session.SetTickObserver(nullptr);
  return kExitOk;
}

int SetPassword(const Options& o, Session& session, const std::string& password) {
  session.AwaitParameters();
  if (StopRequested()) return kExitInterrupted;
  session.progress().Show("Setting the network password on the local device...");
  const app::SetLocalResult result =
      o.restoreDefault ? app::RestoreDefault() : app::SetLocal(password);
  session.progress().Clear();
  if (o.json) Print(SetPasswordJson(store::CurrentAdapter, result.sent));
  if (!result.sent) {
    Error("the network key could not be sent to the local device");
    return kExitNetwork;
  }
  return kExitOk;
}

int RemoteList(const Options& o) {
  const std::vector<RemoteRow> rows = RemoteRows(store::CurrentProfile());
  Print(o.json ? RemoteListJson(store::CurrentAdapter, rows, o.showPasswords)
               : RemoteListText(rows, o.showPasswords));
  return kExitOk;
}

int RemoteRemove(const Options& o) {
  const store::AdapterProfile& profile = store::CurrentProfile();
  std::vector<RemoteRow> removed;
  for (const int entry : o.entries) {
    const store::RemoteDeviceEntry& e = profile.remoteDevices[entry];
    if (store::FieldText(e.devicePassword).empty()) {
      Error("entry " + std::to_string(entry) +
            " is not in use (see 'corvactl remote list'); nothing was removed");
      return kExitUsage;
    }
    RemoteRow row;
    row.entry = entry;
    std::copy(std::begin(e.mac), std::end(e.mac), row.mac);
    removed.push_back(row);
  }
  app::Remove(o.entries);
  Print(o.json ? RemoveJson(store::CurrentAdapter, removed) : RemoveText(removed));
  return kExitOk;
}

int SetAllExit(const SetAllReport& report) {
  bool failed = !report.localSent;
  bool skipped = false;
  for (const SetAllRow& row : report.devices) {
    failed = failed || row.result == SetAllRow::kFail;
    skipped = skipped || row.result == SetAllRow::kSkipped;
  }
  if (skipped) return kExitInterrupted;
  return failed ? kExitNetwork : kExitOk;
}

SetAllReport ReportOf(const app::SetAllResult& result) {
  SetAllReport report;
  report.ran = result.accepted;
  report.localSent = result.localSent;
  for (const app::DeviceOutcome& device : result.devices) {
    SetAllRow row;
    row.entry = device.entry;
    std::copy(device.mac.begin(), device.mac.end(), row.mac);
    row.result = device.result == app::DeviceResult::kOk     ? SetAllRow::kOk
                 : device.result == app::DeviceResult::kFail ? SetAllRow::kFail
                                                             : SetAllRow::kSkipped;
    report.devices.push_back(row);
  }
  return report;
}

// Progress of "Set All" on the terminal; an interrupt stops it between devices.
app::KeyProgress SetAllProgress(Session& session) {
  app::KeyProgress progress;
  progress.stop = StopRequested;
  progress.detecting = [&session] {
    session.progress().Show("Looking for the device with that password...");
  };
  progress.begin = [&session](int) {
    session.progress().Show("Setting the network password on the local device...");
  };
  progress.device = [&session](int, int, int entry, const app::Mac& mac) {
    session.progress().Show("Setting the network password on entry " + std::to_string(entry) +
                            " (" + FormatMac(mac.data()) + ")...");
  };
  return progress;
}

// The stored network password, if it passes the rules; else the message
// (unless `quiet`) and kExitUsage.
int StoredNetworkPassword(std::string* password, bool quiet) {
  PasswordInput stored;
  stored.given = true;
  stored.text = std::string(store::FieldText(store::CurrentProfile().networkPassword));
  std::string rule;
  if (!CheckPasswordQuiet(stored, &rule)) {
    if (quiet) return kExitUsage;
    Error("the stored network password is invalid: " + rule +
          " (set one with 'corvactl remote set-all --new-password')");
    return kExitUsage;
  }
  *password = stored.text;
  return kExitOk;
}

int RemoteAdd(const Options& o, Session& session, const std::string& devicePassword) {
  session.AwaitParameters();
  if (StopRequested()) return kExitInterrupted;
  // "Add" goes on with "Set All" under the stored network password; a stored
  // password that fails the rules is said after the device was kept.
  std::string networkPassword;
  const int storedStatus = StoredNetworkPassword(&networkPassword, /*quiet=*/true);
  const app::AddResult added = app::Add(
      devicePassword,
      storedStatus == kExitOk ? std::optional<std::string_view>(networkPassword) : std::nullopt,
      SetAllProgress(session));
  session.progress().Clear();
  switch (added.outcome) {
    case app::AddOutcome::kInvalid:  // checked before the start
    case app::AddOutcome::kDuplicate:
      Error(kDuplicateDevice);
      return kExitUsage;
    case app::AddOutcome::kTableFull:
      Error(kTableFull);
      return kExitUsage;
    case app::AddOutcome::kNotFound:
      Error(kDeviceNotFound);
      return kExitNetwork;
    case app::AddOutcome::kAdded:
      break;
  }

  AddReport report;
  report.added = true;
  report.entry = added.entry;
  std::copy(added.mac.begin(), added.mac.end(), report.mac);
  if (storedStatus != kExitOk) {
    StoredNetworkPassword(&networkPassword, /*quiet=*/false);
    Print(o.json ? AddJson(store::CurrentAdapter, report) : AddText(report));
    return storedStatus;
  }
  report.setAll = ReportOf(*added.setAll);
  Print(o.json ? AddJson(store::CurrentAdapter, report) : AddText(report));
  return SetAllExit(report.setAll);
}

int RemoteSetAll(const Options& o, Session& session, std::string networkPassword) {
  if (!o.newPassword) {
    if (const int status = StoredNetworkPassword(&networkPassword, /*quiet=*/false);
        status != kExitOk) {
      return status;
    }
  }
  session.AwaitParameters();
  if (StopRequested()) return kExitInterrupted;
  const SetAllReport report = ReportOf(app::SetAll(networkPassword, SetAllProgress(session)));
  session.progress().Clear();
  Print(o.json ? SetAllJson(store::CurrentAdapter, report) : SetAllText(report));
  return SetAllExit(report);
}

// The commands that show or change what wizard.data holds.
bool UsesSettings(Command command) {
  switch (command) {
    case Command::kSetPassword:
    case Command::kRemoteList:
    case Command::kRemoteAdd:
    case Command::kRemoteRemove:
    case Command::kRemoteSetAll:
      return true;
    case Command::kNone:
    case Command::kDevices:
    case Command::kScan:
    case Command::kMonitor:
    case Command::kRemote:
    case Command::kHistory:
      break;
  }
  return false;
}

int RunCommand(const Options& o, Session& session, const std::string& password,
               MetricsService* metrics) {
  switch (o.command) {
    case Command::kDevices:
      return Devices(o);
    case Command::kScan:
      return Scan(o, session);
    case Command::kMonitor:
      return Monitor(o, session, metrics);
    case Command::kSetPassword:
      return SetPassword(o, session, password);
    case Command::kRemoteList:
      return RemoteList(o);
    case Command::kRemoteAdd:
      return RemoteAdd(o, session, password);
    case Command::kRemoteRemove:
      return RemoteRemove(o);
    case Command::kRemoteSetAll:
      return RemoteSetAll(o, session, password);
    case Command::kNone:
    case Command::kRemote:
    case Command::kHistory:
      break;
  }
  return kExitUsage;
}

}  // namespace

int Run(const Options& o) {
  // A reader that goes away (monitor | head) ends the output, not the program.
  signal(SIGPIPE, SIG_IGN);
  // A save beyond the file size limit (ulimit -f) fails as any failed save
  // does, instead of killing the program.
  signal(SIGXFSZ, SIG_IGN);

  if (!o.interfaces.empty()) {
    std::string list;
    for (const std::string& name : o.interfaces) {
      if (!list.empty()) list += ',';
      list += name;
    }
    setenv(kInterfacesVariable, list.c_str(), 1);
  }

  // Where the files live; corvalink.conf is read from there.
  {
    std::string error;
    std::string notice;
    if (!store::SetUpDataDirsFromEnvironment(o.dataDir.empty() ? nullptr : o.dataDir.c_str(),
                                             &error, &notice)) {
      Error(error + "; nothing was changed");
      return kExitNoDataDir;
    }
    size_t start = 0;
    while (start < notice.size()) {
      const size_t end = notice.find('\n', start);
      Error(notice.substr(start, end - start));
      start = end + 1;
    }
  }
  if (!store::LoadConfig("corvactl")) return kExitFileError;

  // The history needs no adapter, no privilege and no lock.
  if (o.command == Command::kHistory) return RunHistory(o, store::HistoryPath());

  platform::InstanceLock lock;
  std::string lockError;
  switch (lock.Acquire(platform::InstanceLockPath(), &lockError)) {
    case platform::InstanceLock::Result::kAcquired:
      break;
    case platform::InstanceLock::Result::kHeld:
      Error("another instance of corvatool or corvactl is running");
      return kExitBusy;
    case platform::InstanceLock::Result::kUnavailable:
      Error("cannot take the single-instance lock: " + lockError);
      return kExitBusy;
  }

  // A wizard.data that is there but cannot be read holds devices that a save
  // would lose: the commands that show or change it stop here, before
  // anything is asked or sent; the others go on and say it once.
  store::LoadSettings();
  if (!store::SettingsLoadError().empty()) {
    Error(store::SettingsLoadError());
    if (UsesSettings(o.command)) return kExitFileError;
  }

  // Passwords are asked and checked before anything is sent.
  std::string password;
  if (o.command == Command::kSetPassword) {
    if (o.restoreDefault) {
      password = app::DefaultNetworkPassword();
    } else if (const int s = ReadCheckedPassword("New network password", true, &password); s != 0) {
      return s;
    }
  } else if (o.command == Command::kRemoteAdd) {
    if (const int s = ReadCheckedPassword("Device password", false, &password); s != 0) return s;
  } else if (o.command == Command::kRemoteSetAll && o.newPassword) {
    if (const int s = ReadCheckedPassword("New network password", true, &password); s != 0)
      return s;
  }

  // The endpoint answers from before the start-up on; a port in use is a
  // usage error found before anything is sent.
  std::unique_ptr<MetricsService> metrics;
  if (o.listen) {
    std::string error;
    WebConfig web;
    if (!o.webConfigFile.empty() && !LoadWebConfig(o.webConfigFile, &web, &error)) {
      Error(error);
      return kExitUsage;
    }
    if (!IsLoopbackAddress(o.listenAddress) && !web.tls && web.users.empty()) {
      Error("warning: the metrics endpoint listens on " + o.listenAddress +
            " without TLS or passwords: anyone who can reach the port can read the metrics "
            "(see --web.config.file)");
    }
    metrics = std::make_unique<MetricsService>(CORVA_VERSION, std::move(web));
    if (!metrics->Listen(o.listenAddress, o.listenPort, &error)) {
      Error(error);
      return kExitUsage;
    }
  }
  struct HistoryStop {
    ~HistoryStop() { app::StopHistory(); }
  } historyStop;

  Progress progress(IsTerminal(STDERR_FILENO));
  Session session(o, progress);
  if (const int status = session.Start(); status != kExitOk) return status;
  // Every scan end and monitor cycle end goes into the history (unless
  // corvalink.conf switched it off); one that cannot be used is off with one
  // message, and everything else works as before. Started after the files
  // the session writes were accepted, so a refused one leaves no history.
  {
    std::string message;
    if (!app::StartHistory(&message, [](const std::string& reason) { Error(reason); }) &&
        !message.empty()) {
      Error(message);
    }
  }

  const int status = RunCommand(o, session, password, metrics.get());
  // What the operations left in memory is kept: a command has no later save.
  app::FinishSession();
  if (app::SaveFailed()) {
    Error(NotSavedText());
    if (status == kExitOk) return kExitNotSaved;
  }
  return status;
}

int Main(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const ParseResult parsed = ParseArguments(args);
  if (!parsed.ok) {
    Error(parsed.error);
    std::fputs("Try 'corvactl --help'.\n", stderr);
    return kExitUsage;
  }
  if (parsed.options.version) {
    Print(std::string("corvactl ") + kVersion + "\n");
    return kExitOk;
  }
  if (parsed.options.help) {
    Print(HelpText(parsed.options.command));
    return kExitOk;
  }
  return Run(parsed.options);
}

}  // namespace corva::cli
