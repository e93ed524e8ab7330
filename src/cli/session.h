// corvactl's session: one engine, owned for the run, wired to the terminal.
// It installs the loop timer service and the engine's events, runs the start-up
// as the Device page does, and turns the loop for scans, the monitor and the
// waits of the key operations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/engine.h"
#include "cli/capture.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "platform/timers.h"

namespace corva::cli {

// The engine's events a terminal uses: the scan's ticks are counted and the
// engine's notes (scan and cycle ends) are handed on. The link quality is
// computed for the reports when they are written.
class CliEvents : public app::Observer {
 public:
  void ScanStep() override {
    ++scanTicks;
    if (onScanTick) onScanTick();
  }
  void Changed(const app::Notes& notes) override {
    if (notes.scansEnded > 0) answered = notes.lastScanAnswered;
    if (onNotes) onNotes(notes);
  }

  bool answered = false;  // the last scan ended by the local device's reply
  int scanTicks = 0;
  std::function<void()> onScanTick;
  std::function<void(const app::Notes&)> onNotes;
};

// The session of one command: owns the engine it is given.
class Session {
 public:
  Session(const Options& options, Progress& progress, std::unique_ptr<app::Engine> engine)
      : o_(options), progress_(progress), engine_(std::move(engine)) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The start-up as the Device page runs it, up to the adapter facts.
  int Start();

  // Lets the monitor work: its tick every 100 ms.
  void StartMonitor();

  // One scan: it starts, and the loop runs until the scan has ended. True when the local device's
  // statistics reply ended it.
  bool Scan(bool clearStations);

  // After a key operation: runs the loop until the scan it started has ended
  // (it shows no progress of its own), so that what it found can be told.
  void AwaitRescan(uint64_t scansBefore);

  // Runs the monitor until interrupted; `report(event)` after every tick in
  // which a scan ended ("scan") and after every cycle end ("cycle"): however
  // many scans a tick ended (a flood may bring hundreds of statistics
  // replies), one report follows. When the current device's interface goes
  // down or away, "gone" (before the "scan" of the scan that ended with it);
  // no "cycle" while it is gone; "back" once a device answers again on the
  // adapter that is current then. It returns false to stop.
  void RunMonitor(const std::function<bool(const char*)>& report);

  // What the read model shows now, as a report of `event` ("" for a command's
  // own scan; kEventGone, kEventBack, "scan" or kEventCycle in the monitor).
  // `answered`: for a scan, whether the local device's reply ended it; for a
  // cycle, whether the device answered its last statistics request.
  ScanReport Report(const std::string& event = {}) const;

  Progress& progress() { return progress_; }
  app::Engine& engine() { return *engine_; }

  // Called after every monitor tick (and its reports), on the monitor's thread.
  void SetTickObserver(std::function<void()> observer) { tickObserver_ = std::move(observer); }

 private:
  static int64_t NowUs();

  // With CORVACTL_TICK_LOG set, each tick appends "START DURATION" (steady
  // clock, microseconds; the duration includes the reports it printed), so
  // the regularity of the 100 ms tick can be measured from outside.
  void Tick(const std::function<void()>& tick);

  const Options& o_;
  Progress& progress_;
  platform::LoopTimerService timers_;
  std::unique_ptr<app::Engine> engine_;
  CliEvents events_;
  bool monitorRunning_ = false;
  std::function<void()> tickObserver_;
  FILE* tickLog_ = nullptr;
  std::unique_ptr<Capture> capture_;  // --capture; closed after the link
};

}  // namespace corva::cli
