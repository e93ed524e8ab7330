// plc.log: a short text log of trouble with the local device's parameter block.
#pragma once

#include <cstdint>

#include "store/paths.h"

namespace corva::store {

inline constexpr int kLogMaxLines = 20;
inline constexpr int kLogLineSplit = 199;

enum EventKind : int {
  BlankStoredBlock = 0,   // "**EEPROM**"
  BlankWorkingBlock = 1,  // "** RAM  **"
  KeyCheckFailed = 2,     // "**SETNEK**Retry=%d"
  // An interrupted key operation could not put the local device's keys back
  // (adapter gone, helper ended): the block is the one the program expected.
  KeysNotRestored = 3,  // "**RESTOR**"
};

// Appends to paths.log a time line and an event line for the parameter block in
// frame bytes 18..67, keeping the newest 20 lines. `frame` holds at least 68 bytes. The key
// bytes of the block are masked. The file is replaced atomically.
void LogKeyEvent(const Paths& paths, int kind, int attempt, const uint8_t* frame);

}  // namespace corva::store
