#include "cli/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "store/safe_file.h"
#include "wirepkt/wirepkt.h"

namespace corva::cli {
namespace {

constexpr int kSnapLength = 65535;

// A descriptor of standard output for the capture; standard output itself
// then goes to standard error.
int TakeStandardOutput(std::string* error) {
  if (isatty(STDOUT_FILENO) == 1) {
    *error =
        "--capture -: standard output is a terminal; send it to a file or a program "
        "(corvactl --capture - scan | tcpdump -r -); nothing was sent";
    return -1;
  }
  std::fflush(stdout);
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    *error = std::string("--capture -: cannot take standard output: ") + std::strerror(errno) +
             "; nothing was sent";
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<Capture> Capture::Start(const std::string& path, std::string* error) {
  std::string reason;
  int fd = -1;
  if (path == kStandardOutput) {
    fd = TakeStandardOutput(error);
    if (fd < 0) return nullptr;
  } else {
    fd = store::OpenForUserWrite(path.c_str(), &reason);
    if (fd < 0) {
      *error = "cannot write the capture file " + store::EscapeControls(path) + ": " + reason +
               "; nothing was sent";
      return nullptr;
    }
  }
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    *error = "cannot write the capture file " + store::EscapeControls(path) + ": " +
             std::strerror(errno);
    close(fd);
    return nullptr;
  }
  std::unique_ptr<Capture> capture(new Capture());
  capture->dead_ = pcap_open_dead(DLT_EN10MB, kSnapLength);
  capture->dumper_ = capture->dead_ ? pcap_dump_fopen(capture->dead_, file) : nullptr;
  if (!capture->dumper_) {
    *error = "cannot write " + store::EscapeControls(path) + ": " +
             (capture->dead_ ? pcap_geterr(capture->dead_) : "out of memory");
    std::fclose(file);
    return nullptr;  // the destructor closes the dead handle
  }
  // A stream on standard output goes to its reader as it is made.
  capture->flushEach_ = path == kStandardOutput;
  if (capture->flushEach_) pcap_dump_flush(capture->dumper_);
  wirepkt::SetFrameTap(Tap, capture.get());
  return capture;
}

Capture::~Capture() {
  if (dumper_) wirepkt::SetFrameTap(nullptr, nullptr);
  std::lock_guard lock(mutex_);
  if (dumper_) {
    pcap_dump_flush(dumper_);
    pcap_dump_close(dumper_);  // closes the file too
    dumper_ = nullptr;
  }
  if (dead_) {
    pcap_close(dead_);
    dead_ = nullptr;
  }
}

unsigned long Capture::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

void Capture::Tap(void* context, const char* /*adapterName*/, const uint8_t* frame, uint32_t length,
                  bool /*sent*/) {
  timeval now{};
  gettimeofday(&now, nullptr);
  pcap_pkthdr header{};
  header.ts = now;
  header.caplen = length;
  header.len = length;
  auto* capture = static_cast<Capture*>(context);
  std::lock_guard lock(capture->mutex_);
  if (!capture->dumper_) return;
  pcap_dump(reinterpret_cast<u_char*>(capture->dumper_), &header, frame);
  if (capture->flushEach_) pcap_dump_flush(capture->dumper_);
  ++capture->frames_;
}

}  // namespace corva::cli
