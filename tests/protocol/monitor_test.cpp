// The network monitor on the virtual wire: the request cycle, station learning
// and ageing, rate estimates, link quality, parameter blocks, scans, the
// TransactionBusy freeze and the per-tick drain bound.
#include <cmath>
#include <map>

#include "store/eventlog.h"
#include "support/engine_fixture.h"

namespace corva::test {
namespace {

constexpr Mac kProfileMac = {0x02, 0x00, 0x00, 0x00, 0x0E, 0xEE};

class MonitorTest : public EngineTest {
 protected:
  // Runs `ticks` ticks; returns what each tick sent, by tick number from 1.
  std::vector<std::pair<int, std::string>> RunTicks(int ticks, std::vector<int>* fillTicks) {
    std::vector<std::pair<int, std::string>> sent;
    for (int t = 1; t <= ticks; ++t) {
      const size_t before = wire->Sent().size();
      const int fills = told.stationChanges;
      engine.MonitorTick();
      for (size_t i = before; i < wire->Sent().size(); ++i) {
        sent.emplace_back(t, Describe(wire->Sent()[i].bytes));
      }
      if (fillTicks && told.stationChanges != fills) fillTicks->push_back(t);
    }
    return sent;
  }
};

// --- The cycle ---------------------------------------------------------------

struct ScheduleCase {
  const char* name;
  int paramSeen;
  std::vector<std::pair<int, std::string>> expected;
};

TEST_F(MonitorTest, CycleCountedFromStartScanWithLocalDevice) {
  const ScheduleCase cases[] = {
      {"stored block known",
       1,
       {
           {1, "param 0"},    {1, "query ff"},   {21, "query 01"},  {21, "query 03"},
           {41, "stats"},     {46, "stats"},     {51, "stats"},     {61, "param 0"},
           {81, "param 16"},  {251, "param 0"},  {251, "query ff"}, {271, "query 01"},
           {271, "query 03"}, {291, "stats"},    {296, "stats"},    {301, "stats"},
           {311, "param 0"},  {331, "param 16"}, {501, "param 0"},  {501, "query ff"},
       }},
      {"stored block not seen: working copy asked, second 24 sends nothing",
       0,
       {{1, "param 16"},
        {1, "query ff"},
        {21, "query 01"},
        {21, "query 03"},
        {41, "stats"},
        {46, "stats"},
        {51, "stats"},
        {81, "param 16"},
        {251, "param 16"},
        {251, "query ff"},
        {271, "query 01"},
        {271, "query 03"},
        {291, "stats"},
        {296, "stats"},
        {301, "stats"},
        {331, "param 16"},
        {501, "param 16"},
        {501, "query ff"}}},
  };
  OpenAdapters();
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.name);
    wire->ClearSent();
    told = RecordingEvents{};
    engine.SilentAdapter = -1;  // as the first case found it
    engine.link.Adapters[0].paramSeen = c.paramSeen;
    std::memcpy(engine.CurrentProfile().adapterMac, kProfileMac.data(), 6);
    // Entries 0 and 2 in use, entry 1 free: the queries reach both, the ageing
    // walk stops at entry 1.
    UseStation(0, StationMac(1), 0.0, /*seen=*/1);
    engine.CurrentProfile().stations[1].inUse = 0;
    UseStation(2, StationMac(3), 0.0, /*seen=*/0);
    engine.StartScan(0);
    EXPECT_EQ(engine.TickCount, 0);
    EXPECT_EQ(engine.CycleSecond, 15);

    std::vector<int> fills;
    EXPECT_EQ(RunTicks(510, &fills), c.expected);
    // Nothing answers here: the statistics request of tick 41 goes again at
    // ticks 46 and 51, and at tick 56 the device falls silent (its rates are
    // no longer current), once; then the ageing, once per 500-tick cycle.
    EXPECT_EQ(fills, (std::vector<int>{56, 351}));
    EXPECT_EQ(engine.CurrentProfile().stations[0].inUse, 1);
    EXPECT_EQ(engine.CurrentProfile().stations[0].seenCount, 0u);
    EXPECT_EQ(engine.CurrentProfile().stations[2].inUse, 1);  // behind the gap: not aged
  }
}

TEST_F(MonitorTest, CycleFramesCarryTheirSources) {
  OpenAdapters();
  std::memcpy(engine.CurrentProfile().adapterMac, kProfileMac.data(), 6);
  UseStation(0, StationMac(1));
  engine.StartScan(0);
  RunTicks(41, nullptr);
  const std::vector<Bytes> sent = SentFrames();
  ASSERT_EQ(sent.size(), 4u);
  // Second 15: the query to all goes out from the profile's address.
  EXPECT_EQ(MacAt(sent[1], frame::kSource), kProfileMac);
  EXPECT_EQ(MacAt(sent[1], frame::kDestination), kBroadcastMac);
  // Second 18: known stations are asked from the adapter's own address.
  EXPECT_EQ(MacAt(sent[2], frame::kSource), kAdapterMac);
  EXPECT_EQ(MacAt(sent[2], frame::kDestination), StationMac(1));
  // Second 21: the 38-byte statistics request, padded to 60 with zeros.
  Bytes stats(60, 0);
  std::memset(stats.data(), 0xFF, 6);
  std::memcpy(stats.data() + 6, kAdapterMac.data(), 6);
  const uint8_t head[] = {0x88, 0x7B, 1, 26, 187, 0x80};
  std::memcpy(stats.data() + 12, head, sizeof head);
  EXPECT_EQ(sent[3], stats);
}

TEST_F(MonitorTest, WithoutLocalDeviceCycleIs600TicksAndSendsNothing) {
  OpenAdapters();
  engine.link.Adapters[0].deviceFound = 0;
  engine.StartScan(0);
  std::vector<int> fills;
  EXPECT_TRUE(RunTicks(1300, &fills).empty());
  EXPECT_EQ(fills, (std::vector<int>{450, 1050}));
  // Frames are still drained and learned.
  wire->Inject(0, StationReply(StationMac(5)));
  engine.MonitorTick();
  EXPECT_EQ(engine.CurrentProfile().stations[0].inUse, 1);
}

TEST_F(MonitorTest, DeviceOfKindZeroGetsNoParameterRequests) {
  OpenAdapters();
  engine.link.Adapters[0].deviceKind = 0;
  engine.StartScan(0);
  // Unanswered, the statistics request goes again twice, 500 ms apart.
  std::vector<std::pair<int, std::string>> expected = {
      {1, "query ff"}, {41, "stats"}, {46, "stats"}, {51, "stats"}};
  EXPECT_EQ(RunTicks(100, nullptr), expected);
}

TEST_F(MonitorTest, TransactionBusyFreezesTheCycle) {
  OpenAdapters();
  engine.StartScan(0);
  engine.ScanInProgress = 1;
  engine.TransactionBusy = 1;
  wire->Inject(0, StationReply(StationMac(1)));
  EXPECT_TRUE(RunTicks(200, nullptr).empty());
  EXPECT_EQ(engine.TickCount, 0);
  EXPECT_EQ(engine.CycleSecond, 15);
  EXPECT_EQ(engine.CurrentProfile().stations[0].inUse, 0);  // no frame taken
  EXPECT_EQ(told.scanSteps, 0);

  engine.TransactionBusy = 0;
  std::vector<std::pair<int, std::string>> expected = {{1, "param 0"}, {1, "query ff"}};
  EXPECT_EQ(RunTicks(1, nullptr), expected);
  EXPECT_EQ(engine.CurrentProfile().stations[0].inUse, 1);
  EXPECT_EQ(told.scanSteps, 1);
}

// --- Stations ----------------------------------------------------------------

TEST_F(MonitorTest, LearnsStationsIntoTheLowestFreeEntry) {
  OpenAdapters();
  UseStation(0, StationMac(1), 3.5);
  UseStation(2, StationMac(3));
  store::StationEntry& freed = engine.CurrentProfile().stations[1];
  freed.seenCount = 4;  // left over from the station that held the entry
  freed.rate = 0.0;

  wire->Inject(0, StationReply(StationMac(1)));
  wire->Inject(0, StationReply(StationMac(2)));  // new: takes entry 1, not counted
  wire->Inject(0, StationReply(StationMac(2)));  // counted
  wire->Inject(0, StationReply(kDeviceMac));     // the local device is no station
  wire->Inject(0, StationReply(StationMac(3)));
  engine.MonitorTick();

  const store::StationEntry* s = engine.CurrentProfile().stations;
  EXPECT_EQ(s[0].seenCount, 1u);
  EXPECT_EQ(s[0].rate, 3.5);  // counting a reply leaves the rate alone
  EXPECT_EQ(s[1].inUse, 1);
  EXPECT_EQ(0, std::memcmp(s[1].mac, StationMac(2).data(), 6));
  EXPECT_EQ(s[1].seenCount, 5u);
  EXPECT_EQ(s[2].seenCount, 1u);
  for (int i = 3; i < store::kStations; ++i) EXPECT_EQ(s[i].inUse, 0) << i;
}

TEST_F(MonitorTest, FullTableIgnoresNewStations) {
  OpenAdapters();
  for (int i = 0; i < store::kStations; ++i) UseStation(i, StationMac(static_cast<uint8_t>(i)));
  store::AdapterProfile before = engine.CurrentProfile();
  wire->Inject(0, StationReply(StationMac(200)));
  engine.MonitorTick();
  // Byte for byte, as wizard.data would hold it.
  std::array<uint8_t, sizeof before> was{};
  std::array<uint8_t, sizeof before> now{};
  std::memcpy(was.data(), &before, sizeof before);
  std::memcpy(now.data(), &engine.CurrentProfile(), sizeof before);
  EXPECT_EQ(was, now);
}

TEST_F(MonitorTest, AgeingWalksToTheFirstFreeEntry) {
  OpenAdapters();
  UseStation(0, StationMac(1), 5.0, 0);  // silent since the last ageing: freed
  UseStation(1, StationMac(2), 6.0, 2);  // heard twice: kept, count restarts
  UseStation(3, StationMac(4), 7.0, 0);  // behind the free entry 2: not looked at
  engine.AgeStations();
  const store::StationEntry* s = engine.CurrentProfile().stations;
  EXPECT_EQ(s[0].inUse, 0);
  EXPECT_EQ(s[0].rate, 0.0);
  EXPECT_EQ(0, std::memcmp(s[0].mac, StationMac(1).data(), 6));  // mac stays
  EXPECT_EQ(s[1].inUse, 1);
  EXPECT_EQ(s[1].seenCount, 0u);
  EXPECT_EQ(s[1].rate, 6.0);
  EXPECT_EQ(s[3].inUse, 1);
  EXPECT_EQ(s[3].rate, 7.0);
}

TEST_F(MonitorTest, StationAddedIntoAgedEntryNeedsASecondReplyToStay) {
  OpenAdapters();
  wire->Inject(0, StationReply(StationMac(1)));
  wire->Inject(0, StationReply(StationMac(2)));
  wire->Inject(0, StationReply(StationMac(2)));
  engine.MonitorTick();
  engine.AgeStations();
  const store::StationEntry* s = engine.CurrentProfile().stations;
  EXPECT_EQ(s[0].inUse, 0);  // one reply only: dropped at the ageing
  EXPECT_EQ(s[1].inUse, 1);
}

// --- Rates and link quality --------------------------------------------------

TEST(RateFormula, MultipliesTwiceThenSubtractsInDoublePrecision) {
  const struct {
    uint16_t value;
    double approx;
  } cases[] = {
      {0, -0.12978912978912938}, {100, 2.5927}, {372, 9.998}, {1000, 27.095}, {65535, 1784.0624}};
  for (const auto& c : cases) {
    volatile double v = c.value;  // the same steps, not folded together by the compiler
    volatile double step1 = v * 0.023809523809523808;
    volatile double step2 = step1 * 1.1434511434511434;
    const double expected = step2 - 0.12978912978912938;
    EXPECT_EQ(protocol::RateFromValue(c.value), expected) << c.value;
    EXPECT_NEAR(protocol::RateFromValue(c.value), c.approx, 0.001) << c.value;
  }
  EXPECT_EQ(protocol::RateFromValue(0), -0.12978912978912938);
}

TEST_F(MonitorTest, StatisticsReplyRatesExactMatchesBeforeBit0Matches) {
  OpenAdapters();
  Mac s1 = StationMac(1);
  Mac s1Bit0 = s1;
  s1Bit0[0] |= 0x01;
  Mac s2 = StationMac(2);
  Mac s2Bit0 = s2;
  s2Bit0[0] |= 0x01;
  UseStation(0, s1);
  UseStation(1, s2);
  UseStation(2, StationMac(3));
  UseStation(3, StationMac(4), 7.5);  // not listed: keeps its rate
  UseStation(5, StationMac(6));       // behind the free entry 4: not rated
  wire->Inject(
      0, StatisticsReply(
             {{s1Bit0, 1000}, {s2Bit0, 372}, {s1, 100}, {StationMac(3), 0}, {StationMac(6), 500}}));
  AwaitStatistics();
  engine.MonitorTick();
  const store::StationEntry* s = engine.CurrentProfile().stations;
  EXPECT_EQ(s[0].rate, protocol::RateFromValue(100));  // the exact record wins
  EXPECT_EQ(s[1].rate, protocol::RateFromValue(372));  // only the bit-0 form listed
  EXPECT_EQ(s[2].rate, -0.12978912978912938);          // rated from 0: counts as rated
  EXPECT_EQ(s[3].rate, 7.5);
  EXPECT_EQ(s[5].rate, 0.0);
}

struct QualityCase {
  const char* name;
  std::vector<double> rates;  // entries 0.. in use; 0.0 = in use, not rated
  int position;
  const char* text;
  protocol::LinkLevel level;
};

constexpr protocol::LinkLevel kPoorLevel = protocol::LinkLevel::kPoor;
constexpr protocol::LinkLevel kFairLevel = protocol::LinkLevel::kFair;
constexpr protocol::LinkLevel kExcellentLevel = protocol::LinkLevel::kExcellent;
constexpr char kPoor[] = "Link Quality: Poor";
constexpr char kFair[] = "Link Quality: Fair";
constexpr char kExcellent[] = "Link Quality: Excellent";

TEST_F(MonitorTest, LinkQualityPositionTextAndColour) {
  const QualityCase cases[] = {
      {"no rated station: mean 0", {}, 3, kPoor, kPoorLevel},
      {"mean 0.5", {0.5}, 4, kPoor, kPoorLevel},
      {"mean 1", {1.0}, 8, kFair, kFairLevel},
      {"mean 2.5 (upper bound of Fair)", {2.5}, 38, kFair, kFairLevel},
      {"mean 5", {5.0}, 65, kExcellent, kExcellentLevel},
      {"mean 12.358: full bar", {12.358}, 100, kExcellent, kExcellentLevel},
      {"mean 14: above the bar's range", {14.0}, 113, kExcellent, kExcellentLevel},
      {"mean 0.905 (lower bound of Fair)", {0.905}, 7, kFair, kFairLevel},
      {"just below 0.905", {0.9049}, 7, kPoor, kPoorLevel},
      {"just above 2.5", {2.5000001}, 38, kExcellent, kExcellentLevel},
      {"negative mean from a value of 0", {-0.12978912978912938}, 3, kPoor, kPoorLevel},
      {"mean of two", {2.0, 3.0}, 38, kFair, kFairLevel},
      {"an unrated station ends the sum", {4.0, 0.0, 100.0}, 56, kExcellent, kExcellentLevel},
  };
  OpenAdapters();
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(engine.CurrentProfile().stations, 0, sizeof engine.CurrentProfile().stations);
    for (size_t i = 0; i < c.rates.size(); ++i) {
      UseStation(static_cast<int>(i), StationMac(static_cast<uint8_t>(i)), c.rates[i]);
    }
    told.calls.clear();
    engine.ShowLinkQuality();
    EXPECT_EQ(told.calls, (std::vector<std::string>{"link quality " + std::to_string(c.position) +
                                                    " " + c.text}));
    EXPECT_EQ(told.level, c.level);
  }
}

// The link quality is told when it changed, before the changes themselves;
// whether a window shows it is the window's business.
TEST_F(MonitorTest, LinkQualityIsToldOnlyWhenItChanged) {
  OpenAdapters();
  UseStation(0, StationMac(1), 5.0);
  engine.NoteChange(protocol::kChangeStations);
  engine.DeliverNotes();
  EXPECT_EQ(told.calls, std::vector<std::string>{"stations changed"});
  told.calls.clear();
  engine.NoteChange(protocol::kChangeStations | protocol::kChangeLinkQuality);
  engine.DeliverNotes();
  EXPECT_EQ(told.calls, (std::vector<std::string>{"link quality 65 " + std::string(kExcellent),
                                                  "stations changed"}));
  told.calls.clear();
  engine.DeliverNotes();  // nothing noted since
  EXPECT_TRUE(told.calls.empty());
}

// --- Parameter blocks --------------------------------------------------------

struct ParameterCase {
  const char* name;
  int paramSeen;
  uint8_t copy;
  bool blank;
  bool taken;
  const char* logTag;  // nullptr: nothing logged
};

TEST_F(MonitorTest, TakeParametersKeepsTheExpectedCopyAndLogsBlankBlocks) {
  const ParameterCase cases[] = {
      {"stored copy while stored copy seen", 1, 1, false, true, nullptr},
      {"working copy while stored copy seen", 1, 2, false, false, nullptr},
      {"working copy while stored copy not seen", 0, 2, false, true, nullptr},
      {"stored copy while stored copy not seen", 0, 1, false, false, nullptr},
      {"other copy value", 1, 3, false, false, nullptr},
      {"blank stored block", 1, 1, true, false, "**EEPROM** 07 07 07 07 07 07"},
      {"blank working block", 0, 2, true, false, "** RAM  ** 07 07 07 07 07 07"},
      {"blank block of another copy", 1, 5, true, false, nullptr},
  };
  OpenAdapters();
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("plc.log");
    std::memset(engine.LocalParameters, 0xAA, sizeof engine.LocalParameters);
    const Block before = CurrentLocalParameters(engine);
    engine.link.Adapters[0].paramSeen = c.paramSeen;
    Block block = SampleBlock();
    if (c.blank) std::memset(block.data(), 0x07, 6);
    engine.TakeParameters(ParameterReply(c.copy, block).data());
    EXPECT_EQ(CurrentLocalParameters(engine), c.taken ? block : before);
    const std::vector<std::string> events = LogEvents();
    if (c.logTag == nullptr) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].rfind(c.logTag, 0), 0u) << events[0];
      EXPECT_EQ(FileLines("plc.log")[0].size(), 24u);  // the time line
    }
  }
}

TEST_F(MonitorTest, ParameterRepliesArriveThroughTheTick) {
  OpenAdapters(1, /*paramSeen=*/true);
  Block blank{};
  std::memset(blank.data(), 0x07, blank.size());
  wire->Inject(0, ParameterReply(1, blank));
  Bytes shortEntry = ParameterReply(1, SampleBlock());
  shortEntry[frame::kEntryLength] = 50;  // not a parameter reply
  wire->Inject(0, shortEntry);
  engine.MonitorTick();
  EXPECT_EQ(LogEvents().size(), 1u);
  EXPECT_EQ(CurrentLocalParameters(engine), Block{});

  wire->Inject(0, ParameterReply(1, SampleBlock()));
  engine.MonitorTick();
  EXPECT_EQ(CurrentLocalParameters(engine), SampleBlock());
}

// --- Scans -------------------------------------------------------------------

class ScanTest : public MonitorTest {
 protected:
  // Runs the monitor on its 100 ms timer, as the Device page does.
  void StartMonitor() {
    timers.StartTimer(protocol::kMonitorPeriodMs, [this] { engine.MonitorTick(); });
  }
  void BeginScan(int clear = 0) {
    engine.StartScan(clear);
    engine.ScanInProgress = 1;
    scanStart = Now();
  }
  bool RunUntilScanEnds(uint64_t maxMs) {
    return timers.RunUntil([this] { return engine.ScanInProgress == 0; }, maxMs);
  }
  uint64_t scanStart = 0;
};

TEST_F(ScanTest, EndsAtTheStatisticsReplyAboutFourSecondsIn) {
  OpenAdapters();
  UseStation(0, StationMac(1));
  UseStation(1, StationMac(2));
  wire->SetResponder([](wirepkt::VirtualWire& w, int adapter, const uint8_t* f, size_t) {
    if (f[frame::kEntryType] == frame::kTypeStatistics && f[frame::kKindByte] == 0x80) {
      w.Inject(adapter, StatisticsReply({{StationMac(1), 100}, {StationMac(2), 372}}), 5);
    }
  });
  StartMonitor();
  BeginScan();
  ASSERT_TRUE(RunUntilScanEnds(20000));
  const uint64_t took = Now() - scanStart;
  EXPECT_GE(took, 4100u);
  EXPECT_LE(took, 4300u);
  EXPECT_EQ(engine.ScanTimer, 0u);
  EXPECT_EQ(timers.ActiveCount(), 1u);  // only the monitor's own timer is left
  EXPECT_EQ(told.scanEnds, 1);
  EXPECT_GE(told.scanSteps, 41);
  // Mean of 2.5927 and 9.9979: Excellent.
  EXPECT_EQ(told.text, kExcellent);
  // The dialog is told to end at once; the link quality and the list are
  // shown when the tick's changes are delivered, at its end.
  const std::vector<std::string> last(told.calls.end() - 3, told.calls.end());
  EXPECT_EQ(last, (std::vector<std::string>{
                      "scan ended: answered",
                      "link quality " + std::to_string(told.position) + " " + kExcellent,
                      "stations changed"}));
}

TEST_F(ScanTest, WithoutDeviceEndsByTimeoutAfterTenSeconds) {
  OpenAdapters();
  engine.link.Adapters[0].deviceFound = 0;
  UseStation(0, StationMac(1), 5.0);
  StartMonitor();
  BeginScan();
  ASSERT_TRUE(RunUntilScanEnds(20000));
  const uint64_t took = Now() - scanStart;
  EXPECT_GE(took, 10000u);
  EXPECT_LE(took, 10010u);
  EXPECT_EQ(told.scanEnds, 1);
  EXPECT_EQ(told.position, 65);  // the old rates are shown again
  EXPECT_EQ(engine.ScanTimer, 0u);
  EXPECT_TRUE(wire->Sent().empty());
}

TEST_F(ScanTest, ReplyAfterTimeoutRepeatsTheEndingWithNewRates) {
  OpenAdapters();
  UseStation(0, StationMac(1));
  BeginScan();
  timers.RunFor(10100);  // only the scan timer runs: it times out
  ASSERT_EQ(engine.ScanInProgress, 0);
  EXPECT_EQ(told.scanEnds, 1);
  EXPECT_EQ(told.text, kPoor);

  // The reply to the scan's request, late but within its window.
  AwaitStatistics();
  wire->Inject(0, StatisticsReply({{StationMac(1), 372}}));
  engine.MonitorTick();
  EXPECT_EQ(engine.CurrentProfile().stations[0].rate, protocol::RateFromValue(372));
  EXPECT_EQ(told.scanEnds, 2);
  EXPECT_EQ(told.stationChanges, 2);
  EXPECT_EQ(told.text, kExcellent);
}

TEST_F(ScanTest, StartingAgainLeavesOneScanTimer) {
  OpenAdapters();
  engine.link.Adapters[0].deviceFound = 0;
  BeginScan();
  const platform::TimerId first = engine.ScanTimer;
  timers.RunFor(3000);
  BeginScan();
  EXPECT_NE(engine.ScanTimer, first);
  EXPECT_FALSE(timers.Active(first));
  EXPECT_EQ(timers.ActiveCount(), 1u);
  timers.RunFor(25000);
  EXPECT_EQ(told.scanEnds, 1);  // one time-out, 10 s after the second start
  EXPECT_EQ(timers.ActiveCount(), 0u);
}

TEST_F(ScanTest, StartScanClearsOnlyTheCurrentProfileWhenAsked) {
  OpenAdapters();
  UseStation(0, StationMac(1), 5.0, 3);
  engine.Settings.profiles[1].stations[0].inUse = 1;
  engine.StartScan(0);
  EXPECT_EQ(engine.CurrentProfile().stations[0].inUse, 1);
  engine.StartScan(1);
  const store::StationEntry& e = engine.CurrentProfile().stations[0];
  EXPECT_EQ(e.inUse, 0);
  EXPECT_EQ(e.rate, 0.0);
  EXPECT_EQ(e.seenCount, 3u);
  EXPECT_EQ(engine.Settings.profiles[1].stations[0].inUse, 1);
}

TEST_F(ScanTest, WithoutTimerServiceStartScanOnlySetsTheCounters) {
  platform::InstallTimerService(nullptr);
  engine.TickCount = 7;
  engine.StartScan(0);
  EXPECT_EQ(engine.TickCount, 0);
  EXPECT_EQ(engine.CycleSecond, 15);
  EXPECT_EQ(engine.ScanTimer, 0u);
}

TEST_F(ScanTest, KindByteOtherThan0x80EndsTheScan) {
  OpenAdapters();
  BeginScan();
  AwaitStatistics();
  Bytes echo = StatisticsReply({}, 0x80);  // a request seen on the wire: no reply
  wire->Inject(0, echo);
  engine.MonitorTick();
  EXPECT_EQ(engine.ScanInProgress, 1);
  Bytes odd = StatisticsReply({}, 0x81);  // bit 7 set, yet not 0x80
  wire->Inject(0, odd);
  engine.MonitorTick();
  EXPECT_EQ(engine.ScanInProgress, 0);
  EXPECT_EQ(engine.ScanTimer, 0u);
  EXPECT_EQ(engine.link.Adapters[0].deviceKind, 2);  // the link layer did not take it as a reply
}

// Which statistics replies end a scan: only one from the current adapter's
// local device, on that adapter, answering this scan's request within its
// window. Every other is counted by its reason and dropped (a reply from
// another sender already by the link layer, as a stray frame), and one
// request ends one scan, so two replies in one tick are one scan.
TEST_F(ScanTest, OnlyTheLocalDevicesReplyToThisScansRequestEndsIt) {
  const Mac kStranger = StationMac(9);
  enum When { kBeforeRequest, kAfterRequest, kAfterRestart, kAfterWindow };
  struct Case {
    const char* name;
    When when;
    int adapter;  // arrives on
    Mac from;
    uint8_t kind;  // byte 17
    int copies;    // in one tick
    bool ends;
    uint64_t otherAdapter, otherSender, unasked;
    uint64_t stray;  // dropped by the link layer before the monitor sees it
  };
  const Case cases[] = {
      {"the local device's reply to the request", kAfterRequest, 0, kDeviceMac, 2, 1, true, 0, 0, 0,
       0},
      {"another sender on the segment", kAfterRequest, 0, kStranger, 2, 1, false, 0, 0, 0, 1},
      {"the same address on another adapter", kAfterRequest, 1, kDeviceMac, 2, 1, false, 1, 0, 0,
       0},
      {"a reply before the request (a late copy of the probe's answer)", kBeforeRequest, 0,
       kDeviceMac, 2, 1, false, 0, 0, 1, 0},
      {"a reply to the request of the scan before", kAfterRestart, 0, kDeviceMac, 2, 1, false, 0, 0,
       1, 0},
      {"a reply after the request's window", kAfterWindow, 0, kDeviceMac, 2, 1, false, 0, 0, 1, 0},
      {"two replies in one tick", kAfterRequest, 0, kDeviceMac, 2, 2, true, 0, 0, 1, 0},
  };
  OpenAdapters(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.ScansEnded = engine.ScansAnswered = 0;
    for (uint64_t& n : engine.StatisticsDropped) n = 0;
    const uint64_t strayBefore = engine.link.StrayFrames(c.adapter);
    engine.SilentAdapter = -1;
    engine.QualityMeasured = 0;
    UseStation(0, StationMac(1));
    BeginScan();
    const int ticks = c.when == kBeforeRequest ? 0
                      : c.when == kAfterWindow ? 41 + protocol::kStatisticsWindowTicks
                                               : 41;
    for (int t = 0; t < ticks; ++t) engine.MonitorTick();
    ASSERT_EQ(engine.ScanInProgress, 1);
    if (c.when == kAfterRestart) BeginScan();
    for (int i = 0; i < c.copies; ++i) {
      wire->Inject(c.adapter, StatisticsReply({{StationMac(1), 372}}, c.kind, c.from));
    }
    engine.MonitorTick();
    EXPECT_EQ(engine.ScanInProgress, c.ends ? 0 : 1);
    EXPECT_EQ(engine.ScansEnded, c.ends ? 1u : 0u);
    EXPECT_EQ(engine.ScansAnswered, c.ends ? 1u : 0u);
    EXPECT_EQ(engine.CurrentProfile().stations[0].rate,
              c.ends ? protocol::RateFromValue(372) : 0.0);
    EXPECT_EQ(engine.StatisticsDropped[protocol::kDropOtherAdapter], c.otherAdapter);
    EXPECT_EQ(engine.StatisticsDropped[protocol::kDropOtherSender], c.otherSender);
    EXPECT_EQ(engine.StatisticsDropped[protocol::kDropUnasked], c.unasked);
    EXPECT_EQ(engine.link.StrayFrames(c.adapter) - strayBefore, c.stray);
    EXPECT_EQ(engine.link.Adapters[0].deviceMac[5], kDeviceMac[5]) << "the device stays itself";
    EXPECT_EQ(engine.DeviceSilent(), c.when == kAfterWindow) << "silent only after its window";
    EXPECT_EQ(engine.QualityMeasured, c.ends ? 1 : 0);
  }
}

// The device falls silent when its request's window closes unanswered, and
// answers again with its next reply to a request.
TEST_F(ScanTest, AnUnansweredRequestMakesTheDeviceSilentUntilItsNextReply) {
  OpenAdapters();
  UseStation(0, StationMac(1));
  BeginScan();
  for (int t = 0; t < 41; ++t) engine.MonitorTick();  // the request goes on tick 41
  wire->ClearSent();
  for (int t = 0; t < protocol::kStatisticsWindowTicks - 1; ++t) engine.MonitorTick();
  EXPECT_FALSE(engine.DeviceSilent()) << "still within the window";
  std::vector<std::string> again;
  for (const auto& sent : wire->Sent()) again.push_back(Describe(sent.bytes));
  EXPECT_EQ(again, (std::vector<std::string>{"stats", "stats"})) << "three tries in all";
  const int changes = told.stationChanges;
  engine.MonitorTick();
  EXPECT_TRUE(engine.DeviceSilent());
  EXPECT_EQ(told.stationChanges, changes + 1) << "the window is told that no rate is current";
  EXPECT_EQ(told.calls.back(), "stations changed");
  // The next cycle's request (tick 291), answered.
  wire->ClearSent();
  while (wire->Sent().empty() || Describe(wire->Sent().back().bytes) != "stats") {
    wire->ClearSent();
    engine.MonitorTick();
  }
  wire->Inject(0, StatisticsReply({{StationMac(1), 372}}));
  engine.MonitorTick();
  EXPECT_FALSE(engine.DeviceSilent());
  EXPECT_EQ(engine.QualityMeasured, 1);
  EXPECT_EQ(engine.ScansAnswered, 1u);
}

// --- Receive path ------------------------------------------------------------

TEST_F(MonitorTest, ReadThatIsNoManagementFrameDoesNotReplayThePreviousFrame) {
  OpenAdapters();
  // An adapter whose frame filter did not take: any EtherType is delivered.
  wirepkt::W32N_SetBPFProgram(engine.link.Adapters[0].handle, link::EtherTypeFilter, 0);
  UseStation(0, StationMac(1));
  wire->Inject(0, StationReply(StationMac(1)));
  Bytes ip = StationReply(StationMac(1));
  ip[frame::kEtherTypeAt] = 0x08;
  ip[frame::kEtherTypeAt + 1] = 0x00;
  wire->Inject(0, ip);
  engine.MonitorTick();
  EXPECT_EQ(engine.CurrentProfile().stations[0].seenCount, 1u);
}

// A flood: every statistics reply the tick takes on adapter 0 answers a
// request (as if one had gone out for each) and brings another one onto the
// wire, so frames keep arriving while the tick drains. The replies on the
// other adapters are dropped and counted.
class FloodingEvents : public RecordingEvents {
 public:
  wirepkt::VirtualWire* wire = nullptr;
  protocol::Engine* engine = nullptr;
  int remaining = 0;
  void ScanEnded(bool answered) override {
    RecordingEvents::ScanEnded(answered);
    engine->StatisticsAdapter = 0;
    engine->StatisticsTicksLeft = protocol::kStatisticsWindowTicks;
    if (remaining > 0) {
      --remaining;
      wire->Inject(0, StatisticsReply({}));
    }
  }
};

TEST_F(MonitorTest, TickTakesAtMostOneRingPerOpenAdapterAndRefillsTheListOnce) {
  OpenAdapters(3);
  FloodingEvents flood;
  flood.wire = &wire.wire();
  flood.engine = &engine;
  engine.SetEvents(&flood);
  for (int a = 0; a < 3; ++a) {
    for (int i = 0; i < link::kRingSlots; ++i) wire->Inject(a, StatisticsReply({}));
  }
  constexpr int kArriving = 1000;
  flood.remaining = kArriving;
  constexpr int kBound = 3 * protocol::kMaxFramesPerAdapterPerTick;
  const auto taken = [&] {
    uint64_t n = static_cast<uint64_t>(flood.scanEnds);
    for (const uint64_t dropped : engine.StatisticsDropped) n += dropped;
    return n;
  };

  // The list is refilled once a tick, however many replies it took.
  AwaitStatistics();
  engine.MonitorTick();
  EXPECT_EQ(taken(), static_cast<uint64_t>(kBound));
  EXPECT_EQ(flood.stationChanges, 1);
  engine.MonitorTick();
  EXPECT_EQ(taken(), static_cast<uint64_t>(3 * link::kRingSlots + kArriving));
  EXPECT_EQ(engine.StatisticsDropped[protocol::kDropOtherAdapter],
            static_cast<uint64_t>(2 * link::kRingSlots));
  EXPECT_EQ(flood.stationChanges, 1) << "the second tick took only dropped replies";
  engine.MonitorTick();
  EXPECT_EQ(taken(), static_cast<uint64_t>(3 * link::kRingSlots + kArriving));
  EXPECT_EQ(flood.stationChanges, 1) << "a tick without news redraws nothing";
  engine.SetEvents(&told);
}

}  // namespace
}  // namespace corva::test
