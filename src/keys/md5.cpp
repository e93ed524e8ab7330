// MD5 message digest, written from RFC 1321.
#include "keys/md5.h"

#include <cstring>

namespace corva::keys {
namespace {

constexpr size_t kBlock = 64;
constexpr size_t kLengthField = 8;  // message length in bits, 64-bit little-endian

// Per-round left rotations, four per round.
constexpr int kRotate[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// T[i] = floor(2^32 * |sin(i + 1)|).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr uint32_t kInitial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// n must lie in 1..31, since a shift by 32 would be undefined; the rotations in kRotate run from 4
// to 23.
inline uint32_t RotateLeft(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Builds the little-endian word byte by byte, so neither the host's byte order nor the alignment
// of p matters.
inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Mixes one 64-byte block into the running state. Blocks must come in message order, because each
// starts from the state the last one left.
void Compress(uint32_t state[4], const uint8_t* block) {
  uint32_t x[16];
  for (std::size_t i = 0; i < 16; ++i) x[i] = Load32(block + 4 * i);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int word;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        word = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // Each round reads all 16 words once, in its own order. For i = 17 the word is (85 + 1) %
        // 16 = 6 and the rotation is kRotate[1][1] = 9.
        word = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * i) % 16;
        break;
    }
    const uint32_t next = b + RotateLeft(a + f + x[word] + kSine[i], kRotate[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

Md5Digest Md5(const uint8_t* data, size_t length) {
  uint32_t state[4] = {kInitial[0], kInitial[1], kInitial[2], kInitial[3]};

  size_t done = 0;
  for (; length - done >= kBlock; done += kBlock) Compress(state, data + done);

  // Padding: one 0x80 byte, zeros up to 56 mod 64, then the bit length.
  uint8_t tail[2 * kBlock] = {};
  const size_t rest = length - done;
  if (rest > 0) std::memcpy(tail, data + done, rest);
  tail[rest] = 0x80;
  const size_t tailLength = (rest + 1 + kLengthField <= kBlock) ? kBlock : 2 * kBlock;
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (size_t i = 0; i < kLengthField; ++i) {
    tail[tailLength - kLengthField + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  for (size_t off = 0; off < tailLength; off += kBlock) Compress(state, tail + off);

  Md5Digest digest;
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(state[i] >> (8 * j));
  }
  return digest;
}

}  // namespace corva::keys
