// Adapters that come and go while the engine runs, on the virtual wire with
// the virtual clock: what the adapters, the read model and the notes show
// after an interface goes, comes back, is renamed or appears, and that the
// monitor's tick never waits for a probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/engine.h"
#include "frame/mac.h"
#include "keys/passwords.h"
#include "store/paths.h"
#include "support/engine_fixture.h"
#include "support/scratch_dir.h"

namespace corva::test {
namespace {

constexpr Mac kDeviceMac2 = {0x00, 0x0B, 0x3B, 0x00, 0x00, 0x02};
constexpr uint64_t kAnswerDelayMs = 10;

class FollowTest : public EngineTestOf<app::Engine> {
 protected:
  FollowTest() {
    wire->SetResponder(
        [this](wirepkt::VirtualWire& w, int a, const uint8_t* f, size_t n) { Answer(w, a, f, n); });
  }

  // The local device behind each adapter answers probes with a local answer
  // and presence checks with its stored block, unless it is silent.
  void Answer(wirepkt::VirtualWire& w, int adapter, const uint8_t* f, size_t length) {
    if (adapter >= static_cast<int>(std::size(devices)) || devices[adapter].silent) return;
    const Mac& me = devices[adapter].mac;
    if (f[frame::kEntryType] == frame::kTypeStatistics && length == frame::kProbeSize) {
      w.Inject(adapter, StatisticsReply({}, devices[adapter].kind, me, me), probeAnswerDelayMs);
    } else if (f[frame::kEntryType] == frame::kTypeParameter) {
      w.Inject(adapter, ParameterReply(frame::kCopyStored, SampleBlock(), me, me), kAnswerDelayMs);
    }
  }

  // Adapter 0 with its device known, two stations rated, and the engine
  // following the interfaces as after a start-up.
  void Start() {
    OpenAdapters(1);
    core().link.LinkOpen = 1;
    core().link.WatchInterfaces();
    engine.SelectAdapter(0);
    UseStation(0, StationMac(1), 80.0, 1);
    UseStation(1, StationMac(2), 40.0, 1);
  }

  // One monitor tick 100 ms after the last; returns how much virtual time the
  // tick itself took.
  uint64_t Tick() {
    clock.clock().Advance(protocol::kMonitorPeriodMs);
    const uint64_t before = Now();
    core().MonitorTick();
    return Now() - before;
  }

  // Ticks until `done` or `ticks` ran out; the longest tick's own time.
  template <typename Done>
  uint64_t TickUntil(Done done, int ticks = 50) {
    uint64_t longest = 0;
    for (int i = 0; i < ticks && !done(); ++i) longest = std::max(longest, Tick());
    return longest;
  }

  uint32_t AllGone() const {
    uint32_t bits = 0;
    for (const app::Notes& n : notes) bits |= n.devicesGone;
    return bits;
  }
  uint32_t AllCame() const {
    uint32_t bits = 0;
    for (const app::Notes& n : notes) bits |= n.devicesCame;
    return bits;
  }

  int ProbesSent(int adapter) {
    int count = 0;
    for (const auto& s : wire.wire().Sent()) {
      count += s.adapter == adapter && s.bytes.size() == frame::kProbeSize &&
               s.bytes[frame::kEntryType] == frame::kTypeStatistics;
    }
    return count;
  }

  struct Device {
    Mac mac;
    bool silent = false;
    uint8_t kind = 2;
  };
  Device devices[3] = {{kDeviceMac}, {kDeviceMac2}, {kDeviceMac2}};
  // A scan runs on adapter 0 while adapter 1 comes up and its device answers
  // each probe try `delay` ms after it: the answers end no scan.
  void ExpectProbeDuringAScanEndsNoScan(uint64_t delay, int tries) {
    probeAnswerDelayMs = delay;
    Start();
    engine.BeginScan(/*clearStations=*/false);
    wire->AddAdapter("veth1", kAdapterMac2);
    wire->Announce(1);
    TickUntil([&] { return AllCame() != 0; });
    ASSERT_EQ(AllCame(), 2u);
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_EQ(ProbesSent(1), tries);
    EXPECT_TRUE(engine.ScanRunning()) << "a probe's statistics reply is no scan's";
    EXPECT_EQ(told.scanEnds, 0) << ::testing::PrintToString(told.calls);
  }

  std::vector<app::Notes> notes;
  const app::NotesListener listener{engine, [this](const app::Notes& n) { notes.push_back(n); }};
  uint64_t probeAnswerDelayMs = kAnswerDelayMs;
};

TEST_F(FollowTest, AnUnpluggedAdapterIsClosedItsDeviceGoneAndItsStationsWithIt) {
  Start();
  wire->Unplug(0);
  Tick();
  EXPECT_FALSE(wire->IsOpen(0));
  EXPECT_EQ(wire->CloseCount(0), 1);
  EXPECT_EQ(AllGone(), 1u);
  EXPECT_TRUE(engine.LocalDevices().empty());
  EXPECT_TRUE(engine.Stations().empty()) << "no stale rates for a device that cannot be reached";
  const std::optional<app::LocalDevice> current = engine.CurrentDevice();
  ASSERT_TRUE(current.has_value());
  EXPECT_FALSE(current->present);
  EXPECT_EQ(current->interface, "veth0");
  EXPECT_EQ(current->deviceMac, kDeviceMac);
  EXPECT_FALSE(engine.Snapshot().devicePresent);

  // Nothing goes out on it while it is gone, through the whole cycle.
  wire->ClearSent();
  for (int i = 0; i < 61 * protocol::kTicksPerSecond; ++i) Tick();
  EXPECT_TRUE(wire->Sent().empty());
}

TEST_F(FollowTest, APluggedBackAdapterIsProbedWithoutWaitingAndItsDeviceIsCurrentAgain) {
  Start();
  wire->Unplug(0);
  Tick();
  wire->PlugBack(0);
  const uint64_t longest = TickUntil([&] { return AllCame() != 0; });
  EXPECT_EQ(AllCame(), 1u);
  EXPECT_TRUE(wire->IsOpen(0));
  EXPECT_EQ(wire->OpenCount(0), 2);
  EXPECT_EQ(ProbesSent(0), 1) << "answered at the first try";
  // A tick reads the clock a few times; a probe that waited would take 50 ms.
  EXPECT_LT(longest, 20u);
  EXPECT_EQ(core().CurrentAdapter, 0);
  ASSERT_TRUE(engine.CurrentDevice().has_value());
  EXPECT_TRUE(engine.CurrentDevice()->present);
  ASSERT_EQ(engine.LocalDevices().size(), 1u);
  EXPECT_EQ(engine.LocalDevices()[0].deviceMac, kDeviceMac);
  // The presence check followed the probe, as at the start-up.
  TickUntil([&] { return core().link.Adapters[0].paramSeen != 0; }, 5);
  EXPECT_EQ(core().link.Adapters[0].paramSeen, 1);
}

// The current device answered again: the cycle starts over as a scan's does,
// its station queries first, then its statistics request about 4 s later, so
// that the reply rates the stations that are there.
TEST_F(FollowTest, WhenTheCurrentDeviceIsBackTheCycleStartsOverWithItsQueries) {
  Start();
  wire->Unplug(0);
  for (int i = 0; i < 200; ++i) Tick();  // gone into the cycle's second 35
  wire->PlugBack(0);
  wire->ClearSent();
  std::vector<std::string> sent;
  TickUntil([&] { return AllCame() != 0; });
  const uint64_t back = Now();
  uint64_t request = 0;
  for (int i = 0; i < 60; ++i) {
    Tick();
    for (const auto& s : wire->Sent()) {
      if (request == 0 && s.bytes.size() != frame::kProbeSize && Describe(s.bytes) == "stats") {
        request = s.time;
      }
    }
  }
  for (const auto& s : wire->Sent()) {
    const std::string what = Describe(s.bytes);
    if (what == "query ff" || what == "stats") sent.push_back(what);
  }
  // The probe is a statistics request of the 60-byte form; then the cycle's,
  // unanswered here, three times.
  EXPECT_EQ(sent, (std::vector<std::string>{"stats", "query ff", "stats", "stats", "stats"}));
  EXPECT_GE(request - back, 4000u);
  EXPECT_LE(request - back, 4300u);
}

// An Add whose adapter goes away during the search cannot put the local keys
// back: it says so, plc.log records it, and when the adapter comes back the
// keys go out before the monitor sends anything of its own. plc.log and
// keys-owed are written where the engine was told its files live, and
// nowhere else.
TEST_F(FollowTest, KeysThatCouldNotBePutBackGoOutFirstWhenTheAdapterIsBack) {
  const testsupport::ScratchWorkDir work("corva-follow-test");
  ASSERT_TRUE(work.ok());
  std::filesystem::create_directories("cfg");
  std::filesystem::create_directories("st");
  engine.SetFilePaths(store::PathsIn({.config = "cfg", .state = "st"}));
  Start();
  TickUntil([&] { return engine.ParametersKnown(); }, 400);
  ASSERT_TRUE(engine.ParametersKnown());
  uint8_t key0[frame::kKeySize];
  std::memcpy(key0, core().LocalParameters + frame::kBlockKey0, sizeof key0);
  app::KeyProgress progress;
  progress.detecting = [&] { wire->Unplug(0); };
  const app::AddResult added = engine.Add("LIVE-3F9A-WB6C-T2HS", std::nullopt, progress);
  EXPECT_EQ(added.outcome, app::AddOutcome::kNotFound);
  EXPECT_FALSE(added.keysBack);
  EXPECT_TRUE(engine.KeysOwed());
  std::ifstream log("st/plc.log", std::ios::binary);
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("**RESTOR**"), std::string::npos) << logged;
  std::ifstream owed("st/keys-owed", std::ios::binary);
  const std::string owedText((std::istreambuf_iterator<char>(owed)),
                             std::istreambuf_iterator<char>());
  EXPECT_EQ(owedText, frame::MacText(kDeviceMac) + "\n");
  EXPECT_FALSE(std::filesystem::exists("plc.log"));
  EXPECT_FALSE(std::filesystem::exists("keys-owed"));
  Tick();
  ASSERT_EQ(AllGone(), 1u);
  // A block taken meanwhile would report the key the device was left on.
  std::memset(core().LocalParameters + frame::kBlockKey0, 0x11, frame::kKeySize);

  wire->ClearSent();
  wire->PlugBack(0);
  TickUntil([&] { return AllCame() != 0; });
  EXPECT_FALSE(engine.KeysOwed());
  // After the probe and its presence check: key 0 as it was, then
  // the network key of the stored password, before any query of the monitor.
  std::vector<int> keyNumbers;
  bool monitorFirst = false;
  for (const auto& sent : wire->Sent()) {
    const uint8_t type = sent.bytes[frame::kEntryType];
    if (type == frame::kTypeKeyEntry) {
      keyNumbers.push_back(sent.bytes[frame::kKeyNumber]);
      if (keyNumbers.size() == 1) {
        EXPECT_EQ(std::memcmp(sent.bytes.data() + frame::kKey, key0, frame::kKeySize), 0)
            << "key 0 as it was before the operation";
      } else if (keyNumbers.size() == 2) {
        const keys::DeviceKey key1 = keys::DeriveDeviceKey(engine.NetworkPassword().c_str());
        EXPECT_EQ(std::memcmp(sent.bytes.data() + frame::kKey, key1.data(), frame::kKeySize), 0);
      }
    } else if (keyNumbers.size() < 2 && type == frame::kTypeStationQuery) {
      monitorFirst = true;
    }
  }
  // Sent again (at most three times) while the device does not confirm them.
  ASSERT_GE(keyNumbers.size(), 2u);
  EXPECT_LE(keyNumbers.size(), 6u);
  for (size_t i = 0; i < keyNumbers.size(); ++i) {
    EXPECT_EQ(keyNumbers[i], static_cast<int>(i % 2)) << "key 0, then key 1, each time";
  }
  EXPECT_FALSE(monitorFirst) << "the monitor went first";
}

TEST_F(FollowTest, ARenameKeepsTheAdapterOpenUnderItsNewName) {
  Start();
  wire->Rename(0, "usb0");
  Tick();
  EXPECT_EQ(wire->OpenCount(0), 1);
  EXPECT_EQ(wire->CloseCount(0), 0);
  ASSERT_EQ(engine.LocalDevices().size(), 1u);
  EXPECT_EQ(engine.LocalDevices()[0].interface, "usb0");
  EXPECT_EQ(engine.Stations().size(), 2u);
  ASSERT_FALSE(notes.empty());
  EXPECT_TRUE(notes.back().changes & app::kChangeDeviceList);
  EXPECT_EQ(AllGone(), 0u);
}

TEST_F(FollowTest, AnInterfaceThatAppearsLaterTakesTheNextSlot) {
  Start();
  wire->AddAdapter("veth1", kAdapterMac2);
  wire->Announce(1);
  TickUntil([&] { return AllCame() != 0; });
  EXPECT_EQ(AllCame(), 2u);
  EXPECT_EQ(core().link.AdapterCount, 2);
  ASSERT_EQ(engine.LocalDevices().size(), 2u);
  EXPECT_EQ(engine.LocalDevices()[1].interface, "veth1");
  EXPECT_EQ(engine.LocalDevices()[1].deviceMac, kDeviceMac2);
  EXPECT_EQ(core().CurrentAdapter, 0) << "the current device never went";
}

TEST_F(FollowTest, WhenTheCurrentDeviceIsGoneOneThatComesBecomesCurrent) {
  Start();
  std::memcpy(core().CurrentProfile().deviceMac, kDeviceMac.data(), 6);
  core().CurrentProfile().deviceFound = 1;
  wire->Unplug(0);
  Tick();
  // The same device, now behind another interface (a dongle in another port).
  devices[1].mac = kDeviceMac;
  wire->AddAdapter("usb1", kAdapterMac2);
  wire->Announce(1);
  TickUntil([&] { return AllCame() != 0; });
  EXPECT_EQ(core().CurrentAdapter, 1);
  ASSERT_TRUE(engine.CurrentDevice().has_value());
  EXPECT_TRUE(engine.CurrentDevice()->present);
  EXPECT_EQ(engine.CurrentDevice()->interface, "usb1");
  // The profile of the adapter learned its address and device.
  EXPECT_EQ(0, std::memcmp(core().CurrentProfile().adapterMac, kAdapterMac2.data(), 6));
}

TEST_F(FollowTest, ASilentInterfaceIsProbedFiveTimesAsAtTheStartAndThenLeftOpen) {
  Start();
  devices[1].silent = true;
  wire->AddAdapter("veth1", kAdapterMac2);
  wire->Announce(1);
  const uint64_t start = Now();
  std::vector<uint64_t> times;
  for (int i = 0; i < 60; ++i) {
    Tick();
    if (ProbesSent(1) > static_cast<int>(times.size())) times.push_back(Now() - start);
  }
  ASSERT_EQ(times.size(), 5u);
  // Try n waits 50 + 400·n ms before the next; a tick is 100 ms, so each try
  // goes with the first tick after its time.
  const uint64_t waits[] = {50, 450, 850, 1250};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_GE(times[i + 1] - times[i], waits[i]) << i;
    EXPECT_LE(times[i + 1] - times[i], waits[i] + protocol::kMonitorPeriodMs + 20) << i;
  }
  EXPECT_EQ(AllCame(), 0u);
  EXPECT_TRUE(wire->IsOpen(1));
  EXPECT_EQ(core().link.Adapters[1].deviceFound, 0);
}

TEST_F(FollowTest, ADeviceOfAKindThatCannotBeUsedIsNotTakenAndNotProbedFurther) {
  Start();
  devices[1].kind = 4;
  wire->AddAdapter("veth1", kAdapterMac2);
  wire->Announce(1);
  for (int i = 0; i < 40; ++i) {
    Tick();
    EXPECT_EQ(engine.LocalDevices().size(), 1u) << "tick " << i;
  }
  EXPECT_EQ(AllCame(), 0u);
  EXPECT_EQ(ProbesSent(1), 1);
  EXPECT_EQ(core().link.Adapters[1].deviceFound, 0);
}

TEST_F(FollowTest, AnAdapterOpenSinceTheStartIsProbedAgainWhenItComesUp) {
  OpenAdapters(2);  // adapter 1 had no device answering at the start (no carrier)
  core().link.LinkOpen = 1;
  core().link.WatchInterfaces();
  engine.SelectAdapter(0);
  wire->Announce(1);  // its carrier came
  TickUntil([&] { return AllCame() != 0; });
  EXPECT_EQ(AllCame(), 2u);
  EXPECT_EQ(wire->OpenCount(1), 1) << "probed where it is, not opened again";
  ASSERT_EQ(engine.LocalDevices().size(), 2u);
  EXPECT_EQ(engine.LocalDevices()[1].deviceMac, kDeviceMac2);
}

TEST_F(FollowTest, TheAnswerToAProbeEndsNoScan) {
  ExpectProbeDuringAScanEndsNoScan(/*delay=*/10, /*tries=*/1);
}

// Answered so late that the next try went out and was answered as well,
// after the probe had its device.
TEST_F(FollowTest, ALateAnswerToAnEarlierTryEndsNoScanEither) {
  ExpectProbeDuringAScanEndsNoScan(/*delay=*/150, /*tries=*/2);
}

TEST_F(FollowTest, AScanOnTheGoneDeviceEndsAtOnceUnanswered) {
  Start();
  engine.BeginScan(/*clearStations=*/false);
  Tick();
  wire->Unplug(0);
  Tick();
  EXPECT_FALSE(engine.ScanRunning());
  EXPECT_EQ(told.scanEnds, 1);
  ASSERT_FALSE(told.calls.empty());
  EXPECT_NE(std::find(told.calls.begin(), told.calls.end(), "scan ended: timed out"),
            told.calls.end());
}

TEST_F(FollowTest, AfterCloseLinkNothingIsFollowed) {
  Start();
  engine.CloseLink();
  wire->AddAdapter("veth1", kAdapterMac2);
  wire->Announce(1);
  for (int i = 0; i < 10; ++i) Tick();
  EXPECT_FALSE(wire->IsOpen(1));
  EXPECT_EQ(wire->OpenCount(1), 0);
}

}  // namespace
}  // namespace corva::test
