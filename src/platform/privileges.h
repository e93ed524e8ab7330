// The process's own capabilities: whether it holds any, and giving all of them
// up for good. The front ends hold none while they run: whatever they were
// started with (a service's ambient capability) goes to the helper they start
// first, then they drop it before they start a thread, load a GUI toolkit or
// read anything from the network.
//
// The kernel keeps capabilities per thread, and capset() changes only the
// calling thread's: a drop made while another thread runs leaves that thread
// its capabilities. So the front ends drop while they are the only thread, and
// then check every thread of the process.
#pragma once

#include <string>

namespace corva::platform {

// True when the calling thread's permitted, effective, inheritable or ambient
// set is not empty.
bool HoldsCapabilities();

// Empties the calling thread's ambient, inheritable, permitted and effective
// sets. True when it holds no capability afterwards.
bool DropAllCapabilities();

// Checks every thread of the process (/proc/self/task/*/status): true when
// none has a capability in its permitted, effective, inheritable or ambient
// set. Otherwise false with what was found (or why nothing could be read) in
// *problem.
bool NoThreadHoldsCapabilities(std::string* problem);

}  // namespace corva::platform
