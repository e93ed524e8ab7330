// The network monitor: a 100 ms tick that drains received frames, learns and
// ages stations, keeps the local device's parameter block, turns statistics
// replies into data rates, runs a request cycle counted in seconds, and ends
// scans.
#pragma once

#include <cstdint>

#include "frame/layout.h"
#include "platform/timers.h"
#include "protocol/events.h"
#include "protocol/state.h"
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

// The monitor's state and code, on the engine's shared state.
class Monitor : public virtual EngineState {
 public:
  Monitor() = default;
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  int ScanInProgress = 0;
  platform::TimerId ScanTimer = 0;
  // Zeroed by the start-up, set by StartScan and advanced by MonitorTick.
  int TickCount = 0;
  int CycleSecond = 0;

  // What the monitor measured of the current adapter's local device.
  // The statistics request that waits for its reply: the adapter it went out
  // on (-1: none waits) and the ticks its window still lasts.
  int StatisticsAdapter = -1;
  int StatisticsTicksLeft = 0;
  // The adapter whose local device left its last statistics request
  // unanswered (-1: none); cleared by that device's next reply.
  int SilentAdapter = -1;
  // A reply of the current device has rated the station table since the table
  // was last emptied (start-up, a scan with clearing, the device gone): until
  // then the link quality is not known.
  int QualityMeasured = 0;
  // Since the start: scans ended (by a reply or the time-out), those ended by
  // the reply, and statistics replies dropped, by reason (StatisticsDrop).
  uint64_t ScansEnded = 0;
  uint64_t ScansAnswered = 0;
  uint64_t StatisticsDropped[kStatisticsDrops]{};
  // The current adapter's device left its last statistics request unanswered.
  bool DeviceSilent() const { return SilentAdapter == CurrentAdapter; }

  void MonitorTick();
  void ScanTimeout();
  void StartScan(int clearStations);
  // Stops a running scan without ending it: no scan end is told, and the
  // monitor's cycle goes on.
  void CancelScan();
  // Used inside the monitor; visible for tests.
  void QueryAllStations();
  void QueryKnownStations();
  void RequestParameters(int selector);
  void LearnStation(const uint8_t* frame);
  void AgeStations();
  void EstimateRates(const uint8_t* frame);
  void TakeParameters(const uint8_t* frame);
  // The station data and the monitor's counters as a fresh start-up leaves them.
  void ResetStations();
  // True while the current adapter's interface is open and its device known.
  bool CurrentDevicePresent() const;

 private:
  void FollowAdapters();
  int TakeFrame();
  void StopScanTimer();
  void EndScan(bool answered);
  void TakeStatistics(const uint8_t* frame);
  void CountStatisticsWindow();
  void Dispatch(const uint8_t* frame);
  bool RunAction(int second);
  void RunTick();

  // The monitor's one receive buffer.
  uint8_t FrameBuffer[frame::kMaxReceived]{};
  // Ticks left before a blank block of the stored copy [0] or the working copy
  // [1] is logged again.
  int BlankLogPause[2]{};
};

}  // namespace corva::protocol
