// The metrics endpoint of `corvactl monitor --listen`: an HTTP server (GNU
// libmicrohttpd) on a thread of its own that answers from the latest
// published snapshot and never touches the engine.
//
// One polling thread serves every connection, so clients that stall or
// trickle cost a file descriptor each and no worker. The limits below keep
// what any number of hostile clients can hold bounded: a total and a
// per-address connection cap, a deadline for a whole request (not per read),
// a few KiB for the request line and headers, and no request bodies at all.
// With a web config file it speaks TLS and asks for basic-auth passwords.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "cli/metrics.h"
#include "cli/web_config.h"

namespace corva::cli {

// Limits of the endpoint.
inline constexpr int kHttpMaxConnections = 768;         // lowered to fit RLIMIT_NOFILE
inline constexpr int kHttpFileDescriptorReserve = 128;  // kept for the monitor's own files
inline constexpr int kHttpMaxConnectionsPerAddress = 16;
inline constexpr int kHttpIdleSeconds = 5;              // between requests
inline constexpr int kHttpRequestDeadlineSeconds = 10;  // a whole request, from its first byte
// Request line, headers and the answer's head.
inline constexpr size_t kHttpConnectionMemory = size_t{8} * 1024;
inline constexpr int kHttpListenBacklog = 128;

// The total connection cap for a file-descriptor limit.
int ConnectionCap(long fileDescriptorLimit);

class MetricsEndpoint {
 public:
  explicit MetricsEndpoint(const SnapshotBox& box, WebConfig config = {});
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Binds ADDRESS:PORT (port 0: any free port); false with a message naming
  // the address when it cannot (a port in use says so).
  bool Bind(const std::string& address, int port, std::string* error);
  // The port bound.
  int port() const;
  // Serves on a thread of its own until Stop() or the destructor; false with
  // a message when the server cannot start (a TLS setting the library
  // refuses).
  bool Start(std::string* error = nullptr);
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The endpoint with its snapshot box and recorder, as the monitor uses them:
// Listen() before the start-up, Publish() after every tick.
class MetricsService {
 public:
  explicit MetricsService(std::string version, WebConfig config = {});
  bool Listen(const std::string& address, int port, std::string* error);
  void Publish(const EngineState& state, double now) {
    box_.Publish(recorder_.Observe(state, now));
  }
  int port() const { return endpoint_.port(); }
  const SnapshotBox& box() const { return box_; }

 private:
  SnapshotBox box_;
  MetricsRecorder recorder_;
  MetricsEndpoint endpoint_;
};

// True for 127.0.0.0/8 and ::1 (numeric addresses as --listen gives them).
bool IsLoopbackAddress(const std::string& address);

// Unix time with the fractions of a second.
double UnixNow();

}  // namespace corva::cli
