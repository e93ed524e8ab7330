// A manual-reset event: stays signalled from Set() until Reset().
//
// Events live in fixed storage (the receive rings hold 512 of them per adapter),
// so creating and closing one allocates nothing: Create() marks it present,
// Close() marks it absent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace corva::platform {

enum class WaitResult { kSignalled, kTimeout, kFailed };

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Makes the event present and non-signalled. Returns false when it already exists.
  bool Create();
  void Close();
  bool Exists() const;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until signalled or until timeoutMs have passed on the platform clock.
  // Waiting on an event that does not exist fails at once.
  WaitResult Wait(uint32_t timeoutMs);
  // Another event that every Set() of this one sets as well (nullptr: none),
  // so one waiter can block on any of many events: a bell.
  void Chain(Event* bell);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  bool exists_ = false;
  bool signalled_ = false;
  Event* bell_ = nullptr;  // mutex_
};

}  // namespace corva::platform
