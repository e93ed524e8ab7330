// MAC addresses: the one type every layer above the packed records holds them
// in, the helpers that read and compare the 6 bytes of a frame or a record, and
// their text: "00:11:22:33:44:55", lower case, the one form every output of
// ours writes them in; and back from that form or its dashed one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/layout.h"

namespace corva::frame {

// A MAC address held as a value (ordered, comparable). The packed records keep
// their uint8_t[6] fields; MacAt and CopyMac move between the two.
using MacAddress = std::array<uint8_t, kMacLength>;

// The address in the 6 bytes at `at` (a frame field, a record's field).
inline MacAddress MacAt(const uint8_t* at) {
  MacAddress mac;
  std::memcpy(mac.data(), at, kMacLength);
  return mac;
}
inline void CopyMac(uint8_t* to, const uint8_t* from) {
  std::memcpy(to, from, kMacLength);
}
inline void CopyMac(uint8_t* to, const MacAddress& from) {
  CopyMac(to, from.data());
}

inline bool SameMac(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, kMacLength) == 0;
}
inline bool SameMac(const uint8_t* a, const MacAddress& b) {
  return SameMac(a, b.data());
}
inline bool IsBroadcastMac(const uint8_t* mac) {
  return SameMac(mac, kBroadcast);
}
// All zero: an address not learned yet.
inline bool IsZeroMac(const uint8_t* mac) {
  for (size_t i = 0; i < kMacLength; ++i) {
    if (mac[i] != 0) return false;
  }
  return true;
}

// A parameter block is blank (erased, never written) when the six bytes of its
// head, the device's own address, are all equal.
inline bool IsBlankBlockHead(const uint8_t* head) {
  for (size_t i = 1; i < kBlockHeadSize; ++i) {
    if (head[i] != head[0]) return false;
  }
  return true;
}

// The value of one hexadecimal digit of either case, or -1.
int HexDigitValue(char c);

inline constexpr size_t kMacTextLength = 3 * kMacLength - 1;  // "00:11:22:33:44:55"

// Writes the text of the 6 bytes at `mac` and a closing NUL into `out`;
// allocates nothing.
void FormatMac(const uint8_t* mac, char (&out)[kMacTextLength + 1]);

std::string MacText(const uint8_t* mac);
inline std::string MacText(const std::array<uint8_t, kMacLength>& mac) {
  return MacText(mac.data());
}

// Reads "00:11:22:33:44:55" or "00-11-22-33-44-55" (one separator kind, hex
// digits of either case) into the 6 bytes at `out`. False, and `out`
// untouched, for anything else.
bool ParseMac(std::string_view text, uint8_t* out);
inline bool ParseMac(std::string_view text, std::array<uint8_t, kMacLength>* out) {
  return ParseMac(text, out->data());
}

}  // namespace corva::frame
