/*
 * Checks the clock, event and timer layer, mostly on simulated time. While a ScopedVirtualClock is
 * in scope, tick reads, sleeps, timed waits and the timer loop share one virtual time, so seconds
 * pass without real waiting. Tests that need exact differences set the read step to 0 and read the
 * time with Peek, which does not move it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/timers.h"

namespace corva::platform {
namespace {

TEST(VirtualClock, BusyWaitAndSleepsCostNoRealTime) {
  ScopedVirtualClock vc(5000);
  const uint64_t start = TickMs();
  // A 4250 ms busy wait on the tick count ends because every read moves time.
  while (TickMs() - start < 4250) {
  }
  EXPECT_GE(vc.clock().Peek() - start, 4250u);
  // The loop ends at the first reading that is far enough; the 2 ms of room covers the step a read
  // adds.
  EXPECT_LE(vc.clock().Peek() - start, 4252u);
  const uint64_t before = vc.clock().Peek();
  SleepMs(300);
  EXPECT_EQ(vc.clock().Peek() - before, 300u);
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  Event e;
  EXPECT_EQ(e.Wait(0), WaitResult::kFailed) << "an event that does not exist cannot be waited on";
  ASSERT_TRUE(e.Create());
  // A second Create is refused and leaves the existing event usable, as the waits below show.
  EXPECT_FALSE(e.Create());
  EXPECT_EQ(e.Wait(1), WaitResult::kTimeout);
  e.Set();
  EXPECT_EQ(e.Wait(1), WaitResult::kSignalled);
  // Waiting again proves that the first wait did not use up the signal.
  EXPECT_EQ(e.Wait(1), WaitResult::kSignalled);
  e.Reset();
  EXPECT_EQ(e.Wait(1), WaitResult::kTimeout);
  e.Close();
  EXPECT_FALSE(e.Exists());
}

TEST(Event, VirtualWaitTimesOutOnTheVirtualClock) {
  ScopedVirtualClock vc;
  vc.clock().SetReadStep(0);
  Event e;
  e.Create();
  const uint64_t t0 = vc.clock().Peek();
  EXPECT_EQ(e.Wait(5000), WaitResult::kTimeout);
  EXPECT_EQ(vc.clock().Peek() - t0, 5000u);
  // A listener that signals after 20 ms ends the wait there.
  vc.clock().AddListener([&, due = vc.clock().Peek() + 20](uint64_t now) {
    if (now >= due) e.Set();
  });
  // The event is still unset here. A wait that jumped straight to its deadline would measure 5000,
  // not 20.
  const uint64_t t1 = vc.clock().Peek();
  EXPECT_EQ(e.Wait(5000), WaitResult::kSignalled);
  EXPECT_EQ(vc.clock().Peek() - t1, 20u);
}

TEST(LoopTimerService, PeriodicTimersStopAndRestartFromCallbacks) {
  ScopedVirtualClock vc;
  vc.clock().SetReadStep(0);
  LoopTimerService loop;
  std::vector<uint64_t> ticks;
  // Declared ahead of the callback, which reads it by reference after StartTimer has filled it in.
  TimerId once = 0;
  int onceFired = 0;
  loop.StartTimer(100, [&] { ticks.push_back(vc.clock().Peek()); });
  once = loop.StartTimer(250, [&] {
    ++onceFired;
    loop.StopTimer(once);  // a one-shot made from a periodic timer, as the scan timer is
  });
  const uint64_t t0 = vc.clock().Peek();
  loop.RunFor(1000);
  // 1000 / 100 = 10, so the tick due exactly at the end of the run counts.
  ASSERT_EQ(ticks.size(), 10u);
  EXPECT_EQ(ticks.front() - t0, 100u);
  EXPECT_EQ(ticks.back() - t0, 1000u);
  EXPECT_EQ(onceFired, 1);
  EXPECT_FALSE(loop.Active(once));
  EXPECT_EQ(loop.ActiveCount(), 1u);
}

}  // namespace
}  // namespace corva::platform
