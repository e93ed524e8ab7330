/*
 * Writes the frames seen by the packet library's tap into a pcap file. StartCapture opens the
 * file, builds the dumper and installs Tap. Tap then appends one record per frame until
 * StopCapture removes it and closes the file. The dumper pointer doubles as the "capture is
 * running" flag, and g_mutex guards it together with the frame count.
 */
#include "cli/capture.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "store/safe_file.h"
#include "wirepkt/wirepkt.h"

namespace corva::cli {
namespace {

constexpr int kSnapLength = 65535;

// The tap runs on the library's threads (reader threads, and the sending
// thread): the dumper is shared under this mutex.
// Process-wide: the capture file behind the backend's tap, one per process.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::mutex g_mutex;
pcap_t* g_dead = nullptr;
pcap_dumper_t* g_dumper = nullptr;
unsigned long g_frames = 0;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

void Tap(void* /*context*/, const char* /*adapterName*/, const uint8_t* frame, uint32_t length,
         bool /*sent*/) {
  timeval now{};
  gettimeofday(&now, nullptr);
  pcap_pkthdr header{};
  header.ts = now;
  header.caplen = length;
  header.len = length;
  std::lock_guard lock(g_mutex);
  // A call that got in before the tap was removed can reach this point after StopCapture closed
  // the dumper; the null pointer makes it drop the frame.
  if (!g_dumper) return;
  pcap_dump(reinterpret_cast<u_char*>(g_dumper), &header, frame);
  ++g_frames;
}

}  // namespace

bool StartCapture(const std::string& path, std::string* error) {
  std::lock_guard lock(g_mutex);
  // A capture already running is kept and the new path is not opened.
  if (g_dumper) return true;
  std::string reason;
  const int fd = store::OpenForUserWrite(path.c_str(), &reason);
  if (fd < 0) {
    if (error) {
      *error = "cannot write the capture file " + store::EscapeControls(path) + ": " + reason +
               "; nothing was sent";
    }
    return false;
  }
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    if (error)
      *error = "cannot write the capture file " + store::EscapeControls(path) + ": " +
               std::strerror(errno);
    // fdopen owns the descriptor only when it succeeds, so it is closed here, after errno was read
    // for the message.
    close(fd);
    return false;
  }
  // No adapter is opened: this handle only supplies the link type and snap length for the file
  // header.
  g_dead = pcap_open_dead(DLT_EN10MB, kSnapLength);
  g_dumper = g_dead ? pcap_dump_fopen(g_dead, file) : nullptr;
  if (!g_dumper) {
    if (error) {
      *error = "cannot write " + path + ": " + (g_dead ? pcap_geterr(g_dead) : "out of memory");
    }
    if (g_dead) pcap_close(g_dead);
    g_dead = nullptr;
    std::fclose(file);
    return false;
  }
  // StopCapture leaves the count alone, so it can still be read after the file is closed.
  g_frames = 0;
  wirepkt::SetFrameTap(Tap, nullptr);
  return true;
}

void StopCapture() {
  wirepkt::SetFrameTap(nullptr, nullptr);
  std::lock_guard lock(g_mutex);
  if (g_dumper) {
    pcap_dump_flush(g_dumper);
    pcap_dump_close(g_dumper);  // closes the file too
    g_dumper = nullptr;
  }
  if (g_dead) {
    pcap_close(g_dead);
    g_dead = nullptr;
  }
}

unsigned long CapturedFrames() {
  std::lock_guard lock(g_mutex);
  return g_frames;
}

}  // namespace corva::cli
