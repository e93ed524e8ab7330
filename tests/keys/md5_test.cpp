/*
 * Checks the MD5 function against known digests by turning its result into lowercase hex and
 * comparing text. Messages pass through one helper that hashes them and a second that formats the
 * digest. One table holds short published messages, the other runs of the letter a with lengths
 * around block edges.
 */
#include "keys/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace corva::keys {
namespace {

std::string Hex(const Md5Digest& digest) {
  std::string text;
  // Two hex digits and the terminator that snprintf writes.
  char pair[3];
  for (uint8_t byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// The length goes along separately, so the empty message is hashed as zero bytes.
std::string Md5Hex(const std::string& message) {
  return Hex(Md5(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
}

struct Vector {
  std::string message;
  const char* digest;
};

TEST(Md5, MatchesTheRfc1321TestSuite) {
  const Vector vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890"
       "123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Vector& v : vectors) EXPECT_EQ(Md5Hex(v.message), v.digest) << '"' << v.message << '"';
}

// Lengths around the padding and block boundaries (55/56 bytes: the length field
// still fits or needs a second block; 64 and 120: whole blocks).
TEST(Md5, HandlesPaddingAtBlockBoundaries) {
  // MD5 appends a 0x80 byte and an 8-byte length: 55 + 9 = 64 fills one block and 56 needs a
  // second; 119 + 9 = 128 fills two and 120 needs a third.
  const std::pair<size_t, const char*> vectors[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},  {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
  };
  for (const auto& [length, digest] : vectors) {
    EXPECT_EQ(Md5Hex(std::string(length, 'a')), digest) << length << " bytes";
  }
}

}  // namespace
}  // namespace corva::keys
