// keys-owed, beside plc.log: the local device whose keys an interrupted key
// operation could not put back (the adapter or the network helper went away),
// so that a later run puts them back before anything else. It holds the
// device's MAC address as text, one line; no key.
#pragma once

#include <cstdint>

#include "store/paths.h"

namespace corva::store {

// Notes in paths.owedKeys that the keys of the device with MAC `device` are
// owed; false when the file cannot be written.
bool MarkKeysOwed(const Paths& paths, const uint8_t* device);
// True when the file names the device with MAC `device`.
bool KeysOwedTo(const Paths& paths, const uint8_t* device);
// The keys are back: the file goes.
void ClearOwedKeys(const Paths& paths);

}  // namespace corva::store
