// Frames that answer nothing of ours, one row each: another sender on the
// adapter's segment, the other adapter, a late copy of the probe's answer, a
// late reply, a blank parameter block, a device that turns to another kind.
// Each row asserts what the user sees (the device, the stations, the quality,
// an operation's result) and what the simulated devices hold afterwards.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/engine.h"
#include "frame/mac.h"
#include "keys/passwords.h"
#include "platform/timers.h"
#include "sim/network.h"
#include "sim/scenario.h"
#include "sim/wire.h"
#include "store/settings.h"
#include "support/engine_fixture.h"

namespace corva::test {
namespace {

const frame::MacAddress kLocal0 = {0x02, 0x50, 0x4c, 0x00, 0x00, 0x01};
const frame::MacAddress kLocal1 = {0x02, 0x50, 0x4c, 0x00, 0x00, 0x02};
const frame::MacAddress kStranger = {0x02, 0x50, 0x4c, 0x00, 0x00, 0x99};
const frame::MacAddress kTv = {0x02, 0x50, 0x4c, 0x00, 0x01, 0x01};
const frame::MacAddress kSlow = {0x02, 0x50, 0x4c, 0x00, 0x01, 0x05};
constexpr char kTvPassword[] = "LIVE-3F9A-WB6C-T2HS";
constexpr char kSlowPassword[] = "SLOW-2W8B-VJ5M-P3QA";
constexpr char kKey0Of0[] = "DESK-7K2M-QX4P-N8RT";  // local device 0's device password

// A home network: adapter 0's device with two remote devices (the second one
// answers 1.8 s late), adapter 1's device on a network of its own.
sim::Scenario Home(bool blankStored = false) {
  sim::Scenario s;
  sim::LocalDeviceConfig local;
  local.mac = kLocal0;
  local.devicePassword = kKey0Of0;
  local.rate = {300, 0, false};
  local.blankStored = blankStored;
  local.modeBytes = {0x00, 0x02, 0x00};
  s.localDevices.push_back(local);
  sim::LocalDeviceConfig other;
  other.mac = kLocal1;
  other.kind = 1;
  other.devicePassword = "SHED-9G3V-QP5N-W1ZC";
  other.networkPassword = "GardenShed";
  s.localDevices.push_back(other);
  sim::RemoteDeviceConfig tv;
  tv.mac = kTv;
  tv.devicePassword = kTvPassword;
  tv.rate = {386, 0, false};  // about 10 Mbit/s: Excellent
  s.remoteDevices.push_back(tv);
  sim::RemoteDeviceConfig slow;
  slow.mac = kSlow;
  slow.devicePassword = kSlowPassword;
  slow.rate = {386, 0, false};
  slow.latencyMs = 1800;
  s.remoteDevices.push_back(slow);
  return s;
}

// One engine on the virtual wire with the scenario's devices.
struct World {
  explicit World(const sim::Scenario& scenario) : network(scenario) {
    platform::InstallTimerService(&timers);
    sim::AddAdapters(network, wire.wire());
    attached = std::make_unique<sim::WireAttachment>(network, wire.wire());
    engine.ResetSession();
  }
  ~World() {
    attached.reset();
    CoreOf(engine).link.CloseAdapters();
    owned.reset();
    platform::InstallTimerService(nullptr);
  }
  app::RunUntil Loop() {
    return [this](const std::function<bool()>& done, uint64_t ms) { timers.RunUntil(done, ms); };
  }
  void Start() {
    engine.HoldMonitor();
    ASSERT_EQ(engine.StartUp(), app::StartOutcome::kStarted);
    ASSERT_TRUE(engine.SelectAdapter(0));
    engine.StartMonitor();
    engine.AwaitParameters(Loop());
    timers.RunUntil([this] { return !engine.ScanRunning(); }, 20000);
  }
  void Scan() {
    engine.BeginScan(false);
    timers.RunUntil([this] { return !engine.ScanRunning(); }, 20000);
  }
  // A frame from `from` on adapter `adapter`, then a few monitor ticks.
  void Stray(int adapter, const Bytes& frame) {
    wire->Inject(adapter, frame);
    timers.RunFor(300);
  }
  bool StationListed(const frame::MacAddress& mac) {
    for (const app::StationSnapshot& s : engine.Stations()) {
      if (s.mac == mac) return true;
    }
    return false;
  }
  int KeyFramesSent() {
    int n = 0;
    for (const auto& s : wire->Sent()) n += s.bytes[frame::kEntryType] == frame::kTypeKeyEntry;
    return n;
  }

  TempWorkDir dir;
  platform::ScopedVirtualClock clock;
  wirepkt::ScopedVirtualWire wire;
  platform::LoopTimerService timers;
  sim::Network network;
  std::unique_ptr<sim::WireAttachment> attached;
  std::unique_ptr<app::Engine> owned = std::make_unique<app::Engine>();
  app::Engine& engine = *owned;
};

Mac AsMac(const frame::MacAddress& m) {
  Mac out;
  std::copy(m.begin(), m.end(), out.begin());
  return out;
}

Bytes StrangerBlock(uint8_t copy, const Mac& to) {
  Block b{};  // key 0, key 1 and mode bytes all zero
  std::copy(kStranger.begin(), kStranger.end(), b.begin());
  b[frame::kBlockKeyNumber] = 1;
  for (size_t i = 26; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
  return ParameterReply(copy, b, AsMac(kStranger), to);
}

TEST(StrayFrames, EachIsDroppedAndTheUserSeesOnlyWhatTheDevicesSaid) {
  struct Row {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Row> rows = {
      {"another sender's statistics reply keeps the device, its stations and its quality",
       [] {
         World w(Home());
         w.Start();
         ASSERT_EQ(w.engine.Quality().text, "Link Quality: Excellent");
         const Mac adapter = w.wire->Mac(0);
         w.Stray(0, StatisticsReply({{AsMac(kLocal0), 37}}, 2, AsMac(kStranger), adapter));
         w.Scan();
         EXPECT_EQ(w.engine.Snapshot().deviceMac, kLocal0);
         EXPECT_FALSE(w.StationListed(kLocal0));
         EXPECT_TRUE(w.StationListed(kTv));
         EXPECT_EQ(w.engine.Quality().text, "Link Quality: Excellent");
         EXPECT_GE(CoreOf(w.engine).link.StrayFrames(0), 1u);
       }},
      {"another sender's device notice: Add still finds the typed device, not the local one",
       [] {
         World w(Home());
         w.Start();
         Bytes notice(frame::kDeviceNoticeSize, 0);
         frame::BuildDeviceNotice(notice, kStranger.data(), 0, 2);
         w.Stray(0, notice);
         EXPECT_EQ(w.engine.Snapshot().deviceMac, kLocal0);
         const app::AddResult added = w.engine.Add(kTvPassword, std::nullopt);
         ASSERT_EQ(added.outcome, app::AddOutcome::kAdded);
         EXPECT_EQ(added.mac, kTv);
         EXPECT_EQ(w.network.Local(0).activeKey0, w.network.Local(0).deviceKey) << "key 0 back";
       }},
      {"another sender's parameter blocks: Set All puts back the local device's own key 0",
       [] {
         World w(Home());
         w.Start();
         const Mac adapter = w.wire->Mac(0);
         w.Stray(0, StrangerBlock(frame::kCopyStored, adapter));
         w.Stray(0, StrangerBlock(frame::kCopyWorking, adapter));
         EXPECT_EQ(CoreOf(w.engine).LocalParameters[0], kLocal0[0]);
         EXPECT_EQ(CoreOf(w.engine).LocalParameters[5], kLocal0[5]);
         store::AdapterProfile& p = CoreOf(w.engine).CurrentProfile();
         store::StoreFieldText(p.remoteDevices[0].devicePassword, kTvPassword);
         std::memcpy(p.remoteDevices[0].mac, kTv.data(), 6);
         const app::SetAllResult all = w.engine.SetAll("Fresh-Net-5");
         ASSERT_EQ(all.devices.size(), 1u);
         EXPECT_EQ(all.devices[0].result, app::DeviceResult::kOk);
         EXPECT_TRUE(all.localRestored);
         const sim::DeviceState& d = w.network.Local(0);
         EXPECT_EQ(d.activeKey0, d.deviceKey);
         EXPECT_EQ(d.stored[frame::kBlockMode + 1], 0x02) << "the device's mode bytes, not zero";
       }},
      {"the other adapter's parameter replies never become this adapter's block",
       [] {
         const Block theirs = SampleBlock(0x50);
         {
           World w(Home());
           w.Start();
           const Block before = CurrentLocalParameters(CoreOf(w.engine));
           w.Stray(1, ParameterReply(frame::kCopyStored, theirs, AsMac(kLocal1), w.wire->Mac(1)));
           w.Stray(1, ParameterReply(frame::kCopyWorking, theirs, AsMac(kLocal1), w.wire->Mac(1)));
           EXPECT_EQ(CurrentLocalParameters(CoreOf(w.engine)), before);
         }
         // A fresh start on adapter 0 whose own block never came: nothing is sent.
         World fresh(Home());
         fresh.engine.HoldMonitor();
         ASSERT_EQ(fresh.engine.StartUp(), app::StartOutcome::kStarted);
         ASSERT_TRUE(fresh.engine.SelectAdapter(0));
         fresh.Stray(
             1, ParameterReply(frame::kCopyStored, theirs, AsMac(kLocal1), fresh.wire->Mac(1)));
         EXPECT_FALSE(fresh.engine.ParametersKnown());
         const size_t keysBefore = static_cast<size_t>(fresh.KeyFramesSent());
         EXPECT_TRUE(fresh.engine.SetLocal("Fresh-Net-6").noParameters);
         EXPECT_EQ(static_cast<size_t>(fresh.KeyFramesSent()), keysBefore);
       }},
      {"a late copy of the probe's answer ends no scan before the request went out",
       [] {
         World w(Home());
         w.engine.HoldMonitor();
         ASSERT_EQ(w.engine.StartUp(), app::StartOutcome::kStarted);
         ASSERT_TRUE(w.engine.SelectAdapter(0));
         const uint64_t stray = CoreOf(w.engine).link.StrayFrames(0);
         w.wire->Inject(0, StatisticsReply({}, 2, AsMac(kLocal0), w.wire->Mac(0)));
         w.engine.StartMonitor();
         w.engine.BeginScan(false);
         int firstTickEnds = -1;
         w.timers.RunFor(150);  // a tick
         firstTickEnds = w.engine.ScanRunning() ? 0 : 1;
         EXPECT_EQ(firstTickEnds, 0) << "the copy ended the scan";
         EXPECT_EQ(CoreOf(w.engine).link.StrayFrames(0), stray + 1);
         w.timers.RunUntil([&] { return !w.engine.ScanRunning(); }, 20000);
         // The scan ended by the answer to its own request, with the stations.
         bool asked = false;
         for (const auto& s : w.wire->Sent()) {
           asked = asked || (s.bytes[frame::kEntryType] == frame::kTypeStatistics &&
                             s.bytes.size() == frame::kMinFrame);
         }
         EXPECT_TRUE(asked);
         EXPECT_TRUE(w.StationListed(kTv));
         EXPECT_EQ(w.engine.Quality().text, "Link Quality: Excellent");
       }},
      {"a late reply from a device without the new key does not make it OK",
       [] {
         World w(Home());
         w.Start();
         store::AdapterProfile& p = CoreOf(w.engine).CurrentProfile();
         // The slow device is listed under a password it does not have: it
         // never takes the key, but it still answers queries under the old one.
         store::StoreFieldText(p.remoteDevices[0].devicePassword, "WRNG-0000-0000-0000");
         std::memcpy(p.remoteDevices[0].mac, kSlow.data(), 6);
         ASSERT_TRUE(w.StationListed(kSlow));
         CoreOf(w.engine).QueryKnownStations();  // answered 1.8 s later, inside the Set All
         const app::SetAllResult all = w.engine.SetAll("Fresh-Net-7");
         ASSERT_EQ(all.devices.size(), 1u);
         EXPECT_EQ(all.devices[0].result, app::DeviceResult::kFail);
         const sim::DeviceState* slow = w.network.Find(kSlow);
         ASSERT_NE(slow, nullptr);
         const keys::DeviceKey k = keys::DeriveDeviceKey("Fresh-Net-7");
         EXPECT_NE(0, std::memcmp(slow->networkKey.data(), k.data(), 8));
         EXPECT_EQ(p.remoteDevices[0].networkPasswordSet, 0u);
       }},
      {"a late answer to the monitor's query is no device found by Add",
       [] {
         World w(Home());
         w.Start();
         ASSERT_TRUE(w.StationListed(kSlow));
         CoreOf(w.engine).QueryAllStations();  // the slow device answers 1.8 s later
         const app::AddResult added = w.engine.Add("WRNG-0000-0000-0000", std::nullopt);
         EXPECT_EQ(added.outcome, app::AddOutcome::kNotFound) << frame::MacText(added.mac.data());
         EXPECT_TRUE(w.engine.RemoteEntries().empty());
         EXPECT_TRUE(added.localRestored);
       }},
      {"a blank stored block: Add and Set Local stop with a message, nothing sent",
       [] {
         World w(Home(/*blankStored=*/true));
         w.Start();
         EXPECT_FALSE(w.engine.ParametersKnown());
         const int keys = w.KeyFramesSent();
         EXPECT_EQ(w.engine.Add(kTvPassword, std::string("Fresh-Net-8")).outcome,
                   app::AddOutcome::kNoParameters);
         EXPECT_TRUE(w.engine.SetLocal("Fresh-Net-8").noParameters);
         EXPECT_TRUE(w.engine.SetAll("Fresh-Net-8").noParameters);
         EXPECT_EQ(w.KeyFramesSent(), keys);
         EXPECT_TRUE(w.engine.RemoteEntries().empty());
       }},
      {"a device that turns to kind 4 is no longer used, and the front ends are told",
       [] {
         World w(Home());
         w.Start();
         protocol::Notes seen;
         const app::NotesListener listener(w.engine, [&](const app::Notes& n) {
           seen.devicesIncompatible |= n.devicesIncompatible;
         });
         // Its statistics replies to the next scan's request say kind 4.
         w.engine.BeginScan(false);
         const Mac adapter = w.wire->Mac(0);
         w.timers.RunUntil(
             [&] {
               for (const auto& s : w.wire->Sent()) {
                 if (s.bytes[frame::kEntryType] == frame::kTypeStatistics) return true;
               }
               return false;
             },
             20000);
         w.Stray(0, StatisticsReply({}, 4, AsMac(kLocal0), adapter));
         w.Stray(0, StatisticsReply({}, 4, AsMac(kLocal0), adapter));
         const std::optional<app::LocalDevice> d = w.engine.CurrentDevice();
         ASSERT_TRUE(d.has_value());
         EXPECT_FALSE(d->present);
         EXPECT_TRUE(d->incompatible);
         EXPECT_EQ(d->kind, 4);
         EXPECT_EQ(seen.devicesIncompatible, 1u);
         const int keys = w.KeyFramesSent();
         EXPECT_TRUE(w.engine.SetLocal("Fresh-Net-9").noParameters);
         EXPECT_EQ(w.KeyFramesSent(), keys);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.run();
  }
}

}  // namespace
}  // namespace corva::test
