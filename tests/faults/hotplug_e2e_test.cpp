// Adapters that come and go while `corvactl monitor --listen` runs, end to end
// against plcsim in a private network namespace: the veth pair deleted and
// made again with plcsim behind it (a dongle unplugged and plugged back), the
// adapter's interface taken down and up, renamed, and made only after the
// monitor started. The monitor never exits; its reports say "gone" and
// "back"; the scrape's device goes to 0 and back to 1 and the station count
// follows; the history has a gap, not records without rates, while the
// device is gone. The times from each interface change to the report and to
// the scrape are printed (and recorded as test properties).
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fault_fixture.h"
#include "support/http_get.h"

namespace corva::faults {
namespace {

using nlohmann::json;

const ::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

constexpr int kPort = 9878;  // the namespace is the test's own
constexpr char kRenamed[] = "fltR";
// How the monitor's state changes start on its stderr.
constexpr char kStateChangeLine[] = "corvactl: the local device ";
constexpr size_t kHomeStationCount = 4;  // home.json
// The bounds, as deadlines: the scrape shows a device gone within 5 s
// and back within 10 s; the stations come back within the monitor's cycle.
constexpr int kGoneSeconds = 5;
constexpr int kBackSeconds = 10;
constexpr int kStationsSeconds = 75;

using testsupport::ParseSamples;
using testsupport::Samples;

std::string DeviceKey(const std::string& interface) {
  return "corvalink_device_up{interface=\"" + interface + "\",device=\"" + kLocalDeviceText +
         "\",kind=\"PLC Device\"}";
}

std::string StationsKey(const std::string& interface) {
  return "corvalink_stations{interface=\"" + interface + "\"}";
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

class HotplugTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", "lo", "up"}, &error)) << error;
  }

  void TearDown() override {
    monitor_.Stop();
    // A renamed end is deleted here; the fixture deletes the pair by its first name.
    std::string ignored;
    testsupport::RunIp({"link", "del", "dev", kRenamed}, &ignored);
    FaultTest::TearDown();
  }

  // corvactl -i fltA -i fltR [--json] monitor --listen PORT, in the working
  // directory, which is also its data directory (the history lands there).
  void StartListeningMonitor(bool jsonReports) {
    std::vector<std::string> argv = {"/bin/sh",   "-c",          "cd \"$0\" && exec \"$@\"",
                                     work_,       CORVACTL_PATH, "-i",
                                     kUtilityEnd, "-i",          kRenamed};
    if (jsonReports) argv.emplace_back("--json");
    for (const char* a : {"monitor", "--listen"}) argv.emplace_back(a);
    argv.push_back(std::to_string(kPort));
    std::string error;
    ASSERT_TRUE(monitor_.Start(argv, &error,
                               {"XDG_RUNTIME_DIR=" + runtime_, "CORVALINK_DATA_DIR=" + work_}))
        << error;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!testsupport::HttpGet(kPort).ok) {
      ASSERT_TRUE(monitor_.Running()) << monitor_.Output();
      ASSERT_LT(Clock::now(), deadline) << "the endpoint never answered";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  Samples Scrape() {
    testsupport::HttpReply r = testsupport::HttpGet(kPort, "/metrics", 5000);
    if (!r.ok && r.error.starts_with("connect")) r = testsupport::HttpGet(kPort, "/metrics", 5000);
    EXPECT_TRUE(r.ok && r.status == 200) << (r.ok ? std::to_string(r.status) : r.error);
    return ParseSamples(r.body);
  }

  // Scrapes every 100 ms until accept(samples); the seconds from `since`
  // when it held, or nothing after `seconds`. The monitor must keep running.
  template <typename Accept>
  std::optional<double> AwaitScrape(Clock::time_point since, int seconds, Accept accept) {
    const auto deadline = since + std::chrono::seconds(seconds);
    for (;;) {
      EXPECT_TRUE(monitor_.Running()) << monitor_.Output();
      Samples s = Scrape();
      if (accept(s)) return Seconds(Clock::now() - since);
      if (Clock::now() > deadline || !monitor_.Running()) {
        last_ = s;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The monitor's report lines (its output and errors are one stream here):
  // without the state changes it also says on stderr, one line each.
  static std::vector<std::string> ReportLines(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    std::erase_if(lines,
                  [](const std::string& line) { return line.starts_with(kStateChangeLine); });
    return lines;
  }

  // The monitor's report lines from line `from` on.
  std::vector<std::string> LinesFrom(size_t from) {
    std::vector<std::string> lines = ReportLines(monitor_.Output());
    lines.erase(lines.begin(),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())));
    return lines;
  }
  size_t LineCount() { return ReportLines(monitor_.Output()).size(); }

  // Waits for a line after line `from` for which accept(line) holds; the
  // line and the seconds from `since` when it was seen.
  template <typename Accept>
  std::optional<std::pair<std::string, double>> AwaitLine(size_t from, Clock::time_point since,
                                                          int seconds, Accept accept) {
    const auto deadline = since + std::chrono::seconds(seconds);
    for (;;) {
      for (const std::string& line : LinesFrom(from)) {
        if (accept(line)) return std::make_pair(line, Seconds(Clock::now() - since));
      }
      if (!monitor_.Running() || Clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static bool IsEvent(const std::string& line, const char* event) {
    const json j = json::parse(line, nullptr, /*allow_exceptions=*/false);
    return j.is_object() && j.value("event", "") == event;
  }

  // A JSON report of `event` after line `from`.
  std::optional<std::pair<json, double>> AwaitEvent(size_t from, Clock::time_point since,
                                                    int seconds, const char* event) {
    const auto found = AwaitLine(from, since, seconds,
                                 [event](const std::string& l) { return IsEvent(l, event); });
    if (!found) return std::nullopt;
    return std::make_pair(json::parse(found->first), found->second);
  }

  // The pair made again with its adapter end down, plcsim served on its
  // device end, then the adapter end up: a dongle plugged back with its
  // powerline device behind it. Returns when the adapter end came up.
  Clock::time_point MakePairWithPlcsim() {
    std::string error;
    EXPECT_TRUE(testsupport::RunIp(
        {"link", "add", "name", kUtilityEnd, "type", "veth", "peer", "name", kDeviceEnd}, &error))
        << error;
    for (const char* end : {kUtilityEnd, kDeviceEnd}) {
      const std::string knob = std::string("/proc/sys/net/ipv6/conf/") + end + "/disable_ipv6";
      if (access(knob.c_str(), F_OK) == 0) WriteFile(knob, "1");
    }
    EXPECT_TRUE(testsupport::RunIp({"link", "set", "dev", kDeviceEnd, "up"}, &error)) << error;
    StartPlcsim("home.json");
    EXPECT_TRUE(testsupport::RunIp({"link", "set", "dev", kUtilityEnd, "up"}, &error)) << error;
    return Clock::now();
  }

  // The history's records (unix times), read as a user would while the
  // monitor writes it.
  std::vector<int64_t> HistoryTimes() {
    const Outcome o = Corvactl({"history", "--json", "--since", "1h"});
    EXPECT_EQ(o.status, 0) << o.err;
    history_ = o.out + o.err;
    std::vector<int64_t> times;
    for (const std::string& line : Lines(o.out)) {
      const json j = json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (j.is_object() && j.value("type", "") == "scan") times.push_back(j["unix"].get<int64_t>());
    }
    return times;
  }

  void Figure(const std::string& name, double seconds) {
    std::cout << "[ hotplug  ] " << name << ": " << seconds << " s\n" << std::flush;
    RecordProperty(name, std::to_string(seconds));
  }

  // The device answers with the scenario's stations on `interface`.
  static bool Serving(Samples& s, const std::string& interface) {
    return s[DeviceKey(interface)] == 1 && s[StationsKey(interface)] == kHomeStationCount;
  }

  // The interface went: the gone report and the scrape's 0, timed. False
  // when either did not come in time.
  bool ExpectGone(size_t from, Clock::time_point at, const std::string& interface,
                  const std::string& what) {
    const auto report = AwaitEvent(from, at, kGoneSeconds, "gone");
    EXPECT_TRUE(report.has_value()) << what << ": no gone report\n" << monitor_.Output();
    if (report) {
      const json& j = report->first;
      EXPECT_EQ(j["interface"], interface) << j;
      EXPECT_EQ(j["deviceMac"], kLocalDeviceText) << j;
      EXPECT_EQ(j["present"], false) << j;
      EXPECT_EQ(j["answered"], false) << j;
      EXPECT_TRUE(j["stations"].empty()) << j;
      Figure(what + ": gone report after", report->second);
    }
    const auto scraped = AwaitScrape(at, kGoneSeconds, [&interface](Samples& s) {
      return s.count(DeviceKey(interface)) == 1 && s[DeviceKey(interface)] == 0 &&
             s[StationsKey(interface)] == 0;
    });
    EXPECT_TRUE(scraped.has_value()) << what << ": the scrape never showed the device down";
    if (scraped) Figure(what + ": device_up 0 after", *scraped);
    return report && scraped;
  }

  // The interface came back with the device behind it: the back report and
  // the scrape's 1 within their bounds, then the stations.
  void ExpectBack(size_t from, Clock::time_point at, const std::string& interface,
                  const std::string& what) {
    const auto report = AwaitEvent(from, at, kBackSeconds, "back");
    EXPECT_TRUE(report.has_value()) << what << ": no back report\n" << monitor_.Output();
    if (report) {
      const json& j = report->first;
      EXPECT_EQ(j["interface"], interface) << j;
      EXPECT_EQ(j["adapter"], 0) << j;  // the adapter it had
      EXPECT_EQ(j["deviceMac"], kLocalDeviceText) << j;
      EXPECT_EQ(j["present"], true) << j;
      Figure(what + ": back report after", report->second);
      // The probe's answers end no scan: nothing was reported before it.
      EXPECT_TRUE(IsEvent(LinesFrom(from).front(), "back")) << monitor_.Output();
    }
    const auto up = AwaitScrape(at, kBackSeconds,
                                [&interface](Samples& s) { return s[DeviceKey(interface)] == 1; });
    EXPECT_TRUE(up.has_value()) << what << ": the scrape never showed the device up";
    if (up) Figure(what + ": device_up 1 after", *up);
    const auto stations = AwaitScrape(at, kStationsSeconds,
                                      [&interface](Samples& s) { return Serving(s, interface); });
    EXPECT_TRUE(stations.has_value())
        << what << ": stations " << last_[StationsKey(interface)] << "\n"
        << monitor_.Output();
    if (stations) Figure(what + ": all stations after", *stations);
  }

  testsupport::ChildProcess monitor_;
  Samples last_;
  std::string history_;  // what the last HistoryTimes read
};

// Deleted and made again with plcsim behind it, gone for longer than a monitor
// cycle: no cycle report and no history record while it is gone.
TEST_F(HotplugTest, UnpluggedAndPluggedBackLeavesAGapInTheHistory) {
  ASSERT_NE(kNetns, nullptr);
  StartPlcsim("home.json");
  StartListeningMonitor(/*jsonReports=*/true);
  ASSERT_FALSE(HasFatalFailure());
  const auto started = Clock::now();
  ASSERT_TRUE(
      AwaitScrape(started, 60, [](Samples& s) { return Serving(s, kUtilityEnd); }).has_value())
      << monitor_.Output();
  // A scan recorded before the device goes.
  const auto answeredScan = [](const std::string& l) {
    return IsEvent(l, "scan") && Contains(l, "\"answered\":true");
  };
  ASSERT_TRUE(AwaitLine(0, started, 60, answeredScan).has_value()) << monitor_.Output();

  size_t from = LineCount();
  plcsim_.Stop();
  std::string error;
  ASSERT_TRUE(testsupport::RunIp({"link", "del", "dev", kUtilityEnd}, &error)) << error;
  const auto unplugged = Clock::now();
  const int64_t goneUnix = std::time(nullptr);
  ASSERT_TRUE(ExpectGone(from, unplugged, kUtilityEnd, "deleted"));

  // Longer than a cycle (60 s): its end falls into the gap.
  std::this_thread::sleep_for(std::chrono::seconds(65));
  ASSERT_TRUE(monitor_.Running()) << monitor_.Output();
  for (const std::string& line : LinesFrom(from)) {
    EXPECT_FALSE(IsEvent(line, "cycle")) << line;
    EXPECT_FALSE(IsEvent(line, "back")) << line;
  }
  Samples s = Scrape();
  EXPECT_EQ(s[DeviceKey(kUtilityEnd)], 0);
  EXPECT_EQ(s[StationsKey(kUtilityEnd)], 0);

  from = LineCount();
  const int64_t backUnix = std::time(nullptr);
  const auto plugged = MakePairWithPlcsim();
  ASSERT_FALSE(HasFatalFailure());
  ExpectBack(from, plugged, kUtilityEnd, "made again");
  const auto scanBack = AwaitLine(from, plugged, kStationsSeconds, answeredScan);
  ASSERT_TRUE(scanBack.has_value()) << monitor_.Output();
  Figure("made again: first answered scan report after", scanBack->second);

  // Records before and after, none in between (a second's slack each side
  // for the scan that ended with the interface and the clock's rounding).
  std::vector<int64_t> times;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  do {  // the record of that scan is written on the history's own thread
    times = HistoryTimes();
    if (std::any_of(times.begin(), times.end(), [&](int64_t t) { return t >= backUnix; })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (Clock::now() < deadline);
  EXPECT_TRUE(std::any_of(times.begin(), times.end(), [&](int64_t t) { return t <= goneUnix; }))
      << goneUnix << "\n"
      << history_ << monitor_.Output();
  EXPECT_TRUE(std::any_of(times.begin(), times.end(), [&](int64_t t) { return t >= backUnix; }))
      << backUnix << "\n"
      << history_;
  for (const int64_t t : times) {
    EXPECT_FALSE(t > goneUnix + 1 && t < backUnix - 1)
        << "a record at " << t << " while the device was gone (" << goneUnix << " to " << backUnix
        << ")";
  }

  // Each change of state once on stderr (the service's journal).
  const std::vector<std::string> all = Lines(monitor_.Output());
  const std::string device = std::string(kStateChangeLine) + kLocalDeviceText + " on ";
  EXPECT_EQ(std::count(all.begin(), all.end(),
                       device + kUtilityEnd + " is gone: its interface went down or away"),
            1)
      << monitor_.Output();
  EXPECT_EQ(std::count(all.begin(), all.end(), device + kUtilityEnd + " is back"), 1)
      << monitor_.Output();

  EXPECT_TRUE(monitor_.Running());
  monitor_.Stop();
  EXPECT_TRUE(monitor_.Exited()) << "signal " << monitor_.TermSignal();
  EXPECT_EQ(monitor_.ExitCode(), 0);
}

// Down and up, then renamed: the same adapter each time, under its new name.
TEST_F(HotplugTest, DownAndUpThenRenamedKeepsTheAdapter) {
  StartPlcsim("home.json");
  StartListeningMonitor(/*jsonReports=*/true);
  ASSERT_FALSE(HasFatalFailure());
  const auto started = Clock::now();
  ASSERT_TRUE(
      AwaitScrape(started, 60, [](Samples& s) { return Serving(s, kUtilityEnd); }).has_value())
      << monitor_.Output();

  size_t from = LineCount();
  std::string error;
  ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", kUtilityEnd, "down"}, &error)) << error;
  ASSERT_TRUE(ExpectGone(from, Clock::now(), kUtilityEnd, "down"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  from = LineCount();
  ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", kUtilityEnd, "up"}, &error)) << error;
  ExpectBack(from, Clock::now(), kUtilityEnd, "up");

  // Renamed while up where the kernel allows it, else down, renamed and up
  // again as Linux requires for many drivers.
  from = LineCount();
  const auto renamed = Clock::now();
  bool live = testsupport::RunIp({"link", "set", "dev", kUtilityEnd, "name", kRenamed}, &error);
  if (!live) {
    ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", kUtilityEnd, "down"}, &error)) << error;
    ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", kUtilityEnd, "name", kRenamed}, &error))
        << error;
    ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", kRenamed, "up"}, &error)) << error;
  }
  std::cout << "[ hotplug  ] renamed " << (live ? "while up" : "while down") << "\n";
  const auto named =
      AwaitScrape(renamed, kBackSeconds, [](Samples& s) { return s[DeviceKey(kRenamed)] == 1; });
  EXPECT_TRUE(named.has_value()) << monitor_.Output();
  if (named) Figure("renamed: device_up under the new name after", *named);
  // The next scan's report names it, on the same adapter, with its stations.
  const auto scan = AwaitLine(from, renamed, kStationsSeconds, [](const std::string& l) {
    return IsEvent(l, "scan") && Contains(l, "\"answered\":true");
  });
  ASSERT_TRUE(scan.has_value()) << monitor_.Output();
  const json j = json::parse(scan->first);
  EXPECT_EQ(j["interface"], kRenamed) << j;
  EXPECT_EQ(j["adapter"], 0) << j;
  EXPECT_EQ(j["stations"].size(), kHomeStationCount) << j;
  Samples s = Scrape();
  EXPECT_EQ(s.count(DeviceKey(kUtilityEnd)), 0u);  // no series under the old name
  EXPECT_TRUE(Serving(s, kRenamed));
  if (live) {  // nothing went
    for (const std::string& line : LinesFrom(from)) EXPECT_FALSE(IsEvent(line, "gone")) << line;
  }

  // Renamed back while down, as many drivers require: gone under one name,
  // back under the other, on the same adapter.
  from = LineCount();
  ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", kRenamed, "down"}, &error)) << error;
  ASSERT_TRUE(ExpectGone(from, Clock::now(), kRenamed, "down to rename"));
  ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", kRenamed, "name", kUtilityEnd}, &error))
      << error;
  from = LineCount();
  ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", kUtilityEnd, "up"}, &error)) << error;
  ExpectBack(from, Clock::now(), kUtilityEnd, "renamed while down, up");
  s = Scrape();
  EXPECT_EQ(s.count(DeviceKey(kRenamed)), 0u);

  EXPECT_TRUE(monitor_.Running());
  monitor_.Stop();
  EXPECT_TRUE(monitor_.Exited()) << "signal " << monitor_.TermSignal();
  EXPECT_EQ(monitor_.ExitCode(), 0);
}

// No interface at the start: the monitor warns once and waits; the interface
// made later (with plcsim behind it) is taken up. Text reports.
TEST_F(HotplugTest, AnInterfaceMadeAfterTheStartIsTakenUp) {
  std::string error;
  ASSERT_TRUE(testsupport::RunIp({"link", "del", "dev", kUtilityEnd}, &error)) << error;
  StartListeningMonitor(/*jsonReports=*/false);
  ASSERT_FALSE(HasFatalFailure());
  // The named interfaces are not there yet: each is said by name, and the
  // monitor waits for them.
  const std::string warning =
      "corvactl: warning: interface 'fltA' does not exist (see 'corvactl interfaces' or 'ip "
      "link'); the monitor waits for it\n"
      "corvactl: warning: interface 'fltR' does not exist (see 'corvactl interfaces' or 'ip "
      "link'); the monitor waits for it\n"
      "corvactl: warning: Invalid Configuration: no compatible powerline device was found "
      "(interfaces looked at: fltA (no such interface), fltR (no such interface)); the monitor "
      "keeps running and waits for an adapter with one to come up\n";
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!Contains(monitor_.Output(), warning) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(monitor_.Running()) << monitor_.Output();
  EXPECT_EQ(monitor_.Output(), warning);  // nothing else: no report without a device
  Samples s = Scrape();
  EXPECT_TRUE(std::none_of(s.begin(), s.end(), [](const auto& sample) {
    return sample.first.starts_with("corvalink_device_up{");
  }));

  const size_t from = LineCount();
  const auto made = MakePairWithPlcsim();
  ASSERT_FALSE(HasFatalFailure());
  const auto header = AwaitLine(from, made, kBackSeconds, [](const std::string& l) {
    return l.starts_with("# ") && l.ends_with(" back");
  });
  ASSERT_TRUE(header.has_value()) << monitor_.Output();
  Figure("made: back report after", header->second);
  // The first report (the probe's answers end no scan), one line.
  const std::vector<std::string> lines = LinesFrom(from);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], header->first) << monitor_.Output();
  EXPECT_EQ(lines[1], std::string("The local device ") + kLocalDeviceText +
                          " answers on interface fltA (adapter 0).");
  const auto up =
      AwaitScrape(made, kBackSeconds, [](Samples& x) { return x[DeviceKey(kUtilityEnd)] == 1; });
  EXPECT_TRUE(up.has_value());
  if (up) Figure("made: device_up 1 after", *up);
  const auto stations =
      AwaitScrape(made, kStationsSeconds, [](Samples& x) { return Serving(x, kUtilityEnd); });
  EXPECT_TRUE(stations.has_value()) << monitor_.Output();
  if (stations) Figure("made: all stations after", *stations);
  // The next scan's text report lists them.
  EXPECT_TRUE(AwaitLine(from, made, kStationsSeconds,
                        [](const std::string& l) { return l.starts_with("02:50:4c:00:01:04  "); })
                  .has_value())
      << monitor_.Output();

  EXPECT_TRUE(monitor_.Running());
  monitor_.Stop();
  EXPECT_TRUE(monitor_.Exited()) << "signal " << monitor_.TermSignal();
  EXPECT_EQ(monitor_.ExitCode(), 0);
}

}  // namespace
}  // namespace corva::faults
