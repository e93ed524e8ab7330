// Adapter access and frame builders on the virtual wire.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "link/adapters.h"
#include "link/requests.h"
#include "platform/clock.h"
#include "wirepkt/virtual_wire.h"

namespace corva::link {
namespace {

using Bytes = std::vector<uint8_t>;
using frame::MacAddress;

const MacAddress kMacA = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
const MacAddress kMacB = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};
// Differs from kOther in the last byte alone, so a comparison has to cover all six bytes to tell
// them apart.
const uint8_t kDevice[6] = {0x00, 0x1F, 0x2E, 0x3D, 0x4C, 0x5B};
const uint8_t kOther[6] = {0x00, 0x1F, 0x2E, 0x3D, 0x4C, 0x99};
const uint8_t kBcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Builds a frame with the destination at byte 0, the source at 6, the EtherType at 12 with its
// high byte first, and type, length and body at 15, 16 and 17. The size must be at least 15, as
// bytes up to 14 are written without a check. The rest stays zero.
Bytes MakeFrame(const uint8_t* dst, const uint8_t* src, uint8_t type, uint8_t length, uint8_t body,
                size_t size = 68, uint16_t etherType = 0x887B) {
  Bytes f(size, 0);
  std::memcpy(f.data(), dst, 6);
  std::memcpy(f.data() + 6, src, 6);
  f[12] = static_cast<uint8_t>(etherType >> 8);
  f[13] = static_cast<uint8_t>(etherType);
  f[14] = 1;
  if (size > 15) f[15] = type;
  if (size > 16) f[16] = length;
  if (size > 17) f[17] = body;
  return f;
}

// Gives each test its own clock, wire and link. TearDown closes the adapters before any member is
// destroyed, so the wire is still there for the calls that closing makes.
class LinkTest : public ::testing::Test {
 protected:
  // Also run between the cases of one test: the slots as a fresh link has them.
  void SetUp() override {
    // What was learned about a device outlives a close, so the slots must be wiped here or one
    // case would see the device of the case before it.
    std::memset(L.Adapters, 0, sizeof L.Adapters);
    L.AdapterCount = 0;
    L.LocalAnswerSeen = 0;
    L.LinkOpen = 0;
  }
  void TearDown() override { L.CloseAdapters(); }

  // Takes the next received frame; returns it (1500 bytes) or empty.
  Bytes Receive() {
    // The 0xEE fill makes a byte that the receive call left alone differ from one it set to zero.
    Bytes buffer(1500, 0xEE);
    if (!L.ReceiveFrame(buffer.data())) return {};
    return buffer;
  }

  // Members are built in this order and destroyed in reverse: the clock and the wire are in place
  // before the link exists and go after it.
  platform::ScopedVirtualClock clock_;
  wirepkt::ScopedVirtualWire wire_;
  // A fresh link per test (on the heap: the rings are large).
  std::unique_ptr<Link> owned_ = std::make_unique<Link>();
  Link& L = *owned_;
};

TEST_F(LinkTest, NoAdapterAtAll) {
  // Having no adapters is a success with a count of zero; the result 0 is kept for the case where
  // the list itself cannot be read.
  EXPECT_EQ(L.OpenAdapters(), 1);
  EXPECT_EQ(L.AdapterCount, 0);
  uint8_t buffer[1500];
  EXPECT_EQ(L.ReceiveFrame(buffer), 0);
  EXPECT_EQ(L.CloseAdapters(), 1);
}

TEST_F(LinkTest, NoAdapterListOpensNothing) {
  wire_->AddAdapter("eth0", kMacA);
  wire_->SetListAvailable(false);
  EXPECT_EQ(L.OpenAdapters(), 0);
  EXPECT_EQ(L.AdapterCount, 0);
  EXPECT_FALSE(wire_->IsOpen(0));
}

TEST_F(LinkTest, OpenSetsUpEveryAdapterAndCloseUndoesIt) {
  wire_->AddAdapter("eth0", kMacA);
  wire_->AddAdapter("eth1", kMacB);
  // The argument is the wire's index, not the link's slot. The refused adapter takes no slot, so
  // wire adapter 2 lands in slot 1.
  wire_->SetOpenRefused(1, true);  // skipped without a message
  wire_->AddAdapter("eth2", kMacB);
  ASSERT_EQ(L.OpenAdapters(), 1);
  ASSERT_EQ(L.AdapterCount, 2);
  EXPECT_STREQ(L.Adapters[0].name, "eth0");
  EXPECT_STREQ(L.Adapters[1].name, "eth2");
  EXPECT_EQ(0, std::memcmp(L.Adapters[0].adapterMac, kMacA.data(), 6));
  EXPECT_EQ(0, std::memcmp(L.Adapters[1].adapterMac, kMacB.data(), 6));
  // These are wire indices again. Each opened adapter has its whole ring of 512 reads posted, sees
  // frames for other addresses too, and carries a filter program of four instructions.
  for (int i : {0, 2}) {
    EXPECT_EQ(wire_->PostedReads(i), 512u);
    EXPECT_EQ(wire_->PacketFilter(i), 0x20u) << "promiscuous";
    EXPECT_EQ(wire_->FilterLength(i), 4u);
  }
  EXPECT_EQ(L.SendIndex, 0);

  EXPECT_EQ(L.CloseAdapters(), 1);
  EXPECT_EQ(L.AdapterCount, 0);
  for (int i : {0, 2}) {
    EXPECT_EQ(wire_->PacketFilter(i), 0u) << "delivers nothing before closing";
    EXPECT_EQ(wire_->PostedReads(i), 0u);
    EXPECT_EQ(wire_->CloseCount(i), 1);
  }
}

TEST_F(LinkTest, AtMostSixteenAdaptersAreOpened) {
  for (int i = 0; i < 17; ++i) {
    MacAddress mac = kMacA;
    // The index as last byte gives the 17 adapters different addresses.
    mac[5] = static_cast<uint8_t>(i);
    wire_->AddAdapter("eth" + std::to_string(i), mac);
  }
  ASSERT_EQ(L.OpenAdapters(), 1);
  EXPECT_EQ(L.AdapterCount, 16);
  // Index 16 is the seventeenth adapter, the first one past the limit.
  EXPECT_FALSE(wire_->IsOpen(16));
}

TEST_F(LinkTest, SendPadsRefusesAndAlternatesSlots) {
  wire_->AddAdapter("eth0", kMacA);
  ASSERT_EQ(L.OpenAdapters(), 1);

  Bytes small(20, 0x5A);
  EXPECT_EQ(L.SendIndex, 0);
  EXPECT_EQ(L.SendFrame(0, small.data(), 20), 1);
  // A send that goes out moves the index to the other of the two slots.
  EXPECT_EQ(L.SendIndex, 1);
  ASSERT_EQ(wire_->Sent().size(), 1u);
  Bytes expected(60, 0);
  std::fill(expected.begin(), expected.begin() + 20, 0x5A);
  EXPECT_EQ(wire_->Sent()[0].bytes, expected) << "20 bytes leave as 60, the last 40 zero";

  // 1514 bytes is the longest frame accepted, a 14-byte Ethernet header and 1500 bytes of payload;
  // it leaves unpadded. One byte more is refused, and nothing reaches the wire.
  Bytes full(1514, 0x11);
  EXPECT_EQ(L.SendFrame(0, full.data(), 1514), 1);
  EXPECT_EQ(wire_->Sent().back().bytes, full);
  EXPECT_EQ(L.SendIndex, 0);

  Bytes tooLong(1515, 0x22);
  EXPECT_EQ(L.SendFrame(0, tooLong.data(), 1515), 0);
  EXPECT_EQ(L.SendIndex, 0) << "a refused frame leaves the send slot for the next send";
  EXPECT_EQ(wire_->Sent().size(), 2u);

  // Three successive sends use slots 0, 1, 0.
  std::vector<int> used;
  for (int i = 0; i < 3; ++i) {
    // The index is noted before the send, so the list holds the slot that each send is about to
    // use.
    used.push_back(L.SendIndex);
    L.SendFrame(0, small.data(), 20);
  }
  EXPECT_EQ(used, (std::vector<int>{0, 1, 0}));
}

TEST_F(LinkTest, SendThatNeverCompletesCountsAsSentAfterFiveSeconds) {
  wire_->AddAdapter("eth0", kMacA);
  ASSERT_EQ(L.OpenAdapters(), 1);
  // Reading the clock no longer moves it, so the time that passes is the wait alone and can be
  // compared with exactly 5000.
  clock_.clock().SetReadStep(0);
  wire_->SetSendCompletes(false);
  Bytes f(60, 0);
  const uint64_t t0 = clock_.clock().Peek();
  // A completion that does not come within the wait still returns 1. Callers see 0 when the frame
  // is too long or is refused at once, as below.
  EXPECT_EQ(L.SendFrame(0, f.data(), 60), 1);
  EXPECT_EQ(clock_.clock().Peek() - t0, 5000u);

  wire_->SetSendAccepted(false);
  EXPECT_EQ(L.SendFrame(0, f.data(), 60), 0) << "a frame the library refuses";
}

TEST_F(LinkTest, PollRingHandsOutTheLowestCompletedSlotFirst) {
  wire_->AddAdapter("eth0", kMacA);
  ASSERT_EQ(L.OpenAdapters(), 1);
  // The library completes slot 7 first, then slot 3.
  const Bytes f = MakeFrame(kBcast, kDevice, 8, 0, 0);
  // Completes a chosen record directly, where Inject would leave the choice of slot to the wire.
  // That makes the order 7, then 3 possible.
  ASSERT_TRUE(wire_->CompleteRead(0, &L.RingSlot(0, 7).record, f));
  ASSERT_TRUE(wire_->CompleteRead(0, &L.RingSlot(0, 3).record, f));
  wirepkt::ReadRecord* first = L.PollRing(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->slotIndex, 3u);
  EXPECT_EQ(first->adapterIndex, 0u);
  // Taking a record sets it back to pending, which keeps the next poll from handing out the same
  // slot again.
  EXPECT_EQ(first->status, wirepkt::kStatusPending);
  // A slot below the one just taken completes: it is handed out before 7.
  ASSERT_TRUE(wire_->CompleteRead(0, &L.RingSlot(0, 1).record, f));
  wirepkt::ReadRecord* second = L.PollRing(0);
  ASSERT_NE(second, nullptr);
  // The search starts again from the bottom of the ring; had it gone on from slot 3, it would have
  // returned 7 here.
  EXPECT_EQ(second->slotIndex, 1u);
  wirepkt::ReadRecord* third = L.PollRing(0);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->slotIndex, 7u);
  EXPECT_EQ(L.PollRing(0), nullptr);
  // Taken slots put back and completed again: the lowest first, as ever.
  L.RepostRead(first);
  L.RepostRead(third);
  ASSERT_TRUE(wire_->CompleteRead(0, &L.RingSlot(0, 7).record, f));
  ASSERT_TRUE(wire_->CompleteRead(0, &L.RingSlot(0, 3).record, f));
  // The returned record is not looked at; the statuses below tell which one was taken. Slot 3 has
  // gone back to pending, while slot 7 still shows its completion, status 0.
  ASSERT_NE(L.PollRing(0), nullptr);
  EXPECT_EQ(L.RingSlot(0, 3).record.status, wirepkt::kStatusPending) << "3 before 7";
  EXPECT_EQ(L.RingSlot(0, 7).record.status, 0u);
}

TEST_F(LinkTest, OnlyManagementFramesGetThrough) {
  wire_->AddAdapter("eth0", kMacA);
  ASSERT_EQ(L.OpenAdapters(), 1);
  // This frame has EtherType 0x0800 in place of 0x887B and is otherwise well formed, so the
  // EtherType is what keeps it out.
  wire_->Inject(0, MakeFrame(kBcast, kDevice, 26, 0, 0x02, 68, 0x0800));
  EXPECT_TRUE(Receive().empty()) << "the EtherType filter keeps other frames away";

  wire_->Inject(0, MakeFrame(kBcast, kDevice, 8, 0, 0));
  Bytes got = Receive();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[15], 8);
}

TEST_F(LinkTest, ReceiveZeroesWhatAShortFrameDoesNotCarry) {
  wire_->AddAdapter("eth0", kMacA);
  ASSERT_EQ(L.OpenAdapters(), 1);
  // The length byte counts from byte 17 on: 17 + 187 = 204, the size of the whole frame.
  Bytes longFrame = MakeFrame(kBcast, kDevice, 26, 187, 0x02, 204);
  // Nonzero filler, so that anything left over from this frame would be visible after the short
  // one.
  std::fill(longFrame.begin() + 24, longFrame.end(), 0x77);
  wire_->Inject(0, longFrame);
  // The expected buffer is zero past byte 203. Receive fills its buffer with 0xEE first, so these
  // zeros must come from the receive call.
  ASSERT_EQ(Receive(), [&] {
    Bytes b(1500, 0);
    std::copy(longFrame.begin(), longFrame.end(), b.begin());
    return b;
  }());

  // The same ring slot, reposted, now takes a 30-byte frame: the statistics
  // records of the earlier frame must not show through.
  Bytes shortFrame = MakeFrame(kBcast, kDevice, 26, 0, 0x02, 30);
  wire_->Inject(0, shortFrame);
  Bytes got = Receive();
  ASSERT_EQ(got.size(), 1500u);
  EXPECT_TRUE(std::equal(shortFrame.begin(), shortFrame.end(), got.begin()));
  // Bytes 30 to 203 held data of the long frame a moment ago and must read as zero now.
  EXPECT_TRUE(std::all_of(got.begin() + 30, got.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(LinkTest, NonManagementReadIsRepostedAndLeavesTheBufferAlone) {
  wire_->AddAdapter("eth0", kMacA);
  ASSERT_EQ(L.OpenAdapters(), 1);
  // A frame that slipped past the filter.
  ReadSlot& slot = L.RingSlot(0, 0);
  ASSERT_TRUE(
      wire_->CompleteRead(0, &slot.record, MakeFrame(kBcast, kDevice, 0, 0, 0, 60, 0x0800)));
  Bytes buffer(1500, 0xEE);
  // The result is 1 although no frame was delivered. It says that a read was taken from the ring,
  // so a caller cannot conclude from it that the buffer was filled.
  EXPECT_EQ(L.ReceiveFrame(buffer.data()), 1);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
  // A completed read has status 0; any other value here shows that the slot is waiting for a frame
  // again.
  EXPECT_NE(wirepkt::ReadStatus(slot.record), 0u) << "reposted";
}

struct ClassifyCase {
  const char* what;
  bool probe;            // a probe (from the adapter's address) was sent first
  const uint8_t* known;  // the device address known before; nullptr: none
  Bytes frame;
  int localAnswer;
  int deviceFound;
  int deviceKind;            // -1: unchanged (stays 9)
  const uint8_t* deviceMac;  // nullptr: unchanged (stays as known, or zero)
  int paramSeen;
};

// The local device is learned from answers to our own probe only.
TEST_F(LinkTest, ClassificationLearnsTheLocalDevice) {
  auto withBlock = [](Bytes f) {
    for (size_t i = 0; i < 50; ++i) f[18 + i] = static_cast<uint8_t>(0x40 + i);
    return f;
  };
  const uint8_t* kA = kMacA.data();
  const std::vector<ClassifyCase> cases = {
      {"statistics reply to the probe's sender", true, nullptr,
       MakeFrame(kA, kDevice, 26, 187, 0x03), 0, 1, 3, kDevice, 0},
      {"local answer of any type", true, nullptr, MakeFrame(kDevice, kDevice, 8, 0, 0), 1, 1, -1,
       kDevice, 0},
      {"local answer of type 26 with bit 7 set", true, nullptr,
       MakeFrame(kDevice, kDevice, 26, 0, 0x83), 1, 1, 3, kDevice, 0},
      {"broadcast to broadcast is no local answer", true, nullptr,
       MakeFrame(kBcast, kBcast, 8, 0, 0), 0, 0, -1, nullptr, 0},
      {"statistics reply to another address", true, nullptr,
       MakeFrame(kBcast, kDevice, 26, 187, 0x03), 0, 0, -1, nullptr, 0},
      {"statistics reply without a probe", false, nullptr, MakeFrame(kA, kDevice, 26, 187, 0x03), 0,
       0, -1, nullptr, 0},
      {"type 26 with 0x83 is a request", true, nullptr, MakeFrame(kA, kDevice, 26, 187, 0x83), 0, 0,
       -1, nullptr, 0},
      {"device notice teaches nothing", true, nullptr, MakeFrame(kBcast, kDevice, 30, 5, 0x05), 0,
       0, -1, nullptr, 0},
      {"another sender's local answer after the device is known", false, kDevice,
       MakeFrame(kOther, kOther, 8, 0, 0), 0, 0, -1, nullptr, 0},
      {"the known device's local answer", false, kDevice, MakeFrame(kDevice, kDevice, 8, 0, 0), 1,
       0, -1, nullptr, 0},
      {"parameter reply of the device, stored copy", false, kDevice,
       withBlock(MakeFrame(kBcast, kDevice, 25, 51, 1)), 0, 0, -1, nullptr, 1},
      {"parameter reply of another sender", false, kDevice,
       withBlock(MakeFrame(kBcast, kOther, 25, 51, 1)), 0, 0, -1, nullptr, 0},
      {"parameter reply, working copy", false, kDevice,
       withBlock(MakeFrame(kBcast, kDevice, 25, 51, 2)), 0, 0, -1, nullptr, 0},
      {"type 25 of length 50", false, kDevice, withBlock(MakeFrame(kBcast, kDevice, 25, 50, 1)), 0,
       0, -1, nullptr, 0},
  };
  wire_->AddAdapter("eth0", kMacA);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_EQ(L.OpenAdapters(), 1);
    L.Adapters[0].deviceKind = 9;
    if (c.known) std::memcpy(L.Adapters[0].deviceMac, c.known, 6);
    std::memset(L.Adapters[0].paramBlock, 0, 50);
    if (c.probe) {
      ASSERT_EQ(L.SendProbe(0), 1);
      // The probe is heard from the adapter's own address (no device known).
      ASSERT_EQ(0, std::memcmp(wire_->Sent().back().bytes.data() + 6, kA, 6));
    }
    wire_->Inject(0, c.frame);
    wirepkt::ReadRecord* r = L.ClassifyFrame(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(L.LocalAnswerSeen, c.localAnswer);
    EXPECT_EQ(L.Adapters[0].deviceFound, c.deviceFound);
    EXPECT_EQ(L.Adapters[0].deviceKind, c.deviceKind < 0 ? 9 : c.deviceKind);
    const uint8_t zero[6] = {};
    const uint8_t* before = c.known ? c.known : zero;
    EXPECT_EQ(0, std::memcmp(L.Adapters[0].deviceMac, c.deviceMac ? c.deviceMac : before, 6));
    EXPECT_EQ(L.Adapters[0].paramSeen, c.paramSeen);
    if (c.paramSeen) {
      EXPECT_EQ(0, std::memcmp(L.Adapters[0].paramBlock, c.frame.data() + 18, 50));
    }
    L.RepostRead(r);
    L.CloseAdapters();
  }
}

TEST_F(LinkTest, ReceiveTakesFromTheLowestAdapterFirst) {
  wire_->AddAdapter("eth0", kMacA);
  wire_->AddAdapter("eth1", kMacB);
  ASSERT_EQ(L.OpenAdapters(), 1);
  // The frame on the second adapter arrives first, so taking frames by arrival would fail the
  // checks below. The source address at byte 6 tells the two apart.
  wire_->Inject(1, MakeFrame(kBcast, kOther, 8, 0, 0));
  wire_->Inject(0, MakeFrame(kBcast, kDevice, 8, 0, 0));
  Bytes first = Receive();
  Bytes second = Receive();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(0, std::memcmp(first.data() + 6, kDevice, 6));
  EXPECT_EQ(0, std::memcmp(second.data() + 6, kOther, 6));
  EXPECT_TRUE(Receive().empty());
}

TEST_F(LinkTest, LearnedDeviceSurvivesCloseAndReopen) {
  wire_->AddAdapter("eth0", kMacA);
  ASSERT_EQ(L.OpenAdapters(), 1);
  ASSERT_EQ(L.SendProbe(0), 1);
  wire_->Inject(0, MakeFrame(kMacA.data(), kDevice, 26, 187, 0x02));
  Receive();  // the answer to the probe: taken here and not handed on
  L.CloseAdapters();
  ASSERT_EQ(L.OpenAdapters(), 1);
  EXPECT_EQ(0, std::memcmp(L.Adapters[0].deviceMac, kDevice, 6));
  EXPECT_EQ(L.Adapters[0].deviceKind, 2);
  EXPECT_EQ(wire_->OpenCount(0), 2);
}

TEST_F(LinkTest, BuildersPutTheirFramesOnTheWire) {
  wire_->AddAdapter("eth0", kMacA);
  ASSERT_EQ(L.OpenAdapters(), 1);
  const uint8_t* src = kMacA.data();
  // Expected frames are 60 bytes because shorter ones are padded with zeros on sending. The
  // builders' own values are filled in by hand below.
  auto header = [&](const uint8_t* dst, uint8_t type, uint8_t len) {
    Bytes f(60, 0);
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, src, 6);
    f[12] = 0x88;
    f[13] = 0x7B;
    f[14] = 1;
    f[15] = type;
    f[16] = len;
    return f;
  };
  Bytes query = header(kDevice, 7, 0);
  Bytes stats = header(kBcast, 26, 187);
  stats[17] = 0x80;
  Bytes param = header(kBcast, 25, 15);
  // The argument 0x110 is cut to its low byte, 0x10 or 16. In the mode frame, 0x141 becomes 0x41
  // and 0x301 becomes 0x01 in the same way.
  param[17] = 16;
  Bytes mode = header(kBcast, 31, 3);
  mode[17] = 0x41;
  mode[18] = 0x05;
  mode[19] = 0x01;

  EXPECT_EQ(L.SendStationQuery(0, src, kDevice), 1);
  EXPECT_EQ(L.SendStatisticsRequest(0, src, kBcast), 1);
  EXPECT_EQ(L.SendParameterRequest(0, src, kBcast, 0x110), 1);  // low byte used
  EXPECT_EQ(L.SendModeFrame(0, src, kBcast, 0x141, 0x05, 0x301), 1);
  ASSERT_EQ(wire_->Sent().size(), 4u);
  EXPECT_EQ(wire_->Sent()[0].bytes, query) << "18 bytes and 42 zero bytes";
  EXPECT_EQ(wire_->Sent()[1].bytes, stats) << "38 bytes and 22 zero bytes";
  EXPECT_EQ(wire_->Sent()[2].bytes, param);
  EXPECT_EQ(wire_->Sent()[3].bytes, mode);
}

TEST_F(LinkTest, SpinWaitTakesTheGivenMilliseconds) {
  const uint64_t t0 = clock_.clock().Peek();
  SpinWait(100);
  // The wait may overrun by up to 2 ms but must not end early.
  EXPECT_GE(clock_.clock().Peek() - t0, 100u);
  EXPECT_LE(clock_.clock().Peek() - t0, 102u);
}

}  // namespace
}  // namespace corva::link
