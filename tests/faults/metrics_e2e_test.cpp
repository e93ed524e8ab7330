// corvactl monitor --listen end to end against plcsim in a private network
// namespace: what /metrics shows equals the same run's --json reports,
// promtool accepts it, and a device that goes away and comes back shows in it
// while the endpoint keeps answering and the process keeps running.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fault_fixture.h"
#include "support/http_get.h"

namespace corva::faults {
namespace {

using nlohmann::json;

::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

constexpr int kPort = 9877;  // the namespace is the test's own
constexpr char kUtilityLabel[] = "interface=\"fltA\"";

using testsupport::ParseSamples;
using testsupport::Samples;

std::string StationKey(const char* name, const std::string& mac) {
  return std::string(name) + "{" + kUtilityLabel + ",station=\"" + mac + "\"}";
}

std::string DeviceKey() {
  return std::string("corvalink_device_up{") + kUtilityLabel + ",device=\"" + kLocalDeviceText +
         "\",kind=\"PLC Device\"}";
}

std::string Only(const char* name) {
  return std::string(name) + "{" + kUtilityLabel + "}";
}

class MetricsEndToEndTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", "lo", "up"}, &error)) << error;
  }

  void StartListeningMonitor() {
    std::string error;
    ASSERT_TRUE(
        monitor_.Start({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", work_, CORVACTL_PATH, "-i",
                        kUtilityEnd, "--json", "monitor", "--listen", std::to_string(kPort)},
                       &error, {"XDG_RUNTIME_DIR=" + runtime_}))
        << error;
  }

  // GET /metrics; "" when it did not answer 200. A connection that could not
  // be made is tried once more at once: the test process itself was seen to
  // lose one connect() in the monitor's first 0.3 s, which by hand (thousands
  // of connections from the first millisecond on) never happens; a server that
  // is not there fails both.
  std::string Scrape() {
    const auto get = [] { return testsupport::HttpGet(kPort, "/metrics", 5000); };
    testsupport::HttpReply r = get();
    if (!r.ok && r.error.starts_with("connect")) r = get();
    if (!r.ok || r.status != 200) {
      ADD_FAILURE() << "GET /metrics, "
                    << std::chrono::duration<double>(Clock::now() - started_).count()
                    << " s after the monitor started: "
                    << (r.ok ? "status " + std::to_string(r.status) : r.error) << "\n"
                    << monitor_.Output();
      return "";
    }
    return r.body;
  }

  // Scrapes until accept(samples) or `seconds` passed; the monitor must keep
  // running and the endpoint answering all along.
  template <typename Accept>
  Samples AwaitSamples(int seconds, Accept accept) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    Samples last;
    for (;;) {
      EXPECT_TRUE(monitor_.Running()) << monitor_.Output();
      const std::string body = Scrape();
      EXPECT_NE(body, "") << "the endpoint did not answer";
      last = ParseSamples(body);
      if (accept(last) || Clock::now() > deadline || !monitor_.Running()) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  std::vector<std::string> ScanReports() {
    std::vector<std::string> scans;
    for (const std::string& line : Lines(monitor_.Output())) {
      if (Contains(line, "\"event\":\"scan\"")) scans.push_back(line);
    }
    return scans;
  }

  testsupport::ChildProcess monitor_;
  Clock::time_point started_ = Clock::now();
};

TEST_F(MetricsEndToEndTest, MetricsEqualTheSameRunsReportsAndPromtoolAcceptsThem) {
  ASSERT_NE(kNetns, nullptr);
  StartPlcsim("home.json");
  StartListeningMonitor();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // A scrape after a scan report whose scan count equals the reports printed
  // shows the state that report was made from (nothing changes the rates
  // until the next statistics reply, about 25 s later).
  json report;
  Samples samples;
  std::string body;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    const std::vector<std::string> scans = ScanReports();
    if (!scans.empty()) {
      body = Scrape();
      samples = ParseSamples(body);
      if (samples[Only("corvalink_scans_total")] == static_cast<double>(scans.size()) &&
          ScanReports().size() == scans.size()) {
        report = json::parse(scans.back());
        break;
      }
    }
    ASSERT_TRUE(monitor_.Running()) << monitor_.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(report.is_null()) << monitor_.Output();
  ASSERT_EQ(report["answered"], true) << report;
  ASSERT_EQ(report["stations"].size(), 4u) << report;

  EXPECT_EQ(samples[DeviceKey()], 1) << body;
  EXPECT_EQ(samples[Only("corvalink_stations")], 4) << body;
  for (const json& station : report["stations"]) {
    const std::string mac = station["mac"];
    SCOPED_TRACE(mac);
    ASSERT_TRUE(station["rate"].is_number());
    const std::string key = StationKey("corvalink_station_rate_bytes_per_second", mac);
    ASSERT_EQ(samples.count(key), 1u) << body;
    // The same double, in bytes per second.
    EXPECT_EQ(samples[key], station["rate"].get<double>() * 125000);
    EXPECT_GT(samples[StationKey("corvalink_station_last_seen_timestamp_seconds", mac)], 0);
  }
  const json& q = report["linkQuality"];
  EXPECT_EQ(samples[Only("corvalink_link_quality_position")], q["position"].get<double>());
  EXPECT_EQ(samples[Only("corvalink_link_quality_mean_rate_bytes_per_second")],
            q["mean"].get<double>() * 125000);
  const std::string text = q["text"];
  const double level = Contains(text, "Excellent") ? 2 : Contains(text, "Fair") ? 1 : 0;
  EXPECT_EQ(samples[Only("corvalink_link_quality_level")], level);
  EXPECT_EQ(samples[Only("corvalink_scans_unanswered_total")], 0);
  EXPECT_EQ(samples["corvalink_build_info{version=\"" CORVA_VERSION "\"}"], 1);

  // promtool reads the same text.
  const std::string file = scratch_ + "/metrics.txt";
  WriteFile(file, body);
  std::string output;
  const int status =
      testsupport::RunProgram({"/bin/sh", "-c", "promtool check metrics < \"$0\"", file}, &output);
  EXPECT_EQ(status, 0) << output << body;

  // Nothing secret: the network password of the profile is not in it.
  EXPECT_FALSE(Contains(body, "TideMoss"));

  monitor_.Stop();
  EXPECT_TRUE(monitor_.Exited());
  EXPECT_EQ(monitor_.ExitCode(), 0);
}

TEST_F(MetricsEndToEndTest, ADeviceGoneAndBackShowsWhileTheEndpointKeepsAnswering) {
  StartPlcsim("home.json");
  StartListeningMonitor();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const auto answered = [](Samples& s) {
    return s[DeviceKey()] == 1 && s[Only("corvalink_stations")] == 4;
  };
  // From the first report on (see Scrape about the first 0.3 s).
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (ScanReports().empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Samples s = AwaitSamples(60, answered);
  ASSERT_TRUE(answered(s));

  // Unplugged: nothing answers any more. The device's metric drops to 0 and
  // the ageing empties the station table.
  plcsim_.Stop();
  const auto gone = [](Samples& x) {
    return x[DeviceKey()] == 0 && x[Only("corvalink_stations")] == 0;
  };
  s = AwaitSamples(180, gone);
  ASSERT_TRUE(gone(s)) << monitor_.Output();
  const double scansBefore = s[Only("corvalink_scans_total")];

  // Plugged in again: the next statistics request and station queries are
  // answered.
  StartPlcsim("home.json");
  s = AwaitSamples(120, answered);
  EXPECT_TRUE(answered(s)) << monitor_.Output();
  EXPECT_GT(s[Only("corvalink_scans_total")], scansBefore);

  EXPECT_TRUE(monitor_.Running());
  monitor_.Stop();
  EXPECT_TRUE(monitor_.Exited());
  EXPECT_EQ(monitor_.ExitCode(), 0);
}

TEST_F(MetricsEndToEndTest, ABusyPortIsAUsageError) {
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int yes = 1;  // connections of the tests before may linger in TIME_WAIT
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  ASSERT_EQ(listen(holder, 1), 0);
  const Outcome o = Corvactl({"monitor", "--listen", std::to_string(kPort)});
  close(holder);
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_EQ(o.err, "corvactl: cannot listen on 127.0.0.1:" + std::to_string(kPort) +
                       ": the port is in use (another program listens on it)\n");
  EXPECT_EQ(o.out, "");
}

// A web config file that is wrong stops the monitor before anything is sent;
// an address other than loopback without one is served with one warning.
TEST_F(MetricsEndToEndTest, AWrongWebConfigIsAUsageErrorAndAnOpenAddressWarns) {
  const std::string file = scratch_ + "/web.yml";
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"basic_auth_users:\n  bob: secret\n",
       file + ":2: the password hash of 'bob' is not a bcrypt hash"},
      {"tls_server_config:\n  cert_file: none.crt\n  key_file: none.key\n",
       file + ":2: cert_file " + scratch_ + "/none.crt cannot be read"},
      {"web:\n", file + ":1: unknown key 'web'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(file, c.text);
    const Outcome o = Corvactl(
        {"monitor", "--listen", "0.0.0.0:" + std::to_string(kPort), "--web.config.file", file});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.err.rfind("corvactl: " + c.error, 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out, "");
  }

  StartPlcsim("home.json");
  std::string error;
  ASSERT_TRUE(monitor_.Start(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", work_, CORVACTL_PATH, "-i", kUtilityEnd,
       "--json", "monitor", "--listen", "0.0.0.0:" + std::to_string(kPort)},
      &error, {"XDG_RUNTIME_DIR=" + runtime_}))
      << error;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!testsupport::HttpGet(kPort).ok && Clock::now() < deadline) {
    ASSERT_TRUE(monitor_.Running()) << monitor_.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_NE(Scrape(), "");
  // Stopped once the start-up is over and the first scan reported.
  while (ScanReports().empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string warning =
      "corvactl: warning: the metrics endpoint listens on 0.0.0.0 without TLS or passwords: "
      "anyone who can reach the port can read the metrics (see --web.config.file)\n";
  const std::string output = monitor_.Output();
  EXPECT_NE(output.find(warning), std::string::npos) << output;
  EXPECT_EQ(output.find(warning), output.rfind(warning)) << output;
  monitor_.Stop();
  EXPECT_TRUE(monitor_.Exited());
  EXPECT_EQ(monitor_.ExitCode(), 0);
}

}  // namespace
}  // namespace corva::faults
