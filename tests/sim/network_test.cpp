// The simulated network on the in-process virtual wire: the tests play the
// utility on the adapters, send the frames it sends and check the bytes that
// come back, on virtual time.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "frame/mac.h"
#include "platform/clock.h"
#include "sim/describe.h"
#include "sim/network.h"
#include "sim/wire.h"
#include "sim_test_util.h"

namespace corva::sim::testing {
namespace {

constexpr frame::MacAddress kAdapter{0x02, 0x00, 0x00, 0x00, 0xAD, 0x00};
constexpr frame::MacAddress kAdapter1{0x02, 0x00, 0x00, 0x00, 0xAD, 0x01};
constexpr frame::MacAddress kDevice{0x02, 0x50, 0x4C, 0x00, 0x00, 0x01};
constexpr frame::MacAddress kDevice1{0x02, 0x50, 0x4C, 0x00, 0x00, 0x02};
constexpr frame::MacAddress kLiving{0x02, 0x50, 0x4C, 0x00, 0x01, 0x01};
constexpr frame::MacAddress kOffice{0x02, 0x50, 0x4C, 0x00, 0x01, 0x02};  // listed with bit 0 set
constexpr frame::MacAddress kOfficeBit0{0x03, 0x50, 0x4C, 0x00, 0x01, 0x02};
constexpr frame::MacAddress kNeighbour{0x02, 0x50, 0x4C, 0x00, 0x01, 0x03};  // another network
constexpr frame::MacAddress kLate{0x02, 0x50, 0x4C,
                                  0x00, 0x01, 0x04};  // joins at 60 s, leaves at 120 s

constexpr char kDevicePassword[] = "DESK-7K2M-QX4P";
constexpr char kLivingPassword[] = "LIVE-3F9A-WB6C";
constexpr char kNeighbourPassword[] = "NEXT-DOOR-0001";
constexpr uint32_t kLatency = 2;
constexpr uint32_t kRemoteLatency = 3;
constexpr Mode kModeBytes{0x40, 0x02, 0x01};  // the factory mode bytes of this scenario

LocalDeviceConfig DeskDevice() {
  return LocalDeviceConfig{.name = "desk",
                           .mac = kDevice,
                           .adapterMac = kAdapter,
                           .kind = 2,
                           .devicePassword = kDevicePassword,
                           .modeBytes = {kModeBytes.b1, kModeBytes.b2, kModeBytes.b3},
                           .latencyMs = kLatency};
}

Scenario Home() {
  Scenario s;
  s.localDevices.push_back(DeskDevice());
  s.remoteDevices.push_back({.name = "living",
                             .mac = kLiving,
                             .devicePassword = kLivingPassword,
                             .rate = {372},
                             .latencyMs = kRemoteLatency});
  s.remoteDevices.push_back({.name = "office",
                             .mac = kOffice,
                             .devicePassword = "OFFC-8P4L-ZM2D",
                             .rate = {210, 0, true},
                             .latencyMs = kRemoteLatency});
  s.remoteDevices.push_back({.name = "neighbour",
                             .mac = kNeighbour,
                             .devicePassword = kNeighbourPassword,
                             .networkPassword = "NotOurHouse",
                             .rate = {500},
                             .latencyMs = kRemoteLatency});
  s.remoteDevices.push_back({.name = "late",
                             .mac = kLate,
                             .devicePassword = "LATE-5T1N-HC9X",
                             .rate = {100},
                             .online = {{60'000, 120'000}},
                             .latencyMs = kRemoteLatency});
  return s;
}

class SimWireTest : public ::testing::Test {
 protected:
  void Build(Scenario scenario) {
    net_ = std::make_unique<Network>(std::move(scenario));
    AddAdapters(*net_, wire_.wire());
    attached_ = AttachToWire(*net_, wire_.wire());
    for (int i = 0; i < net_->LocalCount(); ++i) {
      sides_.push_back(std::make_unique<AdapterSide>(wire_.wire(), i));
    }
  }

  // Sends a frame on an adapter and returns what came back within waitMs.
  std::vector<Frame> Exchange(const Frame& f, int adapter = 0, uint64_t waitMs = 50) {
    sides_[static_cast<size_t>(adapter)]->Send(f);
    clock_.clock().Advance(waitMs);
    return sides_[static_cast<size_t>(adapter)]->Take();
  }

  // Sends without looking at answers (key and mode frames have none).
  void Tell(const Frame& f, int adapter = 0) { EXPECT_TRUE(Exchange(f, adapter).empty()); }

  Frame OneReply(const Frame& f, int adapter = 0) {
    std::vector<Frame> got = Exchange(f, adapter);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? Frame{} : got.front();
  }

  Block StoredBlock() { return BlockOf(OneReply(ParameterRequest(kAdapter, 0))); }

  std::vector<frame::MacAddress> StationRepliers(const Frame& query, int adapter = 0) {
    std::vector<frame::MacAddress> out;
    for (const Frame& f : Exchange(query, adapter)) {
      EXPECT_EQ(f[fl::kEntryType], fl::kTypeStationReply);
      EXPECT_EQ(Destination(f), Source(query));
      out.push_back(Source(f));
    }
    return out;
  }

  std::vector<frame::MacAddress> ListedStations(int adapter = 0,
                                                const frame::MacAddress& from = kAdapter) {
    std::vector<frame::MacAddress> out;
    for (const Record& r : Records(OneReply(StatisticsRequest(from), adapter))) {
      out.push_back(r.mac);
    }
    return out;
  }

  platform::ScopedVirtualClock clock_;
  wirepkt::ScopedVirtualWire wire_;
  std::unique_ptr<Network> net_;
  std::unique_ptr<WireAttachment> attached_;
  std::vector<std::unique_ptr<AdapterSide>> sides_;
};

TEST_F(SimWireTest, StatisticsReplyCarriesKindAndTheStationsOfItsNetwork) {
  Build(Home());
  for (size_t size : {fl::kStatisticsRequestSize, fl::kProbeSize}) {
    SCOPED_TRACE(size);
    const Frame reply = OneReply(StatisticsRequest(kAdapter, size));
    ASSERT_EQ(reply.size(), fl::kStatisticsReplySize);
    EXPECT_EQ(Destination(reply), kAdapter);
    EXPECT_EQ(Source(reply), kDevice);
    EXPECT_EQ(reply[fl::kEntryType], fl::kTypeStatistics);
    EXPECT_EQ(reply[fl::kKindByte], 2);  // the kind, bit 7 clear
    // The neighbour keeps another network key and "late" is not on the wiring yet.
    const std::vector<Record> expected = {{kLiving, 372}, {kOfficeBit0, 210}};
    EXPECT_EQ(Records(reply), expected);
    // Unused records are all zero.
    const size_t end = fl::kRateRecords + 2 * fl::kRateRecordSize;
    EXPECT_TRUE(std::all_of(reply.begin() + end, reply.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(SimWireTest, RepliesArriveAfterTheDeviceLatency) {
  Build(Home());
  sides_[0]->Send(StatisticsRequest(kAdapter));
  clock_.clock().Advance(kLatency - 1);
  EXPECT_TRUE(sides_[0]->Take().empty());
  clock_.clock().Advance(1);
  EXPECT_EQ(sides_[0]->Take().size(), 1u);

  // A remote station's reply comes through the local device: both latencies.
  sides_[0]->Send(StationQuery(kAdapter, kLiving));
  clock_.clock().Advance(kLatency + kRemoteLatency - 1);
  EXPECT_TRUE(sides_[0]->Take().empty());
  clock_.clock().Advance(1);
  EXPECT_EQ(sides_[0]->Take().size(), 1u);
}

// Every answer goes to the request's source and comes from the device's MAC, so
// it is a local answer (destination = source, not broadcast) exactly when the
// request came from the device's own address. On a first start-up the utility
// learns the MAC and kind from the statistics reply to a probe from the
// adapter's MAC, then probes with the device's MAC and gets a local answer.
TEST_F(SimWireTest, AnswersAreLocalExactlyWhenTheRequestCameFromTheDevice) {
  Build(Home());
  struct Case {
    const char* what;
    Frame (*request)(const frame::MacAddress& from);
    uint8_t entryType;
  };
  const Case cases[] = {
      {"probe", [](const frame::MacAddress& m) { return StatisticsRequest(m, fl::kProbeSize); },
       fl::kTypeStatistics},
      {"presence check", [](const frame::MacAddress& m) { return ParameterRequest(m, 0); },
       fl::kTypeParameter},
      {"station query", [](const frame::MacAddress& m) { return StationQuery(m); },
       fl::kTypeStationReply},
  };
  for (const Case& c : cases) {
    for (const frame::MacAddress& from : {kAdapter, kDevice}) {
      SCOPED_TRACE(std::string(c.what) + " from " + frame::MacText(from));
      std::vector<Frame> got = Exchange(c.request(from));
      ASSERT_FALSE(got.empty());
      const Frame& answer = got.front();  // the local device answers first
      EXPECT_EQ(answer[fl::kEntryType], c.entryType);
      EXPECT_EQ(Source(answer), kDevice);
      EXPECT_EQ(Destination(answer), from);
      EXPECT_EQ(Destination(answer) == Source(answer), from == kDevice);
    }
  }
}

TEST_F(SimWireTest, ParameterRequestsGiveTheStoredOrTheWorkingBlock) {
  Scenario s = Home();
  Block working{};
  working.fill(0x5A);
  s.localDevices[0].workingBlock = working;
  Build(s);

  const Frame stored = OneReply(ParameterRequest(kAdapter, 0));
  ASSERT_EQ(stored.size(), fl::kParameterReplySize);
  EXPECT_EQ(stored[fl::kEntryType], fl::kTypeParameter);
  EXPECT_EQ(stored[fl::kEntryLength], fl::kParameterReplyLength);
  EXPECT_EQ(stored[fl::kCopy], fl::kCopyStored);
  // The factory block: head = MAC, key0 = the device key, key 1 = the factory network key.
  const Block b = BlockOf(stored);
  EXPECT_TRUE(std::equal(kDevice.begin(), kDevice.end(), b.begin() + fl::kBlockHead));
  const Key deviceKey = KeyOf(kDevicePassword);
  const Key factoryKey = KeyOf(kFactoryNetworkPassword);
  EXPECT_TRUE(std::equal(deviceKey.begin(), deviceKey.end(), b.begin() + fl::kBlockKey0));
  EXPECT_EQ(b[fl::kBlockKeyNumber], 1);
  EXPECT_TRUE(std::equal(factoryKey.begin(), factoryKey.end(), b.begin() + fl::kBlockKey1));
  EXPECT_EQ(b[fl::kBlockMode], kModeBytes.b1);
  EXPECT_EQ(b[fl::kBlockMode + 1], kModeBytes.b2);
  EXPECT_EQ(b[fl::kBlockMode + 2], kModeBytes.b3);

  const Frame work = OneReply(ParameterRequest(kAdapter, 16));
  EXPECT_EQ(work[fl::kCopy], fl::kCopyWorking);
  EXPECT_EQ(BlockOf(work), working);

  // Other selectors, and a type-25 frame that is a reply, are not requests.
  EXPECT_TRUE(Exchange(ParameterRequest(kAdapter, 1)).empty());
  Frame replyShaped = ParameterRequest(kAdapter, 0);
  replyShaped[fl::kEntryLength] = fl::kParameterReplyLength;
  EXPECT_TRUE(Exchange(replyShaped).empty());
  // Nor is a type-26 frame whose first body byte is not exactly 0x80.
  Frame notRequest = StatisticsRequest(kAdapter);
  notRequest[fl::kKindByte] = 0x81;
  EXPECT_TRUE(Exchange(notRequest).empty());
}

// The block copies as the device reports them.
Block ReportedBlock(Network& net, uint8_t selector) {
  const Frame request = ParameterRequest(kAdapter, selector);
  const std::vector<Reply> replies = net.Handle(0, request.data(), request.size(), 0);
  EXPECT_EQ(replies.size(), 1u);
  return replies.empty() ? Block{} : BlockOf(replies[0].bytes);
}

TEST(SimNetworkTest, KeyFramesToTheLocalDeviceWriteTheBlocks) {
  const Key newKey = KeyOf("NewNetwork1");
  const Key otherKey = KeyOf("SomeDevice9");
  const Mode permanent{0x40, 0x02, 0x01};
  const Mode temporary{0x40, 0x03, 0x00};  // bit 0 of mode byte 2
  struct Case {
    const char* what;
    Frame frame;
    bool storedKey1, workingKey1;  // bytes 14..22 take key number 1 and the key
    std::optional<Mode> storedMode, workingMode;
  };
  const Case cases[] = {
      {"key 1 with mode", KeyFrame(kAdapter, kBroadcast, 1, newKey, &permanent), true, true,
       permanent, permanent},
      {"key 1 without mode", KeyFrame(kAdapter, kBroadcast, 1, newKey), true, true, {}, {}},
      {"key 1 temporary",
       KeyFrame(kAdapter, kBroadcast, 1, newKey, &temporary),
       false,
       true,
       {},
       temporary},
      {"key 0 temporary",
       KeyFrame(kAdapter, kBroadcast, 0, otherKey, &temporary),
       false,
       false,
       {},
       temporary},
      {"key 0 with mode", KeyFrame(kAdapter, kBroadcast, 0, otherKey, &permanent), false, false,
       permanent, permanent},
      {"mode frame", ModeFrame(kAdapter, temporary), false, false, {}, temporary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s = Home();
    s.localDevices[0].modeBytes = {0x11, 0x22, 0x33};
    s.localDevices[0].workingBlock = Block{};  // tell the copies apart
    Network net(s);
    const Block storedBefore = ReportedBlock(net, 0);
    const Block workingBefore = ReportedBlock(net, 16);
    EXPECT_TRUE(net.Handle(0, c.frame.data(), c.frame.size(), 0).empty());
    auto expect = [&](Block before, bool key1, const std::optional<Mode>& mode) {
      if (key1) {
        before[fl::kBlockKeyNumber] = 1;
        std::copy(newKey.begin(), newKey.end(), before.begin() + fl::kBlockKey1);
      }
      if (mode) {
        before[fl::kBlockMode] = mode->b1;
        before[fl::kBlockMode + 1] = mode->b2;
        before[fl::kBlockMode + 2] = mode->b3;
      }
      return before;
    };
    EXPECT_EQ(ReportedBlock(net, 0), expect(storedBefore, c.storedKey1, c.storedMode));
    EXPECT_EQ(ReportedBlock(net, 16), expect(workingBefore, c.workingKey1, c.workingMode));
  }
}

TEST_F(SimWireTest, NetworkKeyDecidesWhichStationsAreListedAndAnswer) {
  Build(Home());
  // Key number 1 moves the local device to the neighbour's network.
  Tell(KeyFrame(kAdapter, kBroadcast, 1, KeyOf("NotOurHouse")));
  EXPECT_EQ(ListedStations(), std::vector<frame::MacAddress>{kNeighbour});
  EXPECT_EQ(StationRepliers(StationQuery(kAdapter)),
            (std::vector<frame::MacAddress>{kDevice, kNeighbour}));
  EXPECT_EQ(net_->Local(0).networkKey, KeyOf("NotOurHouse"));
  // Key number 0 sets the active key 0 only; the blocks keep the device's own key0.
  const Key key0Before = net_->Local(0).activeKey0;
  Tell(KeyFrame(kAdapter, kBroadcast, 0, KeyOf(kLivingPassword)));
  EXPECT_EQ(net_->Local(0).activeKey0, KeyOf(kLivingPassword));
  const Block stored = StoredBlock();
  EXPECT_TRUE(std::equal(key0Before.begin(), key0Before.end(), stored.begin() + fl::kBlockKey0));
  // Key numbers other than 0 and 1 change nothing.
  Tell(KeyFrame(kAdapter, kBroadcast, 2, KeyOf("Whatever1")));
  EXPECT_EQ(net_->Local(0).networkKey, KeyOf("NotOurHouse"));
  EXPECT_EQ(net_->Local(0).activeKey0, KeyOf(kLivingPassword));
}

// Setting a remote device's network key: the local device gets the device's
// device key as key 0 and carries under it (third mode byte 0), then the key
// frame goes to the remote MAC.
TEST_F(SimWireTest, RemoteDeviceTakesAKeyOnlyUnderItsDeviceKey) {
  Build(Home());
  const Key newKey = KeyOf("NewNetwork1");
  const Key factoryKey = KeyOf(kFactoryNetworkPassword);
  const Mode underKey0{0x40, 0x03, 0x00};
  const Mode underNetworkKey{0x40, 0x03, 0x01};

  // Key 0 alone, without a mode entry, leaves the frames under the network key:
  // the key frame reaches the device under its network key and is not taken.
  Tell(KeyFrame(kAdapter, kBroadcast, 0, KeyOf(kLivingPassword)));
  EXPECT_FALSE(net_->Local(0).carriesUnderKey0);
  Tell(KeyFrame(kAdapter, kLiving, 1, newKey));
  EXPECT_EQ(net_->Find(kLiving)->networkKey, factoryKey);

  // The wrong device key: the key frame cannot be read there, and nothing answers.
  Tell(KeyFrame(kAdapter, kBroadcast, 0, KeyOf("LIVE-3F9A-WB6X"), &underKey0));
  EXPECT_TRUE(net_->Local(0).carriesUnderKey0);
  Tell(KeyFrame(kAdapter, kLiving, 1, newKey));
  EXPECT_TRUE(StationRepliers(StationQuery(kAdapter, kLiving)).empty());
  EXPECT_EQ(net_->Find(kLiving)->networkKey, factoryKey);

  // The right one: the device answers under its device key and takes the key.
  Tell(KeyFrame(kAdapter, kBroadcast, 0, KeyOf(kLivingPassword), &underKey0));
  EXPECT_EQ(StationRepliers(StationQuery(kAdapter, kLiving)),
            std::vector<frame::MacAddress>{kLiving});
  Tell(KeyFrame(kAdapter, kLiving, 1, newKey));
  EXPECT_EQ(net_->Find(kLiving)->networkKey, newKey);
  // A key frame with key number 0 to the remote MAC changes nothing there.
  Tell(KeyFrame(kAdapter, kLiving, 0, KeyOf("Elsewhere1")));
  EXPECT_EQ(net_->Find(kLiving)->networkKey, newKey);

  // The local device on the new key, carrying under it (a mode frame): the
  // living room is in the network now, the office is not.
  Tell(KeyFrame(kAdapter, kBroadcast, 1, newKey));
  Tell(ModeFrame(kAdapter, underNetworkKey));
  EXPECT_FALSE(net_->Local(0).carriesUnderKey0);
  EXPECT_EQ(ListedStations(), std::vector<frame::MacAddress>{kLiving});
  EXPECT_EQ(StationRepliers(StationQuery(kAdapter)),
            (std::vector<frame::MacAddress>{kDevice, kLiving}));
  EXPECT_TRUE(StationRepliers(StationQuery(kAdapter, kOffice)).empty());
}

// A key frame to FF:FF:FF:FF:FF:FF goes to the local device and over the
// wiring: under the network key ("Set Local") it changes no remote device; under
// a device's key it gives that device the key (how "Add" hands out its key).
TEST_F(SimWireTest, BroadcastKeyFramesReachRemoteDevicesOnlyUnderTheirDeviceKey) {
  Build(Home());
  const Key factoryKey = KeyOf(kFactoryNetworkPassword);
  const Key newKey = KeyOf("NewNetwork1");
  const Mode underKey0{0x40, 0x03, 0x00};
  const Mode underNetworkKey{0x40, 0x02, 0x01};

  // "Set Local": carried under the old network key, which every station holds.
  Tell(KeyFrame(kAdapter, kBroadcast, 1, newKey, &underNetworkKey));
  EXPECT_EQ(net_->Local(0).networkKey, newKey);
  for (const frame::MacAddress& m : {kLiving, kOffice, kLate})
    EXPECT_EQ(net_->Find(m)->networkKey, factoryKey);
  EXPECT_TRUE(ListedStations().empty());
  EXPECT_EQ(StationRepliers(StationQuery(kAdapter)), std::vector<frame::MacAddress>{kDevice});

  // Under the living room's device key, the next key-1 frame goes to it too.
  const Key temporary = KeyOf("Temporary1");
  Tell(KeyFrame(kAdapter, kBroadcast, 0, KeyOf(kLivingPassword), &underKey0));
  Tell(KeyFrame(kAdapter, kBroadcast, 1, temporary));
  EXPECT_EQ(net_->Find(kLiving)->networkKey, temporary);
  EXPECT_EQ(net_->Find(kOffice)->networkKey, factoryKey);
  // Under the temporary key only the living room answers a broadcast query.
  Tell(ModeFrame(kAdapter, underNetworkKey));
  EXPECT_EQ(StationRepliers(StationQuery(kAdapter)),
            (std::vector<frame::MacAddress>{kDevice, kLiving}));
}

TEST_F(SimWireTest, StationQueriesAreAnsweredByTheStationsThatHearThem) {
  Build(Home());
  const Mode underKey0{0x40, 0x03, 0x00};
  const Mode underNetworkKey{0x40, 0x03, 0x01};
  struct Case {
    const char* what;
    std::optional<Key> key0;  // carry under this key 0; else under the network key
    frame::MacAddress to;
    std::vector<frame::MacAddress> repliers;
  };
  const Case cases[] = {
      {"broadcast", {}, kBroadcast, {kDevice, kLiving, kOffice}},
      {"to a station of the network", {}, kLiving, {kLiving}},
      {"to a station of another network", {}, kNeighbour, {}},
      {"to the local device", {}, kDevice, {kDevice}},
      {"to a station not on the wiring", {}, kLate, {}},
      {"to an unknown address", {}, frame::MacAddress{0x02, 0x99, 0, 0, 0, 1}, {}},
      // Under the neighbour's device key only the neighbour hears it (finding a device).
      {"broadcast under a device key",
       KeyOf(kNeighbourPassword),
       kBroadcast,
       {kDevice, kNeighbour}},
      {"to that device under its key", KeyOf(kNeighbourPassword), kNeighbour, {kNeighbour}},
      {"to a station of the network under another device key",
       KeyOf(kNeighbourPassword),
       kLiving,
       {}},
  };
  const Key ownKey0 = net_->Local(0).activeKey0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tell(KeyFrame(kAdapter, kBroadcast, 0, c.key0.value_or(ownKey0),
                  c.key0 ? &underKey0 : &underNetworkKey));
    EXPECT_EQ(StationRepliers(StationQuery(kAdapter, c.to)), c.repliers);
  }
}

TEST_F(SimWireTest, StationsJoinAndLeaveOnSchedule) {
  Build(Home());
  const std::vector<frame::MacAddress> base = {kLiving, kOffice};
  const std::vector<frame::MacAddress> withLate = {kLiving, kOffice, kLate};
  struct Step {
    uint64_t atMs;  // scenario time
    std::vector<frame::MacAddress> listed;
  };
  const Step steps[] = {
      {0, base}, {59'000, base}, {60'000, withLate}, {119'000, withLate}, {120'000, base}};
  const uint64_t start = clock_.clock().Peek();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.atMs);
    clock_.clock().Advance(start + s.atMs - clock_.clock().Peek());
    sides_[0]->Take();
    // Records come back with bit 0 for the office; compare addresses without it.
    std::vector<frame::MacAddress> listed = ListedStations();
    for (frame::MacAddress& m : listed) m[0] &= 0xFE;
    EXPECT_EQ(listed, s.listed);
    std::vector<frame::MacAddress> repliers = StationRepliers(StationQuery(kAdapter));
    repliers.erase(repliers.begin());  // the local device
    EXPECT_EQ(repliers, s.listed);
  }
}

// The answers to `n` broadcast station queries sent to the network directly,
// one every 100 ms (before "late" joins at 60 s): who answered each, and
// after how long.
struct Answered {
  std::vector<std::vector<frame::MacAddress>> repliers;
  std::vector<uint32_t> delays;  // of the remote answers
};
Answered AskAll(Network& net, int n) {
  Answered out;
  const Frame query = StationQuery(kAdapter);
  for (int i = 0; i < n; ++i) {
    std::vector<frame::MacAddress> who;
    for (const Reply& r :
         net.Handle(0, query.data(), query.size(), 100u * static_cast<unsigned>(i))) {
      who.push_back(Source(r.bytes));
      if (Source(r.bytes) != kDevice) out.delays.push_back(r.delayMs);
    }
    out.repliers.push_back(who);
  }
  return out;
}

TEST(SimNetworkTest, TheWiringLosesFramesEachWayAndTheSeedRepeatsARun) {
  Scenario s = Home();
  s.seed = 7;
  s.wiring.loss = 0.3;
  constexpr int kQueries = 400;
  Network net(s);
  net.KeepLostFrames(true);
  const Answered first = AskAll(net, kQueries);
  int remote = 0;
  for (const std::vector<frame::MacAddress>& who : first.repliers) {
    // The local device's link to its adapter loses nothing.
    ASSERT_FALSE(who.empty());
    EXPECT_EQ(who.front(), kDevice);
    remote += static_cast<int>(who.size()) - 1;
  }
  // Two stations, each query and each answer kept with 0.7: about 0.49 of 800.
  const double kept = remote / (2.0 * kQueries);
  EXPECT_GT(kept, 0.40);
  EXPECT_LT(kept, 0.58);
  // Every query a station missed and every answer lost is counted and kept
  // for the trace.
  const std::vector<LostFrame> lost = net.TakeLostFrames();
  EXPECT_EQ(static_cast<int>(lost.size()), 2 * kQueries - remote);
  const DeviceState& living = *net.Find(kLiving);
  const DeviceState& office = *net.Find(kOffice);
  EXPECT_EQ(living.framesLost + office.framesLost, lost.size());
  EXPECT_EQ(living.answersDelivered + office.answersDelivered, static_cast<uint64_t>(remote));
  const auto toDevice = std::count_if(lost.begin(), lost.end(), [](const LostFrame& l) {
    return l.toDevice && l.bytes[fl::kEntryType] == fl::kTypeStationQuery;
  });
  const auto answers = std::count_if(lost.begin(), lost.end(), [](const LostFrame& l) {
    return !l.toDevice && l.bytes[fl::kEntryType] == fl::kTypeStationReply;
  });
  EXPECT_GT(toDevice, 0);
  EXPECT_GT(answers, 0);
  EXPECT_EQ(toDevice + answers, static_cast<long>(lost.size()));
  // A station heard every query that was not lost on its way.
  EXPECT_EQ(living.framesHeard + office.framesHeard,
            static_cast<uint64_t>(2 * kQueries - toDevice));
  EXPECT_TRUE(net.TakeLostFrames().empty());

  // The same seed, the same frames: the same losses. Another seed: others.
  Network again(s);
  EXPECT_EQ(AskAll(again, kQueries).repliers, first.repliers);
  s.seed = 8;
  Network other(s);
  EXPECT_NE(AskAll(other, kQueries).repliers, first.repliers);
}

TEST(SimNetworkTest, LossOfTheDevicesAtBothEndsAddsToTheWiringsLoss) {
  struct Case {
    const char* what;
    double wiring, local, living;
    bool livingEverAnswers, officeEverAnswers;
  };
  const Case cases[] = {
      {"nothing lost", 0.0, 0.0, 0.0, true, true},
      {"the wiring loses all", 1.0, 0.0, 0.0, false, false},
      {"the local device loses all on the wiring", 0.0, 1.0, 0.0, false, false},
      {"the living room loses all", 0.0, 0.0, 1.0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s = Home();
    s.wiring.loss = c.wiring;
    s.localDevices[0].loss = c.local;
    s.remoteDevices[0].loss = c.living;
    Network net(s);
    const Answered got = AskAll(net, 20);
    bool living = false;
    bool office = false;
    for (const std::vector<frame::MacAddress>& who : got.repliers) {
      EXPECT_EQ(who.front(), kDevice);
      living = living || std::find(who.begin(), who.end(), kLiving) != who.end();
      office = office || std::find(who.begin(), who.end(), kOffice) != who.end();
    }
    EXPECT_EQ(living, c.livingEverAnswers);
    EXPECT_EQ(office, c.officeEverAnswers);
    // The local device's own answers never go over the wiring.
    const Frame request = StatisticsRequest(kAdapter);
    EXPECT_EQ(net.Handle(0, request.data(), request.size(), 0).size(), 1u);
  }
}

TEST(SimNetworkTest, LatencyRangesAddUpOverTheWayThereAndBack) {
  Scenario s = Home();
  s.seed = 3;
  s.wiring.latencyMs = 5;
  s.wiring.latencyMaxMs = 25;
  s.localDevices[0].latencyMaxMs = kLatency + 4;
  s.remoteDevices[0].latencyMaxMs = kRemoteLatency + 10;
  Network net(s);
  const Answered got = AskAll(net, 200);
  ASSERT_EQ(got.delays.size(), 400u);
  const uint32_t least = kLatency + 2 * 5 + kRemoteLatency;
  const uint32_t most = kLatency + 4 + 2 * 25 + kRemoteLatency + 10;
  const auto [lo, hi] = std::minmax_element(got.delays.begin(), got.delays.end());
  EXPECT_GE(*lo, least);
  EXPECT_LE(*hi, most);
  EXPECT_GT(std::set<uint32_t>(got.delays.begin(), got.delays.end()).size(), 20u);
  // Without ranges the delays are the fixed ones, as always.
  Network fixed(Home());
  for (uint32_t d : AskAll(fixed, 5).delays) EXPECT_EQ(d, kLatency + kRemoteLatency);
}

TEST(SimDescribeTest, StateGivesEveryDevicesKeys) {
  Scenario s = Home();
  s.seed = 11;
  Network net(s);
  const Mode underKey0{0x40, 0x03, 0x00};
  for (const Frame& f : {KeyFrame(kAdapter, kBroadcast, 0, KeyOf(kLivingPassword), &underKey0),
                         KeyFrame(kAdapter, kLiving, 1, KeyOf("NewNetwork1"))}) {
    net.Handle(0, f.data(), f.size(), 0);
  }
  const std::string text = DescribeState(net);
  auto hex = [](const Key& k) {
    std::string out;
    char two[3];
    for (uint8_t b : k) {
      std::snprintf(two, sizeof two, "%02x", b);
      out += two;
    }
    return out;
  };
  const std::string parts[] = {
      "\"seed\": 11",
      "\"name\": \"desk\"",
      "\"mac\": \"02:50:4c:00:01:01\"",
      "\"networkKey\": \"" + hex(KeyOf("NewNetwork1")) + "\"",
      "\"key0\": \"" + hex(KeyOf(kLivingPassword)) + "\"",
      "\"carriesUnder\": \"key0\"",
      "\"networkKey\": \"" + hex(KeyOf("NotOurHouse")) + "\"",
  };
  for (const std::string& part : parts) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
  }
}

TEST(SimNetworkTest, BlankBlocksHaveSixEqualHeadBytes) {
  for (bool blankStored : {false, true}) {
    for (bool blankWorking : {false, true}) {
      SCOPED_TRACE(std::to_string(blankStored) + "/" + std::to_string(blankWorking));
      Network net([&] {
        Scenario s = Home();
        s.localDevices[0].blankStored = blankStored;
        s.localDevices[0].blankWorking = blankWorking;
        return s;
      }());
      auto blank = [](const Frame& reply) {
        return std::all_of(reply.begin() + fl::kBlock, reply.begin() + fl::kBlock + 6,
                           [&](uint8_t b) { return b == reply[fl::kBlock]; });
      };
      const auto stored = net.Handle(0, ParameterRequest(kAdapter, 0).data(), 32, 0);
      const auto working = net.Handle(0, ParameterRequest(kAdapter, 16).data(), 32, 0);
      ASSERT_EQ(stored.size(), 1u);
      ASSERT_EQ(working.size(), 1u);
      EXPECT_EQ(blank(stored[0].bytes), blankStored);
      EXPECT_EQ(blank(working[0].bytes), blankWorking);
    }
  }
}

TEST(SimNetworkTest, SilentAndPartlyAnsweringDevices) {
  struct Case {
    const char* what;
    bool silent;
    Answers answers;
    std::set<uint8_t> answeredTypes;  // entry types of the replies to the four requests
    bool remotesAnswer;
    bool takesKeys;
  };
  const Case cases[] = {
      {"silent", true, {}, {}, false, false},
      {"parameters only", false, {false, true, false}, {fl::kTypeParameter}, true, true},
      {"statistics and stations",
       false,
       {true, false, true},
       {fl::kTypeStatistics, fl::kTypeStationReply},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s = Home();
    s.localDevices[0].silent = c.silent;
    s.localDevices[0].answers = c.answers;
    s.localDevices[0].notice = NoticeConfig{};
    Network net(s);
    std::set<uint8_t> types;
    for (const Frame& request :
         {StatisticsRequest(kAdapter, fl::kProbeSize), ParameterRequest(kAdapter, 0),
          ParameterRequest(kAdapter, 16), StationQuery(kAdapter, kDevice)}) {
      for (const Reply& r : net.Handle(0, request.data(), request.size(), 0)) {
        types.insert(r.bytes[fl::kEntryType]);
      }
    }
    EXPECT_EQ(types, c.answeredTypes);
    const Frame query = StationQuery(kAdapter, kLiving);
    EXPECT_EQ(net.Handle(0, query.data(), query.size(), 0).size(), c.remotesAnswer ? 1u : 0u);
    const Frame key = KeyFrame(kAdapter, kBroadcast, 1, KeyOf("NewNetwork1"));
    net.Handle(0, key.data(), key.size(), 0);
    EXPECT_EQ(net.Local(0).networkKey == KeyOf("NewNetwork1"), c.takesKeys);
    EXPECT_EQ(net.Tick(0).size(), c.silent ? 0u : 1u);  // the device notice at start
  }
}

TEST_F(SimWireTest, DeviceNoticesGoOutAtStartAndThenPeriodically) {
  Scenario s = Home();
  s.localDevices[0].notice = NoticeConfig{.atMs = 500, .everyMs = 30'000, .firstByte = 0x05};
  Build(s);
  const uint64_t start = clock_.clock().Peek();
  std::vector<uint64_t> times;
  for (uint64_t t = 0; t < 70'000; t += 100) {
    clock_.clock().Advance(100);
    for (const Frame& f : sides_[0]->Take()) {
      ASSERT_EQ(f[fl::kEntryType], fl::kTypeDeviceNotice);
      EXPECT_EQ(f[fl::kBody], 0x05);
      EXPECT_EQ(Source(f), kDevice);
      EXPECT_EQ(Destination(f), kBroadcast);
      times.push_back(clock_.clock().Peek() - start);
    }
  }
  EXPECT_EQ(times, (std::vector<uint64_t>{500, 30'500, 60'500}));
  EXPECT_EQ(net_->NextTickMs(), start + 90'500);
}

TEST(SimNetworkTest, RateJitterStaysInRangeAndRepeatsWithTheSeed) {
  Scenario s = Home();
  s.seed = 99;
  s.remoteDevices[0].rate = {372, 10, false};
  auto values = [](const Scenario& scenario) {
    Network net(scenario);
    std::vector<uint16_t> out;
    const Frame request = StatisticsRequest(kAdapter);
    for (int i = 0; i < 40; ++i) {
      const std::vector<Reply> r = net.Handle(0, request.data(), request.size(), 0);
      out.push_back(Records(r.at(0).bytes).at(0).value);
    }
    return out;
  };
  const std::vector<uint16_t> first = values(s);
  EXPECT_EQ(values(s), first);
  EXPECT_TRUE(
      std::all_of(first.begin(), first.end(), [](uint16_t v) { return v >= 362 && v <= 382; }));
  EXPECT_GT(std::set<uint16_t>(first.begin(), first.end()).size(), 5u);
  s.seed = 100;
  EXPECT_NE(values(s), first);
}

TEST_F(SimWireTest, AtMostFifteenRateRecords) {
  Scenario s = Home();
  s.remoteDevices.clear();
  for (uint8_t i = 0; i < 20; ++i) {
    s.remoteDevices.push_back({.mac = frame::MacAddress{0x02, 0x50, 0x4C, 0x00, 0x02, i},
                               .devicePassword = "SOME-PASS-0000",
                               .rate = {static_cast<uint16_t>(100 + i)}});
  }
  Build(s);
  const std::vector<Record> records = Records(OneReply(StatisticsRequest(kAdapter)));
  ASSERT_EQ(records.size(), 15u);
  EXPECT_EQ(records.back(), (Record{frame::MacAddress{0x02, 0x50, 0x4C, 0x00, 0x02, 14}, 114}));
}

TEST_F(SimWireTest, SecondAdapterHasItsOwnLocalDeviceOnTheSameWiring) {
  Scenario s = Home();
  LocalDeviceConfig second = DeskDevice();
  second.name = "shed";
  second.mac = kDevice1;
  second.adapterMac = kAdapter1;
  second.kind = 1;
  second.devicePassword = "SHED-9G3V-QP5N";
  second.networkPassword = "NotOurHouse";
  second.rate = {180};
  s.localDevices.push_back(second);
  Build(s);
  EXPECT_EQ(wire_->Mac(1), kAdapter1);

  // Each adapter hears only its own local device.
  const std::vector<Frame> onOne = Exchange(StatisticsRequest(kAdapter1), 1);
  ASSERT_EQ(onOne.size(), 1u);
  EXPECT_EQ(Source(onOne[0]), kDevice1);
  EXPECT_EQ(onOne[0][fl::kKindByte], 1);
  EXPECT_EQ(Records(onOne[0]), (std::vector<Record>{Record{kNeighbour, 500}}));
  EXPECT_TRUE(sides_[0]->Take().empty());

  // With the same network key, each local device lists the other as a station.
  Tell(KeyFrame(kAdapter1, kBroadcast, 1, KeyOf(kFactoryNetworkPassword)), 1);
  EXPECT_EQ(ListedStations(0), (std::vector<frame::MacAddress>{kLiving, kOfficeBit0, kDevice1}));
  EXPECT_EQ(ListedStations(1, kAdapter1),
            (std::vector<frame::MacAddress>{kLiving, kOfficeBit0, kDevice}));
  EXPECT_EQ(StationRepliers(StationQuery(kAdapter)),
            (std::vector<frame::MacAddress>{kDevice, kDevice1, kLiving, kOffice}));
}

TEST(SimNetworkTest, IgnoresFramesThatAreNotManagementFramesOrTooShort) {
  Network net(Home());
  Frame other = StatisticsRequest(kAdapter);
  other[fl::kEtherTypeAt] = 0x08;
  other[fl::kEtherTypeAt + 1] = 0x00;
  EXPECT_TRUE(net.Handle(0, other.data(), other.size(), 0).empty());
  const Frame request = StatisticsRequest(kAdapter);
  EXPECT_TRUE(net.Handle(0, request.data(), fl::kBody, 0).empty());
  EXPECT_TRUE(net.Handle(3, request.data(), request.size(), 0).empty());  // no such adapter
  EXPECT_TRUE(net.Handle(0, nullptr, 0, 0).empty());
  // A key frame cut short inside its entry is not taken.
  const Frame key = KeyFrame(kAdapter, kBroadcast, 1, KeyOf("NewNetwork1"));
  net.Handle(0, key.data(), 20, 0);
  EXPECT_EQ(net.Local(0).networkKey, KeyOf(kFactoryNetworkPassword));
}

TEST(SimDescribeTest, OneLinePerFrameWithTheKeyFields) {
  Network net(Home());
  const Frame request = StatisticsRequest(kAdapter);
  const Frame reply = net.Handle(0, request.data(), request.size(), 0).at(0).bytes;
  const Mode mode{0x40, 0x03, 0x01};
  const Key key = KeyOf("NewNetwork1");
  char keyHint[8];
  std::snprintf(keyHint, sizeof keyHint, "%02x%02x", key[0], key[1]);
  struct Case {
    Frame frame;
    std::string text;
  };
  const Case cases[] = {
      {request, "StatisticsRequest 02:00:00:00:ad:00 -> ff:ff:ff:ff:ff:ff length=38"},
      {reply,
       "StatisticsReply 02:50:4c:00:00:01 -> 02:00:00:00:ad:00 kind=2 records=2 "
       "[02:50:4c:00:01:01=372 03:50:4c:00:01:02=210]"},
      {ParameterRequest(kAdapter, 16),
       "ParameterRequest 02:00:00:00:ad:00 -> ff:ff:ff:ff:ff:ff selector=16"},
      {StationQuery(kAdapter, kLiving), "StationQuery 02:00:00:00:ad:00 -> 02:50:4c:00:01:01"},
      {KeyFrame(kAdapter, kBroadcast, 1, key, &mode),
       "KeyFrame 02:00:00:00:ad:00 -> ff:ff:ff:ff:ff:ff keyNumber=1 key=" + std::string(keyHint) +
           "\u2026 mode=40 03 01"},
      {ModeFrame(kAdapter, mode), "ModeFrame 02:00:00:00:ad:00 -> ff:ff:ff:ff:ff:ff mode=40 03 01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeFrame(c.frame.data(), c.frame.size()), c.text);
  }
  // The whole key never appears in a line.
  const Frame keyFrame = KeyFrame(kAdapter, kBroadcast, 1, key);
  char full[17];
  for (size_t i = 0; i < 8; ++i) std::snprintf(full + 2 * i, 3, "%02x", key[i]);
  EXPECT_EQ(DescribeFrame(keyFrame.data(), keyFrame.size()).find(full), std::string::npos);
}

// The faults of the local device's link, each alone at certainty, as the
// adapter sees them: what comes back, when, and what the device took.
TEST(SimLinkFaultTest, EachFaultDoesWhatItSays) {
  struct Case {
    const char* what;
    LinkFaults link;
    size_t replies;       // to one statistics request, at once
    size_t later;         // what Tick gives 2 s later
    uint32_t minDelayMs;  // of the replies given at once
  };
  const Case cases[] = {
      {"no fault", {}, 1, 0, kLatency},
      {"all lost", {.loss = 1.0}, 0, 0, 0},
      {"all duplicated (request and reply)", {.duplicate = 1.0}, 4, 0, kLatency},
      {"all held back 500 ms each way", {.delay = 1.0, .delayMs = 500, .delayMaxMs = 500}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s = Home();
    s.localDevices[0].link = c.link;
    Network net(s);
    net.Start(0);
    const Frame request = StatisticsRequest(kAdapter);
    const std::vector<Reply> now = net.Handle(0, request.data(), request.size(), 0);
    EXPECT_EQ(now.size(), c.replies);
    for (const Reply& r : now) EXPECT_GE(r.delayMs, c.minDelayMs);
    EXPECT_EQ(net.NextTickMs() <= 2000, c.later > 0);
    const std::vector<Reply> later = net.Tick(2000);
    EXPECT_EQ(later.size(), c.later);
    // Held back 500 ms on the way there and 500 ms back: due 1002 ms after the request.
    EXPECT_EQ(c.later == 0 || later[0].delayMs == 0, true);
    for (const Reply& r : later) EXPECT_EQ(r.bytes[fl::kEntryType], fl::kTypeStatistics);
  }
}

TEST(SimLinkFaultTest, ANeighbourIsOverheardAndADeviceThatCannotStoreKeepsItsStoredBlock) {
  Scenario s = Home();
  const frame::MacAddress other{0x02, 0x50, 0x4C, 0x00, 0x00, 0x99};
  s.localDevices[0].neighbour = NeighbourConfig{.mac = other, .kind = 2, .rate = 37};
  s.localDevices[0].storesKeys = false;
  Network net(s);
  net.Start(0);
  // The neighbour: a statistics reply listing the local device, both blocks,
  // a notice, every 700 ms from 300 ms on, never to the adapter itself.
  EXPECT_EQ(net.NextTickMs(), 300u);
  const std::vector<Reply> heard = net.Tick(300);
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(Source(heard[0].bytes), other);
  EXPECT_NE(Destination(heard[0].bytes), kAdapter);
  ASSERT_FALSE(Records(heard[0].bytes).empty());
  EXPECT_EQ(Records(heard[0].bytes)[0].mac, kDevice);
  EXPECT_EQ(heard[3].bytes[fl::kEntryType], fl::kTypeDeviceNotice);
  EXPECT_EQ(net.NextTickMs(), 1000u);
  // A key frame changes the working block only.
  const Block stored = net.Local(0).stored;
  const Frame key = KeyFrame(kAdapter, kBroadcast, 1, KeyOf("Fresh-Net-1"), &kModeBytes);
  net.Handle(0, key.data(), key.size(), 400);
  EXPECT_EQ(net.Local(0).stored, stored);
  EXPECT_EQ(net.Local(0).networkKey, KeyOf("Fresh-Net-1"));
  EXPECT_EQ(
      0, std::memcmp(net.Local(0).working.data() + fl::kBlockKey1, KeyOf("Fresh-Net-1").data(), 8));
}

}  // namespace
}  // namespace corva::sim::testing
