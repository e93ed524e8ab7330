// Every builder's frame against the bytes written out by hand from the layouts.
#include "frame/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace corva::frame {
namespace {

using Bytes = std::vector<uint8_t>;

// Source, destination and payload addresses all differ, so a builder that mixes them up cannot
// match the expected bytes.
constexpr uint8_t kFrom[6] = {0x00, 0x0B, 0x3B, 0x10, 0x00, 0x05};
constexpr uint8_t kTo[6] = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
constexpr uint8_t kRelayMac[6] = {0x00, 0x0B, 0x3B, 0x00, 0x00, 0x01};
constexpr uint8_t kKeyBytes[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
// BuildKeyFrame takes these through a pointer, BuildModeFrame as three separate arguments; both
// must come out as the same entry, 1F 03 05 13 07.
constexpr uint8_t kModeBytes[3] = {0x05, 0x13, 0x07};

// Destination, source, EtherType, then `rest`, zero-padded to `size`.
Bytes Expected(const uint8_t* to, std::initializer_list<uint8_t> rest, size_t size) {
  // Nothing checks the room: size must be at least 14 plus the length of rest, or the copies run
  // past the vector.
  Bytes f(size, 0);
  std::copy_n(to, 6, f.begin());
  std::copy_n(kFrom, 6, f.begin() + 6);
  f[12] = 0x88;
  f[13] = 0x7B;
  std::copy(rest.begin(), rest.end(), f.begin() + 14);
  return f;
}

// Runs build over the whole buffer and cuts the result to the size it returns, so a comparison
// also catches a wrong length. A builder that refuses returns 0 and leaves an empty vector, which
// matches no case.
Bytes Built(size_t capacity, const std::function<size_t(std::span<uint8_t>)>& build) {
  Bytes out(capacity, 0xEE);  // not zero: the builder must clear what it does not write
  out.resize(build(out));
  return out;
}

// Neighbouring bytes differ (0x40, 0x41, 0x42 and so on), so a block copied from or to a shifted
// position shows up.
Bytes Block() {
  Bytes b(kBlockSize);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x40 + i);
  return b;
}

struct BuildCase {
  const char* name;
  Bytes built;
  Bytes expected;
};

// The builders run while this list is made, which is why the lambdas may capture block and the
// stations by reference.
std::vector<BuildCase> Cases() {
  const Bytes block = Block();
  Bytes parameterReply =
      Expected(kTo, {0x01, 0x19, 0x33, 0x02}, kParameterReplySize);  // copy 2: working
  std::copy(block.begin(), block.end(), parameterReply.begin() + 18);

  Bytes statistics = Expected(kTo, {0x01, 0x1A, 0xBB, 0x03, 0x02}, kStatisticsReplySize);
  // A record is 12 bytes: the station's address, the rate twice with its low byte first (0x1234
  // gives 34 12 34 12), then two zeros.
  const uint8_t record0[12] = {0x00, 0x0B, 0x3B, 0x10, 0x00, 0x07, 0x34, 0x12, 0x34, 0x12, 0, 0};
  const uint8_t record14[12] = {0x00, 0x0B, 0x3B, 0x10, 0x00, 0x09, 0xC8, 0x00, 0xC8, 0x00, 0, 0};
  std::copy(record0, record0 + 12, statistics.begin() + 24);
  // Records start at byte 24, so the one at index 14 lies at 24 + 14 * 12 = 192. The slots between
  // stay zero.
  std::copy(record14, record14 + 12, statistics.begin() + 24 + 14 * 12);
  const uint8_t station7[6] = {0x00, 0x0B, 0x3B, 0x10, 0x00, 0x07};
  const uint8_t station9[6] = {0x00, 0x0B, 0x3B, 0x10, 0x00, 0x09};

  return {
      {"station query", Built(64, [](auto out) { return BuildStationQuery(out, kFrom, kTo); }),
       Expected(kTo, {0x01, 0x07, 0x00}, 18)},
      {"statistics request",
       Built(64, [](auto out) { return BuildStatisticsRequest(out, kFrom, kBroadcast); }),
       Expected(kBroadcast, {0x01, 0x1A, 0xBB, 0x80}, 38)},
      {"parameter request, working copy",
       Built(64, [](auto out) { return BuildParameterRequest(out, kFrom, kBroadcast, 16); }),
       Expected(kBroadcast, {0x01, 0x19, 0x0F, 0x10}, 32)},
      {"mode frame",
       Built(64, [](auto out) { return BuildModeFrame(out, kFrom, kBroadcast, 0x05, 0x13, 0x07); }),
       Expected(kBroadcast, {0x01, 0x1F, 0x03, 0x05, 0x13, 0x07}, 20)},
      {"key frame, key entry only",
       Built(64,
             [](auto out) { return BuildKeyFrame(out, kFrom, kBroadcast, 1, kKeyBytes, nullptr); }),
       Expected(kBroadcast,
                {0x01, 0x04, 0x09, 0x01, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}, 32)},
      {"key frame with mode entry",
       Built(64, [](auto out) { return BuildKeyFrame(out, kFrom, kTo, 0, kKeyBytes, kModeBytes); }),
       Expected(kTo,
                {0x02, 0x04, 0x09, 0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x1F, 0x03,
                 0x05, 0x13, 0x07},
                32)},
      {"station reply, padded",
       Built(64, [](auto out) { return BuildStationReply(out, kFrom, kTo, kRelayMac); }),
       Expected(kTo, {0x01, 0x08, 0x06, 0x00, 0x0B, 0x3B, 0x00, 0x00, 0x01}, 60)},
      {"parameter reply",
       Built(100, [&](auto out) { return BuildParameterReply(out, kFrom, kTo, 2, block.data()); }),
       parameterReply},
      {"statistics reply with records 0 and 14",
       Built(300,
             [&](auto out) {
               // Bit 7 of the kind is the request bit: a reply never has it.
               const size_t n = BuildStatisticsReply(out, kFrom, kTo, 0x83, 2);
               // The records go in after the builder, which clears the frame and would wipe them.
               EXPECT_TRUE(WriteRateRecord(out, 0, station7, 0x1234));
               EXPECT_TRUE(WriteRateRecord(out, 14, station9, 200));
               // Index 15 would end at 24 + 16 * 12 = 216, well inside the 300-byte buffer, so it
               // is the index itself that is refused, not the room.
               EXPECT_FALSE(WriteRateRecord(out, 15, station9, 200));
               return n;
             }),
       statistics},
      {"device notice, padded",
       Built(64, [](auto out) { return BuildDeviceNotice(out, kFrom, 0x01, 0x02); }),
       Expected(kBroadcast, {0x01, 0x1E, 0x02, 0x01, 0x02}, 60)},
  };
}

TEST(Builders, WriteTheBytesOfTheLayouts) {
  for (const BuildCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.built, c.expected);
  }
}

TEST(Builders, RefuseABufferTooSmallAndWriteNothing) {
  const Bytes block = Block();
  // One byte below kMinFrame, and filled with 0xEE so that even a stray zero would be seen.
  std::array<uint8_t, kMinFrame - 1> small{};
  small.fill(0xEE);
  const std::array<uint8_t, kMinFrame - 1> untouched = small;
  EXPECT_EQ(BuildStationReply(small, kFrom, kTo, kRelayMac), 0u);
  EXPECT_EQ(BuildDeviceNotice(small, kFrom, 1, 2), 0u);
  EXPECT_EQ(BuildParameterReply(small, kFrom, kTo, 1, block.data()), 0u);
  EXPECT_EQ(BuildStatisticsReply(small, kFrom, kTo, 2, 0), 0u);
  EXPECT_FALSE(WriteRateRecord(small, 0, kFrom, 1));
  EXPECT_EQ(small, untouched);
  std::array<uint8_t, kKeyFrameSize - 1> shortKey{};
  // Leaving out the mode entry does not shorten the frame: the table above expects 32 bytes with
  // or without it.
  EXPECT_EQ(BuildKeyFrame(shortKey, kFrom, kTo, 1, kKeyBytes, nullptr), 0u);
}

}  // namespace
}  // namespace corva::frame
