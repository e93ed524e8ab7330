// What `corvactl monitor --listen` serves: an immutable snapshot of the
// monitor's state, taken on the monitor's thread once per tick, and its
// rendering in the Prometheus text exposition format (version 0.0.4).
//
// The snapshot holds only what may be shown to anyone who can reach the port:
// addresses, rates, counters and times. Passwords, keys and parameter-block
// bytes never enter it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/read_model.h"
#include "frame/reader.h"

namespace corva::cli {

// Rates are kept in Mbit/s, as the reports show them, and served in the base
// unit Prometheus expects.
inline constexpr double kBytesPerSecondPerMbit = 1e6 / 8;

// What the metrics show after one tick: the engine's read model as the
// recorder took it, and what this process keeps across ticks.
struct Snapshot {
  std::string version;
  // The read model (Engine::Snapshot), with only the stations the local device
  // rated; while the device cannot be reached (or none is known) no stations,
  // and neither does it answer nor is the link quality known.
  app::MonitorSnapshot monitor;
  // Unix time of each station's last reply; a station without one has not
  // been heard by this process.
  std::map<frame::MacAddress, double> lastSeen;
  double lastScan = 0.0;  // Unix time the last scan ended; 0: none yet
};

// Label values and HELP texts as the exposition format escapes them.
std::string EscapeLabelValue(std::string_view value);
std::string EscapeHelp(std::string_view text);

// The whole /metrics body.
std::string RenderMetrics(const Snapshot& snapshot);

inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// The answer to one request whose request line the HTTP library has parsed.
struct HttpAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  std::string allow;  // the Allow header of a 405; empty otherwise
};
// GET or HEAD of "/" (a short page) or "/metrics"; other paths 404, other
// methods 405. The query string is ignored.
HttpAnswer Respond(std::string_view method, std::string_view path, const Snapshot& snapshot);

// The latest snapshot, handed from the monitor's thread to the server's.
class SnapshotBox {
 public:
  void Publish(std::shared_ptr<const Snapshot> snapshot) {
    std::lock_guard lock(mutex_);
    latest_ = std::move(snapshot);
  }
  std::shared_ptr<const Snapshot> Latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Snapshot> latest_;
};

// Turns the engine's read model after each tick (Engine::Snapshot, read on
// the monitor's thread) into snapshots: keeps what the engine does not (when
// each station was last heard, when the last scan ended).
class MetricsRecorder {
 public:
  explicit MetricsRecorder(std::string version) : version_(std::move(version)) {}
  std::shared_ptr<const Snapshot> Observe(app::MonitorSnapshot monitor, double now);

 private:
  struct Seen {
    uint32_t seenCount = 0;
    double lastSeen = 0.0;
    bool present = false;
  };
  std::string version_;
  std::map<frame::MacAddress, Seen> seen_;
  bool first_ = true;
  uint64_t scans_ = 0;
  double lastScan_ = 0.0;
};

}  // namespace corva::cli
