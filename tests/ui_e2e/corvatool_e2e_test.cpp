// The built corvatool program, offscreen, against plcsim: what arrives on the
// wiring from its start-up and its first scan, that it keeps running, and that
// SIGTERM ends it without a crash.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frame/mac.h"
#include "sim_network.h"
#include "store/history.h"

namespace corva::ui::e2e {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kBroadcast[] = "ff:ff:ff:ff:ff:ff";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Index of the first line at or after `from` that matches, or lines.size().
template <class Match>
size_t FindLine(const std::vector<WireLine>& lines, size_t from, Match match) {
  while (from < lines.size() && !match(lines[from])) ++from;
  return from;
}

std::string Dump(const std::vector<WireLine>& lines) {
  std::string text;
  for (const WireLine& l : lines) text += l.direction + " " + l.frame + "\n";
  return text;
}

using CorvatoolProgramTest = SimNetworkTest;

TEST_F(CorvatoolProgramTest, StartsUpScansKeepsMonitoringAndEndsOnSigterm) {
  const std::string adapter = frame::MacText(adapterMac());
  const std::string fromUtility = adapter + " -> " + kBroadcast;
  auto received = [&](const char* kind) {
    return [&, kind](const WireLine& l) {
      return l.direction == "recv" && StartsWith(l.frame, std::string(kind) + " " + fromUtility);
    };
  };

  testsupport::ChildProcess corvatool;
  std::string error;
  const Clock::time_point started = Clock::now();
  ASSERT_TRUE(corvatool.Start(
      {CORVATOOL_PATH}, &error,
      {"QT_QPA_PLATFORM=offscreen", std::string("WIREPKT_INTERFACES=") + kUtilityEnd,
       "XDG_RUNTIME_DIR=" + runtimeDir().string(),
       "CORVALINK_DATA_DIR=" + std::filesystem::current_path().string()}))
      << error;

  // The first scan ends at the statistics reply that lists the four stations.
  auto scanAnswered = [&] {
    const std::vector<WireLine> lines = WireLines(plcsim().Output());
    const size_t query = FindLine(lines, 0, received("StationQuery"));
    return FindLine(lines, query, [](const WireLine& l) {
             return l.direction == "send" && StartsWith(l.frame, "StatisticsReply") &&
                    Contains(l.frame, "records=4");
           }) < lines.size();
  };
  while (!scanAnswered()) {
    ASSERT_TRUE(corvatool.Running()) << corvatool.Output();
    ASSERT_LT(Clock::now() - started, std::chrono::seconds(20)) << "no scan answered\n"
                                                                << plcsim().Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  const std::vector<WireLine> lines = WireLines(plcsim().Output());
  SCOPED_TRACE(Dump(lines));
  // The start-up: first the probe, a 204-byte statistics request...
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(received("StatisticsRequest")(lines[0]));
  EXPECT_TRUE(Contains(lines[0].frame, "length=204"));
  // ...which the local device answers, then the presence check, a request for
  // the stored parameter block.
  const size_t probeAnswer = FindLine(lines, 1, [](const WireLine& l) {
    return l.direction == "send" && StartsWith(l.frame, "StatisticsReply");
  });
  const size_t presence = FindLine(lines, probeAnswer, received("ParameterRequest"));
  ASSERT_LT(presence, lines.size());
  EXPECT_TRUE(Contains(lines[presence].frame, "selector=0"));
  // The first scan: the monitor asks for the parameter block and queries every
  // station, the four remote stations answer, and its statistics request
  // follows.
  const size_t monitorParameters = FindLine(lines, presence + 1, received("ParameterRequest"));
  const size_t query = FindLine(lines, presence + 1, received("StationQuery"));
  EXPECT_LT(monitorParameters, query);
  ASSERT_LT(query, lines.size());
  size_t stationReplies = 0;
  for (size_t i = query; i < lines.size(); ++i) {
    if (lines[i].direction == "send" && StartsWith(lines[i].frame, "StationReply") &&
        Contains(lines[i].frame, "-> " + adapter))
      ++stationReplies;
  }
  EXPECT_GE(stationReplies, home().remoteDevices.size());
  EXPECT_LT(FindLine(lines, query, received("StatisticsRequest")), lines.size());

  // The history fills while it runs: the scan's stations are in the database
  // that the History page reads (written on the history's own thread).
  const std::string historyPath = (std::filesystem::current_path() / "history.sqlite").string();
  std::vector<store::HistoryStationSummary> recorded;
  std::string why;
  for (;;) {
    store::HistoryStore history;
    recorded.clear();
    if (history.Open(historyPath, store::HistoryStore::Mode::kRead, &why) &&
        history.Stations(store::HistoryQuery{}, &recorded, &why) &&
        recorded.size() >= home().remoteDevices.size()) {
      break;
    }
    ASSERT_TRUE(corvatool.Running()) << corvatool.Output();
    ASSERT_LT(Clock::now() - started, std::chrono::seconds(20))
        << "the history holds " << recorded.size() << " stations " << why;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const sim::RemoteDeviceConfig& remote : home().remoteDevices) {
    EXPECT_TRUE(std::any_of(recorded.begin(), recorded.end(),
                            [&](const store::HistoryStationSummary& row) {
                              return row.station == remote.mac && row.present > 0;
                            }))
        << "station " << frame::MacText(remote.mac) << " is not in the history";
  }

  // Still monitoring six seconds after the start.
  std::this_thread::sleep_until(started + std::chrono::seconds(6));
  ASSERT_TRUE(corvatool.Running()) << corvatool.Output();

  ASSERT_EQ(kill(corvatool.pid(), SIGTERM), 0);
  ASSERT_TRUE(corvatool.Wait(10000)) << "corvatool ignored SIGTERM";
  corvatool.Stop();
  // Ended by the signal (or by a handler of its own with status 0), never by a crash.
  if (corvatool.Exited()) {
    EXPECT_EQ(corvatool.ExitCode(), 0) << corvatool.Output();
  } else {
    EXPECT_EQ(corvatool.TermSignal(), SIGTERM) << corvatool.Output();
  }
}

}  // namespace
}  // namespace corva::ui::e2e
