// corvalink-wire on a veth pair inside a private network namespace, spoken to
// over its socket the way the helper backend speaks to it. Every refusal is
// checked by its error on the socket and by what reaches the far end of the
// wire (a raw socket on vethB); a valid request beside each table shows that
// the far end would have seen the frame.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/layout.h"
#include "platform/event.h"
#include "support/netns.h"
#include "wirepkt/backend.h"
#include "wirepkt/helper_protocol.h"
#include "wirepkt/wirepkt.h"

namespace corva::wirepkt {
namespace {

namespace proto = helper;
using Bytes = std::vector<uint8_t>;
using testsupport::MacAddress;

::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

// The helper opens vethA and the test's raw socket sits on vethB, so a frame counts as sent only
// once it has crossed the pair.
constexpr char kEndA[] = "vethA";
constexpr char kEndB[] = "vethB";
// An upper bound for messages that are expected. A wait ends as soon as the message is there, so
// the full time is spent only when one stays away.
constexpr int kReplyTimeoutMs = 3000;
constexpr int kQuietMs = 300;  // how long the far end listens for a frame that must not come
constexpr uint16_t kIpv4 = 0x0800;
// A bit number, not a mask: bit 13 set alone reads as 0x2000 in the status file.
constexpr uint32_t kCapNetRaw = 13;

// Builds a broadcast frame with zeros after the marker. The EtherType goes high byte first, so
// 0x0800 becomes 08 00. The header writes are unchecked: length must reach at least past the
// EtherType.
Bytes MakeFrame(const MacAddress& source, uint16_t etherType, uint8_t marker, size_t length) {
  Bytes f(length, 0);
  std::fill_n(f.begin() + frame::kDestination, frame::kMacLength, 0xFF);
  std::copy(source.begin(), source.end(), f.begin() + frame::kSource);
  f[frame::kEtherTypeAt] = static_cast<uint8_t>(etherType >> 8);
  f[frame::kEtherTypeAt + 1] = static_cast<uint8_t>(etherType);
  if (length > frame::kEtherTypeAt + 2) f[frame::kEtherTypeAt + 2] = marker;
  return f;
}

// Written as {slot}, a part is a vector holding that one byte, not a vector of slot zeros, so
// Cat({{slot}, frame}) puts the adapter number in front of the frame.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Low byte first whatever the host's byte order: 0x20 becomes 20 00 00 00.
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// One line of /proc/PID/status as a number in base 16 ("CapEff") or 10.
uint64_t StatusField(pid_t pid, const std::string& field, int base = 16) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 tests for a prefix, and the colon keeps a field from matching a longer
    // name that begins the same way. stoull skips the tab before the number.
    if (line.rfind(field + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1), nullptr, base);
  }
  ADD_FAILURE() << field << " not in /proc/" << pid << "/status";
  return ~uint64_t{0};
}

// A message with its leading type byte split off, so payload offsets start after the type.
struct Message {
  uint8_t type = 0;
  Bytes payload;
};

// Gives each test its own veth pair and helper process. Replies carry no request number here and
// are matched by order alone, so a test has to read the reply to one request before it judges the
// next.
class HelperVethTest : public ::testing::Test {
 protected:
  // The pair must exist before its addresses can be read, and the peer listens before the helper
  // starts, so no frame of the helper's can come too early to be seen.
  void SetUp() override {
    ASSERT_NE(kNetns, nullptr);
    CORVA_SKIP_WITHOUT_PRIVATE_NETNS();
    std::string error;
    ASSERT_TRUE(veth_.Create(&error)) << error;
    ASSERT_TRUE(testsupport::ReadLinkAddress(kEndA, &macA_));
    ASSERT_TRUE(testsupport::ReadLinkAddress(kEndB, &macB_));
    ASSERT_TRUE(peer_.Open(kEndB, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartHelper());
  }

  // Runs even when SetUp skipped or failed half way, so both members may still be -1.
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    // kill with -1 would signal every process the test may signal. The waitpid afterwards reaps
    // the child, so it does not stay behind as a zombie.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void StartHelper() {
    int sv[2];
    // Close-on-exec keeps the test's end out of the helper. With a copy of that end open, the
    // helper would never see end of file when the test closes its own. The dup2 onto stdin clears
    // the flag for that copy alone.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDIN_FILENO);
    char name[] = "corvalink-wire";
    char* argv[] = {name, nullptr};
    // The helper starts with an empty environment, so no variable set in the test process reaches
    // it.
    char* envp[] = {nullptr};
    const std::string path = CORVA_WIRE_HELPER;
    ASSERT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp), 0) << path;
    posix_spawn_file_actions_destroy(&actions);
    // While the test held this end too, a helper that exited would not show up as end of file on
    // fd_.
    close(sv[1]);
    fd_ = sv[0];
  }

  // Takes raw bytes so that a test can also send a broken length prefix. A short send counts as a
  // failure, and MSG_NOSIGNAL turns a closed socket into an error where SIGPIPE would end the
  // whole test program.
  void Write(const Bytes& raw) {
    ASSERT_EQ(send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(raw.size()));
  }
  void Request(proto::MessageType type, const Bytes& payload) {
    Bytes m;
    proto::AppendMessage(m, type, payload.data(), payload.size());
    Write(m);
  }

  // The next message from the helper, or nullopt when none came in time or
  // the helper closed the socket.
  std::optional<Message> Next(int timeoutMs = kReplyTimeoutMs) {
    // One deadline covers the whole message, so bytes trickling in do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const uint8_t* body = nullptr;
      size_t length = 0;
      // Buffered messages come first: one read may bring several, and polling before looking here
      // could wait on an empty socket while a complete message lies in the reader.
      if (reader_.Next(&body, &length)) return Message{body[0], Bytes(body + 1, body + length)};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      uint8_t chunk[65536];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      reader_.Feed(chunk, static_cast<size_t>(n));
    }
  }
  // The next reply; frame batches on the way are kept in frames_.
  std::optional<Message> Reply() {
    // Frames arrive unasked on the same stream as replies, so a batch can stand before the reply.
    // Each batch passed over starts a new full timeout.
    for (;;) {
      std::optional<Message> m = Next();
      if (!m || m->type != proto::kFrames) return m;
      frames_.push_back(std::move(*m));
    }
  }
  // The error code of the reply, 0 for kOk, ~0 for none.
  uint32_t ReplyCode() {
    const std::optional<Message> m = Reply();
    if (!m) return ~0u;
    if (m->type == proto::kOk) return 0;
    EXPECT_EQ(m->type, proto::kError);
    // An error too short to hold its four-byte code gives the same ~0 as no reply at all.
    return m->payload.size() >= 4 ? proto::GetLe32(m->payload.data()) : ~0u;
  }

  // The name travels without a terminating zero. The reply's seven bytes are the adapter number,
  // then the six bytes of its address. 0xFF is returned when the reply has another size, since the
  // EXPECT above that check does not stop the test.
  uint8_t Open(const char* name) {
    Request(proto::kOpen, Bytes(name, name + std::strlen(name)));
    const std::optional<Message> m = Reply();
    EXPECT_TRUE(m && m->type == proto::kOk && m->payload.size() == 7);
    if (!m || m->payload.size() != 7) return 0xFF;
    EXPECT_TRUE(std::equal(macA_.begin(), macA_.end(), m->payload.begin() + 1));
    return m->payload[0];
  }

  // Whether a frame carrying `marker` after the EtherType reaches vethB.
  bool ArrivesAtB(uint8_t marker, int timeoutMs) {
    // Only the marker identifies the frame, so a marker looked for here must belong to a single
    // frame of the test. The size check comes first so that a short frame is not read past its
    // end.
    return !peer_
                .ReceiveMatching(
                    [&](const Bytes& f) {
                      return f.size() > frame::kEtherTypeAt + 2 &&
                             f[frame::kEtherTypeAt + 2] == marker;
                    },
                    timeoutMs)
                .empty();
  }

  // Members are destroyed in reverse order, so peer_ goes before the pair it was opened on.
  testsupport::VethPair veth_{kEndA, kEndB};
  testsupport::RawLink peer_;
  MacAddress macA_{};
  MacAddress macB_{};
  pid_t pid_ = -1;
  int fd_ = -1;
  // Kept across calls because a read may end in the middle of a message, and the next call needs
  // the first part.
  proto::MessageReader reader_;
  std::vector<Message> frames_;
};

TEST_F(HelperVethTest, RefusesWhatItMustNotSendAndNothingReachesTheWire) {
  const uint8_t slot = Open(kEndA);
  MacAddress forged = macA_;
  // Flipping the lowest bit of the last byte gives a near miss, which a comparison of fewer than
  // six bytes would let through.
  forged[5] ^= 0x01;
  struct Case {
    const char* what;
    proto::MessageType type;
    Bytes payload;
    uint32_t error;
  };
  // Sizes 59 and 1515 lie one outside the 60 and 1514 used elsewhere. Program instructions take
  // eight bytes: code in two, two jump offsets, constant in four. The truncated one stops after
  // five. The jump (0x05) adds 9 to the next position, 1, and lands at 10 in a program of one
  // instruction. IFNAMSIZ is 16 with the terminating zero, so 16 letters are one too many.
  const Case cases[] = {
      {"another EtherType", proto::kSend, Cat({{slot}, MakeFrame(macA_, kIpv4, 0xA1, 60)}),
       proto::kErrEtherType},
      {"a forged source address", proto::kSend,
       Cat({{slot}, MakeFrame(forged, proto::kManagementEtherType, 0xA2, 60)}), proto::kErrSource},
      {"the far end's address", proto::kSend,
       Cat({{slot}, MakeFrame(macB_, proto::kManagementEtherType, 0xA3, 60)}), proto::kErrSource},
      {"too short", proto::kSend,
       Cat({{slot}, MakeFrame(macA_, proto::kManagementEtherType, 0xA4, 59)}), proto::kErrLength},
      {"too long", proto::kSend,
       Cat({{slot}, MakeFrame(macA_, proto::kManagementEtherType, 0xA5, 1515)}), proto::kErrLength},
      {"an adapter that is not open", proto::kSend,
       Cat({{static_cast<uint8_t>(slot + 1)},
            MakeFrame(macA_, proto::kManagementEtherType, 0xA6, 60)}),
       proto::kErrNoAdapter},
      {"a send without its frame", proto::kSend, {slot}, proto::kErrLength},
      {"a send without even its adapter", proto::kSend, {}, proto::kErrMalformed},
      {"a truncated filter value", proto::kSetFilter, {slot, 0x20, 0}, proto::kErrMalformed},
      {"a truncated program", proto::kSetProgram, {slot, 0x28, 0, 0, 0, 12}, proto::kErrMalformed},
      {"a program that jumps out",
       proto::kSetProgram,
       {slot, 0x05, 0, 0, 0, 9, 0, 0, 0},
       proto::kErrProgram},
      {"the loopback interface", proto::kOpen, {'l', 'o'}, proto::kErrNotEthernet},
      {"an interface that does not exist",
       proto::kOpen,
       {'n', 'o', 's', 'u', 'c', 'h'},
       proto::kErrNotEthernet},
      {"a name with a slash", proto::kOpen, {'.', '.', '/', 'x'}, proto::kErrMalformed},
      {"a name longer than IFNAMSIZ", proto::kOpen, Bytes(16, 'v'), proto::kErrMalformed},
      {"an unknown request", static_cast<proto::MessageType>(0x7F), {slot}, proto::kErrUnknown},
  };
  // The rows share one helper and one open adapter, so each also shows that the helper still
  // answers after the refusals before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request(c.type, c.payload);
    EXPECT_EQ(ReplyCode(), c.error);
  }
  // The 300 ms wait is spent once, on the first marker. The other five add 1 ms each, about 305 ms
  // in place of 1800.
  for (uint8_t marker = 0xA1; marker <= 0xA6; ++marker) {
    EXPECT_FALSE(ArrivesAtB(marker, marker == 0xA1 ? kQuietMs : 1)) << int{marker};
  }

  // The same adapter still sends a frame it may send.
  Request(proto::kSend, Cat({{slot}, MakeFrame(macA_, proto::kManagementEtherType, 0xB0, 60)}));
  EXPECT_EQ(ReplyCode(), 0u);
  EXPECT_TRUE(ArrivesAtB(0xB0, kReplyTimeoutMs));
}

TEST_F(HelperVethTest, DeliversOnlyManagementFramesWhateverTheProgramAccepts) {
  const uint8_t slot = Open(kEndA);
  // A program that accepts every frame whole.
  Request(proto::kSetProgram, {slot, 0x06, 0, 0, 0, 0xFF, 0xFF, 0, 0});
  EXPECT_EQ(ReplyCode(), 0u);
  // Nothing is delivered before the packet filter is set.
  ASSERT_TRUE(peer_.Send(MakeFrame(macB_, proto::kManagementEtherType, 0xC0, 60)));
  // Next is used here, not Reply, because Reply would set a frame batch aside and hide it.
  EXPECT_FALSE(Next(kQuietMs).has_value());

  Request(proto::kSetFilter, Cat({{slot}, Le32(kPacketTypePromiscuous)}));
  EXPECT_EQ(ReplyCode(), 0u);
  // The two frames that must not pass go first, so if one did it would stand ahead of the expected
  // pair.
  ASSERT_TRUE(peer_.Send(MakeFrame(macB_, kIpv4, 0xC1, 60)));
  ASSERT_TRUE(peer_.Send(MakeFrame(macB_, 0x88E1, 0xC2, 60)));
  ASSERT_TRUE(peer_.Send(MakeFrame(macB_, proto::kManagementEtherType, 0xC3, 60)));
  ASSERT_TRUE(peer_.Send(MakeFrame(macB_, proto::kManagementEtherType, 0xC4, 1514)));

  std::vector<Bytes> delivered;
  // Counts frames, not messages, since both may come in one batch or in two.
  while (delivered.size() < 2) {
    const std::optional<Message> m = Next();
    ASSERT_TRUE(m.has_value()) << "after " << delivered.size() << " frames";
    ASSERT_EQ(m->type, proto::kFrames);
    ASSERT_GE(m->payload.size(), 1u);
    EXPECT_EQ(m->payload[0], slot);
    // After the adapter number, each frame is a 16-bit length, low byte first, and its bytes. With
    // both in one batch, at runs 1, 3, 63 for the 60-byte frame (3C 00), then 65, 1579 for the
    // 1514-byte one (EA 05).
    for (size_t at = 1; at + 2 <= m->payload.size();) {
      const uint16_t length = proto::GetLe16(m->payload.data() + at);
      at += 2;
      // Checked before the copy, because a length beyond the payload would give iterators past its
      // end.
      ASSERT_LE(at + length, m->payload.size());
      delivered.emplace_back(m->payload.begin() + static_cast<std::ptrdiff_t>(at),
                             m->payload.begin() + static_cast<std::ptrdiff_t>(at + length));
      at += length;
    }
  }
  // The last batch may have carried more than was still awaited, so the loop can end with more
  // than two.
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], MakeFrame(macB_, proto::kManagementEtherType, 0xC3, 60));
  EXPECT_EQ(delivered[1], MakeFrame(macB_, proto::kManagementEtherType, 0xC4, 1514));
  EXPECT_FALSE(Next(kQuietMs).has_value());  // and nothing of the other two after them

  // Filter 0 again: nothing more is delivered.
  Request(proto::kSetFilter, Cat({{slot}, Le32(0)}));
  EXPECT_EQ(ReplyCode(), 0u);
  ASSERT_TRUE(peer_.Send(MakeFrame(macB_, proto::kManagementEtherType, 0xC5, 60)));
  EXPECT_FALSE(Next(kQuietMs).has_value());
}

// The start-up probes speak as the local device, with its address as the
// source: the helper allows that address once the device has answered on the
// adapter as the program recognises it, and no other.
TEST_F(HelperVethTest, SendsAsTheLocalDeviceOnlyOnceItHasAnswered) {
  const uint8_t slot = Open(kEndA);
  Request(proto::kSetFilter, Cat({{slot}, Le32(kPacketTypePromiscuous)}));
  EXPECT_EQ(ReplyCode(), 0u);
  const MacAddress device = {0x02, 0x50, 0x4C, 0x00, 0x00, 0x01};
  const MacAddress remote = {0x02, 0x50, 0x4C, 0x00, 0x01, 0x01};
  // Returns only after the reply is in, so the calls below take effect strictly in order.
  auto sendFrom = [&](const MacAddress& source, uint8_t marker) {
    Request(proto::kSend,
            Cat({{slot}, MakeFrame(source, proto::kManagementEtherType, marker, 60)}));
    return ReplyCode();
  };
  EXPECT_EQ(sendFrom(device, 0xE0), proto::kErrSource);

  // A statistics reply of a remote station (bit 7 of the first body byte set)
  // teaches nothing.
  Bytes remoteReply = MakeFrame(remote, proto::kManagementEtherType, 0x01, 60);
  remoteReply[frame::kEntryType] = frame::kTypeStatistics;
  remoteReply[frame::kBody] = 0x82;
  ASSERT_TRUE(peer_.Send(remoteReply));
  // Waiting for the delivery also shows that the helper has handled the frame, so the refusal on
  // the next line is not merely a matter of asking too early.
  ASSERT_TRUE(Next().has_value());  // delivered all the same
  EXPECT_EQ(sendFrom(remote, 0xE1), proto::kErrSource);

  // The device's local answer: destination equal to source.
  Bytes localAnswer = MakeFrame(device, proto::kManagementEtherType, 0x01, 204);
  // Replaces the broadcast destination. The first body byte keeps bit 7 clear, unlike the remote
  // reply above.
  std::copy(device.begin(), device.end(), localAnswer.begin() + frame::kDestination);
  localAnswer[frame::kEntryType] = frame::kTypeStatistics;
  ASSERT_TRUE(peer_.Send(localAnswer));
  ASSERT_TRUE(Next().has_value());
  EXPECT_EQ(sendFrom(device, 0xE2), 0u);
  EXPECT_TRUE(ArrivesAtB(0xE2, kReplyTimeoutMs));
  // Learning one address must not open the adapter to others.
  EXPECT_EQ(sendFrom(remote, 0xE3), proto::kErrSource);
  // These come after 0xE2 has arrived. 0xE0 and 0xE1 were requested before it, so had they been
  // sent they would have had time to cross.
  EXPECT_FALSE(ArrivesAtB(0xE1, kQuietMs));
  EXPECT_FALSE(ArrivesAtB(0xE3, 1));
  EXPECT_FALSE(ArrivesAtB(0xE0, 1));
}

TEST_F(HelperVethTest, HoldsOnlyTheRawCapabilityAndNoNewPrivileges) {
  Open(kEndA);  // after an open, too, the effective set is empty again
  // An exact comparison, so any further capability fails as well.
  EXPECT_EQ(StatusField(pid_, "CapPrm"), uint64_t{1} << kCapNetRaw);
  EXPECT_EQ(StatusField(pid_, "CapEff"), 0u);
  EXPECT_EQ(StatusField(pid_, "CapInh"), 0u);
  EXPECT_EQ(StatusField(pid_, "CapAmb"), 0u);
  // This field is a plain decimal flag, while the capability sets are hexadecimal masks.
  EXPECT_EQ(StatusField(pid_, "NoNewPrivs", 10), 1u);
}

TEST_F(HelperVethTest, EndsOnEndOfFileAndOnALengthOutOfRange) {
  // A length prefix with no body behind it, one above the maximum: the helper has to refuse on the
  // length alone, without waiting for the bytes.
  Write(Le32(proto::kMaxMessageBody + 1));
  EXPECT_EQ(ReplyCode(), proto::kErrMalformed);
  EXPECT_FALSE(Next().has_value());  // it closed the socket
  int status = 0;
  ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
  // The process is reaped and its number may be given to another, so TearDown must not signal it.
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status));

  StartHelper();
  Open(kEndA);
  close(fd_);
  // Marks the descriptor as closed, so TearDown does not close the number a second time.
  fd_ = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // WNOHANG returns 0 while the helper runs. The loop asks every 5 ms for up to two seconds, so a
  // helper that hangs fails the test without blocking it.
  while (waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Signal 0 only asks whether the process exists. A zombie would still count, so this relies on
  // the waitpid above having reaped it.
  EXPECT_EQ(kill(pid_, 0), -1) << "the helper outlived its socket";
  pid_ = -1;
}

// The whole path through the library's calls: the helper backend lists, opens,
// receives a management frame into a posted read and sends one.
TEST_F(HelperVethTest, TheHelperBackendCarriesTheLibraryCalls) {
  Backend& backend = HelperBackendInstance();
  UseBackend(&backend);
  // With only vethA allowed the list holds a single entry, which is why the next one must be
  // invalid.
  setenv("WIREPKT_INTERFACES", "vethA", 1);
  const Handle list = OpenAdapterList();
  ASSERT_NE(list, kInvalidHandle);
  const Handle entry = FirstAdapterEntry(list);
  ASSERT_NE(entry, kInvalidHandle);
  char name[16] = {};
  uint32_t size = sizeof name;
  ASSERT_EQ(AdapterEntryName(entry, name, &size), 0u);
  EXPECT_STREQ(name, kEndA);
  EXPECT_EQ(NextAdapterEntry(list), kInvalidHandle);
  CloseAdapterList(list);
  unsetenv("WIREPKT_INTERFACES");

  const Handle adapter = W32N_OpenAdapterA(kEndA);
  ASSERT_NE(adapter, kInvalidHandle);
  const BpfInstruction accept[] = {{0x06, 0, 0, 0xFFFF}};
  // Success is 1 here and for reading, sending and closing, but 0 for MakeNdisRequest and
  // AdapterEntryName.
  ASSERT_EQ(W32N_SetBPFProgram(adapter, accept, sizeof accept), 1);
  uint32_t promiscuous = kPacketTypePromiscuous;
  AdapterRequest request{};
  request.requestKind = kRequestSet;
  request.oid = kOidGenCurrentPacketFilter;
  request.infoBuffer = &promiscuous;
  request.infoBufferLength = sizeof promiscuous;
  ASSERT_EQ(W32N_MakeNdisRequest(adapter, &request, nullptr, 1), 0u);

  // The record, count and event are filled after PacketRead has returned, so they have to stay in
  // place until the read completes. The capacity must be set before posting.
  ReadRecord record{};
  record.capacity = kReadFrameCapacity;
  uint32_t count = 0;
  platform::Event event;
  event.Create();
  Overlapped overlapped{&event};
  ASSERT_EQ(W32N_PacketRead(adapter, &record, &count, &overlapped, 0), 1);
  const Bytes incoming = MakeFrame(macB_, proto::kManagementEtherType, 0xD0, 60);
  // Only one read is posted, so an IPv4 frame that got through would take it and the comparison
  // below would fail.
  ASSERT_TRUE(peer_.Send(MakeFrame(macB_, kIpv4, 0xD1, 60)));
  ASSERT_TRUE(peer_.Send(incoming));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (ReadStatus(record) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ReadStatus(record), 0u);
  EXPECT_EQ(Bytes(record.frame, record.frame + record.length), incoming);
  EXPECT_EQ(count, 60u);
  EXPECT_EQ(CompletedReadCount(adapter), 1u);

  uint32_t sent = 0;
  // The temporary frame lives until the end of this full expression, so its bytes are valid only
  // for the duration of the call.
  EXPECT_EQ(W32N_PacketSend(adapter, MakeFrame(macA_, proto::kManagementEtherType, 0xD2, 60).data(),
                            60, &sent, nullptr),
            1);
  EXPECT_EQ(sent, 60u);
  EXPECT_TRUE(ArrivesAtB(0xD2, kReplyTimeoutMs));
  EXPECT_EQ(W32N_PacketSend(adapter, MakeFrame(macA_, kIpv4, 0xD3, 60).data(), 60, &sent, nullptr),
            0);
  EXPECT_FALSE(ArrivesAtB(0xD3, kQuietMs));
  EXPECT_EQ(W32N_CloseAdapter(adapter), 1);
  // The backend choice is global to the process, so it is put back for whatever runs next.
  UseBackend(nullptr);
}

}  // namespace
}  // namespace corva::wirepkt
