// The network monitor: a 100 ms tick that drains received frames, learns and
// ages stations, keeps the local device's parameter block, turns statistics
// replies into data rates, runs a request cycle counted in seconds, and ends
// scans.
#pragma once

#include <cstdint>

#include "protocol/events.h"
#include "store/settings.h"

namespace corva::protocol {

inline constexpr uint32_t kMonitorPeriodMs = 100;
inline constexpr uint32_t kScanTimeoutMs = 10000;
inline constexpr int kTicksPerSecond = 10;
inline constexpr int kCycleSeconds = 60;
inline constexpr int kScanStartSecond = 15;
// A tick takes at most one ring's worth of frames per open adapter, so a flood
// on the segment cannot keep it from returning; the rest wait for the next tick.
inline constexpr int kMaxFramesPerAdapterPerTick = 512;

// Rate value v -> Mbit/s: v × kRateFactorA × kRateFactorB − kRateOffset, in this order.
inline constexpr double kRateFactorA = 0.023809523809523808;  // nearest double to 1/42
inline constexpr double kRateFactorB = 1.1434511434511434;    // nearest double to 550/481
inline constexpr double kRateOffset = 0.12978912978912938;
double RateFromValue(uint16_t value);

// MonitorTick, StartScan and the rest act on the engine (protocol/engine.h).

// A statistics request waits kStatisticsReplyTicks (500 ms) for the local
// device's reply and goes again when none came, kStatisticsAttempts times in
// all, as every request of the program does; left unanswered after the last,
// the device counts as silent until it answers again. A scan's request
// leaves about 4.1 s after the scan starts, so its window (1.5 s) closes well
// before the scan's own 10 s time-out.
inline constexpr int kStatisticsReplyTicks = 5;
inline constexpr int kStatisticsAttempts = 3;
inline constexpr int kStatisticsWindowTicks = kStatisticsReplyTicks * kStatisticsAttempts;

// Why a statistics reply was dropped: it arrived on another adapter than the
// current one, came from another sender than the current adapter's local
// device, or answered no request that waits (sent before the request, after
// its window, or a second reply to one request).
enum StatisticsDrop { kDropOtherAdapter, kDropOtherSender, kDropUnasked, kStatisticsDrops };

// The link-quality levels, by the mean rate of the rated stations (Mbit/s):
// Poor below kFairFrom, Fair up to kExcellentAbove, Excellent above.
inline constexpr double kFairFrom = 0.905;
inline constexpr double kExcellentAbove = 2.5;
enum class LinkLevel { kPoor, kFair, kExcellent };

// The link quality of a station table.
struct LinkQuality {
  double mean;
  int stationsSummed;
  int position;      // 0..100 of a full scale (not clamped: a mean above the scale passes 100)
  const char* text;  // "Link Quality: Poor" / "Fair" / "Excellent"
  LinkLevel level;
};

LinkQuality ComputeLinkQuality(const store::AdapterProfile& profile);

}  // namespace corva::protocol
