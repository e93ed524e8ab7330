#include "cli/session.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "cli/exit_status.h"
#include "cli/terminal.h"
#include "frame/mac.h"
#include "link/interfaces.h"
#include "store/safe_file.h"

namespace corva::cli {
namespace {

// Diagnostic: a file that gets one line per monitor tick (see Session::Tick).
constexpr const char* kTickLogVariable = "CORVACTL_TICK_LOG";
constexpr uint64_t kScanWaitMs = app::kScanTimeoutMs + 1000;
constexpr uint64_t kForeverMs = uint64_t{1} << 62;

}  // namespace

Session::~Session() {
  progress_.Clear();
  engine_->CloseLink();
  capture_.reset();
  if (tickLog_) std::fclose(tickLog_);
  engine_->SetParameterWait({});
  engine_->RemoveObserver(events_);
  platform::InstallTimerService(nullptr);
}

int Session::Start() {
  if (!o_.capture.empty()) {
    std::string error;
    capture_ = Capture::Start(o_.capture, &error);
    if (!capture_) {
      Error(error);
      return o_.capture == Capture::kStandardOutput ? kExitUsage : kExitFileError;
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
  engine_->AddObserver(events_);
  engine_->HoldMonitor();  // until the monitor starts
  // The key transactions build on the local device's parameter block, which
  // the monitor takes from the device's replies: a key operation waits for it
  // first, here, and shows that it does.
  // An interrupt or the helper's end stops the wait and the operation.
  engine_->SetParameterWait(
      [this](const std::function<bool()>& done, uint64_t timeoutMs) {
        StartMonitor();
        progress_.Show("Reading the local device's parameters...");
        timers_.RunUntil(done, timeoutMs);
        progress_.Clear();
      },
      [this] { return StopRequested() || engine_->HelperLost(); });

  // A named interface that cannot be used is said by name before anything is
  // sent. The monitor waits for one that is missing or down to come up.
  {
    const link::InterfaceChoice named = engine_->Interfaces();
    bool fatal = false;
    for (const link::InterfaceReport& problem : named.problems) {
      const bool mayCome = problem.verdict == link::Verdict::kMissing ||
                           problem.verdict == link::Verdict::kDown ||
                           problem.verdict == link::Verdict::kNoCarrier;
      if (o_.command == Command::kMonitor && mayCome) {
        Error("warning: " + store::EscapeControls(link::ProblemText(problem)) +
              "; the monitor waits for it");
      } else {
        Error(store::EscapeControls(link::ProblemText(problem)) + "; nothing was sent");
        fatal = true;
      }
    }
    if (fatal) return kExitBadInterface;
  }

  app::ProbeCallback probe;
  if (progress_.enabled()) {
    probe = [this](const app::ProbeStep& step) {
      progress_.Show("Scanning for powerline network adapters, please wait.... " +
                     std::string(step.name) + " (try " + std::to_string(step.attempt + 1) + " of " +
                     std::to_string(step.tries) + ")");
    };
  }
  const app::StartOutcome started = engine_->StartUp(probe);
  progress_.Clear();
  if (started == app::StartOutcome::kNoPrivilege) {
    Error(kNoPrivilege);
    return kExitNoPermission;
  }
  if (started == app::StartOutcome::kNoHelper) {
    Error(NoHelperText());
    return kExitNoPermission;
  }
  if (started != app::StartOutcome::kStarted && o_.command != Command::kMonitor) {
    Error(std::string(kInvalidConfiguration) + LookedAtText(engine_->Interfaces()));
    return kExitNoDevice;
  }
  if (started != app::StartOutcome::kStarted) {
    // The monitor waits for adapters that come up (a dongle plugged in, an
    // interface brought up later): the first with a compatible device
    // becomes the current one, whatever --adapter asked for.
    const std::string text = kInvalidConfiguration;
    Error("warning: " + text.substr(0, text.find('\n')) +
          ": no compatible powerline device was found (" + LookedAtText(engine_->Interfaces()) +
          "); the monitor keeps running and waits for an adapter with one to come up");
  } else if (!engine_->SelectAdapter(o_.adapter)) {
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
  // A monitor that serves keeps SIGHUP for re-reading its web config.
  if (!(o_.command == Command::kMonitor && o_.listen)) sigaction(SIGHUP, &stop, nullptr);
  return kExitOk;
}

void Session::StartMonitor() {
  if (monitorRunning_) return;
  monitorRunning_ = true;
  engine_->StartMonitor([this](const std::function<void()>& tick) { Tick(tick); });
}

bool Session::Scan(bool clearStations) {
  StartMonitor();
  events_.answered = false;
  events_.scanTicks = 0;
  events_.onScanTick = [this] {
    progress_.Show("Scanning your powerline network, please wait... " +
                   std::to_string(events_.scanTicks / app::kTicksPerSecond) + " s");
  };
  engine_->BeginScan(clearStations);
  timers_.RunUntil(
      [this] { return !engine_->ScanRunning() || StopRequested() || engine_->HelperLost(); },
      kScanWaitMs);
  events_.onScanTick = nullptr;
  progress_.Clear();
  return events_.answered;
}

void Session::AwaitRescan(uint64_t scansBefore) {
  StartMonitor();
  progress_.Show("Looking for the other devices under the new network password...");
  timers_.RunUntil([&] { return engine_->ScanCount() > scansBefore || StopRequested(); },
                   kScanWaitMs);
  progress_.Clear();
}

void Session::RunMonitor(const std::function<bool(const char*)>& report) {
  StartMonitor();
  bool ok = true;
  events_.onScanTick = [this] {
    progress_.Show("Scanning your powerline network, please wait... " +
                   std::to_string(events_.scanTicks / app::kTicksPerSecond) + " s");
  };
  events_.onNotes = [&](const app::Notes& notes) {
    // The current adapter's bit; after a reconnect to another adapter the
    // current adapter is that one already.
    const uint32_t current = 1u << static_cast<unsigned>(engine_->SelectedAdapter());
    if ((notes.devicesGone & current) != 0) {
      progress_.Clear();
      if ((notes.devicesIncompatible & current) != 0) {
        const app::LocalDevice device = engine_->CurrentDevice().value_or(app::LocalDevice{});
        Error("the local powerline device " + frame::MacText(device.deviceMac.data()) +
              " now reports kind " + std::to_string(device.kind) +
              ", which corvalink cannot use; it is no longer used (run 'corvactl devices' "
              "after checking the device)");
      }
      if (ok) ok = report(kEventGone);
    }
    if (notes.scansEnded > 0) {
      progress_.Clear();
      events_.scanTicks = 0;
      if (ok) ok = report("scan");
    }
    // While the device cannot be reached its cycles have nothing to tell:
    // the "gone" report said it, and the history shows the time as a gap.
    if (notes.cycleEnded && engine_->CurrentDevicePresent()) {
      progress_.Clear();
      if (ok) ok = report(kEventCycle);
    }
    if ((notes.devicesCame & current) != 0 && engine_->CurrentDevicePresent()) {
      progress_.Clear();
      if (ok) ok = report(kEventBack);
    }
  };
  // Without a device (none at the start) the first scan waits for the
  // monitor's cycle once one came.
  if (engine_->CurrentDevicePresent()) engine_->BeginScan(/*clearStations=*/false);
  timers_.RunUntil([&] { return StopRequested() || !ok || engine_->HelperLost(); }, kForeverMs);
  events_.onScanTick = nullptr;
  events_.onNotes = nullptr;
}

ScanReport Session::Report(const std::string& event) const {
  ScanReport r;
  r.monitor = engine_->Snapshot();
  r.event = event;
  r.answered = events_.answered;
  if (event == kEventGone) {
    r.monitor.stations.clear();  // dropped with the device; none can be reached
    r.answered = false;
  } else if (event == kEventBack) {
    r.answered = true;  // it answered the probe on its adapter
  } else if (event == kEventCycle) {
    // The cycle's own measurement: the device answered its last statistics
    // request, whatever ended the last scan.
    r.answered = r.monitor.deviceAnswers && r.monitor.quality.known;
  }
  return r;
}

int64_t Session::NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Session::Tick(const std::function<void()>& tick) {
  const int64_t start = tickLog_ ? NowUs() : 0;
  tick();  // its notes, and the reports they bring, included
  if (tickObserver_) tickObserver_();
  if (tickLog_) {
    std::fprintf(tickLog_, "%lld %lld\n", static_cast<long long>(start),
                 static_cast<long long>(NowUs() - start));
  }
}

}  // namespace corva::cli
