// Time for the whole program: a millisecond tick count, sleeps and a yield.
//
// Every wait in the utility is a deadline on TickMs(). Tests install a
// VirtualClock so that a 4250 ms probe sequence costs no real time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace corva::platform {

// Milliseconds on a monotonic clock. 64 bits, so it never wraps in practice.
uint64_t TickMs();
// Sleeps for the given milliseconds; 0 is the same as YieldCpu().
void SleepMs(uint32_t ms);
// Gives the processor to another thread (a zero-length sleep).
void YieldCpu();

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t Now() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  virtual void Yield() = 0;
};

// Replaces the real clock; nullptr puts the real clock back.
void InstallClock(Clock* clock);
Clock* InstalledClock();  // nullptr while the real clock is in use

// A clock that moves only when it is read, slept on or advanced.
//
// Every read of Now() moves time on by `readStepMs` (1 ms by default), so a busy
// loop that re-reads the tick count until a deadline (SpinWait, a reply window
// that polls without pausing) ends after as many reads as it has milliseconds.
// Listeners run whenever time moves; the virtual wire uses one to complete
// reads whose frames have become due.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(uint64_t start = 1000) : now_(start) {}
  uint64_t Now() override;
  void Sleep(uint32_t ms) override { Advance(ms == 0 ? 1 : ms); }
  void Yield() override { Advance(1); }

  void Advance(uint64_t ms);
  uint64_t Peek() const { return now_; }  // reads without moving time
  void SetReadStep(uint32_t ms) { readStepMs_ = ms; }

  using Listener = std::function<void(uint64_t now)>;
  int AddListener(Listener listener);
  void RemoveListener(int id);

 private:
  uint64_t now_;
  uint32_t readStepMs_ = 1;
  bool notifying_ = false;
  struct Entry {
    int id;
    Listener fn;
  };
  std::vector<Entry> listeners_;
  int nextId_ = 1;
};

// Installs a VirtualClock for the lifetime of the object.
class ScopedVirtualClock {
 public:
  explicit ScopedVirtualClock(uint64_t start = 1000) : clock_(start) { InstallClock(&clock_); }
  ~ScopedVirtualClock() { InstallClock(nullptr); }
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;
  VirtualClock& clock() { return clock_; }

 private:
  VirtualClock clock_;
};

}  // namespace corva::platform
