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
#include "app/read_model.h"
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
#include "link/adapters.h"
#include "link/interfaces.h"
#include "platform/instance_lock.h"
#include "platform/timers.h"
#include "store/config.h"
#include "store/paths.h"
#include "store/safe_file.h"
#include "store/settings.h"
#include "wirepkt/backend.h"
#include "wirepkt/wirepkt.h"

namespace corva::cli {
namespace {

// The option parser stands alone (the completions are generated from it), so
// it names the limits its numbers are checked against; they are these.
static_assert(kAdapterLimit == link::kMaxAdapters);
static_assert(kEntryLimit == store::kRemoteDevices);

// What a command did that the end of the run must know: a device took a new
// network password (a failed save then leaves file and device disagreeing).
struct CommandState {
  bool deviceChanged = false;
};

// --- Interrupts, a lost helper, keys not put back ----------------------------------

// The state of the local device's keys after a key operation, as the last
// part of its line.
std::string KeysText(bool keysBack) {
  if (keysBack) return "the local device's keys were put back";
  return "the local device's keys could NOT be put back (the adapter or the network helper "
         "went away): it may be left on a temporary key and not reach the other devices; when "
         "the adapter is back, run 'corvactl set-password' with the network password (in "
         "corvatool: Set Local)";
}

int HelperLostStatus() {
  Error(std::string("the connection to the network helper ") + wirepkt::HelperPath() +
        " was lost (it ended): nothing more could be sent or received; run the command again");
  return kExitHelperLost;
}

int InterruptedBeforeSending(const char* command) {
  Error(std::string("interrupted by ") + StopSignalName() + " during " + command +
        " before anything was sent: the local device keeps its keys");
  return InterruptedStatus();
}

// How many of Set All's devices were tried, for the line of an interrupt.
std::string TriedText(const app::SetAllResult& result) {
  int tried = 0;
  for (const app::DeviceOutcome& device : result.devices) {
    tried += device.result != app::DeviceResult::kSkipped ? 1 : 0;
  }
  const int total = static_cast<int>(result.devices.size());
  std::string text = result.localSent ? "the local device was sent the network key"
                                      : "the network key could NOT be sent to the local device";
  text +=
      "; " + std::to_string(tried) + " of " + std::to_string(total) + " remote devices were tried";
  if (tried < total) text += " (run 'corvactl remote set-all' again for the others)";
  return text;
}

// The line after a Set All (alone or after an Add) whose keys could not be
// put back or that an interrupt stopped; the exit status it gives, or -1.
int SetAllEnd(const char* command, const app::SetAllResult& result) {
  if (StopRequested()) {
    Error(std::string("interrupted by ") + StopSignalName() + " during " + command + ": " +
          TriedText(result) + "; " + KeysText(result.keysBack));
    return InterruptedStatus();
  }
  if (!result.keysBack) Error(KeysText(false));
  return -1;
}

// --- Commands -------------------------------------------------------------------

int Devices(const Options& o, const app::Engine& engine) {
  const std::vector<app::LocalDevice> devices = engine.LocalDevices();
  Print(o.json ? DevicesJson(devices, engine.SelectedAdapter()) : DevicesText(devices));
  return kExitOk;
}

int Interfaces(const Options& o) {
  const link::InterfaceChoice choice = link::SurveyInterfaces();
  if (!choice.known) {
    Error("the network interfaces cannot be listed: the system offers no rtnetlink socket");
    return kExitNetwork;
  }
  const std::vector<InterfaceRow> rows = InterfaceRows(choice);
  Print(o.json ? InterfacesJson(rows, choice.namedBy) : InterfacesText(rows));
  for (const link::InterfaceReport& problem : choice.problems) {
    Error(store::EscapeControls(link::ProblemText(problem)));
  }
  return choice.problems.empty() ? kExitOk : kExitBadInterface;
}

int Scan(const Options& o, Session& session) {
  const bool answered = session.Scan(/*clearStations=*/true);
  if (session.engine().HelperLost()) return HelperLostStatus();
  if (StopRequested()) return InterruptedStatus();
  const ScanReport report = session.Report();
  Print(o.json ? ScanJson(report) : ScanText(report));
  if (!answered) Error("the local device did not answer the scan's statistics request");
  return answered ? kExitOk : kExitNetwork;
}

int Monitor(const Options& o, Session& session, MetricsService* metrics) {
  if (metrics) {
    session.SetTickObserver([&session, metrics] {
      if (HangupRequested()) metrics->Reload(/*force=*/true);
      app::MonitorSnapshot snapshot = session.engine().Snapshot();
      snapshot.frames = session.engine().CurrentDroppedFrames();
      metrics->Publish(std::move(snapshot), UnixNow());
    });
  }
  bool first = true;
  bool answering = true;  // the local device answered the last scan (or none ended yet)
  session.RunMonitor([&](const char* event) {
    ScanReport report = session.Report(event);
    report.time = UtcNow();
    // The state changes, one line each on stderr (the service's journal).
    const app::MonitorSnapshot& m = report.monitor;
    const std::string device = frame::MacText(m.deviceMac) + " on " + m.interface;
    if (report.event == kEventGone) {
      Report(Priority::kWarning,
             "the local device " + device + " is gone: its interface went down or away");
    } else if (report.event == kEventBack) {
      Report(Priority::kInfo, "the local device " + device + " is back");
      answering = true;
    } else if ((report.event == std::string("scan") || report.event == kEventCycle) &&
               m.devicePresent && m.deviceAnswers != answering) {
      answering = m.deviceAnswers;
      Report(answering ? Priority::kInfo : Priority::kWarning,
             answering ? "the local device " + device + " answers again"
                       : "the local device " + device +
                             " is not answering (no reply to its statistics requests)");
    }
    std::string text = o.json ? ScanJson(report) : ScanText(report);
    if (!o.json && !first) text = "\n" + text;
    first = false;
    // Without --listen a reader that went away ends the monitor; with it the
    // endpoint keeps serving.
    return Print(text) || metrics != nullptr;
  });
  session.SetTickObserver(nullptr);
  if (session.engine().HelperLost()) {
    // The service ends with it, non-zero, so that systemd starts it again.
    Report(Priority::kError, std::string("the connection to the network helper ") +
                                 wirepkt::HelperPath() +
                                 " was lost (it ended): the monitor stops; start it again");
    return kExitHelperLost;
  }
  return kExitOk;
}

int SetPassword(const Options& o, Session& session, const std::string& password,
                CommandState& state) {
  if (session.engine().HelperLost()) return HelperLostStatus();
  if (StopRequested()) return InterruptedBeforeSending("set-password");
  const KeyOperationScope keyOperation;
  session.progress().Show("Setting the network password on the local device...");
  const uint64_t scansBefore = session.engine().ScanCount();
  const app::SetLocalResult result =
      o.restoreDefault ? session.engine().RestoreDefault() : session.engine().SetLocal(password);
  session.progress().Clear();
  if (result.interrupted) {
    return session.engine().HelperLost() ? HelperLostStatus()
                                         : InterruptedBeforeSending("set-password");
  }
  if (result.noParameters) {
    Error(kNoParameters);
    return kExitNetwork;
  }
  state.deviceChanged = result.sent;
  // What the scan after the new key found: whether any other station answers.
  std::optional<bool> others;
  if (result.sent && !session.engine().HelperLost() && !StopRequested()) {
    session.AwaitRescan(scansBefore);
    if (session.engine().NoOtherStationAnswers()) {
      others = false;
    } else if (session.engine().Snapshot().quality.known) {
      others = true;
    }
  }
  if (o.json) {
    Print(
        SetPasswordJson(session.engine().SelectedAdapter(), result.sent, result.confirmed, others));
  }
  if (session.engine().HelperLost()) {
    Error(result.sent ? "the network key was sent to the local device before the helper ended, "
                        "but could not be checked"
                      : "the network key could NOT be sent to the local device");
    return HelperLostStatus();
  }
  if (StopRequested()) {
    Error(std::string("interrupted by ") + StopSignalName() +
          " during set-password, which was finished first: " +
          (!result.sent       ? "the network key could NOT be sent to the local device"
           : result.confirmed ? "the local device confirmed the new network key"
                              : "the local device was sent the new network key but did not "
                                "confirm it"));
    return InterruptedStatus();
  }
  if (!result.sent) {
    Error("the network key could not be sent to the local device");
    return kExitNetwork;
  }
  if (!result.confirmed) {
    Error(
        "the network key was sent, but the local device did not confirm it (its stored "
        "parameters do not hold it); check that the powerline adapter is plugged in and up, "
        "then run 'corvactl set-password' again. wizard.data holds the new password.");
    return kExitNotConfirmed;
  }
  if (!o.json && others == false) Print(std::string(kNoOtherStationText) + "\n");
  return kExitOk;
}

int RemoteList(const Options& o, const app::Engine& engine) {
  const std::vector<app::RemoteEntry> entries = engine.RemoteEntries();
  Print(o.json ? RemoteListJson(engine.SelectedAdapter(), entries, o.showPasswords)
               : RemoteListText(entries, o.showPasswords));
  return kExitOk;
}

int RemoteRemove(const Options& o, app::Engine& engine) {
  const std::vector<app::RemoteEntry> inUse = engine.RemoteEntries();
  std::vector<app::RemoteEntry> removed;
  for (const int entry : o.entries) {
    const auto e = std::find_if(inUse.begin(), inUse.end(),
                                [entry](const app::RemoteEntry& r) { return r.entry == entry; });
    if (e == inUse.end()) {
      Error("entry " + std::to_string(entry) +
            " is not in use (see 'corvactl remote list'); nothing was removed");
      return kExitUsage;
    }
    removed.push_back(*e);
  }
  engine.Remove(o.entries);
  Print(o.json ? RemoveJson(engine.SelectedAdapter(), removed) : RemoveText(removed));
  return kExitOk;
}

int SetAllExit(const SetAllReport& report) {
  // Keys that went out but were not confirmed; none that could be sent at all
  // is a failure of the network (nothing changed).
  if (!report.localRestored && report.localSent) return kExitNotConfirmed;
  bool failed = !report.localSent;
  bool skipped = false;
  for (const app::DeviceOutcome& row : report.devices) {
    failed = failed || row.result == app::DeviceResult::kFail;
    skipped = skipped || row.result == app::DeviceResult::kSkipped;
  }
  if (skipped) return InterruptedStatus();
  return failed ? kExitNetwork : kExitOk;
}

SetAllReport ReportOf(const app::SetAllResult& result) {
  SetAllReport report;
  report.ran = result.accepted;
  report.localSent = result.localSent;
  report.localConfirmed = result.localConfirmed;
  report.localRestored = result.localRestored;
  report.localKeysSent = result.keysBack;
  report.devices = result.devices;
  return report;
}

// Progress of "Set All" on the terminal; an interrupt stops it between devices.
app::KeyProgress SetAllProgress(Session& session) {
  app::KeyProgress progress;
  progress.stop = StopRequested;
  progress.detecting = [&session] {
    session.progress().Show("Looking for the device with that password...");
  };
  progress.restoring = [&session] {
    session.progress().Show("Putting the local device's keys back...");
  };
  progress.begin = [&session](int) {
    session.progress().Show("Setting the network password on the local device...");
  };
  progress.confirming = [&session] {
    session.progress().Show("Checking which devices answer under the new network password...");
  };
  progress.device = [&session](int, int, int entry, const frame::MacAddress& mac) {
    session.progress().Show("Setting the network password on entry " + std::to_string(entry) +
                            " (" + frame::MacText(mac) + ")...");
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

int RemoteAdd(const Options& o, Session& session, const std::string& devicePassword,
              CommandState& state) {
  if (session.engine().HelperLost()) return HelperLostStatus();
  if (StopRequested()) return InterruptedBeforeSending("remote add");
  const KeyOperationScope keyOperation;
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
  if (added.interrupted) {
    return session.engine().HelperLost() ? HelperLostStatus()
                                         : InterruptedBeforeSending("remote add");
  }
  switch (added.outcome) {
    case app::AddOutcome::kInvalid:  // checked before the start
    case app::AddOutcome::kDuplicate:
      Error(kDuplicateDevice);
      return kExitUsage;
    case app::AddOutcome::kTableFull:
      Error(TableFullText());
      return kExitUsage;
    case app::AddOutcome::kNotFound:
      if (added.stopped || StopRequested()) {
        Error(std::string("interrupted by ") + StopSignalName() +
              " during remote add: the search was stopped and no device was added; " +
              KeysText(added.keysBack));
        return session.engine().HelperLost() ? kExitHelperLost : InterruptedStatus();
      }
      if (session.engine().HelperLost()) {
        Error("no device was added; " + KeysText(added.keysBack));
        return HelperLostStatus();
      }
      Error(kDeviceNotFound);
      if (!added.keysBack) {
        Error(KeysText(false));
      } else if (!added.localRestored) {
        Error(kKeysNotRestored);
        return kExitNotConfirmed;
      }
      return kExitNetwork;
    case app::AddOutcome::kNoParameters:
      Error(kNoParameters);
      return kExitNetwork;
    case app::AddOutcome::kAdded:
      break;
  }

  AddReport report;
  report.added = true;
  report.entry = added.entry;
  report.mac = added.mac;
  if (storedStatus != kExitOk) {
    StoredNetworkPassword(session.engine(), &networkPassword, /*quiet=*/false);
    Print(o.json ? AddJson(session.engine().SelectedAdapter(), report) : AddText(report));
    if (!added.localRestored) {
      Error(kKeysNotRestored);
      return kExitNotConfirmed;
    }
    return storedStatus;
  }
  report.setAll = ReportOf(*added.setAll);
  state.deviceChanged = added.setAll->localSent;
  Print(o.json ? AddJson(session.engine().SelectedAdapter(), report) : AddText(report));
  const int end = SetAllEnd("remote add", *added.setAll);
  if (session.engine().HelperLost()) return HelperLostStatus();
  return end >= 0 ? end : SetAllExit(report.setAll);
}

int RemoteSetAll(const Options& o, Session& session, std::string networkPassword,
                 CommandState& state) {
  if (!o.newPassword) {
    if (const int status =
            StoredNetworkPassword(session.engine(), &networkPassword, /*quiet=*/false);
        status != kExitOk) {
      return status;
    }
  }
  if (session.engine().HelperLost()) return HelperLostStatus();
  if (StopRequested()) return InterruptedBeforeSending("remote set-all");
  const KeyOperationScope keyOperation;
  const app::SetAllResult result =
      session.engine().SetAll(networkPassword, SetAllProgress(session));
  session.progress().Clear();
  if (result.interrupted) {
    return session.engine().HelperLost() ? HelperLostStatus()
                                         : InterruptedBeforeSending("remote set-all");
  }
  if (result.noParameters) {
    Error(kNoParameters);
    return kExitNetwork;
  }
  const SetAllReport report = ReportOf(result);
  state.deviceChanged = result.localSent;
  Print(o.json ? SetAllJson(session.engine().SelectedAdapter(), report) : SetAllText(report));
  const int end = SetAllEnd("remote set-all", result);
  if (session.engine().HelperLost()) return HelperLostStatus();
  return end >= 0 ? end : SetAllExit(report);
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
    case Command::kInterfaces:
      break;
  }
  return false;
}

int RunCommand(const Options& o, Session& session, const std::string& password,
               MetricsService* metrics, CommandState& state) {
  switch (o.command) {
    case Command::kDevices:
      return Devices(o, session.engine());
    case Command::kScan:
      return Scan(o, session);
    case Command::kMonitor:
      return Monitor(o, session, metrics);
    case Command::kSetPassword:
      return SetPassword(o, session, password, state);
    case Command::kRemoteList:
      return RemoteList(o, session.engine());
    case Command::kRemoteAdd:
      return RemoteAdd(o, session, password, state);
    case Command::kRemoteRemove:
      return RemoteRemove(o, session.engine());
    case Command::kRemoteSetAll:
      return RemoteSetAll(o, session, password, state);
    case Command::kNone:
    case Command::kRemote:
    case Command::kHistory:
    case Command::kInterfaces:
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

  // Where the files live; corvalink.conf is read from there.
  store::Paths paths;
  {
    std::string error;
    std::string notice;
    if (!store::SetUpDataDirsFromEnvironment(o.dataDir.empty() ? nullptr : o.dataDir.c_str(),
                                             &paths, &error, &notice)) {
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
  store::Config config;
  if (!store::LoadConfig(paths, "corvactl", &config)) return kExitFileError;
  app::NameInterfaces(o.interfaces, config);

  // The history needs no adapter, no privilege and no lock; nor does the list
  // of interfaces.
  if (o.command == Command::kHistory) return RunHistory(o, paths.history);
  if (o.command == Command::kInterfaces) return Interfaces(o);

  platform::InstanceLock lock;
  std::string lockError;
  switch (lock.Acquire(platform::InstanceLockPath(), &lockError)) {
    case platform::InstanceLock::Result::kAcquired:
      break;
    case platform::InstanceLock::Result::kHeld:
      if (const platform::InstanceLock::Holder& holder = lock.LastHolder(); holder.pid > 0) {
        Error("another instance of corvatool or corvactl is running: " + holder.program + ", PID " +
              std::to_string(holder.pid) + " (wait for it to end, or stop it)");
      } else {
        Error("another instance of corvatool or corvactl is running");
      }
      return kExitBusy;
    case platform::InstanceLock::Result::kUnavailable:
      Error("cannot take the single-instance lock: " + lockError);
      return kExitBusy;
  }

  // A wizard.data that is there but cannot be read holds devices that a save
  // would lose: the commands that show or change it stop here, before
  // anything is asked or sent; the others go on and say it once.
  auto engine = std::make_unique<app::Engine>();
  engine->SetFilePaths(paths);
  engine->SetConfiguration(config);
  if (const std::string unread = engine->LoadSettings(); !unread.empty()) {
    Error(unread);
    if (UsesSettings(o.command)) return kExitFileError;
  }

  // Passwords are asked and checked before anything is sent.
  std::string password;
  if (o.command == Command::kSetPassword) {
    if (o.restoreDefault) {
      password = app::DefaultNetworkPassword(config);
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
    // A monitor that serves: SIGHUP re-reads the web config file (checked
    // every monitor tick) instead of ending it, as systemctl reload expects.
    struct sigaction hangup {};
    hangup.sa_handler = OnHangupSignal;
    sigemptyset(&hangup.sa_mask);
    sigaction(SIGHUP, &hangup, nullptr);
  }
  // The session's engine stops the history when it goes: what is queued is
  // written first.
  Progress progress(Progress::ForStandardError());
  Session session(o, progress, std::move(engine));
  if (const int status = session.Start(); status != kExitOk) return status;
  // Every scan end and monitor cycle end goes into the history (unless
  // corvalink.conf switched it off); one that cannot be used is off with one
  // message, and everything else works as before. Started after the files
  // the session writes were accepted, so a refused one leaves no history.
  {
    std::string message;
    if (!session.engine().StartHistory(
            &message, [](const std::string& reason) { Report(Priority::kWarning, reason); },
            [](const std::string& resumed) { Report(Priority::kInfo, resumed); }) &&
        !message.empty()) {
      Error(message);
    }
  }

  // Keys an earlier run could not put back (it was interrupted and lost the
  // adapter or the helper) go out before anything else.
  if (session.engine().CurrentDevicePresent() && session.engine().KeysOwedFromEarlierRun()) {
    switch (session.engine().PutOwedKeysBack()) {
      case app::Engine::OwedKeys::kPutBack:
        Error(
            "the local device's keys, which an interrupted key operation could not put back, "
            "were put back first");
        break;
      case app::Engine::OwedKeys::kNotPutBack:
        Error(KeysText(false));
        break;
      case app::Engine::OwedKeys::kNone:
        break;
    }
  }

  CommandState state;
  int status = RunCommand(o, session, password, metrics.get(), state);
  // What the operations left in memory is kept: a command has no later save.
  session.engine().FinishSession();
  if (session.engine().SaveFailed()) {
    if (state.deviceChanged) {
      // Both facts: the device runs the new password, the file does not know it.
      Error(DeviceChangedNotSavedText(session.engine().FilePaths().settings,
                                      o.command == Command::kSetPassword
                                          ? "corvactl set-password"
                                          : "corvactl remote set-all"));
      if (status == kExitOk || status == kExitNetwork) status = kExitDeviceChangedNotSaved;
    } else {
      Error(NotSavedText(session.engine().FilePaths().settings));
      if (status == kExitOk) status = kExitNotSaved;
    }
  }
  if (OutputError() != 0) {
    Error(std::string("cannot write to standard output: ") + std::strerror(OutputError()));
    if (status == kExitOk) status = kExitOutputFailed;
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
