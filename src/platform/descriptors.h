// The three standard descriptors, made valid before anything else is opened.
#pragma once

namespace corva::platform {

// Opens /dev/null on every one of descriptors 0, 1 and 2 that is closed, so
// that no file, socket or lock opened later takes their place (a password read
// from "standard input" that is the helper's socket, a report written into a
// database). True when all three are open afterwards.
bool MakeStandardDescriptorsValid();

}  // namespace corva::platform
