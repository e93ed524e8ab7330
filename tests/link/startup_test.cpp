// Start-up on the virtual wire with the virtual clock: probe and presence-check
// time-outs, which devices are accepted, the shared miss count across start-ups,
// and what a successful start-up resets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/engine.h"
#include "frame/layout.h"
#include "link/adapters.h"
#include "link/startup.h"
#include "platform/clock.h"
#include "store/settings.h"
#include "support/engine_access.h"
#include "support/scratch_dir.h"
#include "wirepkt/interface_watch.h"
#include "wirepkt/virtual_wire.h"

namespace corva::link {
namespace {

using Bytes = std::vector<uint8_t>;
using Mac = frame::MacAddress;

constexpr Mac kAdapterMacs[] = {
    {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01},
    {0x02, 0x00, 0x00, 0x00, 0x0A, 0x02},
    {0x02, 0x00, 0x00, 0x00, 0x0A, 0x03},
    {0x02, 0x00, 0x00, 0x00, 0x0A, 0x04},
};
constexpr Mac kDeviceMacs[] = {
    {0x00, 0x0B, 0x3B, 0x00, 0x00, 0x01},
    {0x00, 0x0B, 0x3B, 0x00, 0x00, 0x02},
    {0x00, 0x0B, 0x3B, 0x00, 0x00, 0x03},
    {0x00, 0x0B, 0x3B, 0x00, 0x00, 0x04},
};

// Writes the header up to the length byte at 16, so the size must be at least 17. The rest is zero
// for the caller to fill in.
Bytes Frame(const Mac& destination, const Mac& source, uint8_t type, uint8_t length, size_t size) {
  Bytes f(size, 0);
  std::memcpy(f.data(), destination.data(), 6);
  std::memcpy(f.data() + 6, source.data(), 6);
  f[12] = 0x88;
  f[13] = 0x7B;
  f[14] = 1;
  f[15] = type;
  f[16] = length;
  return f;
}

// How the local device behind one adapter answers.
struct LocalDevice {
  enum class Probe {
    kSilent,
    kLocalAnswer,     // a statistics reply addressed to itself: a local answer
    kStatisticsOnly,  // a statistics reply to the adapter: teaches, is no local answer
  };
  Probe probe = Probe::kSilent;
  // Counts from zero: with 2, the first two probes stay unanswered and the third gets a reply.
  int answerFromTry = 0;  // first probe (counted per start-up) that gets an answer
  uint8_t kind = 2;
  bool presence = false;  // answers the presence check
  // Counted for devices that are not silent, and set back by Restart so that answerFromTry applies
  // afresh.
  int probesSeen = 0;
};

class StartUpTest : public ::testing::Test {
 protected:
  StartUpTest() {
    wire->SetResponder(
        [this](wirepkt::VirtualWire& w, int a, const uint8_t* f, size_t n) { Answer(w, a, f, n); });
  }
  ~StartUpTest() override { CoreOf(E).link.CloseAdapters(); }

  void AddAdapters(int count) {
    for (int i = 0; i < count; ++i) wire->AddAdapter("veth" + std::to_string(i), kAdapterMacs[i]);
  }

  void Answer(wirepkt::VirtualWire& w, int adapter, const uint8_t* f, size_t length) {
    LocalDevice& d = devices[adapter];
    const Mac& me = kDeviceMacs[deviceOf[adapter]];
    const bool probe =
        f[frame::kEntryType] == frame::kTypeStatistics && length == frame::kProbeSize;
    const bool presence = f[frame::kEntryType] == frame::kTypeParameter;
    if (probe && d.probe != LocalDevice::Probe::kSilent && d.probesSeen++ >= d.answerFromTry) {
      const Mac& to = d.probe == LocalDevice::Probe::kLocalAnswer ? me : kAdapterMacs[adapter];
      Bytes reply = Frame(to, me, frame::kTypeStatistics, 187, frame::kStatisticsReplySize);
      reply[frame::kKindByte] = d.kind;
      w.Inject(adapter, reply, kAnswerDelayMs);
    }
    if (presence && d.presence) {
      Bytes reply = Frame(me, me, frame::kTypeParameter, 51, frame::kParameterReplySize);
      reply[frame::kCopy] = 1;
      reply[frame::kBlock] = 0x11;
      w.Inject(adapter, reply, kAnswerDelayMs);
    }
  }

  // A new start-up, as "Refresh" runs it: close, then start again.
  int Restart() {
    CoreOf(E).link.CloseAdapters();
    for (LocalDevice& d : devices) d.probesSeen = 0;
    wire->ClearSent();
    return CoreOf(E).link.StartUp();
  }

  // Times of the frames sent on `adapter` with entry type `type`.
  std::vector<uint64_t> SendTimes(uint8_t type, int adapter = 0) {
    std::vector<uint64_t> t;
    for (const auto& s : wire->Sent()) {
      if (s.adapter == adapter && s.bytes[frame::kEntryType] == type) t.push_back(s.time);
    }
    return t;
  }

  // Gives one gap fewer than there are sends; the wait after the last send has to be measured
  // against Now().
  static std::vector<int64_t> Gaps(const std::vector<uint64_t>& t) {
    std::vector<int64_t> g;
    for (size_t i = 1; i < t.size(); ++i) g.push_back(static_cast<int64_t>(t[i] - t[i - 1]));
    return g;
  }

  static void ExpectGaps(const std::vector<int64_t>& gaps, const std::vector<int64_t>& expected) {
    // A failed ASSERT leaves this helper but not the calling test. It keeps the loop from reading
    // past the shorter list.
    ASSERT_EQ(gaps.size(), expected.size());
    for (size_t i = 0; i < gaps.size(); ++i) {
      // Every read of the virtual clock moves it 1 ms, so a wait overruns by a few.
      EXPECT_GE(gaps[i], expected[i]) << i;
      EXPECT_LE(gaps[i], expected[i] + 4) << i;
    }
  }

  uint64_t Now() { return clock.clock().Peek(); }

  static constexpr uint64_t kAnswerDelayMs = 10;
  LocalDevice devices[4];
  // The local device each adapter reaches (index into kDeviceMacs); one device
  // behind two adapters is a bridge and its port.
  int deviceOf[4] = {0, 1, 2, 3};
  platform::ScopedVirtualClock clock;  // before the wire, so the wire follows the clock
  wirepkt::ScopedVirtualWire wire;

 private:
  // Declared ahead of the engine, so it is ready before the engine is built and goes away after
  // it.
  testsupport::ScratchWorkDir workDir_{"corva-startup-test"};

 protected:
  // A fresh engine per test, after the wire: it goes first.
  std::unique_ptr<app::Engine> owned_ = std::make_unique<app::Engine>();
  app::Engine& E = *owned_;
};

TEST_F(StartUpTest, SilentDeviceRunsOutFiveProbeWaits) {
  AddAdapters(1);
  EXPECT_EQ(CoreOf(E).link.StartUp(), 0);
  const std::vector<uint64_t> probes = SendTimes(frame::kTypeStatistics);
  ASSERT_EQ(probes.size(), 5u);
  ExpectGaps(Gaps(probes), {50, 450, 850, 1250});
  ExpectGaps({static_cast<int64_t>(Now() - probes.back())}, {1650});
  EXPECT_EQ(wire->Sent().size(), 5u);  // no presence check without a device
  // A failed start-up closes everything.
  EXPECT_FALSE(wire->IsOpen(0));
  EXPECT_EQ(CoreOf(E).link.AdapterCount, 0);
  EXPECT_EQ(CoreOf(E).link.LinkOpen, 0);
  EXPECT_EQ(CoreOf(E).link.Adapters[0].missCount, 1);
}

TEST_F(StartUpTest, ProbeIsThe204ByteStatisticsRequest) {
  AddAdapters(1);
  CoreOf(E).link.StartUp();
  Bytes expected = Frame({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kAdapterMacs[0],
                         frame::kTypeStatistics, 187, frame::kProbeSize);
  expected[frame::kKindByte] = 0x80;
  EXPECT_EQ(wire->Sent()[0].bytes, expected);
}

TEST_F(StartUpTest, LocalAnswerInTheThirdWait) {
  AddAdapters(1);
  devices[0] = {LocalDevice::Probe::kLocalAnswer, /*answerFromTry=*/2, 2, /*presence=*/true};
  EXPECT_EQ(CoreOf(E).link.StartUp(), 1);
  const std::vector<uint64_t> probes = SendTimes(frame::kTypeStatistics);
  ASSERT_EQ(probes.size(), 3u);
  ExpectGaps(Gaps(probes), {50, 450});
  EXPECT_EQ(CoreOf(E).link.Adapters[0].missCount, 1);
  EXPECT_EQ(CoreOf(E).link.Adapters[0].deviceFound, 1);
  EXPECT_EQ(CoreOf(E).link.Adapters[0].deviceKind, 2);
  EXPECT_EQ(CoreOf(E).link.Adapters[0].paramSeen, 1);
  EXPECT_EQ(CoreOf(E).link.LinkOpen, 1);
  EXPECT_TRUE(wire->IsOpen(0));
}

TEST_F(StartUpTest, DeviceOfKind4IsRejected) {
  AddAdapters(1);
  devices[0] = {LocalDevice::Probe::kStatisticsOnly, 0, /*kind=*/4, true};
  EXPECT_EQ(CoreOf(E).link.StartUp(), 0);
  EXPECT_EQ(SendTimes(frame::kTypeStatistics).size(), 5u);  // no probe counted as answered
  EXPECT_EQ(SendTimes(frame::kTypeParameter).size(), 0u);
  EXPECT_EQ(CoreOf(E).link.Adapters[0].deviceKind, 4);
  EXPECT_EQ(CoreOf(E).link.Adapters[0].deviceFound, 0);
  EXPECT_FALSE(wire->IsOpen(0));
}

TEST_F(StartUpTest, SilentPresenceCheckWaits50Then54Then58) {
  AddAdapters(1);
  devices[0] = {LocalDevice::Probe::kLocalAnswer, 0, 2, /*presence=*/false};
  CoreOf(E).link.Adapters[0].paramSeen = 1;  // from an earlier start-up
  EXPECT_EQ(CoreOf(E).link.StartUp(), 1);
  const std::vector<uint64_t> checks = SendTimes(frame::kTypeParameter);
  ASSERT_EQ(checks.size(), 3u);
  ExpectGaps(Gaps(checks), {50, 54});
  ExpectGaps({static_cast<int64_t>(Now() - checks.back())}, {58});
  // The request: stored copy asked from the adapter's own address.
  Bytes expected =
      Frame({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kAdapterMacs[0], frame::kTypeParameter, 15, 60);
  EXPECT_EQ(wire->Sent().back().bytes, expected);
  EXPECT_EQ(CoreOf(E).link.Adapters[0].deviceFound, 1);
  EXPECT_EQ(CoreOf(E).link.Adapters[0].missCount, 2);
  EXPECT_EQ(CoreOf(E).link.Adapters[0].paramSeen, 1);
}

// One start-up: the count put in before it, and the count, device flag and result expected after
// it.
struct MissCase {
  const char* name;
  LocalDevice device;
  uint8_t missBefore;
  uint8_t missAfter;
  int deviceFound;
  int result;
};

TEST_F(StartUpTest, MissCountSharedByProbeAndPresenceCheck) {
  using P = LocalDevice::Probe;
  const MissCase cases[] = {
      {"answers probe and presence check", {P::kLocalAnswer, 0, 2, true}, 0, 1, 1, 1},
      {"answers probe only", {P::kLocalAnswer, 0, 2, false}, 0, 2, 1, 1},
      {"taught without local answer, count at 5: loses the device",
       {P::kStatisticsOnly, 0, 2, false},
       5,
       0,
       0,
       0},
      {"taught without local answer, count at 3: the check finds 4 and counts on",
       {P::kStatisticsOnly, 0, 2, false},
       3,
       5,
       1,
       1},
      {"silent, count at 4", {P::kSilent, 0, 2, false}, 4, 5, 0, 0},
      {"silent, count at 255 wraps", {P::kSilent, 0, 2, false}, 255, 0, 0, 0},
  };
  AddAdapters(1);
  for (const MissCase& c : cases) {
    SCOPED_TRACE(c.name);
    devices[0] = c.device;
    CoreOf(E).link.Adapters[0].missCount = c.missBefore;
    CoreOf(E).link.Adapters[0].paramSeen = 1;
    EXPECT_EQ(Restart(), c.result);
    EXPECT_EQ(CoreOf(E).link.Adapters[0].missCount, c.missAfter);
    EXPECT_EQ(CoreOf(E).link.Adapters[0].deviceFound, c.deviceFound);
    EXPECT_EQ(CoreOf(E).link.Adapters[0].paramSeen, 1);
  }
}

TEST_F(StartUpTest, PresenceCheckClearsParamSeenWhenItFindsTheCountAt3) {
  // Taught by a statistics reply but never a local answer: the probe fails and
  // the presence check fails, each adding to the same count.
  AddAdapters(1);
  devices[0] = {LocalDevice::Probe::kStatisticsOnly, 0, 2, false};
  CoreOf(E).link.Adapters[0].paramSeen = 1;
  const struct {
    uint8_t missCount;
    int paramSeen;
  } expected[] = {{2, 1}, {0, 0}, {2, 0}};
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Restart(), 1);
    EXPECT_EQ(CoreOf(E).link.Adapters[0].missCount, expected[run].missCount);
    EXPECT_EQ(CoreOf(E).link.Adapters[0].paramSeen, expected[run].paramSeen);
    EXPECT_EQ(CoreOf(E).link.Adapters[0].deviceFound, 1);
  }
}

TEST_F(StartUpTest, SecondStartUpProbesFromTheLearnedDeviceAddress) {
  AddAdapters(1);
  devices[0] = {LocalDevice::Probe::kLocalAnswer, 0, 2, true};
  ASSERT_EQ(CoreOf(E).link.StartUp(), 1);
  EXPECT_EQ(0, std::memcmp(wire->Sent()[0].bytes.data() + 6, kAdapterMacs[0].data(), 6));
  EXPECT_EQ(0, std::memcmp(CoreOf(E).link.Adapters[0].deviceMac, kDeviceMacs[0].data(), 6));

  ASSERT_EQ(Restart(), 1);
  EXPECT_EQ(0, std::memcmp(wire->Sent()[0].bytes.data() + 6, kDeviceMacs[0].data(), 6));
  // The presence check still goes out from the adapter's own address.
  EXPECT_EQ(0, std::memcmp(wire->Sent().back().bytes.data() + 6, kAdapterMacs[0].data(), 6));
}

// The helper learns the device anew on every opening, so it refuses the
// device's address until the device has answered a probe of the adapter's
// own: the refused probe goes out from the adapter's address instead.
TEST_F(StartUpTest, AProbeWhoseDeviceSourceIsRefusedGoesOutFromTheAdapter) {
  AddAdapters(1);
  devices[0] = {LocalDevice::Probe::kLocalAnswer, 0, 2, true};
  ASSERT_EQ(CoreOf(E).link.StartUp(), 1);
  wire->SetRefusedSource(kDeviceMacs[0].data());
  ASSERT_EQ(Restart(), 1);
  EXPECT_EQ(CoreOf(E).link.Adapters[0].deviceFound, 1);
  ASSERT_FALSE(wire->Sent().empty());
  EXPECT_EQ(wire->Sent()[0].bytes[frame::kEntryType], frame::kTypeStatistics);
  EXPECT_EQ(0, std::memcmp(wire->Sent()[0].bytes.data() + frame::kSource, kAdapterMacs[0].data(),
                           frame::kMacLength));
  wire->SetRefusedSource(nullptr);
}

TEST_F(StartUpTest, TwoAcceptedAdaptersAreProbedThenCheckedInSlotOrder) {
  AddAdapters(2);
  devices[0] = {LocalDevice::Probe::kLocalAnswer, 0, 1, true};
  devices[1] = {LocalDevice::Probe::kLocalAnswer, 0, 3, true};
  EXPECT_EQ(CoreOf(E).link.StartUp(), 1);
  std::vector<std::pair<int, int>> order;
  for (const auto& s : wire->Sent()) order.emplace_back(s.adapter, s.bytes[frame::kEntryType]);
  const std::vector<std::pair<int, int>> expected = {{0, frame::kTypeStatistics},
                                                     {1, frame::kTypeStatistics},
                                                     {0, frame::kTypeParameter},
                                                     {1, frame::kTypeParameter}};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(CoreOf(E).link.Adapters[0].deviceKind, 1);
  EXPECT_EQ(CoreOf(E).link.Adapters[1].deviceKind, 3);
}

// Three silent adapters and one with a device: all four are probed at the
// same time, each with its own five tries and waits, so the start-up lasts as
// long as one silent adapter's probe, not four.
TEST_F(StartUpTest, AllAdaptersAreProbedAtTheSameTime) {
  AddAdapters(4);
  devices[2] = {LocalDevice::Probe::kLocalAnswer, 0, 2, true};
  const uint64_t start = Now();
  EXPECT_EQ(CoreOf(E).link.StartUp(), 1);
  const uint64_t took = Now() - start;
  EXPECT_GE(took, 4250u);
  EXPECT_LE(took, 4250u + 40u);
  for (int a : {0, 1, 3}) {
    SCOPED_TRACE(a);
    const std::vector<uint64_t> probes = SendTimes(frame::kTypeStatistics, a);
    ASSERT_EQ(probes.size(), 5u);
    ExpectGaps(Gaps(probes), {50, 450, 850, 1250});
    EXPECT_LE(probes[0] - start, 4u);  // the first try at once, not after another adapter's
    EXPECT_EQ(CoreOf(E).link.Adapters[a].deviceFound, 0);
  }
  EXPECT_EQ(SendTimes(frame::kTypeStatistics, 2).size(), 1u);
  EXPECT_EQ(SendTimes(frame::kTypeParameter, 2).size(), 1u);
  EXPECT_EQ(CoreOf(E).link.Adapters[2].deviceFound, 1);
  EXPECT_EQ(CoreOf(E).link.Adapters[2].missCount, 1);
  EXPECT_EQ(CoreOf(E).link.FirstAdapterWithDevice(), 2);
}

// One local device behind two adapters (a bridge and its physical port): it
// is listed once, behind the port, which alone gets the presence check.
TEST_F(StartUpTest, ADeviceSeenTwiceIsListedBehindThePhysicalPort) {
  AddAdapters(2);
  wirepkt::LinkFacts bridge;
  bridge.ethernet = bridge.up = bridge.carrier = true;
  bridge.kind = "veth";  // an Ethernet interface that is no physical port
  wire->SetFacts(0, bridge);
  deviceOf[1] = 0;
  devices[0] = {LocalDevice::Probe::kLocalAnswer, 0, 2, true};
  devices[1] = {LocalDevice::Probe::kLocalAnswer, 0, 2, true};
  // Named bridge first, so the port has the higher adapter number.
  wirepkt::NameInterfaces({"veth0", "veth1"}, "-i");
  EXPECT_EQ(CoreOf(E).link.StartUp(), 1);
  wirepkt::NameInterfaces({}, "");
  EXPECT_STREQ(CoreOf(E).link.Adapters[0].name, "veth0");
  EXPECT_EQ(CoreOf(E).link.Adapters[0].deviceFound, 0);
  EXPECT_EQ(CoreOf(E).link.Adapters[1].deviceFound, 1);
  EXPECT_EQ(0, std::memcmp(CoreOf(E).link.Adapters[1].deviceMac, kDeviceMacs[0].data(), 6));
  EXPECT_EQ(SendTimes(frame::kTypeParameter, 0).size(), 0u);
  EXPECT_EQ(SendTimes(frame::kTypeParameter, 1).size(), 1u);
  EXPECT_EQ(CoreOf(E).link.FirstAdapterWithDevice(), 1);
  // The bridge is closed: its copies of the device's frames reach nobody.
  EXPECT_FALSE(wire->IsOpen(0));
  EXPECT_TRUE(wire->IsOpen(1));
}

TEST_F(StartUpTest, SuccessResetsStationTablesAndCounters) {
  // wizard.data remembers stations in several profiles.
  for (int p : {0, 7, 15}) {
    store::StationEntry& e = CoreOf(E).Settings.profiles[p].stations[p * 6];
    e.inUse = 1;
    e.rate = 12.5;
    e.seenCount = 3;
    e.mac[5] = 0x42;
  }
  store::SaveSettings(CoreOf(E).Settings, store::Paths{});
  std::memset(&CoreOf(E).Settings, 0, sizeof CoreOf(E).Settings);
  CoreOf(E).TickCount = 6;
  CoreOf(E).CycleSecond = 33;

  AddAdapters(1);
  devices[0] = {LocalDevice::Probe::kLocalAnswer, 0, 2, true};
  ASSERT_EQ(E.StartUp(), app::StartOutcome::kStarted);
  for (int p = 0; p < store::kProfiles; ++p) {
    for (int i = 0; i < store::kStations; ++i) {
      const store::StationEntry& e = CoreOf(E).Settings.profiles[p].stations[i];
      ASSERT_EQ(e.inUse, 0) << p << "/" << i;
      ASSERT_EQ(e.rate, 0.0) << p << "/" << i;
    }
  }
  // Freed in place: address and count stay.
  EXPECT_EQ(CoreOf(E).Settings.profiles[7].stations[42].mac[5], 0x42);
  EXPECT_EQ(CoreOf(E).Settings.profiles[7].stations[42].seenCount, 3u);
  EXPECT_EQ(CoreOf(E).TickCount, 0);
  EXPECT_EQ(CoreOf(E).CycleSecond, 0);
}

TEST_F(StartUpTest, WithoutAdaptersStartUpFails) {
  EXPECT_EQ(CoreOf(E).link.StartUp(), 0);
  EXPECT_EQ(CoreOf(E).link.AdapterCount, 0);
  EXPECT_EQ(CoreOf(E).link.LinkOpen, 0);
  EXPECT_TRUE(wire->Sent().empty());
}

TEST_F(StartUpTest, AStartUpThatFailsLeavesTheLinkClosed) {
  AddAdapters(1);
  devices[0] = {LocalDevice::Probe::kLocalAnswer, 0, 2, true};
  ASSERT_EQ(CoreOf(E).link.StartUp(), 1);
  EXPECT_EQ(CoreOf(E).link.LinkOpen, 1);
  // "Refresh" with the device gone: the start-up closes what it opened, and
  // the link no longer reads as open.
  devices[0].probe = LocalDevice::Probe::kSilent;
  EXPECT_EQ(Restart(), 0);
  EXPECT_EQ(CoreOf(E).link.AdapterCount, 0);
  EXPECT_EQ(CoreOf(E).link.LinkOpen, 0);
  EXPECT_FALSE(wire->IsOpen(0));
}

TEST_F(StartUpTest, WithoutAdapterListStartUpFails) {
  AddAdapters(1);
  devices[0] = {LocalDevice::Probe::kLocalAnswer, 0, 2, true};
  wire->SetListAvailable(false);
  EXPECT_EQ(CoreOf(E).link.StartUp(), 0);
  EXPECT_EQ(wire->OpenCount(0), 0);
  EXPECT_EQ(CoreOf(E).link.LinkOpen, 0);
}

}  // namespace
}  // namespace corva::link
