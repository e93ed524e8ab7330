// Password rules and the derivation of 8-byte keys from passwords.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace corva::keys {

inline constexpr int kMinPassword = 4;
inline constexpr int kMaxPassword = 24;
// The bytes a password may hold: 0x20 to 0x7F.
inline constexpr unsigned kFirstPasswordByte = 0x20;
inline constexpr unsigned kLastPasswordByte = 0x7F;

// An 8-byte key with odd parity in every byte.
using DeviceKey = std::array<uint8_t, 8>;

// Which rule `text` breaks: what CheckPassword decides. The one rule for every
// password of the program: typed, read from corvalink.conf, or in a scenario.
// A NUL byte inside the view breaks the character rule.
enum class PasswordRule { kOk, kMissing, kLength, kCharacter };
PasswordRule PasswordRuleOf(const char* text);
PasswordRule PasswordRuleOf(std::string_view text);

// The one line that says which rule was broken (no line end); "" for kOk.
// The front ends show it; nothing here writes it anywhere.
const char* PasswordRuleText(PasswordRule rule);

// 1 when `text` is a valid password (4 to 24 bytes, each 0x20..0x7F); otherwise 0.
// `text` may be null. Which rule was broken, and its line: PasswordRuleOf and
// PasswordRuleText.
int CheckPassword(const char* text);

// MD5 of (password bytes, KeySalt), then 999 more MD5 rounds over the digest;
// the first 8 bytes with odd parity. `password` is zero-terminated.
DeviceKey DeriveDeviceKey(const char* password);

// Fills `key` with 8 bytes from the operating system's cryptographic source.
void MakeTemporaryKey(uint8_t key[8]);

}  // namespace corva::keys
