#include "platform/event.h"

#include <chrono>

#include "platform/clock.h"

namespace corva::platform {

bool Event::Create() {
  std::lock_guard lock(mutex_);
  if (exists_) return false;
  exists_ = true;
  signalled_ = false;
  return true;
}

void Event::Close() {
  std::lock_guard lock(mutex_);
  exists_ = false;
  signalled_ = false;
}

bool Event::Exists() const {
  std::lock_guard lock(mutex_);
  return exists_;
}

void Event::Set() {
  Event* bell = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!exists_) return;
    signalled_ = true;
    bell = bell_;
  }
  cond_.notify_all();
  if (bell) bell->Set();
}

void Event::Chain(Event* bell) {
  std::lock_guard lock(mutex_);
  bell_ = bell;
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

WaitResult Event::Wait(uint32_t timeoutMs) {
  if (Clock* clock = InstalledClock()) {
    // Virtual time: let the clock run to the deadline in 1 ms steps, so that
    // whatever is due meanwhile (a completing send) can signal us.
    {
      std::lock_guard lock(mutex_);
      if (!exists_) return WaitResult::kFailed;
      if (signalled_) return WaitResult::kSignalled;
    }
    // The mutex is not held here: a clock listener may call Set on this same thread, which would
    // deadlock on it.
    for (uint32_t waited = 0; waited < timeoutMs; ++waited) {
      clock->Sleep(1);
      if (IsSet()) return WaitResult::kSignalled;
    }
    return WaitResult::kTimeout;
  }
  std::unique_lock lock(mutex_);
  if (!exists_) return WaitResult::kFailed;
  // The predicate sleeps through spurious wake-ups and returns at once for an event already set.
  // The check below reports an event closed during the wait as failed, even if ok is true.
  bool ok = cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return signalled_ || !exists_; });
  if (!exists_) return WaitResult::kFailed;
  return ok ? WaitResult::kSignalled : WaitResult::kTimeout;
}

}  // namespace corva::platform
