/*
 * Checks the text form of hardware addresses in both directions. MacText and FormatMac must write
 * the same lower-case text with colons, while ParseMac takes either separator and either case.
 * Accepted text is written out again, so the two directions are tested against each other, and
 * refused text must leave the caller's bytes as they were.
 */
#include "frame/mac.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace corva::frame {
namespace {

using Mac = std::array<uint8_t, kMacLength>;

TEST(MacTextTest, WritesLowerCaseColonSeparatedPairs) {
  struct Case {
    Mac mac;
    const char* text;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "00:00:00:00:00:00"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "ff:ff:ff:ff:ff:ff"},
      {{0x00, 0x0a, 0xbc, 0xde, 0xf0, 0x01}, "00:0a:bc:de:f0:01"},
      {{0x02, 0x50, 0x4c, 0x00, 0x01, 0x9f}, "02:50:4c:00:01:9f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MacText(c.mac), c.text);
    EXPECT_EQ(MacText(c.mac.data()), c.text);
    char out[kMacTextLength + 1];
    // With no zero byte in the buffer beforehand, the comparison below holds only if FormatMac
    // writes the terminator itself.
    std::memset(out, 'x', sizeof out);
    FormatMac(c.mac.data(), out);
    EXPECT_STREQ(out, c.text);
  }
}

TEST(MacTextTest, ParsesEitherSeparatorAndCaseAndNothingElse) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The run of digits without separators has 17 characters, the length of a valid address, so
  // length alone cannot decide. The space and the 0x are forms a lenient number parser would take.
  const Case cases[] = {
      {"02:50:4c:00:01:9f", true},   {"02-50-4C-00-01-9F", true},
      {"02:50:4C:00:01:9f", true},   {"", false},
      {"02:50:4c:00:01", false},     {"02:50:4c:00:01:9", false},
      {"02:50:4c:00:01:9g", false},  {"02:50-4c:00:01:9f", false},
      {"02:50:4c:00:01:9f:", false}, {"02504c00019f00000", false},
      {"02.50.4c.00.01.9f", false},  {" 2:50:4c:00:01:9f", false},
      {"02:50:4c:00:01:9f ", false}, {"0x:50:4c:00:01:9f", false},
  };
  const Mac expected{0x02, 0x50, 0x4c, 0x00, 0x01, 0x9f};
  for (const Case& c : cases) {
    Mac m{0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
    EXPECT_EQ(ParseMac(c.text, &m), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(m, expected) << c.text;
      EXPECT_EQ(MacText(m), "02:50:4c:00:01:9f");
    } else {
      EXPECT_EQ(m, (Mac{0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa})) << c.text << " changed the bytes";
    }
  }
}

TEST(MacTextTest, RoundTripsWhatUsersType) {
  Mac m{};
  ASSERT_TRUE(ParseMac("00:1A:2b:3c:4d:5E", &m));
  EXPECT_EQ(MacText(m), "00:1a:2b:3c:4d:5e");
  ASSERT_TRUE(ParseMac("00-1a-2b-3c-4d-5e", &m));
  EXPECT_EQ(MacText(m), "00:1a:2b:3c:4d:5e");
  for (const char* bad :
       {"", "00:1a:2b:3c:4d", "00:1a:2b:3c:4d:5g", "00:1a:2b:3c:4d:5e:", "001a2b3c4d5e00000"}) {
    EXPECT_FALSE(ParseMac(bad, &m)) << bad;
  }
}

}  // namespace
}  // namespace corva::frame
