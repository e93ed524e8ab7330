// Builders for the simple management request frames. Each assembles its frame
// in a zero-filled buffer of its own, hands it to SendFrame and returns
// SendFrame's result (1 sent, 0 not sent). None checks its arguments.
#pragma once

#include <cstdint>

#include "protocol/frame_layout.h"

namespace corva::protocol {

int SendStationQuery(int adapter, const uint8_t* source, const uint8_t* destination);
int SendStatisticsRequest(int adapter, const uint8_t* source, const uint8_t* destination);
int SendParameterRequest(int adapter, const uint8_t* source, const uint8_t* destination,
                         int selector);
int SendModeFrame(int adapter, const uint8_t* source, const uint8_t* destination, int mode1,
                  int mode2, int mode3);

// Writes the common header: addresses, EtherType, entry count, first entry's
// type and length.
void WriteHeader(uint8_t* f, const uint8_t* source, const uint8_t* destination, uint8_t entryCount,
                 uint8_t entryType, uint8_t entryLength);

}  // namespace corva::protocol
