// The metrics endpoint of `corvactl monitor --listen`: an HTTP server (the
// cpp-httplib library) on its own threads that answers from the latest
// published snapshot and never touches the engine. Requests are read with
// short server-side time-outs by a small pool of workers, so a slow or stuck
// client holds one worker for a few seconds and costs the monitor's tick
// nothing.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "cli/metrics.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace corva::cli {

// Limits of the endpoint.
inline constexpr int kHttpWorkers = 4;
inline constexpr int kHttpReadTimeoutSeconds = 5;
inline constexpr int kHttpWriteTimeoutSeconds = 5;
inline constexpr int kHttpKeepAliveSeconds = 5;
inline constexpr int kHttpKeepAliveRequests = 100;
inline constexpr size_t kHttpMaxBody = 1024;  // a GET carries none

class MetricsEndpoint {
 public:
  explicit MetricsEndpoint(const SnapshotBox& box);
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Binds ADDRESS:PORT (port 0: any free port); false with a message naming
  // the address when it cannot (a port in use says so).
  bool Bind(const std::string& address, int port, std::string* error);
  // The port bound.
  int port() const { return port_; }
  // Serves on a thread of its own until Stop() or the destructor.
  void Start();
  void Stop();

 private:
  void Serve();
  void Answer(const httplib::Request& req, httplib::Response& res) const;

  const SnapshotBox& box_;
  std::unique_ptr<httplib::Server> server_;
  std::string address_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The endpoint with its snapshot box and recorder, as the monitor uses them:
// Listen() before the start-up, Publish() after every tick.
class MetricsService {
 public:
  explicit MetricsService(std::string version);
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

// Unix time with the fractions of a second.
double UnixNow();

}  // namespace corva::cli
