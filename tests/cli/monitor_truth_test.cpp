// What corvactl's monitor tells of a local device that falls silent for 60 s
// and then answers again, on the virtual wire with the virtual clock (the
// 135 s of the run cost no real time): the monitor's reports, the metrics and
// the history each show the silence as silence, and the return.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/engine.h"
#include "cli/metrics.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "frame/build.h"
#include "frame/layout.h"
#include "platform/clock.h"
#include "sim/network.h"
#include "sim/scenario.h"
#include "sim/wire.h"
#include "store/history.h"
#include "store/paths.h"
#include "support/scratch_dir.h"
#include "wirepkt/virtual_wire.h"

namespace corva::cli {
namespace {

using nlohmann::json;

constexpr uint64_t kSilentFromMs = 36000;  // after the first cycle's end (35.1 s)
constexpr uint64_t kSilentForMs = 60000;
constexpr uint64_t kRunMs = 135000;  // the report after it: the cycle end of 135.1 s

sim::Scenario HomeScenario() {
  sim::Scenario scenario;
  std::string error;
  EXPECT_TRUE(sim::LoadScenarioFile(CORVA_SIM_SCENARIOS "/home.json", &scenario, &error)) << error;
  return scenario;
}

struct Seen {
  uint64_t atMs;
  json report;
};

class SilentDeviceTest : public ::testing::Test {
 protected:
  SilentDeviceTest() : network_(HomeScenario()) {
    sim::AddAdapters(network_, wire_.wire());
    attached_ = std::make_unique<sim::WireAttachment>(network_, wire_.wire());
  }

  uint64_t Elapsed() { return clock_.clock().Peek() - start_; }

  // The metrics as the endpoint would serve them now.
  std::string Metrics(MetricsRecorder& recorder, app::Engine& engine) {
    return RenderMetrics(
        *recorder.Observe(engine.Snapshot(), static_cast<double>(Elapsed()) / 1000));
  }

  testsupport::ScratchWorkDir dir_{"corva-silent-test"};
  platform::ScopedVirtualClock clock_;
  wirepkt::ScopedVirtualWire wire_;
  sim::Network network_;
  std::unique_ptr<sim::WireAttachment> attached_;
  uint64_t start_ = 0;
};

bool Has(const std::string& text, const std::string& line) {
  return text.find(line) != std::string::npos;
}

TEST_F(SilentDeviceTest, ReportsMetricsAndHistoryShowTheSilenceAndTheReturn) {
  Options options;
  options.command = Command::kMonitor;
  options.json = true;
  Progress progress(Progress::Mode::kOff);
  Session session(options, progress, std::make_unique<app::Engine>());
  ASSERT_EQ(session.Start(), 0);
  app::Engine& engine = session.engine();
  std::string message;
  ASSERT_TRUE(engine.StartHistory(&message, nullptr)) << message;
  start_ = clock_.clock().Peek();

  // The metrics at three moments: answering, silent, back.
  MetricsRecorder recorder("test");
  std::map<std::string, std::string> metrics;
  session.SetTickObserver([&] {
    const uint64_t now = Elapsed();
    if (now >= kSilentFromMs && now < kSilentFromMs + kSilentForMs && attached_) {
      attached_.reset();  // the local device answers nothing
    }
    if (now >= kSilentFromMs + kSilentForMs && !attached_) {
      attached_ = std::make_unique<sim::WireAttachment>(network_, wire_.wire());
    }
    const std::string text = Metrics(recorder, engine);
    if (now >= 30000 && !metrics.count("answering")) metrics["answering"] = text;
    if (now >= 70000 && !metrics.count("silent")) metrics["silent"] = text;
    if (now >= 110000 && !metrics.count("back")) metrics["back"] = text;
  });
  std::vector<Seen> seen;
  session.RunMonitor([&](const char* event) {
    seen.push_back({Elapsed(), json::parse(ScanJson(session.Report(event)))});
    return Elapsed() < kRunMs;
  });
  session.SetTickObserver(nullptr);
  engine.StopHistory();

  // The reports: each statistics reply (seconds 21 and 51 of the cycle) ends
  // a scan, answered; the requests in the silence end none, and the cycle in
  // it says so, without rates or a quality; the device's first reply after it
  // is a scan end again, and the next cycle is answered.
  std::vector<std::string> events;
  for (const Seen& s : seen) {
    events.push_back(s.report["event"].get<std::string>() + "@" + std::to_string(s.atMs / 1000) +
                     (s.report["answered"].get<bool>() ? " answered" : " unanswered"));
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{"scan@4 answered", "scan@29 answered", "cycle@35 answered",
                                      "cycle@85 unanswered", "scan@104 answered",
                                      "scan@129 answered", "cycle@135 answered"}));
  ASSERT_EQ(seen.size(), 7u);
  for (const size_t i : {0u, 1u, 2u, 4u, 5u, 6u}) {
    SCOPED_TRACE(events[i]);
    const json& r = seen[i].report;
    EXPECT_TRUE(r["deviceAnswers"].get<bool>());
    EXPECT_TRUE(r["linkQuality"]["known"].get<bool>());
    EXPECT_EQ(r["linkQuality"]["text"], "Link Quality: Excellent");
    ASSERT_FALSE(r["stations"].empty());
    for (const json& station : r["stations"]) EXPECT_TRUE(station["rate"].is_number());
  }
  const json& silent = seen[3].report;
  EXPECT_FALSE(silent["deviceAnswers"].get<bool>());
  EXPECT_FALSE(silent["linkQuality"]["known"].get<bool>());
  EXPECT_EQ(silent["linkQuality"]["text"], "The local powerline device does not answer");
  EXPECT_EQ(silent["linkQuality"]["position"], 0);
  for (const json& station : silent["stations"]) EXPECT_TRUE(station["rate"].is_null());

  // The metrics: up with a quality and rates; down with neither; up again.
  const std::string up =
      "corvalink_device_up{interface=\"plc0\",device=\"02:50:4c:00:00:01\","
      "kind=\"PLC Device\"} ";
  ASSERT_EQ(metrics.size(), 3u);
  for (const char* moment : {"answering", "back"}) {
    SCOPED_TRACE(moment);
    const std::string& m = metrics[moment];
    EXPECT_TRUE(Has(m, up + "1\n")) << m;
    EXPECT_TRUE(Has(m, "corvalink_link_quality_level{interface=\"plc0\"} 2\n")) << m;
    EXPECT_TRUE(Has(m, "corvalink_station_rate_bytes_per_second{")) << m;
  }
  const std::string& m = metrics["silent"];
  EXPECT_TRUE(Has(m, up + "0\n")) << m;
  EXPECT_FALSE(Has(m, "corvalink_link_quality_level{")) << m;
  EXPECT_FALSE(Has(m, "corvalink_station_rate_bytes_per_second{")) << m;
  EXPECT_TRUE(Has(m, "corvalink_stations{interface=\"plc0\"} 0\n")) << m;

  // The history: every record either has the rates of an answering device,
  // or says the device does not answer and lists no station.
  store::HistoryStore history;
  ASSERT_TRUE(history.Open(store::Paths{}.history, store::HistoryStore::Mode::kRead, &message))
      << message;
  std::vector<store::HistoryRecord> records;
  std::vector<store::HistoryHour> hours;
  ASSERT_TRUE(history.Records(store::HistoryQuery{}, &records, &hours, &message)) << message;
  std::vector<std::string> cycles;
  int scans = 0;
  for (const store::HistoryRecord& r : records) {
    SCOPED_TRACE(r.event + " " + r.qualityText);
    if (r.event == "cycle") cycles.push_back(r.qualityText);
    if (r.event == "scan") ++scans;
    if (r.qualityText == "The local powerline device does not answer") {
      EXPECT_TRUE(r.stations.empty());
      EXPECT_EQ(r.qualityPosition, 0);
    } else {
      EXPECT_EQ(r.qualityText, "Link Quality: Excellent");
      ASSERT_FALSE(r.stations.empty());
      for (const store::HistoryStation& s : r.stations) EXPECT_TRUE(s.rate.has_value());
    }
  }
  EXPECT_EQ(cycles, (std::vector<std::string>{"Link Quality: Excellent",
                                              "The local powerline device does not answer",
                                              "Link Quality: Excellent"}));
  EXPECT_GE(scans, 2) << "the first scan, and one after the return";
}

// Forged station replies from ever new addresses fill the station table,
// yet the local device rates none of them: the metrics' station series and
// the history's stations stay those of the four stations the device rated,
// however many arrive.
TEST_F(SilentDeviceTest, ForgedStationsReachNeitherTheMetricsNorTheHistory) {
  Options options;
  options.command = Command::kMonitor;
  Progress progress(Progress::Mode::kOff);
  Session session(options, progress, std::make_unique<app::Engine>());
  ASSERT_EQ(session.Start(), 0);
  app::Engine& engine = session.engine();
  std::string message;
  ASSERT_TRUE(engine.StartHistory(&message, nullptr)) << message;
  start_ = clock_.clock().Peek();
  const frame::MacAddress adapter = sim::AdapterMacOf(network_, 0);

  MetricsRecorder recorder("test");
  std::string metrics;
  size_t largestTable = 0;
  uint32_t forged = 0;
  session.SetTickObserver([&] {
    // Ten forged replies a tick, each from an address never seen before.
    for (int i = 0; i < 10; ++i, ++forged) {
      const uint8_t from[6] = {0x02,
                               0x66,
                               static_cast<uint8_t>(forged >> 16),
                               static_cast<uint8_t>(forged >> 8),
                               static_cast<uint8_t>(forged),
                               1};
      std::vector<uint8_t> f(frame::kMinFrame, 0);
      frame::BuildStationReply(f, from, adapter.data(), adapter.data());
      wire_.wire().Inject(0, f);
    }
    largestTable = std::max(largestTable, engine.Stations().size());
    metrics = Metrics(recorder, engine);
  });
  session.RunMonitor([&](const char*) { return Elapsed() < 120000; });
  session.SetTickObserver(nullptr);
  engine.StopHistory();

  EXPECT_GT(forged, 10000u);
  EXPECT_EQ(largestTable, static_cast<size_t>(store::kStations)) << "the table filled up";
  const auto count = [&](const std::string& family) {
    size_t n = 0;
    for (size_t at = 0; (at = metrics.find("\n" + family + "{", at)) != std::string::npos; ++at)
      ++n;
    return n;
  };
  EXPECT_EQ(count("corvalink_station_rate_bytes_per_second"), 4u) << metrics;
  EXPECT_EQ(count("corvalink_station_last_seen_timestamp_seconds"), 4u) << metrics;
  EXPECT_TRUE(Has(metrics, "corvalink_stations{interface=\"plc0\"} 4\n")) << metrics;
  EXPECT_FALSE(Has(metrics, "02:66:")) << "no forged address in any series";

  store::HistoryStore history;
  ASSERT_TRUE(history.Open(store::Paths{}.history, store::HistoryStore::Mode::kRead, &message))
      << message;
  std::vector<store::HistoryRecord> records;
  std::vector<store::HistoryHour> hours;
  ASSERT_TRUE(history.Records(store::HistoryQuery{}, &records, &hours, &message)) << message;
  ASSERT_FALSE(records.empty());
  for (const store::HistoryRecord& r : records) {
    SCOPED_TRACE(r.event);
    EXPECT_LE(r.stations.size(), 4u);
    for (const store::HistoryStation& st : r.stations) EXPECT_NE(st.mac[1], 0x66);
  }
}

}  // namespace
}  // namespace corva::cli
