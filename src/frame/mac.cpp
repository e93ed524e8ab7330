#include "frame/mac.h"

namespace corva::frame {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void FormatMac(const uint8_t* mac, char (&out)[kMacTextLength + 1]) {
  for (size_t i = 0; i < kMacLength; ++i) {
    out[3 * i] = kHexDigits[mac[i] >> 4];
    out[3 * i + 1] = kHexDigits[mac[i] & 0x0F];
    if (i + 1 < kMacLength) out[3 * i + 2] = ':';
  }
  out[kMacTextLength] = '\0';
}

std::string MacText(const uint8_t* mac) {
  char text[kMacTextLength + 1];
  FormatMac(mac, text);
  return std::string(text, kMacTextLength);
}

bool ParseMac(std::string_view text, uint8_t* out) {
  if (text.size() != kMacTextLength) return false;
  const char separator = text[2];
  if (separator != ':' && separator != '-') return false;
  std::array<uint8_t, kMacLength> mac{};
  for (size_t i = 0; i < kMacLength; ++i) {
    const size_t at = 3 * i;
    if (i > 0 && text[at - 1] != separator) return false;
    const int hi = HexDigitValue(text[at]);
    const int lo = HexDigitValue(text[at + 1]);
    if (hi < 0 || lo < 0) return false;
    mac[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  for (size_t i = 0; i < kMacLength; ++i) out[i] = mac[i];
  return true;
}

}  // namespace corva::frame
