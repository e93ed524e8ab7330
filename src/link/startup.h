// Local device discovery and start-up.
//
// The start-up opens every adapter, probes each one for a local powerline
// device, accepts kinds 1, 2 and 3, and checks once more that each accepted
// device is present. Its functions are members of Link (link/adapters.h).
#pragma once

#include <cstdint>

#include "link/adapters.h"

namespace corva::link {

inline constexpr int kProbeTries = 5;
// The device kinds the program works with (low 7 bits of a statistics reply's kind byte).
inline bool IsCompatibleKind(int kind) {
  return kind >= 1 && kind <= 3;
}
inline constexpr uint32_t kProbeBaseMs = 50;
inline constexpr uint32_t kProbeStepMs = 400;  // try n waits 50 + 400·n ms
inline constexpr int kPresenceTries = 3;
inline constexpr uint32_t kPresenceBaseMs = 50;
inline constexpr uint32_t kPresenceStepMs = 4;  // try n waits 50 + 4·n ms
// How long after a probe's last wait a statistics reply still answers it:
// frames are read once per monitor tick, and an answer that came within a
// wait may be read up to two ticks later.
inline constexpr uint64_t kLateAnswerMs = 200;

}  // namespace corva::link
