// Scenario files: the shipped ones load and mean what they say; broken ones are
// refused with the file, the place and the problem.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "frame/mac.h"
#include "sim/network.h"
#include "sim/scenario.h"
#include "sim_test_util.h"

namespace corva::sim::testing {
namespace {

// CORVA_SIM_SCENARIOS has to be a directory path without a trailing slash requirement, since the
// separator is added here; the same macro is walked directly when the files are counted below.
std::string ScenarioPath(const char* name) {
  return std::string(CORVA_SIM_SCENARIOS) + "/" + name;
}

TEST(SimScenarioTest, ShippedScenariosLoad) {
  struct Case {
    const char* file;
    std::vector<int> kinds;  // of the local devices, in adapter order
    size_t remotes;
  };
  const Case cases[] = {
      {"home.json", {2}, 4},
      {"two_adapters.json", {2, 1}, 3},
      {"incompatible_kind4.json", {4}, 1},
      {"silent.json", {2}, 1},
      {"blank_blocks.json", {3}, 1},
      {"churn.json", {2}, 5},
      {"wrong_password.json", {2}, 2},
      {"lossy.json", {2}, 4},
      {"faulty_link.json", {2}, 4},
      {"no_store.json", {2}, 4},
  };
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CORVA_SIM_SCENARIOS)) {
    files += entry.path().extension() == ".json";
  }
  EXPECT_EQ(files, std::size(cases)) << "a scenario file without a case here";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Scenario s;
    std::string error;
    ASSERT_TRUE(LoadScenarioFile(ScenarioPath(c.file), &s, &error)) << error;
    std::vector<int> kinds;
    for (const LocalDeviceConfig& d : s.localDevices) kinds.push_back(d.kind);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(s.remoteDevices.size(), c.remotes);
    EXPECT_FALSE(s.description.empty());
  }
}

// What the scenarios promise in their descriptions, checked on the model.
TEST(SimScenarioTest, ShippedScenariosBehaveAsDescribed) {
  auto load = [](const char* file) {
    Scenario s;
    std::string error;
    EXPECT_TRUE(LoadScenarioFile(ScenarioPath(file), &s, &error)) << error;
    return s;
  };
  auto listed = [](Network& net, uint64_t now) {
    const Frame request = StatisticsRequest(frame::MacAddress{0x02, 0, 0, 0, 0xAD, 0});
    const std::vector<Reply> r = net.Handle(0, request.data(), request.size(), now);
    return r.empty() ? std::vector<Record>{} : Records(r[0].bytes);
  };

  {
    SCOPED_TRACE("home: four stations, one label misprinted");
    const Scenario s = load("home.json");
    Network net(s);
    EXPECT_EQ(listed(net, 0).size(), 4u);
    size_t misprinted = 0;
    for (const RemoteDeviceConfig& r : s.remoteDevices) {
      misprinted += r.labelPassword != r.devicePassword;
    }
    EXPECT_EQ(misprinted, 1u);
  }
  {
    SCOPED_TRACE("lossy: the home network, losing 30 % of the frames on the wiring");
    const Scenario home = load("home.json");
    const Scenario s = load("lossy.json");
    EXPECT_EQ(s.wiring.loss, 0.3);
    EXPECT_LT(s.wiring.latencyMs, s.wiring.latencyMaxMs);
    ASSERT_EQ(s.remoteDevices.size(), home.remoteDevices.size());
    for (size_t i = 0; i < s.remoteDevices.size(); ++i) {
      EXPECT_EQ(s.remoteDevices[i].mac, home.remoteDevices[i].mac);
      EXPECT_EQ(s.remoteDevices[i].devicePassword, home.remoteDevices[i].devicePassword);
      EXPECT_EQ(s.remoteDevices[i].labelPassword, home.remoteDevices[i].labelPassword);
    }
    EXPECT_EQ(s.localDevices[0].mac, home.localDevices[0].mac);
    Network net(s);
    EXPECT_EQ(listed(net, 0).size(), 4u);  // its statistics reply does not cross the wiring
  }
  {
    SCOPED_TRACE("silent: nothing answers");
    Network net(load("silent.json"));
    net.Start(0);
    EXPECT_TRUE(listed(net, 0).empty());
    EXPECT_TRUE(net.Tick(1'000'000).empty());
  }
  {
    SCOPED_TRACE("churn: the stations change over time");
    Network net(load("churn.json"));
    net.Start(0);
    const size_t counts[] = {listed(net, 0).size(), listed(net, 40'000).size(),
                             listed(net, 60'000).size(), listed(net, 100'000).size()};
    EXPECT_EQ(std::vector<size_t>(std::begin(counts), std::end(counts)),
              (std::vector<size_t>{3, 3, 2, 4}));
  }
}

TEST(SimScenarioTest, BrokenScenariosNameTheFileThePlaceAndTheProblem) {
  const std::string device = R"("mac": "02:50:4c:00:00:01", "devicePassword": "DESK-PASS")";
  auto one = [&](const std::string& extra) {
    return R"({"localDevices": [{)" + device + extra + "}]}";
  };
  auto remote = [&](const std::string& fields) {
    return R"({"localDevices": [{)" + device + R"(}], "remoteDevices": [{)" + fields + "}]}";
  };
  const std::string remoteBase = R"("mac": "02:50:4c:00:01:01", "devicePassword": "ABCD-EFGH")";
  struct Case {
    std::string text;
    std::string message;  // after "s.json"
  };
  const Case cases[] = {
      {"{\n  \"localDevices\": [\n    {\"mac\": 1,,}\n  ]\n}",
       ":3:15: syntax error while parsing object key - unexpected ','; expected string literal"},
      {"",
       ":1:1: syntax error while parsing value - unexpected end of input; expected '[', '{', "
       "or a literal"},
      {"[]", ": (top level): must be an object {...}"},
      {"{}", ": /localDevices: missing (this field is required)"},
      {R"({"localDevices": []})",
       ": /localDevices: must be a list of 1 to 16 local devices, one per adapter"},
      {R"({"localDevices": [{"devicePassword": "DESK-PASS"}]})",
       ": /localDevices/0/mac: missing (this field is required)"},
      {one(R"(, "kind": 200)"), ": /localDevices/0/kind: out of range: 200 (allowed: 0 to 127)"},
      {one(R"(, "kind": "2")"), ": /localDevices/0/kind: must be a whole number from 0 to 127"},
      {one(R"(, "kind": -1)"), ": /localDevices/0/kind: must be a whole number from 0 to 127"},
      {one(R"(, "latencyMs": 2.5)"),
       ": /localDevices/0/latencyMs: must be a whole number from 0 to 5000"},
      {one(R"(, "colour": "red")"),
       ": /localDevices/0/colour: unknown field (known fields: name, note, mac, adapterMac, kind, "
       "devicePassword, networkPassword, networkKey, key0, modeBytes, blankStored, blankWorking, "
       "storedBlock, workingBlock, latencyMs, latencyMaxMs, loss, silent, storesKeys, link, "
       "neighbour, answers, deviceNotice, rate, jitter, markBit0)"},
      {one(R"(, "link": {"loss": 2})"),
       ": /localDevices/0/link/loss: must be a fraction from 0 to 1 (0.3 loses 30 % of frames)"},
      {one(R"(, "link": {"delayMs": 50, "delayMaxMs": 10})"),
       ": /localDevices/0/link/delayMaxMs: must not be below delayMs"},
      {one(R"(, "link": {"reorder": 1})"),
       ": /localDevices/0/link/reorder: unknown field (known fields: loss, duplicate, delay, "
       "delayMs, delayMaxMs)"},
      {one(R"(, "neighbour": {"kind": 2})"),
       ": /localDevices/0/neighbour/mac: missing (this field is required)"},
      {one(R"(, "adapterMac": "02:00:00:00:ad")"),
       ": /localDevices/0/adapterMac: not a MAC address: \"02:00:00:00:ad\" (expected six hex "
       "bytes such as 02:50:4c:00:00:01)"},
      {one(R"(, "adapterMac": "01:00:00:00:ad:00")"),
       ": /localDevices/0/adapterMac: a device or adapter address must be unicast (bit 0 of its "
       "first byte clear): \"01:00:00:00:ad:00\""},
      {one(R"(, "networkPassword": "abc")"),
       ": /localDevices/0/networkPassword: a password has 4 to 24 characters, this one has 3"},
      {one(R"(, "networkPassword": "TideMoss", "networkKey": "0102030405060708")"),
       ": /localDevices/0/networkKey: give networkPassword or networkKey, not both"},
      {one(R"(, "key0": "01020304050607")"),
       ": /localDevices/0/key0: must be 8 bytes as 16 hex digits"},
      {one(R"(, "modeBytes": "40 0x 01")"),
       ": /localDevices/0/modeBytes: must be 3 bytes as 6 hex digits"},
      {one(R"(, "blankStored": 1)"), ": /localDevices/0/blankStored: must be true or false"},
      {one(R"(, "answers": ["statistics", "keys"])"),
       ": /localDevices/0/answers/1: unknown request kind (known: \"statistics\", "
       "\"parameters\", \"stations\")"},
      {one(R"(, "loss": 1.5)"),
       ": /localDevices/0/loss: must be a fraction from 0 to 1 (0.3 loses 30 % of frames)"},
      {one(R"(, "latencyMs": 20, "latencyMaxMs": 10)"),
       ": /localDevices/0/latencyMaxMs: must not be below latencyMs (20)"},
      {R"({"wiring": {"loss": "some"}, "localDevices": [{)" + device + "}]}",
       ": /wiring/loss: must be a fraction from 0 to 1 (0.3 loses 30 % of frames)"},
      {R"({"wiring": {"jitter": 3}, "localDevices": [{)" + device + "}]}",
       ": /wiring/jitter: unknown field (known fields: loss, latencyMs, latencyMaxMs)"},
      {R"({"wiring": {"latencyMaxMs": 6000}, "localDevices": [{)" + device + "}]}",
       ": /wiring/latencyMaxMs: out of range: 6000 (allowed: 0 to 5000)"},
      {one(R"(, "deviceNotice": {"everyMs": 50})"),
       ": /localDevices/0/deviceNotice/everyMs: must be 0 (once) or at least 100"},
      {remote(remoteBase + R"(, "rate": 70000)"),
       ": /remoteDevices/0/rate: out of range: 70000 (allowed: 0 to 65535)"},
      {remote(remoteBase + R"(, "online": [{"fromMs": 5000, "untilMs": 5000}])"),
       ": /remoteDevices/0/online/0/untilMs: must be later than fromMs"},
      {remote(R"("mac": "02:50:4c:00:00:01", "devicePassword": "ABCD-EFGH")"),
       ": /remoteDevices/0/mac: the address 02:50:4c:00:00:01 is used twice in the scenario"},
      {remote(R"("mac": "02:50:4c:00:01:01", "devicePassword": "ABC")"),
       ": /remoteDevices/0/devicePassword: a password has 4 to 24 characters, this one has 3"},
      {remote(R"("mac": "02:50:4c:00:01:01", "devicePassword": "ABCD\tEFGH")"),
       ": /remoteDevices/0/devicePassword: a password has printable ASCII characters only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scenario s;
    s.description = "untouched";
    std::string error;
    EXPECT_FALSE(ParseScenario(c.text, "s.json", &s, &error));
    EXPECT_EQ(error, "s.json" + c.message);
    EXPECT_EQ(s.description, "untouched");  // a failed parse leaves the scenario alone
  }
}

// The reader's own words are followed by the system's text for a file that does not exist, so the
// message depends on that text as well as on LoadScenarioFile.
TEST(SimScenarioTest, MissingFileIsReportedWithItsName) {
  Scenario s;
  std::string error;
  EXPECT_FALSE(LoadScenarioFile("/nonexistent/x.json", &s, &error));
  EXPECT_EQ(error, "/nonexistent/x.json: cannot read the file: No such file or directory");
}

TEST(SimScenarioTest, FieldsReachTheModel) {
  const char* text = R"({
    "seed": 5,
    "wiring": {"loss": 0.25, "latencyMs": 1, "latencyMaxMs": 30},
    "localDevices": [{
      "mac": "02:50:4C:00:00:01", "devicePassword": "DESK-PASS", "kind": 3,
      "networkKey": "01:02:03:04:05:06:07:08", "key0": "1112131415161718",
      "modeBytes": "40 02 01", "latencyMs": 9, "latencyMaxMs": 12, "loss": 0.05,
      "answers": ["parameters"],
      "deviceNotice": {"atMs": 100, "everyMs": 1000, "firstByte": 5},
      "storesKeys": false,
      "link": {"loss": 0.1, "duplicate": 0.05, "delay": 0.2, "delayMs": 300, "delayMaxMs": 1750},
      "neighbour": {"mac": "02:50:4c:00:00:99", "kind": 2, "rate": 37}
    }],
    "remoteDevices": [{
      "name": "tv", "mac": "02-50-4c-00-01-01", "devicePassword": "LIVE-PASS",
      "labelPassword": "LIVE-PASX", "networkPassword": "OtherNet", "rate": 300, "jitter": 4,
      "markBit0": true, "online": [{"fromMs": 10}], "latencyMs": 0, "loss": 0
    }]
  })";
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenario(text, "f.json", &s, &error)) << error;
  EXPECT_EQ(s.seed, 5u);
  EXPECT_EQ(s.wiring.loss, 0.25);
  EXPECT_EQ(s.wiring.latencyMs, 1u);
  EXPECT_EQ(s.wiring.latencyMaxMs, 30u);
  const LocalDeviceConfig& l = s.localDevices.at(0);
  EXPECT_EQ(l.mac, (frame::MacAddress{0x02, 0x50, 0x4C, 0x00, 0x00, 0x01}));
  EXPECT_EQ(l.kind, 3);
  EXPECT_EQ(l.networkKey, (Key{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(l.key0, (Key{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));
  EXPECT_EQ(l.modeBytes, (std::array<uint8_t, 3>{0x40, 0x02, 0x01}));
  EXPECT_EQ(l.latencyMs, 9u);
  EXPECT_EQ(l.latencyMaxMs, 12u);
  EXPECT_EQ(l.loss, 0.05);
  EXPECT_FALSE(l.storesKeys);
  EXPECT_EQ(l.link.loss, 0.1);
  EXPECT_EQ(l.link.duplicate, 0.05);
  EXPECT_EQ(l.link.delay, 0.2);
  EXPECT_EQ(l.link.delayMs, 300u);
  EXPECT_EQ(l.link.delayMaxMs, 1750u);
  ASSERT_TRUE(l.neighbour.has_value());
  EXPECT_EQ(l.neighbour->mac, (frame::MacAddress{0x02, 0x50, 0x4C, 0x00, 0x00, 0x99}));
  EXPECT_EQ(l.neighbour->rate, 37);
  EXPECT_FALSE(l.answers.statistics);
  EXPECT_TRUE(l.answers.parameters);
  EXPECT_FALSE(l.answers.stations);
  ASSERT_TRUE(l.notice.has_value());
  EXPECT_EQ(l.notice->atMs, 100u);
  EXPECT_EQ(l.notice->everyMs, 1000u);
  EXPECT_EQ(l.notice->firstByte, 5);
  const RemoteDeviceConfig& r = s.remoteDevices.at(0);
  EXPECT_EQ(r.name, "tv");
  EXPECT_EQ(r.mac, (frame::MacAddress{0x02, 0x50, 0x4C, 0x00, 0x01, 0x01}));
  EXPECT_EQ(r.labelPassword, "LIVE-PASX");
  EXPECT_EQ(r.networkPassword, "OtherNet");
  EXPECT_EQ(r.rate.value, 300);
  EXPECT_EQ(r.rate.jitter, 4);
  EXPECT_TRUE(r.rate.markBit0);
  ASSERT_EQ(r.online.size(), 1u);
  EXPECT_EQ(r.online[0].fromMs, 10u);
  EXPECT_EQ(r.online[0].untilMs, kForever);
  EXPECT_EQ(r.latencyMs, 0u);
  EXPECT_EQ(r.loss, 0.0);

  // The model takes the keys from the file: key0 in the block, the network key for membership.
  Network net(s);
  EXPECT_EQ(net.Local(0).networkKey, (Key{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(net.Local(0).activeKey0, *l.key0);
  EXPECT_EQ(net.Find(r.mac)->networkKey, KeyOf("OtherNet"));
}

// An address is six groups of two hex digits with one kind of separator throughout. Refused are a
// short last group, mixed separators, a digit beyond f, no separators and a separator at the end.
TEST(SimScenarioTest, MacAddressesParseInBothForms) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"02:50:4c:00:00:01", true},  {"02-50-4C-00-00-01", true},
                        {"02:50:4c:00:00:0", false},  {"02:50-4c:00:00:01", false},
                        {"02:50:4c:00:00:0g", false}, {"02504c000001", false},
                        {"02:50:4c:00:00:01:", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The rest of the text is valid, so the result hangs on the address alone.
    const std::string text = std::string(R"({"localDevices": [{"mac": ")") + c.text +
                             R"(", "devicePassword": "DESK-PASS"}]})";
    Scenario s;
    std::string error;
    EXPECT_EQ(ParseScenario(text, "s.json", &s, &error), c.ok) << error;
    if (c.ok) {
      ASSERT_EQ(s.localDevices.size(), 1u);
      // Both accepted spellings end as the same address, written in lower case with colons.
      EXPECT_EQ(frame::MacText(s.localDevices[0].mac), "02:50:4c:00:00:01");
    } else {
      // Looks for the place only; the wording for a malformed address is pinned in the table of
      // broken scenarios.
      EXPECT_NE(error.find("/localDevices/0/mac"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace corva::sim::testing
