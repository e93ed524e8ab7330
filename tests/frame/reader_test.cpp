/*
 * Tests bounds-checked reading from a frame. A Reader is laid over a span, and a read that does
 * not fit gives zero or an empty result and marks the reader as failed. A table drives each kind
 * of read through Perform, and two further tests cover how long the mark lasts and where the span
 * ends.
 */
#include "frame/reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace corva::frame {
namespace {

enum class Read { kU8, kLe16, kBe16, kMac, kBytes2 };

struct ReadCase {
  const char* name;
  size_t frameSize;  // bytes 0x10, 0x11, ... of this many
  Read read;
  size_t at;
  bool inRange;
  uint64_t value;  // expected value; 0 when out of range
};

// Turns each kind of result into one number so the table can hold them all.
uint64_t Perform(Reader& r, Read read, size_t at) {
  switch (read) {
    case Read::kU8:
      return r.u8(at);
    case Read::kLe16:
      return r.le16(at);
    case Read::kBe16:
      return r.be16(at);
    case Read::kMac: {
      uint64_t v = 0;
      // The first byte ends up highest: 10 11 12 13 14 15 becomes 0x101112131415.
      for (uint8_t b : r.mac(at)) v = (v << 8) | b;
      return v;
    }
    case Read::kBytes2: {
      const std::span<const uint8_t> s = r.bytes(at, 2);
      // A failed read gives an empty span, so it must not be indexed.
      return s.empty() ? 0 : (uint64_t{s[0]} << 8) | s[1];
    }
  }
  return 0;
}

// Frame bytes start at 0x10, so no read inside the frame gives 0 and a failure cannot pass for a
// value. For le16 at SIZE_MAX - 1, offset plus width wraps round to 0, which a plain sum check
// would accept.
const ReadCase kCases[] = {
    {"u8 first byte", 8, Read::kU8, 0, true, 0x10},
    {"u8 last byte", 8, Read::kU8, 7, true, 0x17},
    {"u8 one past", 8, Read::kU8, 8, false, 0},
    {"u8 far past", 8, Read::kU8, 1000, false, 0},
    {"u8 huge offset", 8, Read::kU8, SIZE_MAX, false, 0},
    {"u8 empty frame", 0, Read::kU8, 0, false, 0},
    {"le16 in range", 8, Read::kLe16, 2, true, 0x1312},
    {"le16 ends on last byte", 8, Read::kLe16, 6, true, 0x1716},
    {"le16 one byte past", 8, Read::kLe16, 7, false, 0},
    {"le16 near SIZE_MAX", 8, Read::kLe16, SIZE_MAX - 1, false, 0},
    {"le16 empty frame", 0, Read::kLe16, 0, false, 0},
    {"be16 in range", 14, Read::kBe16, 12, true, 0x1C1D},
    {"be16 one byte past", 13, Read::kBe16, 12, false, 0},
    {"mac at start", 12, Read::kMac, 0, true, 0x101112131415},
    {"mac ends on last byte", 12, Read::kMac, 6, true, 0x161718191A1B},
    {"mac one byte past", 11, Read::kMac, 6, false, 0},
    {"mac empty frame", 0, Read::kMac, 0, false, 0},
    {"bytes ends on last byte", 4, Read::kBytes2, 2, true, 0x1213},
    {"bytes one past", 4, Read::kBytes2, 3, false, 0},
};

TEST(Reader, ReadsInsideTheFrameAndFailsPastIt) {
  for (const ReadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(c.frameSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x10 + i);
    Reader r{std::span<const uint8_t>(bytes)};
    EXPECT_EQ(r.has(c.at, c.read == Read::kU8    ? 1
                          : c.read == Read::kMac ? kMacLength
                                                 : 2),
              c.inRange);
    EXPECT_TRUE(r.ok());  // has() marks nothing
    EXPECT_EQ(Perform(r, c.read, c.at), c.value);
    EXPECT_EQ(r.ok(), c.inRange);
  }
}

TEST(Reader, AFailedReadStaysFailedAndLaterReadsStillWork) {
  const uint8_t bytes[] = {0x88, 0x7B, 0x01};
  Reader r{std::span<const uint8_t>(bytes)};
  EXPECT_EQ(r.be16(0), 0x887B);
  EXPECT_EQ(r.u8(3), 0);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.u8(2), 0x01);  // in range: read, but the mark stays
  EXPECT_FALSE(r.ok());
}

TEST(Reader, ReadsOnlyTheSpanItWasGiven) {
  // The buffer goes on, but the frame is its first 5 bytes.
  const uint8_t buffer[] = {1, 2, 3, 4, 5, 6, 7, 8};
  Reader r{std::span<const uint8_t>(buffer, 5)};
  EXPECT_EQ(r.size(), 5u);
  EXPECT_EQ(r.u8(4), 5);
  // The buffer holds 6 at this index, so 0 shows that the span's length is the limit.
  EXPECT_EQ(r.u8(5), 0);
  EXPECT_EQ(r.mac(0), (MacAddress{}));
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace corva::frame
