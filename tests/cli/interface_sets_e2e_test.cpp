// corvactl on the interface sets real machines have, built in a private
// network namespace with veths as stand-ins, plcsim behind the adapter's port
// (adpA; plcsim serves its peer adpB):
//
//   docker host  a bridge with 20 container links (veths whose peers live in
//                another namespace), made before the adapter's port
//   desktop      two bridges without ports, a second Ethernet-like pair
//                without a device, and the adapter's port
//   router       br-lan with the adapter's port and a second port
//
// Each looks at what a user sees: the device list, a scan, `interfaces`, and
// for a named interface that cannot be used the message and exit status.
#include <sys/types.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/settings.h"
#include "support/netns.h"
#include "support/plcsim_fixture.h"

namespace corva::cli {
namespace {

using nlohmann::json;
using testsupport::Outcome;

::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

constexpr char kPort[] = "adpA";    // the powerline adapter's interface
constexpr char kDevice[] = "adpB";  // plcsim's end
constexpr char kLocalDevice[] = "02:50:4c:00:00:01";
constexpr int kContainers = 20;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class InterfaceSetTest : public testsupport::PlcsimTest {
 protected:
  InterfaceSetTest() : PlcsimTest(kPort, kDevice) {}

  void SetUp() override { ASSERT_NE(kNetns, nullptr); }

  // The namespace's interfaces before the adapter's pair, then the pair.
  void Build(const std::function<void()>& before) {
    CORVA_SKIP_WITHOUT_PRIVATE_NETNS();
    before();
    if (HasFatalFailure()) return;
    PlcsimTest::SetUp();
  }

  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      std::string ignored;
      testsupport::RunIp({"link", "del", "dev", *it}, &ignored);
    }
    if (elsewhere_.Running()) elsewhere_.Stop(500);
    PlcsimTest::TearDown();
  }

  void Ip(const std::vector<std::string>& args) {
    std::string error;
    ASSERT_TRUE(testsupport::RunIp(args, &error)) << error;
  }
  void Bridge(const std::string& name) {
    Ip({"link", "add", name, "type", "bridge"});
    made_.push_back(name);
    Ip({"link", "set", name, "up"});
  }
  // A veth pair, both ends up; `master` (may be empty) takes end a.
  void Pair(const std::string& a, const std::string& b, const std::string& master = "") {
    Ip({"link", "add", a, "type", "veth", "peer", "name", b});
    made_.push_back(a);
    if (!master.empty()) Ip({"link", "set", a, "master", master});
    Ip({"link", "set", a, "up"});
    Ip({"link", "set", b, "up"});
  }
  // A container link: end b lives in another network namespace, up there.
  void ContainerLink(const std::string& a, const std::string& b, const std::string& master) {
    if (!elsewhere_.Running()) {
      std::string error;
      ASSERT_TRUE(elsewhere_.Start({"unshare", "-n", "sleep", "600"}, &error)) << error;
      // Until unshare has made the namespace, /proc/PID/ns/net is ours.
      for (int i = 0; i < 200 && NetOf(elsewhere_.pid()) == NetOf(getpid()); ++i) {
        usleep(10000);
      }
      ASSERT_NE(NetOf(elsewhere_.pid()), NetOf(getpid()));
    }
    Ip({"link", "add", a, "type", "veth", "peer", "name", b});
    made_.push_back(a);
    Ip({"link", "set", b, "netns", std::to_string(elsewhere_.pid())});
    std::string out;
    ASSERT_EQ(testsupport::RunProgram(
                  {"nsenter", "--net=/proc/" + std::to_string(elsewhere_.pid()) + "/ns/net",
                   testsupport::IpCommand(), "link", "set", b, "up"},
                  &out),
              0)
        << out;
    Ip({"link", "set", a, "master", master});
    Ip({"link", "set", a, "up"});
  }
  static std::string NetOf(pid_t pid) {
    std::string target(256, '\0');
    const std::string link = "/proc/" + std::to_string(pid) + "/ns/net";
    const ssize_t n = readlink(link.c_str(), target.data(), target.size());
    return n > 0 ? target.substr(0, static_cast<size_t>(n)) : std::string();
  }

  Outcome Corvactl(std::vector<std::string> args) {
    args.insert(args.begin(), CORVACTL_PATH);
    testsupport::RunLimits limits;
    limits.timeoutMs = 60000;
    return Run(args, "", limits);
  }

  // `interfaces --json` as a map from name to the interface's object.
  std::map<std::string, json> Interfaces(const std::vector<std::string>& named = {}) {
    std::vector<std::string> args;
    for (const std::string& n : named) args.insert(args.end(), {"-i", n});
    args.insert(args.end(), {"--json", "interfaces"});
    const Outcome o = Corvactl(args);
    EXPECT_EQ(o.status, 0) << o.err;
    std::map<std::string, json> byName;
    const json j = json::parse(o.out, nullptr, false);
    if (j.is_discarded()) {
      ADD_FAILURE() << o.out;
      return byName;
    }
    for (const json& i : j["interfaces"]) byName[i["name"]] = i;
    return byName;
  }

  // `devices --json`: the one device, behind the adapter's port; the time it
  // took. Sets the adapter number of the port.
  void ExpectOneDeviceBehindThePort(const std::vector<std::string>& named, const char* set) {
    std::vector<std::string> args;
    for (const std::string& n : named) args.insert(args.end(), {"-i", n});
    args.insert(args.end(), {"--json", "devices"});
    const Outcome o = Corvactl(args);
    std::cout << "[ ifsets   ] " << set << ": devices took " << o.seconds << " s\n";
    ASSERT_EQ(o.status, 0) << o.err;
    const json j = json::parse(o.out);
    ASSERT_EQ(j["devices"].size(), 1u) << o.out;
    EXPECT_EQ(j["devices"][0]["interface"], kPort);
    EXPECT_EQ(j["devices"][0]["deviceMac"], kLocalDevice);
    EXPECT_EQ(j["devices"][0]["current"], true);
    portAdapter_ = j["devices"][0]["adapter"].get<int>();
  }

  // A scan on the chosen adapter finds the scenario's two stations.
  void ExpectScan(const std::vector<std::string>& named) {
    std::vector<std::string> args;
    for (const std::string& n : named) args.insert(args.end(), {"-i", n});
    args.insert(args.end(), {"--json", "scan"});
    const Outcome o = Corvactl(args);
    ASSERT_EQ(o.status, 0) << o.err;
    const json j = json::parse(o.out);
    EXPECT_EQ(j["answered"], true);
    EXPECT_EQ(j["adapter"], portAdapter_);
    EXPECT_EQ(j["stations"].size(), 2u) << o.out;
    EXPECT_EQ(j["linkQuality"]["stationsSummed"], 2) << o.out;
  }

  std::vector<std::string> made_;
  int portAdapter_ = -1;
  testsupport::ChildProcess elsewhere_;  // holds the other namespace
};

TEST_F(InterfaceSetTest, DockerHost) {
  Build([this] {
    Bridge("dock0");
    for (int i = 0; i < kContainers && !HasFatalFailure(); ++i) {
      ContainerLink("cv" + std::to_string(i) + "a", "cv" + std::to_string(i) + "b", "dock0");
    }
  });
  if (IsSkipped() || HasFatalFailure()) return;
  StartPlcsim("wrong_password.json");
  ExpectOneDeviceBehindThePort({}, "docker host");
  ExpectScan({});
  std::map<std::string, json> i = Interfaces();
  EXPECT_EQ(i["dock0"]["why"], "bridge master; its ports are probed");
  EXPECT_EQ(i["dock0"]["probed"], false);
  for (int c = 0; c < kContainers; ++c) {
    const json& link = i["cv" + std::to_string(c) + "a"];
    EXPECT_EQ(link["kind"], "veth");
    EXPECT_EQ(link["why"], "container link");
    EXPECT_EQ(link["probed"], false);
  }
  EXPECT_EQ(i[kPort]["probed"], true);
  EXPECT_EQ(i["lo"]["why"], "loopback");
}

TEST_F(InterfaceSetTest, Desktop) {
  Build([this] {
    Bridge("dock0");
    Bridge("virb0");
    Pair("eth2a", "eth2b");  // Ethernet-like, nothing behind it
  });
  if (IsSkipped() || HasFatalFailure()) return;
  StartPlcsim("wrong_password.json");
  ExpectOneDeviceBehindThePort({}, "desktop");
  ExpectScan({});
  std::map<std::string, json> i = Interfaces();
  // Bridges without ports have no carrier.
  EXPECT_EQ(i["dock0"]["kind"], "bridge");
  EXPECT_EQ(i["dock0"]["probed"], false);
  EXPECT_EQ(i["virb0"]["probed"], false);
  EXPECT_EQ(i["eth2a"]["probed"], true);
  EXPECT_EQ(i["eth2a"]["why"], "Ethernet interface");
}

TEST_F(InterfaceSetTest, RouterBridge) {
  Build([this] { Bridge("br-lan"); });
  if (IsSkipped() || HasFatalFailure()) return;
  Ip({"link", "set", kPort, "master", "br-lan"});
  Pair("lan2a", "lan2b", "br-lan");  // the second port, to another host
  StartPlcsim("wrong_password.json");
  // By default the bridge is not probed, its ports are.
  ExpectOneDeviceBehindThePort({}, "router");
  ExpectScan({});
  std::map<std::string, json> i = Interfaces();
  EXPECT_EQ(i["br-lan"]["why"], "bridge master; its ports are probed");
  EXPECT_EQ(i[kPort]["why"], "Ethernet interface, port of br-lan");
  EXPECT_EQ(i["lan2a"]["probed"], true);
  // Named bridge and port: the device is seen behind both and listed once,
  // behind the port; the scan on it is right.
  const std::vector<std::string> named = {"br-lan", kPort};
  ExpectOneDeviceBehindThePort(named, "router, bridge and port named");
  ExpectScan(named);
  i = Interfaces(named);
  EXPECT_EQ(i["br-lan"]["why"], "named by -i");
  EXPECT_EQ(i["lan2a"]["why"], "not named by -i");
}

TEST_F(InterfaceSetTest, NamedInterfaceThatCannotBeUsed) {
  Build([this] {
    Pair("down0", "down1");
    Ip({"link", "set", "down0", "down"});
  });
  if (IsSkipped() || HasFatalFailure()) return;
  Ip({"link", "add", "vx0", "type", "vxlan", "id", "42", "dstport", "4789"});
  made_.push_back("vx0");
  Ip({"link", "set", "vx0", "up"});
  StartPlcsim("wrong_password.json");
  struct Case {
    const char* name;
    const char* says;
  };
  const Case cases[] = {
      {"nosuch0", "interface 'nosuch0' does not exist"},
      {"down0", "interface 'down0' is down; bring it up ('ip link set down0 up')"},
      {"lo", "interface 'lo' is the loopback interface"},
      {"vx0", "interface 'vx0' is a tunnel (vxlan)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* command : {"devices", "scan"}) {
      // With a good interface named beside it, too: nothing is sent at all.
      const Outcome o = Corvactl({"-i", kPort, "-i", c.name, "--capture", "sent.pcap", command});
      EXPECT_EQ(o.status, 8) << o.err;
      EXPECT_EQ(o.out, "");
      EXPECT_TRUE(Contains(o.err, c.says)) << o.err;
      EXPECT_FALSE(Contains(o.err, "not compatible")) << o.err;
    }
  }
  // `interfaces` names the problem too, with the same status.
  const Outcome o = Corvactl({"-i", "nosuch0", "interfaces"});
  EXPECT_EQ(o.status, 8);
  EXPECT_TRUE(Contains(o.out, "nosuch0")) << o.out;
  EXPECT_TRUE(Contains(o.out, "no such interface")) << o.out;
}

// Devices registered with one interface named stay with that adapter when
// another interface with a device comes first and nothing is named: its
// number changes, its profile does not, and no profile is relabelled.
TEST_F(InterfaceSetTest, RegisteredDevicesFollowTheAdapter) {
  Build([this] { Pair("b0A", "b0B"); });  // in front of the adapter's pair
  if (IsSkipped() || HasFatalFailure()) return;
  std::string error;
  ASSERT_TRUE(plcsim_.Start(
      {PLCSIM_PATH, testsupport::ScenarioPath("two_adapters.json"), kDevice, "b0B"}, &error))
      << error;
  for (int i = 0; i < 500 && !Contains(plcsim_.Output(), "plcsim: serving"); ++i) usleep(10000);
  ASSERT_TRUE(Contains(plcsim_.Output(), "plcsim: serving")) << plcsim_.Output();

  testsupport::RunLimits limits;
  limits.timeoutMs = 60000;
  const Outcome added =
      Run({CORVACTL_PATH, "-i", kPort, "remote", "add"}, "KTCH-6D2F-LA8S-Y4MU\n", limits);
  ASSERT_EQ(added.status, 0) << added.err;

  // Nothing named: b0A's device comes first and is the current one.
  const Outcome devices = Corvactl({"--json", "devices"});
  ASSERT_EQ(devices.status, 0) << devices.err;
  const json d = json::parse(devices.out);
  ASSERT_EQ(d["devices"].size(), 2u) << devices.out;
  int port = -1;
  for (const json& row : d["devices"]) {
    if (row["interface"] == kPort) port = row["adapter"].get<int>();
  }
  ASSERT_GE(port, 0) << devices.out;
  EXPECT_EQ(d["devices"][0]["interface"], "b0A") << devices.out;
  const Outcome other = Corvactl({"--json", "remote", "list"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(json::parse(other.out)["entries"].size(), 0u) << other.out;
  const Outcome mine = Corvactl({"--json", "--adapter", std::to_string(port), "remote", "list"});
  ASSERT_EQ(mine.status, 0) << mine.err;
  const json entries = json::parse(mine.out)["entries"];
  ASSERT_EQ(entries.size(), 1u) << mine.out;
  EXPECT_EQ(entries[0]["mac"], "02:50:4c:00:01:01");

  // On disk: one profile carries the adapter's address, with the device.
  const auto image = testsupport::DecodeImage(testsupport::ReadWholeFile(WorkFile("wizard.data")));
  ASSERT_NE(image, nullptr);
  int carrying = 0;
  for (const store::AdapterProfile& p : image->profiles) {
    if (std::memcmp(p.adapterMac, adapterMac_.data(), 6) != 0) continue;
    ++carrying;
    EXPECT_EQ(store::FieldText(p.remoteDevices[0].devicePassword), "KTCH-6D2F-LA8S-Y4MU");
  }
  EXPECT_EQ(carrying, 1);
}

}  // namespace
}  // namespace corva::cli
