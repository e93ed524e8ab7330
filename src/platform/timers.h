// Thread timers without a window: start a periodic timer with a callback, stop
// it by identifier. Callbacks run on the thread that runs the timer loop (the
// GUI's event loop, or LoopTimerService::Run* in the command-line front end and
// in tests), never concurrently with each other.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace corva::platform {

using TimerId = uint32_t;  // 0 means "no timer"
using TimerCallback = std::function<void()>;

class TimerService {
 public:
  virtual ~TimerService() = default;
  // Starts a timer that fires every periodMs until stopped; returns its identifier.
  virtual TimerId StartTimer(uint32_t periodMs, TimerCallback callback) = 0;
  // Stops a timer; an unknown or already stopped identifier is ignored.
  virtual void StopTimer(TimerId id) = 0;
};

// The service the core uses; nullptr until a front end installs one.
void InstallTimerService(TimerService* service);
TimerService* Timers();

// A plain loop on the platform clock (real or virtual).
class LoopTimerService : public TimerService {
 public:
  TimerId StartTimer(uint32_t periodMs, TimerCallback callback) override;
  void StopTimer(TimerId id) override;

  // Runs every timer that is due now; returns how many callbacks ran.
  int RunDue();
  // Runs timers for durationMs of platform time, sleeping between them.
  void RunFor(uint64_t durationMs);
  // Runs timers until done() is true or maxMs have passed; returns done().
  bool RunUntil(const std::function<bool()>& done, uint64_t maxMs);
  // Asks a running RunFor/RunUntil to return after the current callback.
  void Quit() { quit_ = true; }
  bool Active(TimerId id) const;
  size_t ActiveCount() const;

 private:
  struct Timer {
    TimerId id;
    uint32_t period;
    uint64_t due;
    TimerCallback callback;
    bool live;
  };
  uint64_t NextDue() const;
  std::vector<Timer> timers_;
  TimerId nextId_ = 1;
  bool quit_ = false;
};

}  // namespace corva::platform
