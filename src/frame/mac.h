// MAC addresses as text: "00:11:22:33:44:55", lower case, the one form every
// output of ours writes them in; and back from that form or its dashed one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame/layout.h"

namespace corva::frame {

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
