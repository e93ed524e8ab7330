#include "frame/build.h"

#include <algorithm>
#include <cstring>

namespace corva::frame {
namespace {

// Zero-fills the first `size` bytes of `out` and writes the header; false when
// `out` is too small for the frame.
bool Start(std::span<uint8_t> out, size_t size, const uint8_t* source, const uint8_t* destination,
           uint8_t entryType, uint8_t entryLength) {
  if (out.size() < size) return false;
  std::fill_n(out.begin(), size, uint8_t{0});
  WriteHeader(out.data(), source, destination, 1, entryType, entryLength);
  return true;
}

}  // namespace

void WriteHeader(uint8_t* f, const uint8_t* source, const uint8_t* destination, uint8_t entryCount,
                 uint8_t entryType, uint8_t entryLength) {
  std::memcpy(f + kDestination, destination, kMacLength);
  std::memcpy(f + kSource, source, kMacLength);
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

}  // namespace corva::frame
