#include "platform/timers.h"

#include <algorithm>
#include <limits>

#include "platform/clock.h"

namespace corva::platform {

namespace {
// Process-wide seam: the front end's timer service (Qt's or a loop), installed once.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
TimerService* g_timers = nullptr;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace

void InstallTimerService(TimerService* service) {
  g_timers = service;
}
TimerService* Timers() {
  return g_timers;
}

TimerId LoopTimerService::StartTimer(uint32_t periodMs, TimerCallback callback) {
  if (periodMs == 0) periodMs = 1;
  TimerId id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  timers_.push_back({id, periodMs, TickMs() + periodMs, std::move(callback), true});
  return id;
}

void LoopTimerService::StopTimer(TimerId id) {
  // Only marked here: StopTimer may be called from inside a callback while
  // RunDue walks the table; dead entries are swept there.
  for (auto& t : timers_) {
    if (t.id == id) t.live = false;
  }
}

bool LoopTimerService::Active(TimerId id) const {
  return std::any_of(timers_.begin(), timers_.end(),
                     [id](const Timer& t) { return t.id == id && t.live; });
}

size_t LoopTimerService::ActiveCount() const {
  return static_cast<size_t>(
      std::count_if(timers_.begin(), timers_.end(), [](const Timer& t) { return t.live; }));
}

int LoopTimerService::RunDue() {
  int ran = 0;
  uint64_t now = TickMs();
  // Timers started by a callback get entries past `count` and wait for the next round.
  size_t count = timers_.size();
  for (size_t i = 0; i < count && !quit_; ++i) {
    if (!timers_[i].live || timers_[i].due > now) continue;
    timers_[i].due += timers_[i].period;
    if (timers_[i].due <= now) timers_[i].due = now + timers_[i].period;  // no bursts after a stall
    TimerCallback cb = timers_[i].callback;  // the entry may move while cb runs
    cb();
    ++ran;
    now = TickMs();
  }
  timers_.erase(
      std::remove_if(timers_.begin(), timers_.end(), [](const Timer& t) { return !t.live; }),
      timers_.end());
  return ran;
}

uint64_t LoopTimerService::NextDue() const {
  uint64_t next = std::numeric_limits<uint64_t>::max();
  for (const auto& t : timers_) {
    if (t.live) next = std::min(next, t.due);
  }
  return next;
}

void LoopTimerService::RunFor(uint64_t durationMs) {
  RunUntil([] { return false; }, durationMs);
}

bool LoopTimerService::RunUntil(const std::function<bool()>& done, uint64_t maxMs) {
  quit_ = false;
  const uint64_t end = TickMs() + maxMs;
  while (!quit_) {
    if (done()) break;
    RunDue();
    if (done()) break;
    const uint64_t now = TickMs();
    if (now >= end) break;
    const uint64_t next = std::min(NextDue(), end);
    if (next > now) SleepMs(static_cast<uint32_t>(std::min<uint64_t>(next - now, 50)));
  }
  quit_ = false;
  return done();
}

}  // namespace corva::platform
