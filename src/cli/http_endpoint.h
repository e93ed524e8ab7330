// The metrics endpoint of `corvactl monitor --listen`: an HTTP server (GNU
// libmicrohttpd) on a thread of its own per listening socket that answers
// from the latest published snapshot and never touches the engine.
//
// One polling thread serves every connection of a socket, so clients that
// stall or trickle cost a file descriptor each and no worker. The limits below
// keep what any number of hostile clients can hold bounded: a total and a
// per-address connection cap, a deadline for a whole request (not per read),
// a few KiB for the request line and headers, and no request bodies at all.
//
// Admission never locks a well-behaved scraper out: when a new connection
// finds its address (an IPv4 address, or an IPv6 /64) or the whole endpoint
// at its cap, the connection there that has made the least progress is
// closed to make room: one that has not completed a request yet, the oldest
// first; then one idle between requests, the longest idle first. A
// connection whose request is complete (being answered or having its
// password checked) keeps its place; one whose request has arrived but is
// not read yet is closed only when no other is left. Only when every
// connection is in the middle of a request is the newcomer refused.
//
// With a web config file it speaks TLS and asks for basic-auth passwords. A
// password not remembered is checked (bcrypt) on a thread of its own; the
// checks waiting are bounded per address and in total, and a request beyond
// either gets 429 or 503 with Retry-After at once. The web config file and
// the files it names are watched (modification time, inode, size, at each new
// connection, and on SIGHUP through Reload): a certificate rotated on disk is
// served to the next connection; a file that fails to load keeps the last good
// configuration and says so once.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/metrics.h"
#include "cli/web_config.h"

namespace corva::cli {

// Limits of the endpoint.
inline constexpr int kHttpMaxConnections = 768;         // lowered to fit RLIMIT_NOFILE
inline constexpr int kHttpFileDescriptorReserve = 128;  // kept for the monitor's own files
inline constexpr int kHttpMaxConnectionsPerAddress = 16;
// Connections closed to make room that the library has not reaped yet.
inline constexpr int kHttpClosingSlack = 32;

inline constexpr int kHttpIdleSeconds = 5;              // between requests
inline constexpr int kHttpRequestDeadlineSeconds = 10;  // a whole request, from its first byte
// Request line, headers and the answer's head.
inline constexpr size_t kHttpConnectionMemory = size_t{8} * 1024;
inline constexpr int kHttpListenBacklog = 128;
// Password checks waiting or running, per address and in total.
inline constexpr int kHttpChecksPerAddress = 2;
inline constexpr int kHttpChecksTotal = 16;
inline constexpr int kHttpRetryAfterSeconds = 1;

// The total connection cap for a file-descriptor limit.
int ConnectionCap(long fileDescriptorLimit);

class MetricsEndpoint {
 public:
  // WEB_CONFIG_FILE: the file CONFIG was loaded from, watched for changes;
  // empty: none.
  explicit MetricsEndpoint(const SnapshotBox& box, const WebConfig& config = {},
                           std::string webConfigFile = {});
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Binds ADDRESS:PORT (port 0: any free port), one more socket to serve;
  // false with a message naming the address when it cannot (a port in use
  // says so).
  bool Bind(const std::string& address, int port, std::string* error);
  // Serves a listening socket made by someone else (systemd); takes it.
  bool Adopt(int fd, std::string* error);
  // The port of the first socket.
  int port() const;
  // Serves on a thread of its own per socket until Stop() or the
  // destructor; false with a message when the server cannot start (a TLS
  // setting the library refuses).
  bool Start(std::string* error = nullptr);
  void Stop();
  // Re-reads the web config file and the files it names: when one of them
  // changed, or always with FORCE (SIGHUP).
  void Reload(bool force);
  // Where reload messages go (one line each); stderr by default.
  void SetMessages(std::function<void(const std::string&)> messages);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The endpoint with its snapshot box and recorder, as the monitor uses them:
// Bind()/Adopt() and Start() before the start-up, Publish() after every tick.
class MetricsService {
 public:
  explicit MetricsService(std::string version, const WebConfig& config = {},
                          std::string webConfigFile = {});
  bool Bind(const std::string& address, int port, std::string* error) {
    return endpoint_.Bind(address, port, error);
  }
  bool Adopt(int fd, std::string* error) { return endpoint_.Adopt(fd, error); }
  bool Start(std::string* error);
  // Bind() and Start() for one address.
  bool Listen(const std::string& address, int port, std::string* error) {
    return Bind(address, port, error) && Start(error);
  }
  // The engine's read model after a tick (Engine::Snapshot).
  void Publish(app::MonitorSnapshot monitor, double now) {
    box_.Publish(recorder_.Observe(std::move(monitor), now));
  }
  void Reload(bool force) { endpoint_.Reload(force); }
  int port() const { return endpoint_.port(); }
  const SnapshotBox& box() const { return box_; }

 private:
  SnapshotBox box_;
  MetricsRecorder recorder_;
  MetricsEndpoint endpoint_;
};

// The listening sockets systemd passed (socket activation: LISTEN_PID and
// LISTEN_FDS), taken once at the start, before any child is started: they are
// made close-on-exec and the variables removed. Empty when none were passed;
// a passed descriptor that is not a listening stream socket is left out with
// a message in *problems.
std::vector<int> TakeSystemdSockets(std::vector<std::string>* problems = nullptr);
// TakeSystemdSockets for main(), before anything else runs; kept for
// SystemdSockets().
void TakeSystemdSocketsAtStart();
// What TakeSystemdSocketsAtStart found.
const std::vector<int>& SystemdSockets();
const std::vector<std::string>& SystemdSocketProblems();

// What the per-address connection cap counts ADDRESS under: the IPv4
// address, or the /64 of an IPv6 address (an IPv4 address mapped into IPv6 as
// that IPv4 address).
std::string ConnectionLimitKey(const sockaddr* address);

// True for 127.0.0.0/8 and ::1 (numeric addresses as --listen gives them).
bool IsLoopbackAddress(const std::string& address);

// Unix time with the fractions of a second.
double UnixNow();

}  // namespace corva::cli
