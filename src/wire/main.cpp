// corvalink-wire: the one Corvalink program that holds a capability
// (CAP_NET_RAW). corvatool and corvactl start it as a child with a socket on
// its standard input and speak wirepkt/helper_protocol.h to it; see
// wire/session.h for what it allows. It ends when the socket reaches end of
// file or its parent dies.
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "wire/packet_ports.h"
#include "wire/session.h"

namespace {

using corva::wire::PacketPorts;
using corva::wire::Session;
namespace proto = corva::wirepkt::helper;

constexpr int kSocket = STDIN_FILENO;
constexpr int kFrameSocket = STDOUT_FILENO;  // when it is a stream socket
constexpr int kExitUsage = 2;
constexpr int kExitSetup = 3;
constexpr size_t kReadChunk = size_t{64} * 1024;

bool IsStreamSocket(int fd) {
  struct stat st {};
  int type = 0;
  socklen_t length = sizeof type;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
         getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

bool WriteAll(std::vector<uint8_t>& out, int fd = kSocket) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  out.clear();
  return true;
}

void OnFrame(void* context, int slot, const uint8_t* frame, uint32_t length) {
  static_cast<Session*>(context)->Captured(slot, frame, length);
}

bool OnBlock(void* context, int slot, uint32_t frames) {
  return static_cast<Session*>(context)->Arriving(slot, frames);
}

int Serve() {
  PacketPorts ports;
  Session session(ports);
  const bool separate = IsStreamSocket(kFrameSocket);
  if (separate) session.SeparateFrames();
  // Frames first: those captured before a close go out before its kClosed.
  auto flush = [&] {
    return (!separate || WriteAll(session.FrameOutput(), kFrameSocket)) &&
           WriteAll(session.Output());
  };
  std::vector<uint8_t> input(kReadChunk);
  for (;;) {
    pollfd fds[1 + proto::kMaxAdapters];
    int slots[1 + proto::kMaxAdapters];
    nfds_t count = 0;
    fds[count++] = {kSocket, POLLIN, 0};
    for (int slot = 0; slot < static_cast<int>(proto::kMaxAdapters); ++slot) {
      const int fd = ports.Pollable(slot);
      if (fd >= 0) {
        slots[count] = slot;
        fds[count++] = {fd, POLLIN, 0};
      }
    }
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    // Requests first, so that a reply never waits behind a flood of frames.
    // (Frames of an adapter being closed cannot follow its reply: closing
    // discards its ring.)
    if (fds[0].revents != 0) {
      const ssize_t n = read(kSocket, input.data(), input.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;  // the front end has gone
      const bool intact = session.Feed(input.data(), static_cast<size_t>(n));
      if (!flush() || !intact) return intact ? 0 : 1;
      ports.FinishCloses();  // after the answers: the kernel's close takes long
    }
    for (nfds_t i = 1; i < count; ++i) {
      // Closed (or closed and opened anew) by a request just now: not this one.
      if (fds[i].revents == 0 || ports.Pollable(slots[i]) != fds[i].fd) continue;
      ports.CheckEvents(slots[i], fds[i].revents);
      ports.Dispatch(slots[i], &OnFrame, &session, &OnBlock);
      session.FlushFrames();
    }
    if (!flush()) return 0;
  }
}

}  // namespace

int main() {
  // End with the parent, whichever way it goes; and never gain privileges
  // through anything executed later.
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() == 1) return 0;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !corva::wire::KeepOnlyRawCapability()) {
    std::fputs("corvalink-wire: cannot restrict its own privileges\n", stderr);
    return kExitSetup;
  }
  syscall(SYS_close_range, 3U, ~0U, 0U);  // nothing inherited beyond the three
  signal(SIGPIPE, SIG_IGN);

  if (!IsStreamSocket(kSocket)) {
    std::fputs("corvalink-wire: this helper is started by corvatool and corvactl, not by hand\n",
               stderr);
    return kExitUsage;
  }
  return Serve();
}
