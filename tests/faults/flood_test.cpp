// A flood of management frames, well-formed and malformed, from corva_flood on
// the device end of the veth pair while corvactl's monitor runs on the other:
// the monitor keeps reporting and its 100 ms tick keeps coming. A functional
// check with generous bounds; scripts/bench_flood.sh measures the figures.
#include <nlohmann/json.hpp>

#include "fault_fixture.h"
#include "frame/mac.h"

namespace corva::faults {
namespace {

using nlohmann::json;

::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

constexpr int kFloodSeconds = 10;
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
  StartPlcsim("home.json");
  testsupport::ChildProcess monitor;
  StartMonitor(monitor);

  testsupport::ChildProcess flood;
  std::string error;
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
