#include "frame/mac.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace corva::frame {
namespace {

using Mac = MacAddress;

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

// The byte helpers that frames and packed records share: a frame's source read
// into a value, copied into a record, compared; the broadcast and unknown
// (all-zero) addresses; a blank block head, which is the device's own MAC.
TEST(MacBytesTest, ReadsCopiesAndComparesTheSixBytes) {
  const uint8_t frame[14] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02,
                             0x50, 0x4c, 0x00, 0x01, 0x9f, 0x88, 0x7b};
  const Mac source = MacAt(frame + kSource);
  EXPECT_EQ(source, (Mac{0x02, 0x50, 0x4c, 0x00, 0x01, 0x9f}));
  uint8_t record[kMacLength + 1] = {0, 0, 0, 0, 0, 0, 0xee};
  CopyMac(record, source);
  EXPECT_TRUE(SameMac(record, frame + kSource));
  EXPECT_TRUE(SameMac(record, source));
  EXPECT_EQ(record[kMacLength], 0xee) << "copied past the address";
  record[5] ^= 0x01;
  EXPECT_FALSE(SameMac(record, source));
  EXPECT_TRUE(IsBroadcastMac(frame + kDestination));
  EXPECT_FALSE(IsBroadcastMac(frame + kSource));
  const uint8_t zero[kMacLength] = {};
  const uint8_t lastByte[kMacLength] = {0, 0, 0, 0, 0, 1};
  EXPECT_TRUE(IsZeroMac(zero));
  EXPECT_FALSE(IsZeroMac(lastByte));
}

TEST(MacBytesTest, ABlockHeadOfSixEqualBytesIsBlank) {
  const struct {
    Mac head;
    bool blank;
  } cases[] = {
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, true},   // erased
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, true},   // never written
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, false},  // the last byte differs
      {{0x00, 0xff, 0xff, 0xff, 0xff, 0xff}, false},  // the first byte differs
      {{0x02, 0x50, 0x4c, 0x00, 0x01, 0x9f}, false},  // a device's address
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsBlankBlockHead(c.head.data()), c.blank) << MacText(c.head);
}

TEST(MacBytesTest, HexDigitsOfEitherCaseAndNothingElse) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(HexDigitValue(digits[i]), i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6)
        << digits[i];
  }
  for (const char c : {'g', 'G', ' ', '/', ':', '@', '`', '\0', 'x'})
    EXPECT_EQ(HexDigitValue(c), -1) << c;
}

}  // namespace
}  // namespace corva::frame
