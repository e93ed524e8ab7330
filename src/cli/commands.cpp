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

#include "app/engine.h"
#include "app/monitor.h"
#include "cli/capture.h"
#include "cli/exit_status.h"
#include "cli/history_output.h"
#include "cli/http_endpoint.h"
#include "cli/output.h"
#include "cli/password_input.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "corva_version.h"
#include "frame/layout.h"
#include "frame/mac.h"
#include "platform/instance_lock.h"
#include "platform/timers.h"
#include "store/config.h"
#include "store/paths.h"
#include "store/safe_file.h"
#include "wirepkt/backend.h"
#include "wirepkt/wirepkt.h"

namespace corva::cli {
namespace {

constexpr const char* kInterfacesVariable = "WIREPKT_INTERFACES";

// --- Commands -------------------------------------------------------------------

int Devices(const Options& o, const app::Engine& engine) {
  std::vector<DeviceRow> rows;
  for (const app::LocalDevice& device : engine.LocalDevices()) {
    DeviceRow row;
    row.adapter = device.adapter;
    row.interface = device.interface;
    std::copy(device.adapterMac.begin(), device.adapterMac.end(), row.adapterMac);
    std::copy(device.deviceMac.begin(), device.deviceMac.end(), row.deviceMac);
    row.kind = device.kind;
    row.current = device.current;
    rows.push_back(row);
  }
  Print(o.json ? DevicesJson(rows, engine.CurrentAdapter) : DevicesText(rows));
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
      if (HangupRequested()) metrics->Reload(/*force=*/true);
      metrics->Publish(
          ReadEngineState(session.engine(), session.scansEnded(), session.scansAnswered()),
          UnixNow());
    });
  }
  bool first = true;
  session.RunMonitor([&](const char* event) {
    ScanReport report = session.Report();
    report.event = event;
    report.time = UtcNow();
    if (report.event == kEventGone) {
      report.stations.clear();  // dropped with the device; none can be reached
      report.answered = false;
    } else if (report.event == kEventBack) {
      report.answered = true;  // it answered the probe on its adapter
    }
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
      o.restoreDefault ? session.engine().RestoreDefault() : session.engine().SetLocal(password);
  session.progress().Clear();
  if (o.json) Print(SetPasswordJson(session.engine().CurrentAdapter, result.sent));
  if (!result.sent) {
    Error("the network key could not be sent to the local device");
    return kExitNetwork;
  }
  return kExitOk;
}

int RemoteList(const Options& o, const app::Engine& engine) {
  const std::vector<RemoteRow> rows = RemoteRows(engine.RemoteEntries());
  Print(o.json ? RemoteListJson(engine.CurrentAdapter, rows, o.showPasswords)
               : RemoteListText(rows, o.showPasswords));
  return kExitOk;
}

int RemoteRemove(const Options& o, app::Engine& engine) {
  const std::vector<app::RemoteEntry> inUse = engine.RemoteEntries();
  std::vector<RemoteRow> removed;
  for (const int entry : o.entries) {
    const auto e = std::find_if(inUse.begin(), inUse.end(),
                                [entry](const app::RemoteEntry& r) { return r.entry == entry; });
    if (e == inUse.end()) {
      Error("entry " + std::to_string(entry) +
            " is not in use (see 'corvactl remote list'); nothing was removed");
      return kExitUsage;
    }
    RemoteRow row;
    row.entry = entry;
    std::copy(e->mac.begin(), e->mac.end(), row.mac);
    removed.push_back(row);
  }
  engine.Remove(o.entries);
  Print(o.json ? RemoveJson(engine.CurrentAdapter, removed) : RemoveText(removed));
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
                            " (" + frame::MacText(mac.data()) + ")...");
  };
  return progress;
}

// The stored network password, if it passes the rules; else the message
// (unless `quiet`) and kExitUsage.
int StoredNetworkPassword(const app::Engine& engine, std::string* password, bool quiet) {
  PasswordInput stored;
  stored.given = true;
  stored.text = engine.NetworkPassword();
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
  const int storedStatus =
      StoredNetworkPassword(session.engine(), &networkPassword, /*quiet=*/true);
  const app::AddResult added = session.engine().Add(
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
    StoredNetworkPassword(session.engine(), &networkPassword, /*quiet=*/false);
    Print(o.json ? AddJson(session.engine().CurrentAdapter, report) : AddText(report));
    return storedStatus;
  }
  report.setAll = ReportOf(*added.setAll);
  Print(o.json ? AddJson(session.engine().CurrentAdapter, report) : AddText(report));
  return SetAllExit(report.setAll);
}

int RemoteSetAll(const Options& o, Session& session, std::string networkPassword) {
  if (!o.newPassword) {
    if (const int status =
            StoredNetworkPassword(session.engine(), &networkPassword, /*quiet=*/false);
        status != kExitOk) {
      return status;
    }
  }
  session.AwaitParameters();
  if (StopRequested()) return kExitInterrupted;
  const SetAllReport report =
      ReportOf(session.engine().SetAll(networkPassword, SetAllProgress(session)));
  session.progress().Clear();
  Print(o.json ? SetAllJson(session.engine().CurrentAdapter, report) : SetAllText(report));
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
      return Devices(o, session.engine());
    case Command::kScan:
      return Scan(o, session);
    case Command::kMonitor:
      return Monitor(o, session, metrics);
    case Command::kSetPassword:
      return SetPassword(o, session, password);
    case Command::kRemoteList:
      return RemoteList(o, session.engine());
    case Command::kRemoteAdd:
      return RemoteAdd(o, session, password);
    case Command::kRemoteRemove:
      return RemoteRemove(o, session.engine());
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
  auto engine = std::make_unique<app::Engine>();
  if (const std::string unread = engine->LoadSettings(); !unread.empty()) {
    Error(unread);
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
    for (const Options::ListenAddress& a : o.listenAddresses) {
      if (!IsLoopbackAddress(a.address) && !web.tls && web.users.empty()) {
        Error("warning: the metrics endpoint listens on " + a.address +
              " without TLS or passwords: anyone who can reach the port can read the metrics "
              "(see --web.config.file)");
      }
    }
    metrics = std::make_unique<MetricsService>(CORVA_VERSION, web, o.webConfigFile);
    // Every address is tried, and every one that fails is named, before the
    // endpoint starts.
    bool bound = true;
    for (const Options::ListenAddress& a : o.listenAddresses) {
      if (!metrics->Bind(a.address, a.port, &error)) {
        Error(error);
        bound = false;
      }
    }
    if (o.listenSystemd) {
      for (const std::string& problem : SystemdSocketProblems()) Error(problem);
      if (SystemdSockets().empty()) {
        Error(
            "--listen systemd: systemd passed no listening socket (start the monitor from "
            "corvalink-monitor.socket, or give an address)");
        bound = false;
      }
      for (const int fd : SystemdSockets()) {
        if (!metrics->Adopt(fd, &error)) {
          Error(error);
          bound = false;
        }
      }
    }
    if (!bound || !metrics->Start(&error)) {
      if (bound) Error(error);
      return kExitUsage;
    }
    // SIGHUP re-reads the web config file (checked every monitor tick).
    struct sigaction hangup {};
    hangup.sa_handler = OnHangupSignal;
    sigemptyset(&hangup.sa_mask);
    sigaction(SIGHUP, &hangup, nullptr);
  }
  // The session's engine stops the history when it goes: what is queued is
  // written first.
  Progress progress(IsTerminal(STDERR_FILENO));
  Session session(o, progress, std::move(engine));
  if (const int status = session.Start(); status != kExitOk) return status;
  // Every scan end and monitor cycle end goes into the history (unless
  // corvalink.conf switched it off); one that cannot be used is off with one
  // message, and everything else works as before. Started after the files
  // the session writes were accepted, so a refused one leaves no history.
  {
    std::string message;
    if (!session.engine().StartHistory(&message,
                                       [](const std::string& reason) { Error(reason); }) &&
        !message.empty()) {
      Error(message);
    }
  }

  const int status = RunCommand(o, session, password, metrics.get());
  // What the operations left in memory is kept: a command has no later save.
  session.engine().FinishSession();
  if (session.engine().SaveFailed()) {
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
