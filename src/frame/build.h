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

}  // namespace corva::frame
