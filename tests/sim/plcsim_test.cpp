// plcsim itself: on one end of a veth pair in a private network namespace,
// answering frames that a raw socket on the other end sends; and its exits on
// bad command lines and scenarios.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "frame/build.h"
#include "frame/layout.h"
#include "frame/mac.h"
#include "support/netns.h"
#include "support/scratch_dir.h"

namespace corva::sim {
namespace {

namespace fl = corva::frame;
using Frame = std::vector<uint8_t>;
using testsupport::MacAddress;

::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

constexpr char kUtilityEnd[] = "plcA";
constexpr char kDeviceEnd[] = "plcB";
constexpr int kReplyDeadlineMs = 3000;
// home.json's local device.
constexpr MacAddress kDevice{0x02, 0x50, 0x4C, 0x00, 0x00, 0x01};

std::string Scenario(const char* name) {
  return std::string(CORVA_SIM_SCENARIOS) + "/" + name;
}

Frame Request(const MacAddress& from, uint8_t type, uint8_t length, uint8_t first, size_t size) {
  Frame f(size, 0);
  fl::WriteHeader(f.data(), from.data(), fl::kBroadcast, 1, type, length);
  f[fl::kBody] = first;
  return f;
}

class PlcsimVethTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(kNetns, nullptr);
    CORVA_SKIP_WITHOUT_PRIVATE_NETNS();
    std::string error;
    ASSERT_TRUE(veth_.Create(&error)) << error;
    ASSERT_TRUE(testsupport::ReadLinkAddress(kUtilityEnd, &adapterMac_));
    ASSERT_TRUE(link_.Open(kUtilityEnd, &error)) << error;
  }

  // Starts plcsim and waits until it says it serves (its interfaces are open).
  void StartPlcsim(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {PLCSIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    ASSERT_TRUE(plcsim_.Start(argv, &error)) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (plcsim_.Output().find("plcsim: serving") == std::string::npos) {
      ASSERT_TRUE(plcsim_.Running()) << plcsim_.Output();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "plcsim never became ready";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Sends a request and returns the first answer of `type` from the device.
  Frame Ask(const Frame& request, uint8_t type) {
    EXPECT_TRUE(link_.Send(request));
    return link_.ReceiveMatching(
        [&](const Frame& f) {
          return f.size() > fl::kBody && f[fl::kEntryType] == type &&
                 std::equal(kDevice.begin(), kDevice.end(), f.begin() + fl::kSource);
        },
        kReplyDeadlineMs);
  }

  testsupport::VethPair veth_{kUtilityEnd, kDeviceEnd};
  testsupport::RawLink link_;  // the utility's end
  testsupport::ChildProcess plcsim_;
  MacAddress adapterMac_{};
};

TEST_F(PlcsimVethTest, AnswersOnTheInterfaceAndStopsCleanlyOnSigterm) {
  StartPlcsim({"--verbose", Scenario("home.json"), kDeviceEnd});

  const Frame stats = Ask(Request(adapterMac_, fl::kTypeStatistics, fl::kStatisticsRequestLength,
                                  fl::kStatisticsRequestKind, fl::kProbeSize),
                          fl::kTypeStatistics);
  ASSERT_EQ(stats.size(), fl::kStatisticsReplySize) << plcsim_.Output();
  EXPECT_TRUE(std::equal(adapterMac_.begin(), adapterMac_.end(), stats.begin()));
  EXPECT_EQ(stats[fl::kKindByte], 2);
  // home.json: four stations, the bedroom with bit 0 of its first byte set.
  const uint8_t firstBytes[] = {0x02, 0x02, 0x03, 0x02};
  for (size_t j = 0; j < fl::kRateRecordCount; ++j) {
    const size_t at = fl::kRateRecords + j * fl::kRateRecordSize;
    if (j < 4) {
      EXPECT_EQ(stats[at], firstBytes[j]) << j;
      EXPECT_EQ(stats[at + 5], 1 + j) << j;
      EXPECT_GT(fl::ReadLe16(&stats[at + fl::kRateRecordValue]), 0) << j;
    } else {
      EXPECT_EQ(stats[at], 0) << j;
    }
  }

  // Asked from the device's own MAC, the answer is addressed back to that MAC.
  const Frame param = Ask(Request(kDevice, fl::kTypeParameter, fl::kParameterRequestLength,
                                  fl::kSelectorStored, fl::kParameterRequestSize),
                          fl::kTypeParameter);
  ASSERT_GE(param.size(), fl::kParameterReplySize);
  EXPECT_TRUE(std::equal(kDevice.begin(), kDevice.end(), param.begin()));
  EXPECT_EQ(param[fl::kEntryLength], fl::kParameterReplyLength);
  EXPECT_EQ(param[fl::kCopy], fl::kCopyStored);

  plcsim_.Stop();
  EXPECT_TRUE(plcsim_.Exited());
  EXPECT_EQ(plcsim_.ExitCode(), 0);
  const std::string out = plcsim_.Output();
  const std::string adapter = fl::MacText(adapterMac_);
  for (const std::string& line :
       {"plcB       recv StatisticsRequest " + adapter + " -> ff:ff:ff:ff:ff:ff length=204",
        "plcB       send StatisticsReply 02:50:4c:00:00:01 -> " + adapter + " kind=2 records=4",
        std::string("plcB       recv ParameterRequest 02:50:4c:00:00:01 -> ff:ff:ff:ff:ff:ff "
                    "selector=0"),
        std::string("plcB       send ParameterReply 02:50:4c:00:00:01 -> 02:50:4c:00:00:01 "
                    "copy=1(stored)")}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
  }
}

// The lines of plcsim --verbose that tell a lost frame, without their times.
std::vector<std::string> LostLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < output.size()) {
    const size_t end = std::min(output.find('\n', at), output.size());
    const std::string line = output.substr(at, end - at);
    const size_t lost = line.find(" lost ");
    if (lost != std::string::npos) lines.push_back(line.substr(lost + 1));
    at = end + 1;
  }
  return lines;
}

// lossy.json: the home network's four stations behind a wiring that loses
// 30 % of the frames each way. The same seed and the same frames give the same
// losses; every query or answer not received is in the trace, and the state
// file counts them too.
TEST_F(PlcsimVethTest, LossyWiringRepeatsWithTheSeedAndTellsWhatItLost) {
  constexpr int kQueries = 30;
  constexpr int kStations = 4;
  testsupport::ScratchDir scratch("plcsim_state");
  ASSERT_TRUE(scratch.ok());
  const std::string stateFile = scratch.File("state.json");

  struct Run {
    std::vector<std::string> lost;
    int answers = 0;  // station replies of remote stations
    nlohmann::json state;
  };
  auto run = [&](const char* seed) {
    Run r;
    StartPlcsim({"--verbose", "--seed", seed, "--state-file", stateFile, Scenario("lossy.json"),
                 kDeviceEnd});
    for (int i = 0; i < kQueries; ++i) {
      EXPECT_TRUE(link_.Send(Request(adapterMac_, fl::kTypeStationQuery, 0, 0, fl::kMinFrame)));
    }
    for (;;) {
      const Frame f = link_.Receive(400);  // the longest way there and back is under 100 ms
      if (f.empty()) break;
      const bool remote = !std::equal(kDevice.begin(), kDevice.end(), f.begin() + fl::kSource);
      r.answers += f[fl::kEntryType] == fl::kTypeStationReply && remote;
    }
    // SIGUSR1 writes the state and plcsim goes on; SIGTERM writes it again and ends it.
    kill(plcsim_.pid(), SIGUSR1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (plcsim_.Output().find("plcsim: state written to " + stateFile) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(plcsim_.Running());
    std::remove(stateFile.c_str());
    plcsim_.Stop();
    EXPECT_EQ(plcsim_.ExitCode(), 0);
    r.lost = LostLines(plcsim_.Output());
    std::ifstream in(stateFile);
    r.state = nlohmann::json::parse(in, nullptr, false);
    return r;
  };

  const Run first = run("5");
  // Every query a station missed or whose answer was lost is one "lost" line.
  EXPECT_EQ(first.answers + static_cast<int>(first.lost.size()), kQueries * kStations);
  EXPECT_GT(first.lost.size(), 10u);
  EXPECT_GT(first.answers, 30);
  ASSERT_FALSE(first.lost.empty());
  EXPECT_EQ(first.lost.front().rfind("lost Station", 0), 0u) << first.lost.front();
  EXPECT_NE(first.lost.front().find(" (to "), std::string::npos) << first.lost.front();

  // The state file, written again on SIGTERM: every device's keys and counts.
  ASSERT_FALSE(first.state.is_discarded());
  EXPECT_EQ(first.state["seed"], 5);
  ASSERT_EQ(first.state["devices"].size(), 5u);
  EXPECT_EQ(first.state["devices"][0]["adapter"], 0);
  EXPECT_EQ(first.state["devices"][0]["carriesUnder"], "networkKey");
  uint64_t lost = 0;
  uint64_t answered = 0;
  for (const auto& d : first.state["devices"]) {
    lost += d["framesLost"].get<uint64_t>();
    answered += d["answersDelivered"].get<uint64_t>();
    EXPECT_EQ(d["networkKey"], first.state["devices"][0]["networkKey"]);  // all on one network
    EXPECT_EQ(d["networkKey"].get<std::string>().size(), 16u);
  }
  EXPECT_EQ(lost, first.lost.size());
  EXPECT_EQ(answered, static_cast<uint64_t>(first.answers));

  const Run again = run("5");
  EXPECT_EQ(again.lost, first.lost);
  EXPECT_EQ(again.answers, first.answers);
  const Run other = run("6");
  EXPECT_NE(other.lost, first.lost);
  std::remove(stateFile.c_str());
}

TEST(PlcsimCommandLineTest, RefusesBadUsageAndBadScenariosWithExitCode2) {
  testsupport::ScratchDir scratch("plcsim_test");
  ASSERT_TRUE(scratch.ok());
  const std::string dir = scratch.str();
  const std::string broken = dir + "/broken.json";
  std::ofstream(broken) << "{\"localDevices\": [{\"mac\": \"02:50:4c:00:00:01\",\n"
                           " \"devicePassword\": \"DESK-PASS\", \"kind\": 300}]}\n";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{}, 2, "usage: plcsim [--verbose] [--seed N] [--state-file PATH] SCENARIO.json IFACE..."},
      {{"--seed", "x1", Scenario("home.json"), "eth0"},
       2,
       "plcsim: --seed: not a whole number: x1"},
      {{Scenario("home.json"), "eth0", "--state-file"}, 2, "plcsim: --state-file needs a value"},
      {{Scenario("home.json")}, 2, "usage: plcsim"},
      {{"--loud", Scenario("home.json"), "eth0"}, 2, "plcsim: unknown option --loud"},
      {{broken, "eth0"},
       2,
       "plcsim: " + broken + ": /localDevices/0/kind: out of range: 300 (allowed: 0 to 127)"},
      {{dir + "/missing.json", "eth0"},
       2,
       "plcsim: " + dir + "/missing.json: cannot read the file"},
      {{Scenario("home.json"), "eth0", "eth1"},
       2,
       "the scenario has 1 local device(s) but 2 interfaces were given"},
      {{Scenario("home.json"), "no-such-if9"}, 1, "plcsim: no-such-if9:"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {PLCSIM_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string output;
    EXPECT_EQ(testsupport::RunProgram(argv, &output, 10000), c.exitCode) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace corva::sim
