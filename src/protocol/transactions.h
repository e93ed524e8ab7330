// Key transactions: install 8-byte keys on the local device and, through it,
// on remote devices. Each runs to its end on the calling thread with fixed
// waits and polling.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/layout.h"

#include "protocol/engine.h"

namespace corva::protocol {

inline constexpr uint32_t kVerifyDelayMs = 100;
inline constexpr uint32_t kReplyWindowMs = 500;
inline constexpr uint32_t kIdleSleepMs = 10;
inline constexpr int kAttempts = 3;
// Block bytes 14 to 25: key number, key 1 and the three mode bytes.
inline constexpr size_t kKeyStateSize = 1 + frame::kKeySize + frame::kModeEntryLength;

// SetKey, SetRemoteKey, DetectDevice, RestoreKeys and ParametersMatch act on
// the engine (protocol/engine.h), as does BusyScope.

}  // namespace corva::protocol
