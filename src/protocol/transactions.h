// Key transactions: install 8-byte keys on the local device and, through it,
// on remote devices. Each runs to its end on the calling thread with fixed
// waits and polling.
#pragma once

#include <cstdint>

#include "protocol/engine.h"

namespace corva::protocol {

inline constexpr uint32_t kVerifyDelayMs = 100;
inline constexpr uint32_t kReplyWindowMs = 500;
inline constexpr int kAttempts = 3;

// SetKey, SetRemoteKey, DetectDevice, RestoreKeys and ParametersMatch act on
// the engine (protocol/engine.h), as does BusyScope.

}  // namespace corva::protocol
