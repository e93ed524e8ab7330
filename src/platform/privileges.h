// The process's own capabilities: whether it holds any, and giving all of them
// up for good. The front ends hold none while they run: whatever they were
// started with (a service's ambient capability) goes to the helper they start
// first, then they drop it before they load a GUI toolkit or read anything
// from the network.
#pragma once

namespace corva::platform {

// True when the permitted, effective, inheritable or ambient set is not empty.
bool HoldsCapabilities();

// Empties the ambient, inheritable, permitted and effective sets. True when
// the process holds no capability afterwards.
bool DropAllCapabilities();

}  // namespace corva::platform
