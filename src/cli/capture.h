// --capture: every management frame that the packet library sends or delivers
// while a command runs goes into a pcap file (libpcap's own writer, Ethernet
// link type), which tcpdump and other analysers open.
#pragma once

#include <string>

namespace corva::cli {

// Opens `path` (created or emptied, owner-only permissions: the file holds
// the keys that the commands send; never through a symbolic link, never a
// file of another user or one with other links, store/safe_file.h) and
// installs the library's frame tap. False with *error when the file cannot be
// made or is refused.
bool StartCapture(const std::string& path, std::string* error);

// Removes the tap, then flushes and closes the file. Call after the adapters
// are closed, so that no reader thread is still delivering frames. Safe to call
// when no capture runs.
void StopCapture();

// Frames written so far.
unsigned long CapturedFrames();

}  // namespace corva::cli
