// Password rules, key derivation and temporary keys.
#include "keys/passwords.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "keys/md5.h"

namespace corva::keys {
namespace {

constexpr size_t kSaltSize = 8;
constexpr int kHashRounds = 1000;  // the first MD5 over password + salt, then 999 over the digest

// Bit 0 makes the number of 1 bits odd, as in the keys of DES.
uint8_t WithOddParity(uint8_t byte) {
  int ones = 0;
  for (int bit = 1; bit < 8; ++bit) ones += (byte >> bit) & 1;
  return static_cast<uint8_t>((ones % 2 == 0) ? (byte | 0x01) : (byte & 0xFE));
}

// The length rule's line names the limits; it must change with them.
static_assert(kMinPassword == 4 && kMaxPassword == 24,
              "PasswordRuleText's length line names the password limits");

}  // namespace

PasswordRule PasswordRuleOf(const char* text) {
  if (text == nullptr) return PasswordRule::kMissing;
  // Looking one byte past the longest password is enough to know it is too long.
  return PasswordRuleOf(std::string_view(text, strnlen(text, kMaxPassword + 1)));
}

PasswordRule PasswordRuleOf(std::string_view text) {
  if (text.size() < static_cast<size_t>(kMinPassword) ||
      text.size() > static_cast<size_t>(kMaxPassword)) {
    return PasswordRule::kLength;
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < kFirstPasswordByte || byte > kLastPasswordByte) return PasswordRule::kCharacter;
  }
  return PasswordRule::kOk;
}

const char* PasswordRuleText(PasswordRule rule) {
  switch (rule) {
    case PasswordRule::kOk:
      return "";
    case PasswordRule::kMissing:
      return "No password was entered...exiting";
    case PasswordRule::kLength:
      return "Password length illegal, use 4-24 chars";
    case PasswordRule::kCharacter:
      return "Illegal character in password, CTRL and ALT characters not allowed.";
  }
  return "";
}

int CheckPassword(const char* text) {
  return PasswordRuleOf(text) == PasswordRule::kOk ? 1 : 0;
}

DeviceKey DeriveDeviceKey(const char* password) {
  // The salt that devices in the field and other configuration tools append, so that
  // a password typed here yields the key they expect.
  const uint8_t kKeySalt[kSaltSize] = {0x08, 0x85, 0x6D, 0xAF, 0x7C, 0xF5, 0x81, 0x85};

  // Passwords have at most 24 characters; nothing past that is ever read.
  uint8_t message[kMaxPassword + kSaltSize];
  const size_t length = (password == nullptr) ? 0 : strnlen(password, kMaxPassword);
  if (length > 0) std::memcpy(message, password, length);
  std::memcpy(message + length, kKeySalt, kSaltSize);

  Md5Digest digest = Md5(message, length + kSaltSize);
  for (int round = 1; round < kHashRounds; ++round) digest = Md5(digest.data(), digest.size());

  DeviceKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = WithOddParity(digest[i]);
  return key;
}

void MakeTemporaryKey(uint8_t key[8]) {
  size_t filled = 0;
  while (filled < 8) {
    const ssize_t got = getrandom(key + filled, 8 - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Without the system's random source no key can be made that others cannot
      // guess; stopping is safer than handing out a predictable one.
      std::abort();
    }
  }
}

}  // namespace corva::keys
