// plcsim itself: on one end of a veth pair in a private network namespace,
// answering frames that a raw socket on the other end sends; and its exits on
// bad command lines and scenarios.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/layout.h"
#include "support/netns.h"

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
  std::fill_n(f.begin() + fl::kDestination, fl::kMacLength, 0xFF);
  std::copy(from.begin(), from.end(), f.begin() + fl::kSource);
  f[fl::kEtherTypeAt] = fl::kEtherTypeHi;
  f[fl::kEtherTypeAt + 1] = fl::kEtherTypeLo;
  f[fl::kEntryCount] = 1;
  f[fl::kEntryType] = type;
  f[fl::kEntryLength] = length;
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
  const std::string adapter = testsupport::FormatMac(adapterMac_);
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

TEST(PlcsimCommandLineTest, RefusesBadUsageAndBadScenariosWithExitCode2) {
  char dir[] = "/tmp/plcsim_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string broken = std::string(dir) + "/broken.json";
  std::ofstream(broken) << "{\"localDevices\": [{\"mac\": \"02:50:4c:00:00:01\",\n"
                           " \"devicePassword\": \"DESK-PASS\", \"kind\": 300}]}\n";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{}, 2, "usage: plcsim [--verbose] SCENARIO.json IFACE..."},
      {{Scenario("home.json")}, 2, "usage: plcsim"},
      {{"--loud", Scenario("home.json"), "eth0"}, 2, "plcsim: unknown option --loud"},
      {{broken, "eth0"},
       2,
       "plcsim: " + broken + ": /localDevices/0/kind: out of range: 300 (allowed: 0 to 127)"},
      {{std::string(dir) + "/missing.json", "eth0"},
       2,
       "plcsim: " + std::string(dir) + "/missing.json: cannot read the file"},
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
  std::remove(broken.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace corva::sim
