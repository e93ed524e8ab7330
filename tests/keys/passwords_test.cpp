#include "keys/passwords.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <string_view>

namespace corva::keys {
namespace {

constexpr char kNoPassword[] = "No password was entered...exiting";
constexpr char kBadLength[] = "Password length illegal, use 4-24 chars";
constexpr char kBadCharacter[] =
    "Illegal character in password, CTRL and ALT characters not allowed.";

struct RuleCase {
  const char* name;
  bool given;  // false: no text at all
  std::string text;
  int result;
  const char* line;  // the rule's line, for the front end to show
};

// The rules decide and the line comes back as a value; nothing is printed (a
// window or a service has no terminal to print to).
TEST(CheckPassword, AppliesTheRulesAndGivesTheRuleLineWithoutPrinting) {
  const RuleCase cases[] = {
      {"four bytes", true, "abcd", 1, ""},
      {"24 bytes", true, std::string(24, 'x'), 1, ""},
      {"space and 0x7F", true,
       "a b\x7F"
       "c",
       1, ""},
      {"every printable byte", true, " ~!09AZaz", 1, ""},
      {"no text", false, "", 0, kNoPassword},
      {"empty", true, "", 0, kBadLength},
      {"three bytes", true, "abc", 0, kBadLength},
      {"25 bytes", true, std::string(25, 'x'), 0, kBadLength},
      {"long text", true, std::string(300, 'x'), 0, kBadLength},
      {"length checked before characters", true, "a\tb", 0, kBadLength},
      {"tab", true, "abc\tdef", 0, kBadCharacter},
      {"control byte 0x1F", true, "abcd\x1F", 0, kBadCharacter},
      {"0x80", true, "abcd\x80", 0, kBadCharacter},
      {"accented letter 0xE9", true,
       "caf\xE9"
       "s",
       0, kBadCharacter},
      {"0xFF", true,
       "\xFF"
       "abcd",
       0, kBadCharacter},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    const char* text = c.given ? c.text.c_str() : nullptr;
    const int result = CheckPassword(text);
    const std::string line = PasswordRuleText(PasswordRuleOf(text));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(line, c.line);
    // corvalink.conf and the scenarios hand their text over as a view: the same rule.
    if (c.given) {
      EXPECT_EQ(PasswordRuleOf(std::string_view(c.text)), PasswordRuleOf(text));
    }
  }
  // A view ends where its size says, not at a NUL: a NUL inside is a bad character.
  EXPECT_EQ(PasswordRuleOf(std::string_view("abcd\0efg", 8)), PasswordRule::kCharacter);
}

TEST(DeriveDeviceKey, GivesTheKnownKeyForTheDefaultPassword) {
  const DeviceKey expected = {0x7a, 0xbc, 0x32, 0x38, 0x49, 0x43, 0x73, 0xec};
  EXPECT_EQ(DeriveDeviceKey("TideMoss"), expected);
}

// Every byte has odd parity whatever the password, and the same password always
// gives the same key.
TEST(DeriveDeviceKey, EveryByteHasOddParityAndTheResultIsStable) {
  uint32_t seed = 12345;
  for (int n = 0; n < 200; ++n) {
    std::string password;
    seed = seed * 1103515245u + 12345u;
    const size_t length = kMinPassword + (seed >> 16) % (kMaxPassword - kMinPassword + 1);
    for (size_t i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      password += static_cast<char>(0x20 + (seed >> 16) % 0x60);
    }
    SCOPED_TRACE(password);
    const DeviceKey key = DeriveDeviceKey(password.c_str());
    for (uint8_t byte : key) EXPECT_EQ(std::popcount(byte) % 2, 1) << int{byte};
    EXPECT_EQ(DeriveDeviceKey(password.c_str()), key);
  }
}

TEST(DeriveDeviceKey, EveryCharacterCounts) {
  // Case matters.
  EXPECT_NE(DeriveDeviceKey("TideMoss"), DeriveDeviceKey("tideMoss"));
  EXPECT_NE(DeriveDeviceKey("TideMoss"), DeriveDeviceKey("TideMosS"));
  // The last character of the longest password is hashed too.
  const std::string longest(kMaxPassword, 'q');
  std::string other = longest;
  other.back() = 'r';
  EXPECT_NE(DeriveDeviceKey(longest.c_str()), DeriveDeviceKey(other.c_str()));
}

TEST(MakeTemporaryKey, FillsAllEightBytesWithFreshValues) {
  uint8_t first[8];
  uint8_t second[8];
  std::memset(first, 0, sizeof first);
  std::memset(second, 0, sizeof second);
  MakeTemporaryKey(first);
  MakeTemporaryKey(second);
  // Two equal draws of 64 random bits, or an all-zero draw, would mean no randomness.
  EXPECT_NE(std::memcmp(first, second, 8), 0);
  const uint8_t zero[8] = {};
  EXPECT_NE(std::memcmp(first, zero, 8), 0);
  EXPECT_NE(std::memcmp(second, zero, 8), 0);
}

}  // namespace
}  // namespace corva::keys
