// A flood of management frames, well-formed and malformed, from corva_flood on
// the device end of the veth pair while corvactl's monitor runs on the other:
// the monitor keeps reporting and its 100 ms tick keeps coming, and the flood
// stops in the network helper, which hands on no more frames than the monitor
// has reads posted for. A functional check with generous bounds;
// scripts/bench_flood.sh measures the figures.
#include <nlohmann/json.hpp>

#include <regex>

#include "fault_fixture.h"
#include "frame/mac.h"
#include "support/http_get.h"

namespace corva::faults {
namespace {

using nlohmann::json;

::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

constexpr int kFloodSeconds = 10;
constexpr int kMetricsPort = 9879;  // the namespace is the test's own

// The sample of corvalink_frames_dropped_total with that reason; -1 when absent.
double FramesDropped(const std::string& body, const std::string& reason) {
  const std::regex sample("corvalink_frames_dropped_total\\{[^}]*reason=\"" + reason +
                          "\"\\} ([0-9.e+]+)");
  std::smatch m;
  return std::regex_search(body, m, sample) ? std::stod(m[1].str()) : -1.0;
}
// Far above the 100 ms period, far below a monitor that a flood holds up (a
// tick per blank parameter reply written to plc.log took seconds). A loaded
// machine stays well inside it; a sanitizer build running beside other tests
// was once seen at 1.04 s, so it gets half as much again.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kLongestGapUs = 1'500'000;
#else
constexpr int64_t kLongestGapUs = 1'000'000;
#endif

TEST_F(FaultTest, MonitorKeepsReportingAndTickingThroughAFlood) {
  ASSERT_NE(kNetns, nullptr);
  std::string error;
  ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", "lo", "up"}, &error)) << error;
  StartPlcsim("home.json");
  testsupport::ChildProcess monitor;
  StartMonitor(monitor, {}, {"--listen", std::to_string(kMetricsPort)});

  testsupport::ChildProcess flood;
  const int64_t floodStart = NowUs();
  ASSERT_TRUE(flood.Start({CORVA_FLOOD_PATH, "--seconds", std::to_string(kFloodSeconds), "--to",
                           frame::MacText(adapterMac_), kDeviceEnd},
                          &error))
      << error;
  ASSERT_TRUE(flood.Wait((kFloodSeconds + 20) * 1000)) << flood.Output();
  const int64_t floodEnd = NowUs();
  EXPECT_EQ(flood.ExitCode(), 0) << flood.Output();
  unsigned long long sent = 0;
  const size_t at = flood.Output().find("sent=");
  ASSERT_NE(at, std::string::npos) << flood.Output();
  sent = std::stoull(flood.Output().substr(at + 5));
  EXPECT_GT(sent, 10'000u) << "no flood: " << flood.Output();

  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(monitor.Running()) << monitor.Output();

  // The helper dropped the flood, counted, before it crossed its socket:
  // most of it, since the monitor takes a few thousand frames a second. None
  // reached the monitor's side without a read posted for it.
  const testsupport::HttpReply metrics = testsupport::HttpGet(kMetricsPort, "/metrics", 5000);
  ASSERT_TRUE(metrics.ok && metrics.status == 200) << metrics.error;
  EXPECT_GT(FramesDropped(metrics.body, "no_read_posted"), static_cast<double>(sent) / 2)
      << metrics.body;
  EXPECT_EQ(FramesDropped(metrics.body, "unread"), 0.0) << metrics.body;
  EXPECT_GE(FramesDropped(metrics.body, "ring_full"), 0.0) << metrics.body;
  monitor.Stop();
  EXPECT_TRUE(monitor.Exited()) << "signal " << monitor.TermSignal();
  EXPECT_EQ(monitor.ExitCode(), 0);

  // Every line is a whole report. The flood's statistics replies answer no
  // request of the monitor: they end no scan and bring no report; the first
  // scan ends once, when its own request is answered.
  const std::vector<std::string> lines = Lines(monitor.Output());
  for (const std::string& line : lines) {
    const json report = json::parse(line, nullptr, /*allow_exceptions=*/false);
    ASSERT_FALSE(report.is_discarded()) << line.substr(0, 200);
    EXPECT_TRUE(report["event"] == "scan" || report["event"] == "cycle") << line.substr(0, 200);
    EXPECT_TRUE(report["stations"].is_array());
    EXPECT_TRUE(report["linkQuality"]["text"].is_string());
  }
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0], nullptr, false)["answered"], true) << lines[0].substr(0, 200);
  EXPECT_LE(lines.size(), 2u) << "one report per scan, not one per flooded reply";

  // The tick kept coming through the flood.
  std::vector<int64_t> starts;
  for (const Tick& t : ReadTicks(TickLog())) {
    if (t.startUs >= floodStart && t.startUs <= floodEnd) starts.push_back(t.startUs);
  }
  const int64_t floodUs = floodEnd - floodStart;
  EXPECT_GE(static_cast<int64_t>(starts.size()), floodUs / 100'000 / 2);
  int64_t longest = 0;
  for (size_t i = 1; i < starts.size(); ++i) longest = std::max(longest, starts[i] - starts[i - 1]);
  EXPECT_LT(longest, kLongestGapUs) << "longest gap between two ticks: " << longest / 1000 << " ms";
}

}  // namespace
}  // namespace corva::faults
