#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace corva::platform {

namespace {
// Process-wide seam: the clock every part of the program reads (a test installs a virtual one).
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<Clock*> g_clock{nullptr};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace

void InstallClock(Clock* clock) {
  g_clock.store(clock, std::memory_order_release);
}
Clock* InstalledClock() {
  return g_clock.load(std::memory_order_acquire);
}

uint64_t TickMs() {
  if (Clock* c = InstalledClock()) return c->Now();
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t ms) {
  if (Clock* c = InstalledClock()) return c->Sleep(ms);
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void YieldCpu() {
  if (Clock* c = InstalledClock()) return c->Yield();
  std::this_thread::yield();
}

uint64_t VirtualClock::Now() {
  uint64_t t = now_;
  if (readStepMs_ != 0) Advance(readStepMs_);
  return t;
}

void VirtualClock::Advance(uint64_t ms) {
  now_ += ms;
  if (notifying_) return;  // a listener that reads the clock must not recurse
  notifying_ = true;
  // Index loop: a listener may add or remove listeners.
  for (size_t i = 0; i < listeners_.size(); ++i) {
    Listener fn = listeners_[i].fn;
    fn(now_);
  }
  notifying_ = false;
}

int VirtualClock::AddListener(Listener listener) {
  listeners_.push_back({nextId_, std::move(listener)});
  return nextId_++;
}

void VirtualClock::RemoveListener(int id) {
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->id == id) {
      listeners_.erase(it);
      return;
    }
  }
}

}  // namespace corva::platform
