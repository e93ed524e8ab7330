// The simple management request frames, sent. Each builds its frame with the
// frame library in a zero-filled buffer of its own, hands it to SendFrame and
// returns SendFrame's result (1 sent, 0 not sent). None checks its arguments.
#pragma once

#include <cstdint>

#include "frame/build.h"
#include "frame/layout.h"
#include "link/adapters.h"

namespace corva::link {

// Declared as members of Link (link/adapters.h).

}  // namespace corva::link
