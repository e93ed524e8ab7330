#include "frame/build.h"

#include <algorithm>
#include <cstring>

#include "frame/mac.h"

namespace corva::frame {
namespace {

// Zero-fills the first `size` bytes of `out` and writes the header; false when
// `out` is too small for the frame.
bool Start(std::span<uint8_t> out, size_t size, const uint8_t* source, const uint8_t* destination,
           uint8_t entryType, uint8_t entryLength) {
  // Tested before any write, so a refused buffer keeps its old contents. In a larger buffer, the
  // bytes past `size` are left alone.
  if (out.size() < size) return false;
  std::fill_n(out.begin(), size, uint8_t{0});
  WriteHeader(out.data(), source, destination, 1, entryType, entryLength);
  return true;
}

}  // namespace

void WriteHeader(uint8_t* f, const uint8_t* source, const uint8_t* destination, uint8_t entryCount,
                 uint8_t entryType, uint8_t entryLength) {
  CopyMac(f + kDestination, destination);
  CopyMac(f + kSource, source);
  f[kEtherTypeAt] = kEtherTypeHi;
  f[kEtherTypeAt + 1] = kEtherTypeLo;
  f[kEntryCount] = entryCount;
  f[kEntryType] = entryType;
  f[kEntryLength] = entryLength;
}

size_t BuildStationQuery(std::span<uint8_t> out, const uint8_t* source,
                         const uint8_t* destination) {
  if (!Start(out, kStationQuerySize, source, destination, kTypeStationQuery, 0)) return 0;
  return kStationQuerySize;
}

size_t BuildStatisticsRequest(std::span<uint8_t> out, const uint8_t* source,
                              const uint8_t* destination) {
  // The entry length is 187, the body of the 204-byte form (204 - 17), though only 38 bytes are
  // built here. Take the number of bytes to send from the result, not from the entry length.
  if (!Start(out, kStatisticsRequestSize, source, destination, kTypeStatistics,
             kStatisticsRequestLength)) {
    return 0;
  }
  out[kKindByte] = kStatisticsRequestKind;
  return kStatisticsRequestSize;
}

size_t BuildParameterRequest(std::span<uint8_t> out, const uint8_t* source,
                             const uint8_t* destination, int selector) {
  if (!Start(out, kParameterRequestSize, source, destination, kTypeParameter,
             kParameterRequestLength)) {
    return 0;
  }
  // Only the low 8 bits survive, so a selector of 256 would go out as 0, which is kSelectorStored.
  out[kSelector] = static_cast<uint8_t>(selector);
  return kParameterRequestSize;
}

size_t BuildModeFrame(std::span<uint8_t> out, const uint8_t* source, const uint8_t* destination,
                      int mode1, int mode2, int mode3) {
  if (!Start(out, kModeFrameSize, source, destination, kTypeModeEntry, kModeEntryLength)) return 0;
  out[kModeFrameMode] = static_cast<uint8_t>(mode1);
  out[kModeFrameMode + 1] = static_cast<uint8_t>(mode2);
  out[kModeFrameMode + 2] = static_cast<uint8_t>(mode3);
  return kModeFrameSize;
}

size_t BuildKeyFrame(std::span<uint8_t> out, const uint8_t* source, const uint8_t* destination,
                     uint8_t keyNumber, const uint8_t* key, const uint8_t* mode) {
  if (!Start(out, kKeyFrameSize, source, destination, kTypeKeyEntry, kKeyEntryLength)) return 0;
  out[kKeyNumber] = keyNumber;
  std::copy_n(key, kKeySize, &out[kKey]);
  // The key entry fills bytes 17 to 25 (number, then 8 key bytes), so a second entry starts at 26.
  // Without a mode the count stays 1 as Start wrote it, bytes 26 to 31 stay zero, and the frame is
  // still 32 bytes long.
  if (mode != nullptr) {
    out[kEntryCount] = 2;
    out[kSecondEntryType] = kTypeModeEntry;
    out[kSecondEntryLength] = kModeEntryLength;
    std::copy_n(mode, kModeEntryLength, &out[kKeyFrameMode]);
  }
  return kKeyFrameSize;
}

size_t BuildStationReply(std::span<uint8_t> out, const uint8_t* station, const uint8_t* destination,
                         const uint8_t* relay) {
  if (!Start(out, kStationReplySize, station, destination, kTypeStationReply,
             kStationReplyLength)) {
    return 0;
  }
  CopyMac(&out[kRelay], relay);
  return kStationReplySize;
}

size_t BuildParameterReply(std::span<uint8_t> out, const uint8_t* source,
                           const uint8_t* destination, uint8_t copy, const uint8_t* block) {
  if (!Start(out, kParameterReplySize, source, destination, kTypeParameter,
             kParameterReplyLength)) {
    return 0;
  }
  out[kCopy] = copy;
  std::copy_n(block, kBlockSize, &out[kBlock]);
  return kParameterReplySize;
}

size_t BuildStatisticsReply(std::span<uint8_t> out, const uint8_t* source,
                            const uint8_t* destination, uint8_t kind, uint8_t recordCount) {
  if (!Start(out, kStatisticsReplySize, source, destination, kTypeStatistics,
             kStatisticsReplyLength)) {
    return 0;
  }
  // Bit 7 marks a request, so it is cleared here: 0x81 becomes 0x01.
  out[kKindByte] = static_cast<uint8_t>(kind & kKindMask);
  // Stored as given; WriteRateRecord does not update it, so the caller keeps it in step with the
  // records written.
  out[kRecordCount] = recordCount;
  return kStatisticsReplySize;
}

bool WriteRateRecord(std::span<uint8_t> out, size_t index, const uint8_t* mac, uint16_t value) {
  if (out.size() < kStatisticsReplySize || index >= kRateRecordCount) return false;
  const size_t at = kRateRecords + index * kRateRecordSize;
  CopyMac(&out[at + kRateRecordMac], mac);
  for (size_t field : {kRateRecordValue, kRateRecordValue2}) {
    out[at + field] = static_cast<uint8_t>(value & 0xFF);
    out[at + field + 1] = static_cast<uint8_t>(value >> 8);
  }
  return true;
}

size_t BuildDeviceNotice(std::span<uint8_t> out, const uint8_t* source, uint8_t first,
                         uint8_t kind) {
  if (!Start(out, kDeviceNoticeSize, source, kBroadcast, kTypeDeviceNotice, kDeviceNoticeLength)) {
    return 0;
  }
  out[kNoticeFirst] = first;
  // Only the kind loses its top bit; `first` goes out unchanged.
  out[kNoticeKind] = static_cast<uint8_t>(kind & kKindMask);
  return kDeviceNoticeSize;
}

}  // namespace corva::frame
