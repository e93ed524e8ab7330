// What `corvactl monitor --listen` serves: an immutable snapshot of the
// monitor's state, taken on the monitor's thread once per tick, and its
// rendering in the Prometheus text exposition format (version 0.0.4).
//
// The snapshot holds only what may be shown to anyone who can reach the port:
// addresses, rates, counters and times. Passwords, keys and parameter-block
// bytes never enter it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/monitor.h"

namespace corva::app {
class Engine;
}

namespace corva::cli {

// Rates are kept in Mbit/s, as the reports show them, and served in the base
// unit Prometheus expects.
inline constexpr double kBytesPerSecondPerMbit = 1e6 / 8;

struct StationSample {
  uint8_t mac[6] = {};
  double rate = 0.0;      // Mbit/s; exactly 0.0: not rated yet (no sample)
  double lastSeen = 0.0;  // Unix time of its last reply; 0: none seen by this process
};

struct Snapshot {
  std::string version;
  bool deviceKnown = false;  // the start-up has chosen an adapter with a device
  std::string interface;
  uint8_t deviceMac[6] = {};
  std::string kind;  // the device kind's display name
  bool deviceAnswers = false;
  // The link quality is measured (a statistics reply rated the table, and the
  // device answers); its families have no sample otherwise.
  bool qualityKnown = false;
  std::vector<StationSample> stations;  // rated ones, in the order the reports list them
  int qualityPosition = 0;              // bar position, 0..100
  int qualityLevel = 0;                 // 0 poor, 1 fair, 2 excellent
  double qualityMean = 0.0;             // Mbit/s
  uint64_t scans = 0;                   // scans ended, however
  uint64_t scansUnanswered = 0;         // scans ended by the time-out, not the statistics reply
  double lastScan = 0.0;                // Unix time the last scan ended; 0: none yet
  // Statistics replies dropped: on another adapter, from another sender, to
  // no request that waited.
  uint64_t droppedOtherAdapter = 0;
  uint64_t droppedOtherSender = 0;
  uint64_t droppedUnasked = 0;
  // Frames of the adapter dropped before they reached a read (app::DroppedFrames).
  bool framesKnown = false;
  app::DroppedFrames frames;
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

// What the monitor's state looks like after one tick, read from the engine
// (ReadEngineState) or made up by a test.
struct StationState {
  uint8_t mac[6] = {};
  double rate = 0.0;
  uint32_t seenCount = 0;
};
struct EngineState {
  bool deviceKnown = false;
  // The device can be reached: false while its adapter's interface is down
  // or away (its series stay, at 0).
  bool devicePresent = true;
  // Its last statistics request did not go unanswered (app::MonitorSnapshot).
  bool deviceAnswers = true;
  std::string interface;
  uint8_t deviceMac[6] = {};
  int kind = 0;
  std::vector<StationState> stations;  // in use, in report order; rate 0.0: not rated
  bool qualityKnown = true;
  int qualityPosition = 0;  // bar position
  std::string qualityText;
  double qualityMean = 0.0;
  uint64_t scans = 0;
  uint64_t scansAnswered = 0;
  app::DroppedReplies dropped;
  std::optional<app::DroppedFrames> frames;
};

// Reads the current adapter's device, station table, link quality and scan
// counts from the engine's read model (monitor thread only).
EngineState ReadEngineState(const app::Engine& engine);

// Turns the engine's state after each tick into snapshots: keeps what the
// engine does not (when each station was last heard, when the last scan
// ended and the device last answered).
class MetricsRecorder {
 public:
  explicit MetricsRecorder(std::string version) : version_(std::move(version)) {}
  std::shared_ptr<const Snapshot> Observe(const EngineState& state, double now);

 private:
  struct Seen {
    uint32_t seenCount = 0;
    double lastSeen = 0.0;
    bool present = false;
  };
  std::string version_;
  std::unordered_map<uint64_t, Seen> seen_;  // by MAC
  bool first_ = true;
  uint64_t scans_ = 0;
  double lastScan_ = 0.0;
};

}  // namespace corva::cli
