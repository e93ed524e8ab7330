// A whole session against a scripted powerline network on the virtual wire:
// start-up, the first scan, and "Set Local" with its verification.
#include "engine_fixture.h"
#include "keys/passwords.h"

namespace corva::test {
namespace {

// A local device of kind 2 behind adapter 0 and four remote stations. The
// device answers its own requests as local answers (destination = source),
// keeps a stored parameter block and applies key frames sent to it.
class ScriptedNetwork {
 public:
  Block stored = SampleBlock(0x40);
  std::vector<RateEntry> stations = {
      {StationMac(1), 100}, {StationMac(2), 200}, {StationMac(3), 372}, {StationMac(4), 1000}};

  void Answer(wirepkt::VirtualWire& w, int adapter, const uint8_t* f, size_t length) {
    const Mac destination = MacAt(Bytes(f, f + length), frame::kDestination);
    switch (f[frame::kEntryType]) {
      case frame::kTypeStatistics:
        if (f[frame::kKindByte] != 0x80) return;
        if (length == frame::kProbeSize) {
          w.Inject(adapter, StatisticsReply({}, 2, kDeviceMac, kDeviceMac), 10);
        } else {
          w.Inject(adapter, StatisticsReply(stations), 10);
        }
        return;
      case frame::kTypeParameter:
        w.Inject(adapter,
                 ParameterReply(f[frame::kSelector] == 0 ? 1 : 2, stored, kDeviceMac, kDeviceMac),
                 10);
        return;
      case frame::kTypeStationQuery:
        for (size_t i = 0; i < stations.size(); ++i) {
          if (destination == kBroadcastMac || destination == stations[i].mac) {
            w.Inject(adapter, StationReply(stations[i].mac), 5 + i);
          }
        }
        return;
      case frame::kTypeKeyEntry:
        if (destination != kBroadcastMac) return;
        if (f[frame::kKeyNumber] != 0) {
          stored[frame::kBlockKeyNumber] = f[frame::kKeyNumber];
          std::memcpy(stored.data() + frame::kBlockKey1, f + frame::kKey, 8);
        }
        if (f[frame::kEntryCount] == 2) {
          std::memcpy(stored.data() + frame::kBlockMode, f + frame::kKeyFrameMode, 3);
        }
        return;
      default:
        return;
    }
  }
};

class DeviceSessionTest : public EngineTest {};

TEST_F(DeviceSessionTest, StartUpScanAndSetLocal) {
  wire->AddAdapter("veth0", kAdapterMac);
  ScriptedNetwork network;
  wire->SetResponder([&](wirepkt::VirtualWire& w, int a, const uint8_t* f, size_t n) {
    network.Answer(w, a, f, n);
  });

  ASSERT_EQ(link::StartUp(), 1);
  const link::AdapterSlot& slot = link::Adapters[0];
  EXPECT_EQ(slot.deviceFound, 1);
  EXPECT_EQ(slot.deviceKind, 2);
  EXPECT_EQ(slot.paramSeen, 1);
  EXPECT_EQ(0, std::memcmp(slot.deviceMac, kDeviceMac.data(), 6));

  // What the Device page does once the start-up has succeeded.
  store::CurrentAdapter = 0;
  std::memcpy(store::CurrentProfile().adapterMac, slot.adapterMac, 6);
  protocol::TransactionBusy = 0;
  timers.StartTimer(protocol::kMonitorPeriodMs, protocol::MonitorTick);
  protocol::StartScan(0);
  protocol::ScanInProgress = 1;
  const uint64_t scanStart = Now();
  ASSERT_TRUE(timers.RunUntil([] { return protocol::ScanInProgress == 0; }, 20000));
  EXPECT_LT(Now() - scanStart, 4300u);  // ended by the statistics reply, not the time-out

  const store::StationEntry* s = store::CurrentProfile().stations;
  for (size_t i = 0; i < network.stations.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[i].inUse, 1);
    EXPECT_EQ(0, std::memcmp(s[i].mac, network.stations[i].mac.data(), 6));
    EXPECT_EQ(s[i].rate, protocol::RateFromValue(network.stations[i].value));
  }
  EXPECT_EQ(s[4].inUse, 0);
  // Mean 11.25 Mbit/s.
  EXPECT_EQ(hooks.position, 96);
  EXPECT_EQ(hooks.text, "Link Quality: Excellent");
  EXPECT_EQ(hooks.colour, protocol::Rgb(0, 230, 0));
  EXPECT_EQ(hooks.dialogEnds, 1);
  // The stored block was taken at second 15.
  EXPECT_EQ(CurrentLocalParameters(), network.stored);

  // "Set Local" with the default network password.
  const keys::DeviceKey key = keys::DeriveDeviceKey(store::kDefaultNetworkPassword);
  wire->ClearSent();
  EXPECT_EQ(protocol::SetKey(0, slot.adapterMac, frame::kBroadcast, 1, key.data(), 1, true, false),
            1);
  ASSERT_GE(wire->Sent().size(), 2u);
  const Bytes& keyFrame = wire->Sent()[0].bytes;
  EXPECT_EQ(0, std::memcmp(keyFrame.data() + frame::kKey, key.data(), 8));
  EXPECT_EQ(Describe(wire->Sent()[1].bytes), "param 0");
  EXPECT_EQ(wire->Sent().size(), 2u);  // the first stored block matched
  EXPECT_EQ(CurrentLocalParameters(), network.stored);
  EXPECT_FALSE(std::filesystem::exists("plc.log"));
}

}  // namespace
}  // namespace corva::test
