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
inline constexpr int kAttempts = 3;
// Before the local device's keys are put back and confirmed at the end of a
// remote operation, frames are taken and dropped for this long, so that what
// the link held back of the operation's frames has arrived (and cannot undo
// the keys put back) and late replies cannot pass for answers to the
// confirming queries. A frame held back longer than this may still mislead.
inline constexpr uint32_t kLateFrameMs = 3000;
// Block bytes 14 to 25: key number, key 1 and the three mode bytes.
inline constexpr size_t kKeyStateSize = 1 + frame::kKeySize + frame::kModeEntryLength;

// SetKey, SetRemoteKey, DetectDevice, RestoreKeys and ParametersMatch act on
// the engine (protocol/engine.h), as does BusyScope.

}  // namespace corva::protocol
