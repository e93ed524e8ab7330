#include "app/history.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "app/monitor.h"
#include "store/config.h"
#include "store/history.h"
#include "store/paths.h"

namespace corva::app {
namespace {

std::unique_ptr<store::HistoryWriter> g_writer;
store::ScanRecordThrottle g_throttle;
int g_listener = 0;
std::string g_offBySettings;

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
  for (const StationSnapshot& station : s.stations) {
    store::HistoryStation h;
    h.mac = station.mac;
    if (station.rate != 0.0) h.rate = station.rate;  // exactly 0.0: not rated ("*")
    r.stations.push_back(h);
  }
  return r;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Keep(std::vector<store::HistoryRecord> records) {
  for (store::HistoryRecord& r : records) g_writer->Append(std::move(r));
}

// A scan record per delivery that ended scans (however many ended in one
// tick, as the front ends report them), at most one per device in every few
// seconds (store::ScanRecordThrottle); and one record per cycle end.
void OnNotes(const protocol::Notes& notes) {
  if (!g_writer) return;
  const int64_t now = SteadyMs();
  if (notes.scansEnded == 0 && !notes.cycleEnded) {
    Keep(g_throttle.Due(now));
    return;
  }
  const MonitorSnapshot snapshot = Snapshot();
  if (notes.scansEnded > 0) {
    Keep(g_throttle.Offer(RecordOf(snapshot, "scan"), now));
  } else {
    Keep(g_throttle.Due(now));
  }
  if (notes.cycleEnded) g_writer->Append(RecordOf(snapshot, "cycle"));
}

}  // namespace

bool StartHistory(std::string* message, std::function<void(const std::string&)> onOff) {
  StopHistory();
  message->clear();
  const store::Config& config = store::CurrentConfig();
  if (!config.history) {
    g_offBySettings =
        std::string("the history is off (history = off in ") + store::ConfigPath() + ")";
    return false;
  }
  g_offBySettings.clear();
  g_writer = std::make_unique<store::HistoryWriter>();
  g_writer->onOff = std::move(onOff);
  std::string error;
  if (!g_writer->Start(store::HistoryPath(), {config.detailDays, config.keepDays}, &error)) {
    *message = g_writer->OffReason();
    return false;
  }
  g_listener = AddListener(OnNotes);
  return true;
}

void StopHistory() {
  if (g_listener != 0) RemoveListener(g_listener);
  g_listener = 0;
  if (g_writer) {
    Keep(g_throttle.Drain());
    g_writer->Stop();
  }
  g_throttle = store::ScanRecordThrottle();
}

std::string HistoryOffReason() {
  if (!g_offBySettings.empty()) return g_offBySettings;
  return g_writer ? g_writer->OffReason() : std::string();
}

}  // namespace corva::app
