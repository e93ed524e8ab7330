/*
 * Builds four kinds of one-entry management request and sends them. Each sender starts from a
 * zeroed stack buffer of its kind's fixed size, has WriteHeader fill the part the kinds share,
 * then sets the few bytes of its own, so whatever it leaves unwritten goes out as zero.
 */
#include "protocol/frames.h"

#include <cstring>

#include "link/adapters.h"

namespace corva::protocol {

// The buffer must reach past frame::kEntryLength, which is not checked. Entries after the first
// are left to the caller, even when entryCount is above 1.
void WriteHeader(uint8_t* f, const uint8_t* source, const uint8_t* destination, uint8_t entryCount,
                 uint8_t entryType, uint8_t entryLength) {
  std::memcpy(f + frame::kDestination, destination, frame::kMacLength);
  std::memcpy(f + frame::kSource, source, frame::kMacLength);
  f[frame::kEtherTypeAt] = frame::kEtherTypeHi;
  f[frame::kEtherTypeAt + 1] = frame::kEtherTypeLo;
  f[frame::kEntryCount] = entryCount;
  f[frame::kEntryType] = entryType;
  f[frame::kEntryLength] = entryLength;
}

int SendStationQuery(int adapter, const uint8_t* source, const uint8_t* destination) {
  uint8_t f[frame::kStationQuerySize] = {};
  WriteHeader(f, source, destination, 1, frame::kTypeStationQuery, 0);
  return link::SendFrame(adapter, f, sizeof f);
}

int SendStatisticsRequest(int adapter, const uint8_t* source, const uint8_t* destination) {
  uint8_t f[frame::kStatisticsRequestSize] = {};
  WriteHeader(f, source, destination, 1, frame::kTypeStatistics, frame::kStatisticsRequestLength);
  // Statistics replies carry the same entry type; the monitor's Dispatch tells them from requests
  // by this byte.
  f[frame::kKindByte] = frame::kStatisticsRequestKind;
  return link::SendFrame(adapter, f, sizeof f);
}

int SendParameterRequest(int adapter, const uint8_t* source, const uint8_t* destination,
                         int selector) {
  uint8_t f[frame::kParameterRequestSize] = {};
  WriteHeader(f, source, destination, 1, frame::kTypeParameter, frame::kParameterRequestLength);
  // Only the low byte is sent: 258 would go out as 2.
  f[frame::kSelector] = static_cast<uint8_t>(selector);
  return link::SendFrame(adapter, f, sizeof f);
}

int SendModeFrame(int adapter, const uint8_t* source, const uint8_t* destination, int mode1,
                  int mode2, int mode3) {
  uint8_t f[frame::kModeFrameSize] = {};
  WriteHeader(f, source, destination, 1, frame::kTypeModeEntry, frame::kModeEntryLength);
  // The modes go out in argument order, each cut to its low byte.
  f[frame::kModeFrameMode] = static_cast<uint8_t>(mode1);
  f[frame::kModeFrameMode + 1] = static_cast<uint8_t>(mode2);
  f[frame::kModeFrameMode + 2] = static_cast<uint8_t>(mode3);
  return link::SendFrame(adapter, f, sizeof f);
}

}  // namespace corva::protocol
