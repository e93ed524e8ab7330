// A bounds-checked reader over one received frame of any length.
//
//   frame::Reader r(std::span(bytes, length));
//   const uint8_t type = r.u8(frame::kEntryType);
//   const frame::MacAddress from = r.mac(frame::kSource);
//   if (!r.ok()) return;  // the frame was shorter than what was read
//
// A read that would go past the end of the frame reads nothing: it yields 0
// (an all-zero address, an empty span) and marks the reader failed, and the
// mark stays. Code can thus read every field it needs first and test ok()
// once, or test has() before an optional field. The reader never reads a byte
// outside the span it was given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/layout.h"
#include "frame/mac.h"

namespace corva::frame {

class Reader {
 public:
  constexpr explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  constexpr size_t size() const { return bytes_.size(); }
  // False once any read went past the end of the frame.
  constexpr bool ok() const { return !failed_; }
  // Whether `count` bytes from `at` lie inside the frame (marks nothing).
  constexpr bool has(size_t at, size_t count = 1) const {
    return at <= bytes_.size() && count <= bytes_.size() - at;
  }

  constexpr uint8_t u8(size_t at) {
    if (!Check(at, 1)) return 0;
    return bytes_[at];
  }
  // 16 bits, least significant byte first.
  constexpr uint16_t le16(size_t at) {
    if (!Check(at, 2)) return 0;
    return static_cast<uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
  }
  // 16 bits, most significant byte first (network order: the EtherType).
  constexpr uint16_t be16(size_t at) {
    if (!Check(at, 2)) return 0;
    return static_cast<uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
  }
  constexpr MacAddress mac(size_t at) {
    MacAddress out{};
    if (!Check(at, kMacLength)) return out;
    for (size_t i = 0; i < kMacLength; ++i) out[i] = bytes_[at + i];
    return out;
  }
  // `count` bytes from `at`, or an empty span.
  constexpr std::span<const uint8_t> bytes(size_t at, size_t count) {
    if (!Check(at, count)) return {};
    return bytes_.subspan(at, count);
  }

 private:
  constexpr bool Check(size_t at, size_t count) {
    if (has(at, count)) return true;
    failed_ = true;
    return false;
  }

  std::span<const uint8_t> bytes_;
  bool failed_ = false;
};

}  // namespace corva::frame
