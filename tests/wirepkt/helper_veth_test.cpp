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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/layout.h"
#include "platform/event.h"
#include "support/netns.h"
#include "wire/packet_ports.h"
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

  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    if (framesFd_ >= 0) close(framesFd_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // With `separateFrames`, its standard output is a socket of its own for
  // the frames (framesFd_), as the helper backend starts it.
  void StartHelper(bool separateFrames = false) {
    int sv[2];
    int frames[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    if (separateFrames) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, frames), 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDIN_FILENO);
    if (separateFrames) posix_spawn_file_actions_adddup2(&actions, frames[1], STDOUT_FILENO);
    char name[] = "corvalink-wire";
    char* argv[] = {name, nullptr};
    char* envp[] = {nullptr};
    const std::string path = CORVA_WIRE_HELPER;
    ASSERT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp), 0) << path;
    posix_spawn_file_actions_destroy(&actions);
    close(sv[1]);
    fd_ = sv[0];
    if (separateFrames) {
      close(frames[1]);
      framesFd_ = frames[0];
    }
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
    return NextOn(fd_, reader_, timeoutMs);
  }
  std::optional<Message> NextOn(int fd, proto::MessageReader& reader, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const uint8_t* body = nullptr;
      size_t length = 0;
      if (reader.Next(&body, &length)) return Message{body[0], Bytes(body + 1, body + length)};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      uint8_t chunk[65536];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      reader.Feed(chunk, static_cast<size_t>(n));
    }
  }
  // The next reply; frame batches on the way are kept in frames_.
  std::optional<Message> Reply() {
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
    return m->payload.size() >= 4 ? proto::GetLe32(m->payload.data()) : ~0u;
  }

  // Opens the interface and posts `credits` reads for it (kReads).
  uint8_t Open(const char* name, uint32_t credits = proto::kMaxCredits) {
    Request(proto::kOpen, Bytes(name, name + std::strlen(name)));
    const std::optional<Message> m = Reply();
    EXPECT_TRUE(m && m->type == proto::kOk && m->payload.size() == 7);
    if (!m || m->payload.size() != 7) return 0xFF;
    EXPECT_TRUE(std::equal(macA_.begin(), macA_.end(), m->payload.begin() + 1));
    if (credits > 0) Request(proto::kReads, Cat({{m->payload[0]}, Le32(credits)}));
    return m->payload[0];
  }
  // The frames of the kFrames messages that come until none has come for
  // kQuietMs.
  std::vector<Bytes> FramesUntilQuiet() {
    std::vector<Bytes> frames;
    while (const std::optional<Message> m = Next(kQuietMs)) {
      EXPECT_EQ(m->type, proto::kFrames);
      for (size_t at = 1; at + 2 <= m->payload.size();) {
        const uint16_t length = proto::GetLe16(m->payload.data() + at);
        at += 2;
        if (at + length > m->payload.size()) break;
        frames.emplace_back(m->payload.begin() + static_cast<std::ptrdiff_t>(at),
                            m->payload.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
      }
    }
    return frames;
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

  testsupport::VethPair veth_{kEndA, kEndB};
  testsupport::RawLink peer_;
  MacAddress macA_{};
  MacAddress macB_{};
  pid_t pid_ = -1;
  int fd_ = -1;
  int framesFd_ = -1;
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

// Read credits: the helper hands on no more frames than the front end has
// posted reads for; the rest are dropped before they reach the socket, and
// counted. A grant that does not fit its form changes nothing.
TEST_F(HelperVethTest, HandsOnOnlyAsManyFramesAsReadsArePostedAndCountsTheRest) {
  const uint8_t slot = Open(kEndA, /*credits=*/0);
  Request(proto::kSetProgram, {slot, 0x06, 0, 0, 0, 0xFF, 0xFF, 0, 0});
  ASSERT_EQ(ReplyCode(), 0u);
  Request(proto::kSetFilter, Cat({{slot}, Le32(kPacketTypePromiscuous)}));
  ASSERT_EQ(ReplyCode(), 0u);
  auto drops = [&] {
    Request(proto::kDrops, {slot});
    const std::optional<Message> m = Reply();
    EXPECT_TRUE(m && m->type == proto::kOk && m->payload.size() == 16);
    return m && m->payload.size() == 16 ? proto::GetLe64(m->payload.data()) : ~uint64_t{0};
  };
  auto flood = [&](uint8_t first, int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(peer_.Send(
          MakeFrame(macB_, proto::kManagementEtherType, static_cast<uint8_t>(first + i), 60)));
    }
  };

  // No read posted: nothing crosses the socket.
  ASSERT_NO_FATAL_FAILURE(flood(0x10, 5));
  EXPECT_TRUE(FramesUntilQuiet().empty());
  EXPECT_EQ(drops(), 5u);

  // Three reads posted (in two grants, one malformed grant between them):
  // the first three frames of a burst of twenty come, in order.
  Request(proto::kReads, Cat({{slot}, Le32(2)}));
  Request(proto::kReads, Cat({{slot}, Le32(50), Le32(50)}));  // too long: ignored
  Request(proto::kReads, {slot, 1});                          // too short: ignored
  Request(proto::kReads, Cat({{slot}, Le32(1)}));
  ASSERT_NO_FATAL_FAILURE(flood(0x20, 20));
  const std::vector<Bytes> got = FramesUntilQuiet();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i],
              MakeFrame(macB_, proto::kManagementEtherType, static_cast<uint8_t>(0x20 + i), 60));
  }
  EXPECT_EQ(drops(), 5u + 17u);

  // Closed and opened anew, the adapter starts with no credit and no count.
  Request(proto::kClose, {slot});
  ASSERT_EQ(ReplyCode(), 0u);
  const uint8_t again = Open(kEndA, /*credits=*/0);
  Request(proto::kSetFilter, Cat({{again}, Le32(kPacketTypePromiscuous)}));
  ASSERT_EQ(ReplyCode(), 0u);
  Request(proto::kDrops, {again});
  const std::optional<Message> fresh = Reply();
  ASSERT_TRUE(fresh && fresh->type == proto::kOk);
  EXPECT_EQ(fresh->payload, Bytes(16, 0));
  ASSERT_NO_FATAL_FAILURE(flood(0x40, 2));
  EXPECT_TRUE(FramesUntilQuiet().empty());
}

// With a socket of their own (the helper's standard output, as the helper
// backend starts it), frames never stand between a request and its reply:
// the request socket carries only replies, the frame socket the frames and,
// after an adapter's last frame of an opening, kClosed.
TEST_F(HelperVethTest, FramesHaveASocketOfTheirOwnWhenStandardOutputIsOne) {
  TearDown();
  fd_ = -1;
  pid_ = -1;
  ASSERT_NO_FATAL_FAILURE(StartHelper(/*separateFrames=*/true));
  const uint8_t slot = Open(kEndA);
  Request(proto::kSetProgram, {slot, 0x06, 0, 0, 0, 0xFF, 0xFF, 0, 0});
  ASSERT_EQ(ReplyCode(), 0u);
  Request(proto::kSetFilter, Cat({{slot}, Le32(kPacketTypePromiscuous)}));
  ASSERT_EQ(ReplyCode(), 0u);
  for (uint8_t marker = 0x70; marker < 0x74; ++marker) {
    ASSERT_TRUE(peer_.Send(MakeFrame(macB_, proto::kManagementEtherType, marker, 60)));
  }
  proto::MessageReader framesReader;
  std::vector<uint8_t> markers;
  while (markers.size() < 4) {
    const std::optional<Message> m = NextOn(framesFd_, framesReader, kReplyTimeoutMs);
    ASSERT_TRUE(m.has_value()) << "after " << markers.size() << " frames";
    ASSERT_EQ(m->type, proto::kFrames);
    for (size_t at = 1; at + 2 <= m->payload.size();) {
      const uint16_t length = proto::GetLe16(m->payload.data() + at);
      markers.push_back(m->payload[at + 2 + frame::kEtherTypeAt + 2]);
      at += 2 + length;
    }
  }
  EXPECT_EQ(markers, (std::vector<uint8_t>{0x70, 0x71, 0x72, 0x73}));
  EXPECT_FALSE(Next(kQuietMs).has_value()) << "a frame on the request socket";

  Request(proto::kClose, {slot});
  ASSERT_EQ(ReplyCode(), 0u);
  const std::optional<Message> closed = NextOn(framesFd_, framesReader, kReplyTimeoutMs);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->type, proto::kClosed);
  EXPECT_EQ(closed->payload, Bytes{slot});
}

// A burst of sends is one request: every frame of it goes out, in order, and
// one answer tells how many; a frame the helper must refuse ends the burst
// there and nothing after it reaches the wire.
TEST_F(HelperVethTest, SendsABurstInOneRequestUpToTheFirstFrameItRefuses) {
  const uint8_t slot = Open(kEndA);
  auto burst = [&](const std::vector<Bytes>& frames) {
    Bytes payload = {slot};
    for (const Bytes& f : frames) {
      payload.push_back(static_cast<uint8_t>(f.size()));
      payload.push_back(static_cast<uint8_t>(f.size() >> 8));
      payload.insert(payload.end(), f.begin(), f.end());
    }
    Request(proto::kSendBurst, payload);
    const std::optional<Message> m = Reply();
    EXPECT_TRUE(m && m->type == proto::kOk && m->payload.size() == 4);
    return m && m->payload.size() == 4 ? proto::GetLe32(m->payload.data()) : ~0u;
  };
  std::vector<Bytes> frames;
  for (uint8_t marker = 0x60; marker < 0x60 + 100; ++marker) {
    frames.push_back(MakeFrame(macA_, proto::kManagementEtherType, marker, 60));
  }
  EXPECT_EQ(burst(frames), 100u);
  for (uint8_t marker = 0x60; marker < 0x60 + 100; ++marker) {
    EXPECT_TRUE(ArrivesAtB(marker, kReplyTimeoutMs)) << int{marker};
  }

  const std::vector<Bytes> refused = {
      MakeFrame(macA_, proto::kManagementEtherType, 0xE0, 60),
      MakeFrame(macB_, proto::kManagementEtherType, 0xE1, 60),  // not from the adapter
      MakeFrame(macA_, proto::kManagementEtherType, 0xE2, 60),
  };
  EXPECT_EQ(burst(refused), 1u);
  EXPECT_TRUE(ArrivesAtB(0xE0, kReplyTimeoutMs));
  EXPECT_FALSE(ArrivesAtB(0xE1, kQuietMs));
  EXPECT_FALSE(ArrivesAtB(0xE2, kQuietMs));

  // Malformed bursts are refused whole: a cut frame, none at all, too many.
  Request(proto::kSendBurst, Cat({{slot, 60, 0}, Bytes(59, 0)}));
  EXPECT_EQ(ReplyCode(), proto::kErrMalformed);
  Request(proto::kSendBurst, {slot});
  EXPECT_EQ(ReplyCode(), proto::kErrMalformed);
  Bytes tooMany = {slot};
  for (uint32_t i = 0; i <= proto::kMaxBurst; ++i) {
    const Bytes f = MakeFrame(macA_, proto::kManagementEtherType, 0xE3, 60);
    tooMany.push_back(60);
    tooMany.push_back(0);
    tooMany.insert(tooMany.end(), f.begin(), f.end());
  }
  Request(proto::kSendBurst, tooMany);
  EXPECT_EQ(ReplyCode(), proto::kErrMalformed);
  EXPECT_FALSE(ArrivesAtB(0xE3, kQuietMs));
}

// A management frame from the far end: `type` and first body byte `first`.
Bytes FromWire(const MacAddress& destination, const MacAddress& source, uint8_t type, uint8_t first,
               size_t length = frame::kProbeSize) {
  Bytes f = MakeFrame(source, proto::kManagementEtherType, 0, length);
  std::copy(destination.begin(), destination.end(), f.begin() + frame::kDestination);
  f[frame::kEntryCount] = 1;
  f[frame::kEntryType] = type;
  f[frame::kBody] = first;
  return f;
}

// The start-up probes speak as the local device, with its address as the
// source: the helper allows that address once the device has answered a probe
// of the adapter's own, and no other.
class LocalDeviceTest : public HelperVethTest {
 protected:
  void SetUp() override {
    HelperVethTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    slot_ = Open(kEndA);
    Request(proto::kSetFilter, Cat({{slot_}, Le32(kPacketTypePromiscuous)}));
    ASSERT_EQ(ReplyCode(), 0u);
  }
  // The answer to a send from `source` (the marker tells it at the far end).
  uint32_t SendFrom(const MacAddress& source, uint8_t marker) {
    Request(proto::kSend,
            Cat({{slot_}, MakeFrame(source, proto::kManagementEtherType, marker, 60)}));
    return ReplyCode();
  }
  // The far end sends a frame; true once the helper has passed it on (so it
  // has seen it before the next request).
  bool Deliver(const Bytes& f) {
    if (!peer_.Send(f)) return false;
    for (;;) {
      std::optional<Message> m = Next();
      if (!m) return false;
      if (m->type == proto::kFrames) return true;
    }
  }
  // The probe of the start-up's first pass, from the adapter's own address.
  void Probe() {
    Bytes probe = FromWire({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, macA_, frame::kTypeStatistics,
                           frame::kStatisticsRequestKind);
    Request(proto::kSend, Cat({{slot_}, probe}));
    ASSERT_EQ(ReplyCode(), 0u);
  }
  uint8_t slot_ = 0xFF;
  const MacAddress device_ = {0x02, 0x50, 0x4C, 0x00, 0x00, 0x01};
};

TEST_F(LocalDeviceTest, NoStrayFrameTeachesASourceAddress) {
  const MacAddress zero{};
  const MacAddress broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const MacAddress stray[] = {
      {0x02, 0x66, 0, 0, 0, 1}, {0x02, 0x66, 0, 0, 0, 2}, {0x02, 0x66, 0, 0, 0, 3},
      {0x02, 0x66, 0, 0, 0, 4}, {0x02, 0x66, 0, 0, 0, 5}, {0x02, 0x66, 0, 0, 0, 6},
  };
  struct Case {
    const char* what;
    Bytes frame;
    MacAddress source;
  };
  const Case cases[] = {
      {"destination equal to source", FromWire(stray[0], stray[0], frame::kTypeStatistics, 0x02),
       stray[0]},
      {"a device notice of another address",
       FromWire(broadcast, stray[1], frame::kTypeDeviceNotice, 0x05, 60), stray[1]},
      {"a statistics reply to everyone",
       FromWire(broadcast, stray[2], frame::kTypeStatistics, 0x02), stray[2]},
      {"a statistics reply to another station",
       FromWire(stray[5], stray[3], frame::kTypeStatistics, 0x02), stray[3]},
      {"a statistics request to the adapter",
       FromWire(macA_, stray[4], frame::kTypeStatistics, frame::kStatisticsRequestKind), stray[4]},
      {"an all-zero frame", FromWire(zero, zero, 0, 0, 60), zero},
      {"a statistics reply from the all-zero address",
       FromWire(macA_, zero, frame::kTypeStatistics, 0x02), zero},
  };
  // Before any probe a statistics reply to the adapter teaches nothing either.
  ASSERT_TRUE(Deliver(FromWire(macA_, stray[5], frame::kTypeStatistics, 0x02)));
  EXPECT_EQ(SendFrom(stray[5], 0xE0), proto::kErrSource);
  // Inside a probe's window, none of the shapes does.
  ASSERT_NO_FATAL_FAILURE(Probe());
  uint8_t marker = 0xE1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Deliver(c.frame));
    EXPECT_EQ(SendFrom(c.source, marker++), proto::kErrSource);
  }
  for (uint8_t m = 0xE0; m < marker; ++m) EXPECT_FALSE(ArrivesAtB(m, m == 0xE0 ? kQuietMs : 1));

  // Still inside the window, the device's answer to the probe teaches it.
  ASSERT_TRUE(Deliver(FromWire(macA_, device_, frame::kTypeStatistics, 0x02)));
  EXPECT_EQ(SendFrom(device_, 0xEF), 0u);
  EXPECT_TRUE(ArrivesAtB(0xEF, kReplyTimeoutMs));
}

TEST_F(LocalDeviceTest, OneDevicePerAdapterKeptAgainstNoticesAndForgottenOnClose) {
  ASSERT_NO_FATAL_FAILURE(Probe());
  ASSERT_TRUE(Deliver(FromWire(macA_, device_, frame::kTypeStatistics, 0x02)));
  // 64 notices and 64 answers to a new probe, each from another address.
  ASSERT_NO_FATAL_FAILURE(Probe());
  for (uint8_t i = 0; i < 64; ++i) {
    const MacAddress other = {0x02, 0x77, 0, 0, 0, i};
    ASSERT_TRUE(Deliver(
        FromWire({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, other, frame::kTypeDeviceNotice, 0x05, 60)));
    const MacAddress answering = {0x02, 0x78, 0, 0, 0, i};
    ASSERT_TRUE(Deliver(FromWire(macA_, answering, frame::kTypeStatistics, 0x02)));
  }
  EXPECT_EQ(SendFrom(device_, 0xF0), 0u);
  EXPECT_TRUE(ArrivesAtB(0xF0, kReplyTimeoutMs));
  EXPECT_EQ(SendFrom({0x02, 0x77, 0, 0, 0, 63}, 0xF1), proto::kErrSource);
  EXPECT_EQ(SendFrom({0x02, 0x78, 0, 0, 0, 0}, 0xF2), proto::kErrSource);

  // Closed and opened again, the device is unknown until it answers anew.
  Request(proto::kClose, {slot_});
  ASSERT_EQ(ReplyCode(), 0u);
  slot_ = Open(kEndA);
  Request(proto::kSetFilter, Cat({{slot_}, Le32(kPacketTypePromiscuous)}));
  ASSERT_EQ(ReplyCode(), 0u);
  EXPECT_EQ(SendFrom(device_, 0xF3), proto::kErrSource);
  ASSERT_NO_FATAL_FAILURE(Probe());
  ASSERT_TRUE(Deliver(FromWire(macA_, device_, frame::kTypeStatistics, 0x02)));
  EXPECT_EQ(SendFrom(device_, 0xF4), 0u);
  EXPECT_TRUE(ArrivesAtB(0xF4, kReplyTimeoutMs));
  EXPECT_FALSE(ArrivesAtB(0xF1, kQuietMs));
  EXPECT_FALSE(ArrivesAtB(0xF2, 1));
  EXPECT_FALSE(ArrivesAtB(0xF3, 1));
}

// Programs the kernel refuses as socket filters: answered with an error, and
// the program before keeps working. (libpcap once took them, filtered in user
// space instead and aborted at the first frame.)
TEST_F(HelperVethTest, AProgramTheKernelRefusesIsAnsweredAndThePreviousOneStays) {
  const uint8_t slot = Open(kEndA);
  auto program = [&](std::initializer_list<BpfInstruction> instructions) {
    Bytes payload = {slot};
    for (const BpfInstruction& in : instructions) {
      payload.push_back(static_cast<uint8_t>(in.code));
      payload.push_back(static_cast<uint8_t>(in.code >> 8));
      payload.push_back(in.jumpTrue);
      payload.push_back(in.jumpFalse);
      const Bytes k = Le32(in.constant);
      payload.insert(payload.end(), k.begin(), k.end());
    }
    return payload;
  };
  constexpr uint16_t kRetA = 0x16;
  constexpr uint16_t kLoadScratch = 0x60;  // ld M[k]
  constexpr uint16_t kLoadWord = 0x20;     // ld [k]
  constexpr uint32_t kAncillary = 0xFFFFF000;
  struct Case {
    const char* what;
    Bytes payload;
  };
  const Case cases[] = {
      {"opcode 0xff", program({{0xFF, 0, 0, 0}, {0x06, 0, 0, 0xFFFF}})},
      {"scratch memory read before a store", program({{kLoadScratch, 0, 0, 0}, {kRetA, 0, 0, 0}})},
      {"an unknown ancillary load",
       program({{kLoadWord, 0, 0, kAncillary + 0x400}, {kRetA, 0, 0, 0}})},
  };
  // Before the packet filter is set, and while frames are delivered.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request(proto::kSetProgram, c.payload);
    EXPECT_EQ(ReplyCode(), proto::kErrProgram);
  }
  Request(proto::kSetProgram, program({{0x06, 0, 0, 0xFFFF}}));
  ASSERT_EQ(ReplyCode(), 0u);
  Request(proto::kSetFilter, Cat({{slot}, Le32(kPacketTypePromiscuous)}));
  ASSERT_EQ(ReplyCode(), 0u);
  uint8_t marker = 0x40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request(proto::kSetProgram, c.payload);
    EXPECT_EQ(ReplyCode(), proto::kErrProgram);
    // The accept-all program still runs: a management frame comes through
    // whole, and nothing else does.
    ASSERT_TRUE(peer_.Send(MakeFrame(macB_, kIpv4, marker, 60)));
    ASSERT_TRUE(peer_.Send(MakeFrame(macB_, proto::kManagementEtherType, marker, 60)));
    const std::optional<Message> m = Next();
    ASSERT_TRUE(m.has_value()) << "the helper stopped serving";
    ASSERT_EQ(m->type, proto::kFrames);
    EXPECT_EQ(Bytes(m->payload.begin() + 3, m->payload.end()),
              MakeFrame(macB_, proto::kManagementEtherType, marker, 60));
    ++marker;
  }
  EXPECT_FALSE(Next(kQuietMs).has_value());
  EXPECT_EQ(kill(pid_, 0), 0) << "the helper has ended";
}

// Interfaces that present themselves as Ethernet but carry frames away inside
// a tunnel: neither listed nor opened. Each kind is made on top of vethA;
// a kernel without the kind skips it.
TEST_F(HelperVethTest, TunnelsAreNeitherListedNorOpened) {
  struct Case {
    const char* name;
    std::vector<std::string> add;
  };
  const Case cases[] = {
      {"tvxlan0",
       {"link", "add", "tvxlan0", "type", "vxlan", "id", "42", "dstport", "4789", "remote",
        "192.0.2.2", "dev", kEndA}},
      {"tgretap0", {"link", "add", "tgretap0", "type", "gretap", "remote", "192.0.2.2"}},
      {"tgeneve0",
       {"link", "add", "tgeneve0", "type", "geneve", "id", "42", "remote", "192.0.2.2"}},
      {"tip6gretap0",
       {"link", "add", "tip6gretap0", "type", "ip6gretap", "remote", "2001:db8::2", "local",
        "2001:db8::1"}},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    if (!testsupport::RunIp(c.add, &error)) {
      std::printf("[ SKIPPED  ] %s: this kernel cannot make it (%s)\n", c.name, error.c_str());
      continue;
    }
    ++made;
    ASSERT_TRUE(testsupport::RunIp({"link", "set", c.name, "up"}, &error)) << error;
    Request(proto::kOpen, Bytes(c.name, c.name + std::strlen(c.name)));
    EXPECT_EQ(ReplyCode(), proto::kErrNotEthernet);
  }
  Request(proto::kList, {});
  const std::optional<Message> list = Reply();
  ASSERT_TRUE(list && list->type == proto::kOk);
  std::vector<std::string> names;
  for (size_t at = 0; at < list->payload.size();) {
    const size_t n = list->payload[at++];
    names.emplace_back(reinterpret_cast<const char*>(list->payload.data() + at), n);
    at += n;
  }
  for (const Case& c : cases)
    EXPECT_EQ(std::count(names.begin(), names.end(), c.name), 0) << c.name;
  EXPECT_EQ(std::count(names.begin(), names.end(), kEndA), 1);  // the port beneath is listed
  for (const Case& c : cases) testsupport::RunIp({"link", "del", c.name}, nullptr);
  if (made == 0) GTEST_SKIP() << "this kernel has none of the tunnel kinds";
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

// The receive rings the helper maps: kRingBytesPerAdapter for each open
// adapter and nothing more (they were 4 MiB each).
TEST_F(HelperVethTest, MapsARingOfItsSizePerOpenAdapter) {
  auto mapped = [&] {
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
    std::string line;
    size_t bytes = 0;
    while (std::getline(maps, line)) {
      if (line.find("socket:") == std::string::npos) continue;
      const size_t dash = line.find('-');
      const uint64_t from = std::stoull(line.substr(0, dash), nullptr, 16);
      const uint64_t to = std::stoull(line.substr(dash + 1), nullptr, 16);
      bytes += static_cast<size_t>(to - from);
    }
    return bytes;
  };
  EXPECT_EQ(mapped(), 0u);
  Open(kEndA);
  EXPECT_EQ(mapped(), wire::kRingBytesPerAdapter);
  Request(proto::kOpen, Bytes(kEndB, kEndB + std::strlen(kEndB)));
  ASSERT_EQ(ReplyCode(), 0u);
  EXPECT_EQ(mapped(), 2 * wire::kRingBytesPerAdapter);
  Request(proto::kClose, {0});
  ASSERT_EQ(ReplyCode(), 0u);
  // The ring goes with the socket, which is closed just after the answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (mapped() != wire::kRingBytesPerAdapter && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(mapped(), wire::kRingBytesPerAdapter);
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

size_t ThreadCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// A front end starts the helper while it still holds its capabilities and
// drops them just after: starting makes no thread (one made then would keep
// them); the thread that reads the helper's answers comes with the first request.
TEST_F(HelperVethTest, StartingTheHelperMakesNoThread) {
  const size_t before = ThreadCount();
  ASSERT_TRUE(::corva::wirepkt::StartHelper());
  EXPECT_EQ(ThreadCount(), before);
  UseBackend(&HelperBackendInstance());
  const Handle list = OpenAdapterList();
  EXPECT_NE(list, kInvalidHandle);
  CloseAdapterList(list);
  EXPECT_EQ(ThreadCount(), before + 1);
  UseBackend(nullptr);
}

// The whole path through the library's calls: the helper backend lists, opens,
// receives a management frame into a posted read and sends one.
TEST_F(HelperVethTest, TheHelperBackendCarriesTheLibraryCalls) {
  Backend& backend = HelperBackendInstance();
  UseBackend(&backend);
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
  ASSERT_EQ(W32N_SetBPFProgram(adapter, accept, sizeof accept), 1);
  uint32_t promiscuous = kPacketTypePromiscuous;
  AdapterRequest request{};
  request.requestKind = kRequestSet;
  request.oid = kOidGenCurrentPacketFilter;
  request.infoBuffer = &promiscuous;
  request.infoBufferLength = sizeof promiscuous;
  ASSERT_EQ(W32N_MakeNdisRequest(adapter, &request, nullptr, 1), 0u);

  ReadRecord record{};
  record.capacity = kReadFrameCapacity;
  uint32_t count = 0;
  platform::Event event;
  event.Create();
  Overlapped overlapped{&event};
  ASSERT_EQ(W32N_PacketRead(adapter, &record, &count, &overlapped, 0), 1);
  const Bytes incoming = MakeFrame(macB_, proto::kManagementEtherType, 0xD0, 60);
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

  // With no read posted, what comes is dropped in the helper, and counted;
  // nothing arrives here without a read posted for it.
  for (uint8_t marker = 0xD4; marker < 0xD7; ++marker) {
    ASSERT_TRUE(peer_.Send(MakeFrame(macB_, proto::kManagementEtherType, marker, 60)));
  }
  FrameDrops drops;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while ((!DroppedFrames(adapter, &drops) || drops.noReadPosted < 3) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(drops.noReadPosted, 3u);
  EXPECT_EQ(drops.ringFull, 0u);
  EXPECT_EQ(drops.unread, 0u);
  EXPECT_EQ(CompletedReadCount(adapter), 1u);

  // A burst: both frames go out in one request, in order.
  const Bytes first = MakeFrame(macA_, proto::kManagementEtherType, 0xD8, 60);
  const Bytes second = MakeFrame(macA_, proto::kManagementEtherType, 0xD9, 60);
  const uint8_t* burst[] = {first.data(), second.data()};
  const uint32_t lengths[] = {60, 60};
  EXPECT_EQ(SendFrames(adapter, burst, lengths, 2), 2u);
  EXPECT_TRUE(ArrivesAtB(0xD8, kReplyTimeoutMs));
  EXPECT_TRUE(ArrivesAtB(0xD9, kReplyTimeoutMs));

  uint32_t sent = 0;
  EXPECT_EQ(W32N_PacketSend(adapter, MakeFrame(macA_, proto::kManagementEtherType, 0xD2, 60).data(),
                            60, &sent, nullptr),
            1);
  EXPECT_EQ(sent, 60u);
  EXPECT_TRUE(ArrivesAtB(0xD2, kReplyTimeoutMs));
  EXPECT_EQ(W32N_PacketSend(adapter, MakeFrame(macA_, kIpv4, 0xD3, 60).data(), 60, &sent, nullptr),
            0);
  EXPECT_FALSE(ArrivesAtB(0xD3, kQuietMs));
  EXPECT_EQ(W32N_CloseAdapter(adapter), 1);
  UseBackend(nullptr);
}

}  // namespace
}  // namespace corva::wirepkt
