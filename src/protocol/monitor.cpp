// The network monitor. Runs on the user-interface thread from a 100 ms timer;
// every tick drains received frames (at most a ring's worth per open adapter),
// then moves the cycle counters and performs at most one action of the cycle.
#include "protocol/monitor.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "frame/layout.h"
#include "frame/mac.h"
#include "link/adapters.h"
#include "link/requests.h"
#include "protocol/events.h"
#include "protocol/transactions.h"
#include "store/eventlog.h"

namespace corva::protocol {

namespace {

// Seconds of the cycle that carry an action (with a local device known).
constexpr int kSecondQueryAll = 15;
constexpr int kSecondQueryAllLate = 45;
constexpr int kSecondQueryKnown = 18;
constexpr int kSecondQueryKnownLate = 48;
constexpr int kSecondStatistics = 21;
constexpr int kSecondStatisticsLate = 51;
constexpr int kSecondStoredBlock = 24;
constexpr int kSecondStoredBlockLate = 54;
constexpr int kSecondWorkingBlock = 27;
constexpr int kSecondWorkingBlockLate = 57;

// Link quality: x = mean / 12.358, y = (log10(x) + 1.13502) / 1.13502.
constexpr double kQualityScale = 0.0809192425958893;  // nearest double to 1/12.358
constexpr double kQualityLogOffset = 1.13502;
constexpr double kQualityLogScale = 0.8810417437578193;  // nearest double to 1/1.13502
constexpr double kQualityPercent = 100.0;
constexpr int kQualityFallbackPosition = 3;

constexpr char kTextPoor[] = "Link Quality: Poor";
constexpr char kTextFair[] = "Link Quality: Fair";
constexpr char kTextExcellent[] = "Link Quality: Excellent";

constexpr uint8_t kMacMulticastBit = 0x01;

using frame::SameMac;

bool IsBlankBlock(const uint8_t* f) {
  return frame::IsBlankBlockHead(f + frame::kBlock + frame::kBlockHead);
}

}  // namespace

Monitor::~Monitor() {
  StopScanTimer();
}

// Takes the next frame into FrameBuffer. A completed read that is not a
// management frame is not copied, yet still counts as taken; the entry type is
// cleared first so that such a read is not mistaken for the previous frame
// again.
int Monitor::TakeFrame() {
  FrameBuffer[frame::kEtherTypeAt] = 0;
  FrameBuffer[frame::kEntryType] = 0;
  return link.ReceiveFrame(FrameBuffer);
}

void Monitor::StopScanTimer() {
  if (ScanTimer != 0) {
    if (platform::TimerService* timers = platform::Timers()) timers->StopTimer(ScanTimer);
    ScanTimer = 0;
  }
}

// The common end of a scan, by a statistics reply (after new rates) or by the
// scan timer. The link quality and the station list are shown when the
// tick's notes are delivered.
void Monitor::EndScan(bool answered) {
  ScanInProgress = 0;
  ++ScansEnded;
  if (answered) ++ScansAnswered;
  NoteScanEnded(answered);
  CurrentEvents().ScanEnded(answered);
}

void Monitor::Dispatch(const uint8_t* f) {
  const uint8_t type = f[frame::kEntryType];
  if (frame::IsManagement(f) && type == frame::kTypeStationReply) {
    LearnStation(f);
  } else if (type == frame::kTypeStatistics &&
             f[frame::kKindByte] != frame::kStatisticsRequestKind) {
    TakeStatistics(f);
  } else if (frame::IsManagement(f) && type == frame::kTypeParameter &&
             f[frame::kEntryLength] == frame::kParameterReplyLength &&
             link.FromLocalDevice(CurrentAdapter, f)) {
    // Only the current adapter's own local device speaks for its parameters.
    // At most one blank-block event per copy and second: the monitor asks for
    // each copy every few seconds, while a flood of blank replies would
    // otherwise rewrite plc.log, and wait for the disk, once per frame and
    // hold up the tick. A blank block changes nothing else, so a reply
    // skipped here loses only its log line.
    const uint8_t copy = f[frame::kCopy];
    if (IsBlankBlock(f) && (copy == frame::kCopyStored || copy == frame::kCopyWorking)) {
      int& pause = BlankLogPause[copy == frame::kCopyStored ? 0 : 1];
      if (pause > 0) return;
      pause = kTicksPerSecond;
    }
    TakeParameters(f);
  }
}

// A statistics reply ends a scan, and rates the stations, only when it answers
// the request that waits: on the adapter that request went out on (the
// current one), from that adapter's local device, within the request's
// window. Anything else is counted and dropped; so is a second reply to the
// same request, and one scan ends once.
void Monitor::TakeStatistics(const uint8_t* f) {
  if (link.ReceivedAdapter != CurrentAdapter) {
    ++StatisticsDropped[kDropOtherAdapter];
    return;
  }
  if (!SameMac(f + frame::kSource, CurrentSlot().deviceMac)) {
    ++StatisticsDropped[kDropOtherSender];
    return;
  }
  if (StatisticsAdapter != CurrentAdapter) {
    ++StatisticsDropped[kDropUnasked];
    return;
  }
  StatisticsAdapter = -1;
  if (SilentAdapter == CurrentAdapter) SilentAdapter = -1;
  QualityMeasured = 1;
  StopScanTimer();
  EstimateRates(f);
  EndScan(/*answered=*/true);
}

// The window of the request that waits: one tick less, and the request again
// when an attempt's time passed unanswered. When the last closes unanswered,
// the device is silent: no rate of it is current any more.
void Monitor::CountStatisticsWindow() {
  if (StatisticsAdapter < 0) return;
  if (--StatisticsTicksLeft > 0) {
    if (StatisticsTicksLeft % kStatisticsReplyTicks == 0 && StatisticsAdapter == CurrentAdapter &&
        CurrentSlot().deviceFound) {
      link.SendStatisticsRequest(CurrentAdapter, CurrentSlot().adapterMac, frame::kBroadcast);
    }
    return;
  }
  const bool fell = SilentAdapter != StatisticsAdapter;
  SilentAdapter = StatisticsAdapter;
  StatisticsAdapter = -1;
  if (fell) NoteChange(kChangeStations | kChangeLinkQuality);
}

// Performs the action of an action second; false when the second has none.
bool Monitor::RunAction(int second) {
  const link::AdapterSlot& slot = CurrentSlot();
  switch (second) {
    case kSecondQueryAll:
    case kSecondQueryAllLate:
      RequestParameters(slot.paramSeen ? frame::kSelectorStored : frame::kSelectorWorking);
      QueryAllStations();
      return true;
    case kSecondQueryKnown:
    case kSecondQueryKnownLate:
      QueryKnownStations();
      return true;
    case kSecondStatistics:
    case kSecondStatisticsLate:
      // Its window opens whether or not the send went out (a device that
      // cannot be asked does not answer either), but not while the adapter's
      // interface is gone: that is said as such.
      link.SendStatisticsRequest(CurrentAdapter, slot.adapterMac, frame::kBroadcast);
      if (CurrentDevicePresent()) {
        StatisticsAdapter = CurrentAdapter;
        StatisticsTicksLeft = kStatisticsWindowTicks;
      }
      return true;
    case kSecondStoredBlock:
    case kSecondStoredBlockLate:
      if (slot.paramSeen) RequestParameters(frame::kSelectorStored);
      return true;
    case kSecondWorkingBlock:
    case kSecondWorkingBlockLate:
      RequestParameters(frame::kSelectorWorking);
      return true;
    default:
      return false;
  }
}

double RateFromValue(uint16_t value) {
  double rate = static_cast<double>(value) * kRateFactorA;
  rate = rate * kRateFactorB;
  return rate - kRateOffset;
}

bool Monitor::CurrentDevicePresent() const {
  return link.IsPresent(CurrentAdapter) && CurrentSlot().deviceFound != 0;
}

// Adapters that came up or went since the last tick. When the current
// adapter's interface goes, its stations go with it (no rates are shown for a
// device that cannot be reached) and a scan on it ends unanswered.
void Monitor::FollowAdapters() {
  const link::AdapterTurns turns = link.FollowInterfaces();
  if (!turns.Any()) return;
  const uint32_t current = 1u << static_cast<unsigned>(CurrentAdapter);
  if (turns.gone & current) {
    for (store::StationEntry& entry : CurrentProfile().stations) {
      entry.inUse = 0;
      entry.rate = 0.0;
      entry.seenCount = 0;
    }
    // Nothing of it is measured, and nothing it is asked can be answered.
    StatisticsAdapter = -1;
    QualityMeasured = 0;
    if (SilentAdapter == CurrentAdapter) SilentAdapter = -1;
    NoteChange(kChangeStations | kChangeLinkQuality);
    if (ScanInProgress) {
      StopScanTimer();
      EndScan(/*answered=*/false);
    }
  }
  NoteDevices(turns.gone, turns.came, turns.incompatible);
  if (turns.came) CurrentEvents().DevicesCame(turns.came);
  // The current device answered again (or another became current): the cycle
  // starts over as a scan's does, so that the station queries go before the
  // statistics request and its reply rates the stations that are there,
  // instead of an empty table left by the absence.
  if (turns.came & (1u << static_cast<unsigned>(CurrentAdapter))) {
    TickCount = 0;
    CycleSecond = kScanStartSecond;
    StatisticsAdapter = -1;
  }
}

void Monitor::RunTick() {
  if (TransactionBusy) return;

  if (ScanInProgress) {
    CurrentEvents().ScanStep();
  }

  // A flood cannot hold the tick: what is left waits for the next one.
  for (int& pause : BlankLogPause) pause -= pause > 0 ? 1 : 0;
  const int limit = kMaxFramesPerAdapterPerTick * link.AdapterCount;
  for (int taken = 0; taken < limit && TakeFrame(); ++taken) Dispatch(FrameBuffer);
  // After the frames: a reply among them is in time, and a probe answered in
  // them counts at once.
  CountStatisticsWindow();
  FollowAdapters();

  if (++TickCount == kTicksPerSecond) {
    TickCount = 0;
    ++CycleSecond;
  }

  if (CurrentSlot().deviceFound && RunAction(CycleSecond)) {
    TickCount = 0;
    ++CycleSecond;
    return;
  }
  if (CycleSecond == kCycleSeconds) {
    AgeStations();
    NoteCycleEnded();
    TickCount = 0;
    CycleSecond = 0;
  }
}

void Monitor::MonitorTick() {
  RunTick();
  DeliverNotes();
}

void Monitor::ScanTimeout() {
  StopScanTimer();
  EndScan(/*answered=*/false);
  DeliverNotes();
}

void Monitor::ResetStations() {
  for (auto& profile : Settings.profiles) {
    for (auto& station : profile.stations) {
      station.inUse = 0;
      station.rate = 0.0;
    }
  }
  TickCount = 0;
  CycleSecond = 0;
  StatisticsAdapter = -1;
  SilentAdapter = -1;
  QualityMeasured = 0;
}

void Monitor::StartScan(int clearStations) {
  if (clearStations) {
    for (store::StationEntry& entry : CurrentProfile().stations) {
      entry.inUse = 0;
      entry.rate = 0.0;
    }
    QualityMeasured = 0;
  }
  // Only this scan's own request can end it: a reply to an earlier one that
  // is still on its way is dropped.
  StatisticsAdapter = -1;
  StopScanTimer();
  TickCount = 0;
  // The answers to the scan's own requests are logged even amid a flood.
  for (int& pause : BlankLogPause) pause = 0;
  if (platform::TimerService* timers = platform::Timers()) {
    ScanTimer = timers->StartTimer(kScanTimeoutMs, [this] { ScanTimeout(); });
  }
  CycleSecond = kScanStartSecond;
}

void Monitor::CancelScan() {
  StopScanTimer();
  ScanInProgress = 0;
}

LinkQuality ComputeLinkQuality(const store::AdapterProfile& profile) {
  LinkQuality q{};
  double sum = 0.0;
  for (const store::StationEntry& entry : profile.stations) {
    if (entry.inUse == 0 || entry.rate == 0.0) break;
    sum += entry.rate;
    ++q.stationsSummed;
  }
  q.mean = (sum != 0.0) ? sum / q.stationsSummed : 0.0;

  const double x = q.mean * kQualityScale;
  const double y = (std::log10(x) + kQualityLogOffset) * kQualityLogScale;
  double p = kQualityPercent * (x > y ? x : y);
  if (p == 0.0 || std::isnan(p)) p = kQualityFallbackPosition;
  // Rates come from 16-bit values, so p stays far below INT_MAX; the bound only
  // keeps the conversion defined for a table filled from elsewhere.
  q.position = p >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(p);

  if (q.mean < kFairFrom) {
    q.text = kTextPoor;
    q.level = LinkLevel::kPoor;
  } else if (q.mean <= kExcellentAbove) {
    q.text = kTextFair;
    q.level = LinkLevel::kFair;
  } else {
    q.text = kTextExcellent;
    q.level = LinkLevel::kExcellent;
  }
  return q;
}

void Monitor::QueryAllStations() {
  link.SendStationQuery(CurrentAdapter, CurrentProfile().adapterMac, frame::kBroadcast);
}

void Monitor::QueryKnownStations() {
  const link::SendBurst burst(link);  // the queries of one tick go out together
  const link::AdapterSlot& slot = CurrentSlot();
  for (const store::StationEntry& entry : CurrentProfile().stations) {
    if (entry.inUse) link.SendStationQuery(CurrentAdapter, slot.adapterMac, entry.mac);
  }
}

void Monitor::RequestParameters(int selector) {
  const link::AdapterSlot& slot = CurrentSlot();
  if (slot.deviceFound && slot.deviceKind) {
    link.SendParameterRequest(CurrentAdapter, slot.adapterMac, frame::kBroadcast, selector);
  }
}

void Monitor::LearnStation(const uint8_t* f) {
  const uint8_t* source = f + frame::kSource;
  if (SameMac(source, CurrentSlot().deviceMac)) return;  // the local device is no station
  store::StationEntry* stations = CurrentProfile().stations;
  for (int i = 0; i < store::kStations; ++i) {
    if (stations[i].inUse && SameMac(stations[i].mac, source)) {
      ++stations[i].seenCount;
      return;
    }
  }
  // A new station: its first reply is not counted, and its rate stays as it was.
  for (int i = 0; i < store::kStations; ++i) {
    if (stations[i].inUse == 0) {
      frame::CopyMac(stations[i].mac, source);
      stations[i].inUse = 1;
      return;
    }
  }
}

void Monitor::AgeStations() {
  for (store::StationEntry& entry : CurrentProfile().stations) {
    if (entry.inUse == 0) break;
    if (entry.seenCount == 0) {
      entry.inUse = 0;
      entry.rate = 0.0;
    } else {
      entry.seenCount = 0;
    }
  }
}

void Monitor::EstimateRates(const uint8_t* f) {
  for (store::StationEntry& entry : CurrentProfile().stations) {
    if (entry.inUse == 0) break;
    const uint8_t* found = nullptr;
    for (size_t j = 0; j < frame::kRateRecordCount && found == nullptr; ++j) {
      const uint8_t* record = f + frame::kRateRecords + frame::kRateRecordSize * j;
      if (SameMac(record + frame::kRateRecordMac, entry.mac)) found = record;
    }
    for (size_t j = 0; j < frame::kRateRecordCount && found == nullptr; ++j) {
      const uint8_t* record = f + frame::kRateRecords + frame::kRateRecordSize * j;
      const uint8_t* mac = record + frame::kRateRecordMac;
      if (mac[0] == (entry.mac[0] | kMacMulticastBit) &&
          std::memcmp(mac + 1, entry.mac + 1, frame::kMacLength - 1) == 0) {
        found = record;
      }
    }
    if (found) entry.rate = RateFromValue(frame::ReadLe16(found + frame::kRateRecordValue));
  }
}

void Monitor::TakeParameters(const uint8_t* f) {
  const uint8_t copy = f[frame::kCopy];
  const uint8_t* block = f + frame::kBlock;
  if (IsBlankBlock(f)) {
    if (copy == frame::kCopyStored) store::LogKeyEvent(Files, store::BlankStoredBlock, 0, f);
    if (copy == frame::kCopyWorking) store::LogKeyEvent(Files, store::BlankWorkingBlock, 0, f);
    return;
  }
  const uint8_t wanted = CurrentSlot().paramSeen ? frame::kCopyStored : frame::kCopyWorking;
  if (copy == wanted) {
    std::memcpy(LocalParameters, block, frame::kBlockSize);
    ParametersOf = CurrentAdapter + 1;
  }
}

}  // namespace corva::protocol
