// The engine against the simulated powerline network ("home": a local device
// of kind 2 and four remote stations) on the virtual wire: start-up, the first
// scan, and "Set Local" with its verification.
#include <string>

#include "frame/reader.h"
#include "keys/passwords.h"
#include "sim/network.h"
#include "sim/scenario.h"
#include "sim/wire.h"
#include "store/eventlog.h"
#include "support/engine_fixture.h"

namespace corva::test {
namespace {

// Keeps the last statistics reply that reached a read.
Bytes LastStatisticsReply;

void KeepStatisticsReply(void*, const char*, const uint8_t* f, uint32_t length, bool sent) {
  if (!sent && length > frame::kKindByte && f[frame::kEntryType] == frame::kTypeStatistics &&
      f[frame::kKindByte] != frame::kStatisticsRequestKind) {
    LastStatisticsReply.assign(f, f + length);
  }
}

// The rate value the reply lists for `mac`, exactly or with bit 0 of the first
// byte set; -1 when it does not list it.
int ListedValue(const Bytes& reply, const uint8_t* mac) {
  frame::Reader r(reply);
  for (size_t j = 0; j < frame::kRateRecordCount; ++j) {
    const size_t at = frame::kRateRecords + frame::kRateRecordSize * j;
    if (!r.has(at, frame::kRateRecordSize)) break;
    const frame::MacAddress listed = r.mac(at + frame::kRateRecordMac);
    const bool exact = std::memcmp(listed.data(), mac, 6) == 0;
    const bool bit0 = listed[0] == (mac[0] | 0x01) && std::memcmp(&listed[1], mac + 1, 5) == 0;
    if (exact || bit0) return r.le16(at + frame::kRateRecordValue);
  }
  return -1;
}

class SimSessionTest : public EngineTest {
 protected:
  ~SimSessionTest() override { wirepkt::SetFrameTap(nullptr, nullptr); }
};

TEST_F(SimSessionTest, HomeNetworkStartUpScanAndSetLocal) {
  sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(sim::LoadScenarioFile(CORVA_SIM_SCENARIOS "/home.json", &scenario, &error)) << error;
  sim::Network network(scenario);
  sim::AddAdapters(network, wire.wire());
  auto attached = sim::AttachToWire(network, wire.wire());
  wirepkt::SetFrameTap(KeepStatisticsReply, nullptr);

  // The start-up as the application runs it: the settings, then the link.
  store::LoadSettings(engine.Settings, store::Paths{}, store::kDefaultNetworkPassword);
  ASSERT_EQ(engine.link.StartUp(), 1);
  const link::AdapterSlot& slot = engine.link.Adapters[0];
  EXPECT_EQ(slot.deviceFound, 1);
  EXPECT_EQ(slot.deviceKind, 2);
  EXPECT_EQ(0, std::memcmp(slot.deviceMac, network.Local(0).mac.data(), 6));

  // What the Device page does once the start-up has succeeded.
  engine.CurrentAdapter = 0;
  std::memcpy(engine.CurrentProfile().adapterMac, slot.adapterMac, 6);
  engine.TransactionBusy = 0;
  timers.StartTimer(protocol::kMonitorPeriodMs, [this] { engine.MonitorTick(); });
  engine.StartScan(0);
  engine.ScanInProgress = 1;
  const uint64_t scanStart = Now();
  ASSERT_TRUE(timers.RunUntil([this] { return engine.ScanInProgress == 0; }, 20000));
  EXPECT_LT(Now() - scanStart, 5000u);  // ended by the statistics reply, not the time-out
  ASSERT_FALSE(LastStatisticsReply.empty());

  // Every remote station is in the table, rated from the value the reply listed.
  const store::AdapterProfile& profile = engine.CurrentProfile();
  int inUse = 0;
  double sum = 0.0;
  for (const store::StationEntry& e : profile.stations) inUse += e.inUse ? 1 : 0;
  EXPECT_EQ(inUse, 4);
  for (const sim::RemoteDeviceConfig& remote : scenario.remoteDevices) {
    SCOPED_TRACE(remote.name);
    const store::StationEntry* entry = nullptr;
    for (const store::StationEntry& e : profile.stations) {
      if (e.inUse && std::memcmp(e.mac, remote.mac.data(), 6) == 0) entry = &e;
    }
    ASSERT_NE(entry, nullptr);
    const int value = ListedValue(LastStatisticsReply, remote.mac.data());
    ASSERT_GE(value, 0);
    EXPECT_EQ(entry->rate, protocol::RateFromValue(static_cast<uint16_t>(value)));
    sum += entry->rate;
  }
  // The link quality shown is the one of those rates.
  const protocol::LinkQuality q = protocol::ComputeLinkQuality(profile);
  EXPECT_EQ(q.stationsSummed, 4);
  EXPECT_NEAR(q.mean, sum / 4, 1e-9);
  EXPECT_EQ(told.position, q.position);
  EXPECT_EQ(told.text, q.text);
  EXPECT_EQ(told.level, q.level);

  // "Set Local" with the network password of the profile.
  const keys::DeviceKey key = keys::DeriveDeviceKey(store::kDefaultNetworkPassword);
  wire->ClearSent();
  EXPECT_EQ(engine.SetKey(0, slot.adapterMac, frame::kBroadcast, 1, key.data(), 1, true, false), 1);
  ASSERT_EQ(wire->Sent().size(), 2u);  // the key frame and one stored-block request
  EXPECT_EQ(0, std::memcmp(wire->Sent()[0].bytes.data() + frame::kKey, key.data(), 8));
  EXPECT_EQ(Describe(wire->Sent()[1].bytes), "param 0");
  EXPECT_FALSE(std::filesystem::exists(store::kLogFile));
  attached.reset();
}

}  // namespace
}  // namespace corva::test
