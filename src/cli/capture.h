// --capture: every management frame that the packet library sends or delivers
// while a command runs goes into a pcap file (libpcap's own writer, Ethernet
// link type), which tcpdump and other analysers open.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace corva::cli {

// The capture of one session: the session owns it, and the library's frame
// tap reaches it through the tap's context pointer.
class Capture {
 public:
  // The name that writes the capture to standard output (as tcpdump -w -).
  static constexpr const char* kStandardOutput = "-";

  // Opens `path` (created or emptied, owner-only permissions: the file holds
  // the keys that the commands send; never through a symbolic link, never a
  // file of another user or one with other links, store/safe_file.h) and
  // installs the library's frame tap. kStandardOutput writes to standard
  // output instead, which must not be a terminal; what the program prints
  // there goes to standard error from then on, so that only the capture
  // reaches the reader. Null with *error when the file cannot be made or is
  // refused.
  static std::unique_ptr<Capture> Start(const std::string& path, std::string* error);

  // Removes the tap, then flushes and closes the file. The adapters are closed
  // first, so that no reader thread is still delivering frames.
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Frames written so far.
  unsigned long Frames() const;

 private:
  Capture() = default;
  static void Tap(void* context, const char* adapterName, const uint8_t* frame, uint32_t length,
                  bool sent);

  // The tap runs on the library's threads (reader threads, and the sending
  // thread): the dumper is shared under this mutex.
  mutable std::mutex mutex_;
  pcap_t* dead_ = nullptr;
  pcap_dumper_t* dumper_ = nullptr;
  unsigned long frames_ = 0;
  bool flushEach_ = false;  // standard output: each frame reaches the reader at once
};

}  // namespace corva::cli
