// The library's calls on a veth pair inside a private network namespace,
// through the backend the front ends install (corvalink-wire, the helper),
// made the way the link layer makes them. The far end is a raw socket, so
// every check is about bytes on the wire and in the read records. With no
// backend installed, nothing opens.
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/layout.h"
#include "platform/event.h"
#include "support/netns.h"
#include "wirepkt/backend.h"
#include "wirepkt/wirepkt.h"

namespace corva::wirepkt {
namespace {

using testsupport::MacAddress;

// Enter the namespace before any test opens an adapter (and starts a thread).
::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

constexpr char kEndA[] = "vethA";
constexpr char kEndB[] = "vethB";
constexpr int kDeadlineMs = 2000;
constexpr size_t kMarkerAt = frame::kEtherTypeAt + 2;

// The link layer's frame filter, row by row: code, jump if true, jump if false, constant.
const BpfInstruction kEtherTypeFilter[] = {
    {0x28, 0, 0, 12},          // load the 16-bit word at byte 12, the EtherType
    {0x15, 0, 1, 0x887B},      // equal: next row; otherwise skip one
    {0x06, 0, 0, 0xFFFFFFFF},  // accept the whole frame
    {0x06, 0, 0, 0},           // drop
};

// A broadcast frame from `source` whose byte after the EtherType is `marker`,
// followed by a pattern that differs from frame to frame.
std::vector<uint8_t> MakeFrame(const MacAddress& source, uint16_t etherType, uint8_t marker,
                               size_t length) {
  std::vector<uint8_t> f(length, 0);
  std::fill_n(f.begin() + frame::kDestination, frame::kMacLength, 0xFF);
  std::copy(source.begin(), source.end(), f.begin() + frame::kSource);
  f[frame::kEtherTypeAt] = static_cast<uint8_t>(etherType >> 8);
  f[frame::kEtherTypeAt + 1] = static_cast<uint8_t>(etherType);
  f[kMarkerAt] = marker;
  for (size_t i = kMarkerAt + 1; i < length; ++i) f[i] = static_cast<uint8_t>(marker * 31 + i);
  return f;
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One read as the link layer keeps it: record, byte count, event.
struct Slot {
  ReadRecord record{};
  uint32_t count = 0;
  platform::Event event;
  Overlapped overlapped{};

  int Post(Handle adapter) {
    record.capacity = kReadFrameCapacity;
    if (!event.Exists()) event.Create();
    event.Reset();
    overlapped.event = &event;
    return W32N_PacketRead(adapter, &record, &count, &overlapped, 0);
  }
  bool Completed() const { return ReadStatus(record) == 0; }
  bool WaitCompleted() const {
    return WaitUntil([this] { return Completed(); });
  }
  std::vector<uint8_t> Frame() const {
    return std::vector<uint8_t>(record.frame, record.frame + record.length);
  }
};

// What the frame tap saw; the tap runs on the library's threads.
struct TapLog {
  struct Seen {
    std::string adapter;
    std::vector<uint8_t> bytes;
    bool sent;
  };
  std::mutex mutex;
  std::vector<Seen> seen;

  static void Record(void* context, const char* adapter, const uint8_t* frame, uint32_t length,
                     bool sent) {
    auto* log = static_cast<TapLog*>(context);
    std::lock_guard lock(log->mutex);
    log->seen.push_back({adapter, std::vector<uint8_t>(frame, frame + length), sent});
  }
  std::vector<Seen> Snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

uint32_t SetPacketFilter(Handle adapter, uint32_t value) {
  AdapterRequest request{};
  request.requestKind = kRequestSet;
  request.oid = kOidGenCurrentPacketFilter;
  request.infoBuffer = &value;
  request.infoBufferLength = sizeof value;
  return W32N_MakeNdisRequest(adapter, &request, nullptr, 1);
}

// The names the adapter list offers, read with the two-call name protocol.
std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  const Handle list = OpenAdapterList();
  EXPECT_NE(list, kInvalidHandle);
  if (list == kInvalidHandle) return names;
  for (Handle entry = FirstAdapterEntry(list); entry != kInvalidHandle;
       entry = NextAdapterEntry(list)) {
    uint32_t size = 0;
    const uint32_t answer = AdapterEntryName(entry, nullptr, &size);
    EXPECT_TRUE(answer == 0 || answer == kErrorInsufficientBuffer) << answer;
    std::vector<char> buffer(size, 'x');
    EXPECT_EQ(AdapterEntryName(entry, buffer.data(), &size), 0u);
    EXPECT_EQ(size, buffer.size());
    EXPECT_EQ(buffer.back(), '\0');
    names.emplace_back(buffer.data());
    ReleaseAdapterEntry(entry);
  }
  CloseAdapterList(list);
  return names;
}

class LibraryVethTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(kNetns, nullptr);
    UseBackend(&HelperBackendInstance());
    CORVA_SKIP_WITHOUT_PRIVATE_NETNS();
    std::string error;
    ASSERT_TRUE(veth_.Create(&error)) << error;
    ASSERT_TRUE(testsupport::ReadLinkAddress(kEndA, &macA_));
    ASSERT_TRUE(testsupport::ReadLinkAddress(kEndB, &macB_));
    ASSERT_TRUE(peer_.Open(kEndB, &error)) << error;
    setenv("WIREPKT_INTERFACES", "vethA,vethB", 1);
  }

  void TearDown() override {
    if (adapter_ != kInvalidHandle) W32N_CloseAdapter(adapter_);
    if (endB_ != kInvalidHandle) W32N_CloseAdapter(endB_);
    SetFrameTap(nullptr, nullptr);
    unsetenv("WIREPKT_INTERFACES");
    UseBackend(nullptr);
  }

  // Opens vethA as the link layer does: filter program, then promiscuous.
  void OpenEndA() {
    adapter_ = W32N_OpenAdapterA(kEndA);
    ASSERT_NE(adapter_, kInvalidHandle);
    ASSERT_EQ(W32N_SetBPFProgram(adapter_, kEtherTypeFilter, sizeof kEtherTypeFilter), 1);
    ASSERT_EQ(SetPacketFilter(adapter_, kPacketTypePromiscuous), 0u);
  }

  std::vector<uint8_t> ReceiveAtB(uint8_t marker) {
    return peer_.ReceiveMatching(
        [&](const std::vector<uint8_t>& f) {
          return f.size() > kMarkerAt &&
                 std::equal(macA_.begin(), macA_.end(), f.begin() + frame::kSource) &&
                 f[kMarkerAt] == marker;
        },
        kDeadlineMs);
  }

  testsupport::VethPair veth_{kEndA, kEndB};
  testsupport::RawLink peer_;  // the far end, vethB
  MacAddress macA_{};
  MacAddress macB_{};
  Handle adapter_ = kInvalidHandle;
  Handle endB_ = kInvalidHandle;
  Slot slots_[4];
  TapLog tap_;  // outlives the adapter: TearDown closes it before the fixture goes
};

TEST_F(LibraryVethTest, ListsEthernetInterfacesThatAreUp) {
  struct Case {
    const char* allow;  // WIREPKT_INTERFACES, or null for unset
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"vethA,vethB", {"vethA", "vethB"}},
      {"vethB,vethA", {"vethB", "vethA"}},  // the allow list's order
      {"vethB, lo ,nosuch", {"vethB"}},     // loopback and unknown names left out
      {nullptr, {"vethA", "vethB"}},        // everything eligible (lo is not)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allow ? c.allow : "(unset)");
    if (c.allow) {
      setenv("WIREPKT_INTERFACES", c.allow, 1);
    } else {
      unsetenv("WIREPKT_INTERFACES");
    }
    std::vector<std::string> names = ListedNames();
    if (!c.allow) std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected);
  }

  std::string error;
  ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", kEndB, "down"}, &error)) << error;
  setenv("WIREPKT_INTERFACES", "vethA,vethB", 1);
  EXPECT_EQ(ListedNames(), std::vector<std::string>{"vethA"});
}

TEST_F(LibraryVethTest, OpenedAdapterAnswersItsAddress) {
  adapter_ = W32N_OpenAdapterA(kEndA);
  ASSERT_NE(adapter_, kInvalidHandle);
  EXPECT_GE(adapter_, 0);
  EXPECT_EQ(LastOpenFailure(), OpenFailure::kNone);

  uint8_t mac[6] = {};
  AdapterRequest query{};
  query.requestKind = kRequestQuery;
  query.oid = kOid8023CurrentAddress;
  query.infoBuffer = mac;
  query.infoBufferLength = sizeof mac;
  platform::Event done;
  done.Create();
  Overlapped overlapped{&done};
  ASSERT_EQ(W32N_MakeNdisRequest(adapter_, &query, &overlapped, 1), 0u);
  EXPECT_EQ(query.bytesDone, 6u);
  EXPECT_TRUE(std::equal(macA_.begin(), macA_.end(), mac));
  EXPECT_TRUE(done.IsSet());

  // A buffer too short for the address is refused and told what it needs.
  AdapterRequest shortQuery = query;
  shortQuery.infoBufferLength = 4;
  EXPECT_NE(W32N_MakeNdisRequest(adapter_, &shortQuery, nullptr, 1), 0u);
  EXPECT_EQ(shortQuery.bytesNeeded, 6u);

  EXPECT_EQ(W32N_OpenAdapterA("nosuch0"), kInvalidHandle);
  EXPECT_EQ(LastOpenFailure(), OpenFailure::kOther);
}

// Without a backend the library reaches no wire in any other way: the list
// is empty and an opening fails, saying why.
TEST_F(LibraryVethTest, WithNoBackendInstalledNothingOpens) {
  UseBackend(nullptr);
  EXPECT_EQ(OpenAdapterList(), kInvalidHandle);
  EXPECT_EQ(W32N_OpenAdapterA(kEndA), kInvalidHandle);
  EXPECT_EQ(LastOpenFailure(), OpenFailure::kNoBackend);
  const uint8_t frame[60] = {};
  const uint8_t* frames[] = {frame};
  const uint32_t lengths[] = {60};
  EXPECT_EQ(SendFrames(0, frames, lengths, 1), 0u);
  FrameDrops drops;
  EXPECT_FALSE(DroppedFrames(0, &drops));
}

TEST_F(LibraryVethTest, OpenWithoutRawSocketRightsReportsPermission) {
  // A child without capabilities (no adapter is open, so it forks a
  // single-threaded process) tries to open and exits with what it was told.
  // The helper it starts gains no capability from being run by root (the
  // securebits), as an installed helper without its file capability.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                                     SECBIT_NO_SETUID_FIXUP_LOCKED) != 0) {
      _exit(102);
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (syscall(SYS_capset, &header, none) != 0) _exit(100);
    const Handle h = W32N_OpenAdapterA(kEndA);
    _exit(h == kInvalidHandle ? static_cast<int>(LastOpenFailure()) : 101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(OpenFailure::kPermission));
}

TEST_F(LibraryVethTest, DeliversOnly887BFramesIntoPostedReadsInPostingOrder) {
  SetFrameTap(&TapLog::Record, &tap_);
  ASSERT_NO_FATAL_FAILURE(OpenEndA());
  for (Slot& s : slots_) ASSERT_EQ(s.Post(adapter_), 1);
  for (Slot& s : slots_) EXPECT_NE(ReadStatus(s.record), 0u);

  const auto ipv4 = MakeFrame(macB_, 0x0800, 1, frame::kMinFrame);
  const auto first = MakeFrame(macB_, frame::kEtherType, 2, frame::kMinFrame);
  const auto longest = MakeFrame(macB_, frame::kEtherType, 3, frame::kMaxFrame);
  ASSERT_TRUE(peer_.Send(ipv4));
  ASSERT_TRUE(peer_.Send(first));
  ASSERT_TRUE(peer_.Send(longest));

  // Had the IPv4 frame passed, it would stand in the first slot.
  ASSERT_TRUE(slots_[0].WaitCompleted());
  EXPECT_EQ(slots_[0].Frame(), first);
  EXPECT_EQ(slots_[0].count, first.size());
  EXPECT_TRUE(slots_[0].event.IsSet());
  // A full-size frame keeps the first 1500 bytes, the record's capacity.
  ASSERT_TRUE(slots_[1].WaitCompleted());
  EXPECT_EQ(slots_[1].record.length, frame::kMaxReceived);
  EXPECT_EQ(slots_[1].Frame(),
            std::vector<uint8_t>(longest.begin(), longest.begin() + frame::kMaxReceived));
  EXPECT_EQ(ReadStatus(slots_[2].record), kStatusPending);
  EXPECT_EQ(ReadStatus(slots_[3].record), kStatusPending);

  ASSERT_TRUE(WaitUntil([&] { return tap_.Snapshot().size() == 2; }));
  const auto seen = tap_.Snapshot();
  EXPECT_EQ(seen[0].adapter, kEndA);
  EXPECT_FALSE(seen[0].sent);
  EXPECT_EQ(seen[0].bytes, first);
}

TEST_F(LibraryVethTest, SendsFramesByteForByteAndNeverReadsOutgoingFrames) {
  SetFrameTap(&TapLog::Record, &tap_);
  ASSERT_NO_FATAL_FAILURE(OpenEndA());
  ASSERT_EQ(slots_[0].Post(adapter_), 1);

  const size_t lengths[] = {frame::kMinFrame, frame::kMaxFrame};
  uint8_t marker = 10;
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    const auto out = MakeFrame(macA_, frame::kEtherType, ++marker, length);
    platform::Event sent;
    sent.Create();
    Overlapped overlapped{&sent};
    uint32_t count = 0;
    ASSERT_NE(W32N_PacketSend(adapter_, out.data(), static_cast<uint32_t>(out.size()), &count,
                              &overlapped),
              0);
    EXPECT_TRUE(sent.IsSet());
    EXPECT_EQ(count, length);
    EXPECT_EQ(ReceiveAtB(marker), out);
    const auto seen = tap_.Snapshot();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().sent);
    EXPECT_EQ(seen.back().bytes, out);
  }

  // Frames that another socket sends out of vethA leave by the same wire and
  // are not read back either.
  testsupport::RawLink neighbour;
  std::string error;
  ASSERT_TRUE(neighbour.Open(kEndA, &error)) << error;
  const auto other = MakeFrame(macA_, frame::kEtherType, 50, frame::kMinFrame);
  ASSERT_TRUE(neighbour.Send(other));
  EXPECT_EQ(ReceiveAtB(50), other);

  // The first frame to reach the read is the far end's, not one of ours.
  const auto reply = MakeFrame(macB_, frame::kEtherType, 99, frame::kMinFrame);
  ASSERT_TRUE(peer_.Send(reply));
  ASSERT_TRUE(slots_[0].WaitCompleted());
  EXPECT_EQ(slots_[0].Frame(), reply);
}

TEST_F(LibraryVethTest, PacketFilterZeroDeliversNothing) {
  ASSERT_NO_FATAL_FAILURE(OpenEndA());
  testsupport::RawLink witness;  // sees what reaches vethA
  std::string error;
  ASSERT_TRUE(witness.Open(kEndA, &error)) << error;
  ASSERT_EQ(slots_[0].Post(adapter_), 1);

  ASSERT_EQ(SetPacketFilter(adapter_, 0), 0u);
  const auto muted = MakeFrame(macB_, frame::kEtherType, 1, frame::kMinFrame);
  ASSERT_TRUE(peer_.Send(muted));
  ASSERT_EQ(witness.ReceiveMatching([&](const std::vector<uint8_t>& f) { return f == muted; },
                                    kDeadlineMs),
            muted);
  EXPECT_EQ(ReadStatus(slots_[0].record), kStatusPending);

  ASSERT_EQ(SetPacketFilter(adapter_, kPacketTypePromiscuous), 0u);
  const auto heard = MakeFrame(macB_, frame::kEtherType, 2, frame::kMinFrame);
  ASSERT_TRUE(peer_.Send(heard));
  ASSERT_TRUE(slots_[0].WaitCompleted());
  EXPECT_EQ(slots_[0].Frame(), heard);  // the muted frame was dropped, not held back
}

TEST_F(LibraryVethTest, CancelledReadsAreSkippedAndClosingForgetsPostedReads) {
  ASSERT_NO_FATAL_FAILURE(OpenEndA());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(slots_[i].Post(adapter_), 1);
  EXPECT_EQ(W32N_CancelPacketRead(adapter_, &slots_[1].record), 1);
  EXPECT_EQ(W32N_CancelPacketRead(adapter_, &slots_[1].record), 0);  // no longer outstanding

  const auto one = MakeFrame(macB_, frame::kEtherType, 1, frame::kMinFrame);
  const auto two = MakeFrame(macB_, frame::kEtherType, 2, frame::kMinFrame);
  ASSERT_TRUE(peer_.Send(one));
  ASSERT_TRUE(peer_.Send(two));
  ASSERT_TRUE(slots_[0].WaitCompleted());
  ASSERT_TRUE(slots_[2].WaitCompleted());
  EXPECT_EQ(slots_[0].Frame(), one);
  EXPECT_EQ(slots_[2].Frame(), two);
  EXPECT_EQ(ReadStatus(slots_[1].record), kStatusPending);  // untouched

  // Close with a read still posted, while the other end is open too.
  endB_ = W32N_OpenAdapterA(kEndB);
  ASSERT_NE(endB_, kInvalidHandle);
  ASSERT_EQ(slots_[3].Post(adapter_), 1);
  EXPECT_EQ(W32N_CloseAdapter(adapter_), 1);
  EXPECT_EQ(W32N_CloseAdapter(adapter_), 0);
  uint32_t count = 0;
  EXPECT_EQ(W32N_PacketRead(adapter_, &slots_[1].record, &count, nullptr, 0), 0);
  EXPECT_EQ(
      W32N_PacketSend(adapter_, one.data(), static_cast<uint32_t>(one.size()), &count, nullptr), 0);
  adapter_ = kInvalidHandle;

  // Reopened, only the read posted anew is filled; the one posted before the
  // close stays as it was.
  ASSERT_NO_FATAL_FAILURE(OpenEndA());
  EXPECT_EQ(W32N_CloseAdapter(endB_), 1);
  endB_ = kInvalidHandle;
  ASSERT_EQ(slots_[1].Post(adapter_), 1);
  const auto three = MakeFrame(macB_, frame::kEtherType, 3, frame::kMinFrame);
  ASSERT_TRUE(peer_.Send(three));
  ASSERT_TRUE(slots_[1].WaitCompleted());
  EXPECT_EQ(slots_[1].Frame(), three);
  EXPECT_EQ(ReadStatus(slots_[3].record), kStatusPending);
}

}  // namespace
}  // namespace corva::wirepkt
