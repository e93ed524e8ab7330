// Builders for the management frames. Each writes its frame into a buffer the
// caller gives (zero-filled first, so bytes not named stay zero) and returns
// the frame's length. No I/O: the link layer sends what they build, and the
// simulator, the tests and the benchmarks build their frames with them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/layout.h"

namespace corva::frame {

// Writes the common header: addresses, EtherType, entry count, first entry's
// type and length. `f` must hold at least kBody bytes.
void WriteHeader(uint8_t* f, const uint8_t* source, const uint8_t* destination, uint8_t entryCount,
                 uint8_t entryType, uint8_t entryLength);

// Request frames as the program sends them. `out` must hold the frame's size
// (kStationQuerySize, ...); the result is that size, or 0 when `out` is too small.
size_t BuildStationQuery(std::span<uint8_t> out, const uint8_t* source, const uint8_t* destination);
size_t BuildStatisticsRequest(std::span<uint8_t> out, const uint8_t* source,
                              const uint8_t* destination);
size_t BuildParameterRequest(std::span<uint8_t> out, const uint8_t* source,
                             const uint8_t* destination, int selector);
size_t BuildModeFrame(std::span<uint8_t> out, const uint8_t* source, const uint8_t* destination,
                      int mode1, int mode2, int mode3);
// `key` holds kKeySize bytes; `mode` (kModeEntryLength bytes) adds the mode
// entry after the key entry, and the entry count becomes 2.
size_t BuildKeyFrame(std::span<uint8_t> out, const uint8_t* source, const uint8_t* destination,
                     uint8_t keyNumber, const uint8_t* key, const uint8_t* mode);

// Frames as the devices send them (the simulator's, the tests'). Frames shorter
// than kMinFrame come padded to it, as they arrive.
//
// A station reply comes from `station`; `relay` is the device that carried it.
size_t BuildStationReply(std::span<uint8_t> out, const uint8_t* station, const uint8_t* destination,
                         const uint8_t* relay);
// `block` holds the kBlockSize bytes of the copy named by `copy`.
size_t BuildParameterReply(std::span<uint8_t> out, const uint8_t* source,
                           const uint8_t* destination, uint8_t copy, const uint8_t* block);
// The reply without records: the kind (bit 7 clear) and the count of records
// that follow. WriteRateRecord fills record `index` (below kRateRecordCount).
size_t BuildStatisticsReply(std::span<uint8_t> out, const uint8_t* source,
                            const uint8_t* destination, uint8_t kind, uint8_t recordCount);
// Writes the station's MAC and its rate, the same value in both directions.
// False when `out` holds no statistics reply or `index` is out of range.
bool WriteRateRecord(std::span<uint8_t> out, size_t index, const uint8_t* mac, uint16_t value);
// Broadcast by the device itself.
size_t BuildDeviceNotice(std::span<uint8_t> out, const uint8_t* source, uint8_t first,
                         uint8_t kind);

}  // namespace corva::frame
