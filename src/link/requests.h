// The simple management request frames, sent. Each builds its frame with the
// frame library in a zero-filled buffer of its own, hands it to SendFrame and
// returns SendFrame's result (1 sent, 0 not sent). None checks its arguments.
#pragma once

#include <cstdint>

#include "frame/build.h"
#include "frame/layout.h"

namespace corva::link {

int SendStationQuery(int adapter, const uint8_t* source, const uint8_t* destination);
int SendStatisticsRequest(int adapter, const uint8_t* source, const uint8_t* destination);
int SendParameterRequest(int adapter, const uint8_t* source, const uint8_t* destination,
                         int selector);
int SendModeFrame(int adapter, const uint8_t* source, const uint8_t* destination, int mode1,
                  int mode2, int mode3);

}  // namespace corva::link
