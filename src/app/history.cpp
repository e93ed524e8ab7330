#include "app/engine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "platform/timers.h"
#include "store/config.h"
#include "store/history.h"
#include "store/paths.h"

namespace corva::app {
namespace {

// A test seam: the longest pause, in ms, between two tries of a failing
// history write (60 s without it).
constexpr const char* kRetryVariable = "CORVALINK_HISTORY_RETRY_MAX_MS";
// A test seam: the shortest time, in ms, between two scan records of a device
// (store::kScanRecordWindowMs without it).
constexpr const char* kScanWindowVariable = "CORVALINK_HISTORY_SCAN_WINDOW_MS";

store::HistoryRecord RecordOf(const MonitorSnapshot& s, const char* event) {
  store::HistoryRecord r;
  r.time = static_cast<int64_t>(std::time(nullptr));
  r.event = event;
  r.interface = s.interface;
  r.adapterMac = s.adapterMac;
  r.deviceMac = s.deviceMac;
  r.qualityPosition = s.quality.position;
  r.qualityText = s.quality.text;
  r.meanRate = s.quality.mean;
  // Only what the local device rated: a station it never rated (exactly 0.0,
  // "*") may be anything that answered a station query, and while the device
  // does not answer no rate is current, so the record lists none.
  for (const StationSnapshot& station : s.stations) {
    if (station.rate == 0.0) continue;
    store::HistoryStation h;
    h.mac = station.mac;
    h.rate = station.rate;
    r.stations.push_back(h);
  }
  return r;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Keep(store::HistoryWriter& writer, std::vector<store::HistoryRecord> records) {
  for (store::HistoryRecord& r : records) writer.Append(std::move(r));
}

}  // namespace

// What the engine keeps for the history: the writer, the throttle of scan
// records, and the observer that feeds them while it records.
struct Engine::HistoryFeed final : Observer {
  explicit HistoryFeed(Engine& owner) : engine(owner) {}
  void Changed(const protocol::Notes& notes) override { engine.OnHistoryNotes(notes); }

  Engine& engine;
  std::unique_ptr<store::HistoryWriter> writer;
  store::ScanRecordThrottle throttle;
  bool observing = false;
  std::string offBySettings;
};

Engine::Engine() {
  SetEvents(&relay_);
}

Engine::~Engine() {
  StopHistory();
  SetEvents(nullptr);
  // The monitor's timer calls into this engine: it goes with it.
  if (platform::TimerService* timers = platform::Timers()) {
    for (const platform::TimerId id : monitorTimers_) timers->StopTimer(id);
  }
}

// A scan record per delivery that ended scans (however many ended in one
// tick, as the front ends report them), at most one per device in every few
// seconds (store::ScanRecordThrottle); and one record per cycle end.
void Engine::OnHistoryNotes(const protocol::Notes& notes) {
  if (!history_ || !history_->writer) return;
  store::HistoryWriter& writer = *history_->writer;
  store::ScanRecordThrottle& throttle = history_->throttle;
  const int64_t now = SteadyMs();
  // While the device cannot be reached (its interface went, the helper that
  // reaches it ended) nothing is recorded: the history shows the time as a
  // gap, not as stations without rates.
  if ((notes.scansEnded == 0 && !notes.cycleEnded) || !CurrentDevicePresent() || HelperLost()) {
    Keep(writer, throttle.Due(now));
    return;
  }
  const MonitorSnapshot snapshot = Snapshot();
  // Nothing measured yet (a scan that ended before the device's reply, after
  // a start or a reconnection): no record, rather than one of a quality
  // nobody measured. A device that does not answer is recorded as such.
  if (!snapshot.quality.known && snapshot.deviceAnswers) {
    Keep(writer, throttle.Due(now));
    return;
  }
  if (notes.scansEnded > 0) {
    Keep(writer, throttle.Offer(RecordOf(snapshot, "scan"), now));
  } else {
    Keep(writer, throttle.Due(now));
  }
  if (notes.cycleEnded) writer.Append(RecordOf(snapshot, "cycle"));
}

bool Engine::StartHistory(std::string* message, std::function<void(const std::string&)> onOff,
                          std::function<void(const std::string&)> onResumed) {
  StopHistory();
  message->clear();
  if (!history_) history_ = std::make_unique<HistoryFeed>(*this);
  HistoryFeed& h = *history_;
  const store::Config& config = config_;
  if (!config.history) {
    h.offBySettings = "the history is off (history = off in " + Files.config + ")";
    return false;
  }
  h.offBySettings.clear();
  h.writer = std::make_unique<store::HistoryWriter>();
  h.writer->onOff = std::move(onOff);
  h.writer->onResumed = std::move(onResumed);
  // The longest pause between two tries of a failing write (tests shorten it).
  if (const char* ms = std::getenv(kRetryVariable); ms != nullptr && *ms != '\0') {
    h.writer->retryMaxMs = std::max<int64_t>(1, std::atoll(ms));
    h.writer->retryFirstMs = std::min(h.writer->retryFirstMs, h.writer->retryMaxMs);
  }
  if (const char* ms = std::getenv(kScanWindowVariable); ms != nullptr && *ms != '\0') {
    h.throttle.windowMs = std::max<int64_t>(0, std::atoll(ms));
  }
  std::string error;
  if (!h.writer->Start(Files.history, {config.detailDays, config.keepDays}, &error)) {
    *message = h.writer->OffReason();
    return false;
  }
  AddObserver(h);
  h.observing = true;
  return true;
}

void Engine::StopHistory() {
  if (!history_) return;
  HistoryFeed& h = *history_;
  if (h.observing) RemoveObserver(h);
  h.observing = false;
  if (h.writer) {
    Keep(*h.writer, h.throttle.Drain());
    h.writer->Stop();
  }
  h.throttle = store::ScanRecordThrottle();
}

std::string Engine::HistoryOffReason() const {
  if (!history_) return {};
  if (!history_->offBySettings.empty()) return history_->offBySettings;
  return history_->writer ? history_->writer->OffReason() : std::string();
}

}  // namespace corva::app
