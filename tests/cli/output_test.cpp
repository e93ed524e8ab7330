// What corvactl prints: MAC and rate texts, the station order of the Network
// page, the link-quality lines, the remote table, and JSON that parses back
// to the documented shape.
#include "cli/output.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/engine.h"
#include "frame/mac.h"
#include "support/engine_access.h"

namespace corva::cli {
namespace {

using nlohmann::json;

// The bytes 0x00, 0x0A and 0x01 show that each one is written as two digits with its leading zero,
// and in lower case.
TEST(FormatTest, MacAndRate) {
  const uint8_t mac[6] = {0x00, 0x0A, 0xBC, 0xDE, 0xF0, 0x01};
  EXPECT_EQ(frame::MacText(mac), "00:0a:bc:de:f0:01");

  struct Case {
    double rate;
    const char* text;
  };
  // Only an exact 0.0 prints as "*". The test for zero has to look at the unrounded rate, or 1e-9
  // would be taken for a station that is not rated.
  const Case cases[] = {
      {0.0, "*"},                       // not rated
      {13.456, "13.46"},                // two decimals, rounded
      {-0.12978912978912938, "-0.13"},  // a value of 0 is rated
      {2.5927, "2.59"},
      {1e-9, "0.00"},  // rated, however small
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRate(c.rate), c.text) << c.rate;
}

// Pairs of computed position and position shown: 113 is brought down to 100 and -5 up to 0, while
// both ends stay as they are.
TEST(FormatTest, BarPositionClampsToTheBar) {
  const int cases[][2] = {{3, 3}, {0, 0}, {100, 100}, {113, 100}, {-5, 0}};
  for (const auto& c : cases) EXPECT_EQ(BarPosition(c[0]), c[1]) << c[0];
}

TEST(JsonWriterTest, NestingCommasAndEscapes) {
  JsonWriter j;
  j.BeginObject();
  j.Key("s").String("a\"b\\c\nd\te\x01\x7f\xe9");
  // Covers the comma rules: one between elements, none before the first, none after a key, and
  // none left over from the empty object.
  j.Key("a").BeginArray().Int(1).Bool(false).Null().BeginObject().EndObject().EndArray();
  j.Key("n").Number(0.1);
  // JSON has no infinity, so null takes its place and the document still parses.
  j.Key("inf").Number(std::numeric_limits<double>::infinity());
  j.EndObject();
  EXPECT_EQ(j.str(),
            "{\"s\":\"a\\\"b\\\\c\\nd\\te\\u0001\\u007f\\u00e9\",\"a\":[1,false,null,{}],"
            "\"n\":0.1,\"inf\":null}");
  // A second, independent reader confirms that the text is valid JSON; the four elements are 1,
  // false, null and the empty object.
  const json parsed = json::parse(j.str());
  EXPECT_EQ(parsed["a"].size(), 4u);
}

// The writer has to give enough digits for a double to read back as the same value, so the
// comparison is exact. A fixed 17 digits would not do, because the test above expects 0.1 to be
// written as 0.1.
TEST(JsonWriterTest, NumbersReadBackExactly) {
  for (const double v : {-0.12978912978912938, 9.997297297297298, 27.095, 1.0 / 3.0, 0.0}) {
    // A new writer for each value, as a bare number is a whole JSON document and two of them in
    // one text would not parse.
    JsonWriter j;
    j.Number(v);
    EXPECT_EQ(json::parse(j.str()).get<double>(), v) << j.str();
  }
}

// A profile whose station table holds the given entries at the given indices.
// An engine whose current profile holds the given stations.
std::unique_ptr<app::Engine> EngineWith(
    std::initializer_list<std::tuple<int, const char*, double>> stations) {
  auto engine = std::make_unique<app::Engine>();
  for (const auto& [index, mac, rate] : stations) {
    store::StationEntry& e = CoreOf(*engine).CurrentProfile().stations[index];
    e.inUse = 1;
    unsigned b[6];
    std::sscanf(mac, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    for (int i = 0; i < 6; ++i) e.mac[i] = static_cast<uint8_t>(b[i]);
    e.rate = rate;
  }
  return engine;
}

TEST(StationsTest, DescendingMacTextOverAllHundredEntries) {
  auto engine = EngineWith({{0, "00:11:22:33:44:55", 1.5},
                            {2, "00:11:22:33:44:66", 0.0},
                            {99, "02:50:4c:00:01:01", 9.0}});
  // A free entry keeps its address: it is not listed.
  CoreOf(*engine).CurrentProfile().stations[1].mac[0] = 0xFF;
  const auto rows = engine->Stations();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(frame::MacText(rows[0].mac), "02:50:4c:00:01:01");
  EXPECT_EQ(frame::MacText(rows[1].mac), "00:11:22:33:44:66");
  EXPECT_EQ(frame::MacText(rows[2].mac), "00:11:22:33:44:55");
  EXPECT_EQ(rows[1].rate, 0.0);
}

ScanReport SampleScan() {
  ScanReport r;
  app::MonitorSnapshot& m = r.monitor;
  m.adapter = 1;
  m.deviceMac = {2, 0x50, 0x4c, 0, 0, 1};
  m.devicePresent = true;
  m.deviceAnswers = true;
  auto engine =
      EngineWith({{0, "02:50:4c:00:01:01", 9.997297297297298}, {1, "02:50:4c:00:01:02", 0.0}});
  m.stations = engine->Stations();
  m.quality = {true, "Link Quality: Excellent", 113, 14.0, 1, app::LinkLevel::kExcellent};
  r.answered = true;
  return r;
}

// 9.997297297297298 rounds to 10.00, the missing rate prints as "*", and a count of one gives
// "station" in the singular.
TEST(ScanOutputTest, Text) {
  EXPECT_EQ(ScanText(SampleScan()),
            "MAC Address        Data Rate (Mbps)\n"
            "02:50:4c:00:01:02  *\n"
            "02:50:4c:00:01:01  10.00\n"
            "Link Quality: Excellent\n"
            "Bar position: 100 of 100 (computed 113)\n"
            "Mean rate: 14.00 Mbps over 1 station\n");
}

TEST(ScanOutputTest, JsonShape) {
  const json j = json::parse(ScanJson(SampleScan()));
  EXPECT_FALSE(j.contains("event"));  // only the monitor tells events
  EXPECT_EQ(j["adapter"], 1);
  EXPECT_EQ(j["deviceMac"], "02:50:4c:00:00:01");
  EXPECT_EQ(j["answered"], true);
  ASSERT_EQ(j["stations"].size(), 2u);
  EXPECT_EQ(j["stations"][0]["mac"], "02:50:4c:00:01:02");
  // Where the text has "*", the JSON has null, so a reader cannot take a missing rate for a
  // measured 0.
  EXPECT_TRUE(j["stations"][0]["rate"].is_null());
  // The full value and not the 10.00 of the text output.
  EXPECT_EQ(j["stations"][1]["rate"].get<double>(), 9.997297297297298);
  EXPECT_EQ(j["linkQuality"]["text"], "Link Quality: Excellent");
  // The position is held to the bar, while rawPosition keeps the computed 113.
  EXPECT_EQ(j["linkQuality"]["position"], 100);
  EXPECT_EQ(j["linkQuality"]["rawPosition"], 113);
  EXPECT_EQ(j["linkQuality"]["mean"].get<double>(), 14.0);
  EXPECT_EQ(j["linkQuality"]["stationsSummed"], 1);
}

// A quality nobody measured: the read model's text, no bar and no mean in
// the text; "known": false with zeros in the JSON, and whether the device
// answers.
TEST(ScanOutputTest, AnUnknownQualityShowsItsTextWithoutNumbers) {
  ScanReport r = SampleScan();
  for (app::StationSnapshot& row : r.monitor.stations) row.rate = 0.0;  // no rate is current
  r.monitor.quality = {/*known=*/false, "The local powerline device does not answer", 0, 0.0, 0};
  r.answered = false;
  r.monitor.deviceAnswers = false;
  EXPECT_EQ(ScanText(r),
            "MAC Address        Data Rate (Mbps)\n"
            "02:50:4c:00:01:02  *\n"
            "02:50:4c:00:01:01  *\n"
            "The local powerline device does not answer\n");
  const json j = json::parse(ScanJson(r));
  EXPECT_EQ(j["answered"], false);
  EXPECT_EQ(j["deviceAnswers"], false);
  EXPECT_EQ(j["linkQuality"]["known"], false);
  EXPECT_EQ(j["linkQuality"]["text"], "The local powerline device does not answer");
  EXPECT_EQ(j["linkQuality"]["position"], 0);
  for (const json& station : j["stations"]) EXPECT_TRUE(station["rate"].is_null());
  EXPECT_EQ(json::parse(ScanJson(SampleScan()))["linkQuality"]["known"], true);
}

// set-password's JSON: whether the device confirmed the key, and whether
// other stations answered the scan after it (null when that scan brought no
// reply of the local device).
TEST(SetPasswordOutputTest, ConfirmedAndOtherStationsAnswer) {
  EXPECT_EQ(SetPasswordJson(0, true, true, false),
            "{\"adapter\":0,\"keySent\":true,\"confirmed\":true,\"otherStationsAnswer\":false}\n");
  EXPECT_EQ(SetPasswordJson(1, true, true, true),
            "{\"adapter\":1,\"keySent\":true,\"confirmed\":true,\"otherStationsAnswer\":true}\n");
  EXPECT_EQ(SetPasswordJson(0, true, false),
            "{\"adapter\":0,\"keySent\":true,\"confirmed\":false,\"otherStationsAnswer\":null}\n");
  EXPECT_EQ(SetPasswordJson(0, false, false),
            "{\"adapter\":0,\"keySent\":false,\"confirmed\":false,\"otherStationsAnswer\":null}\n");
}

TEST(ScanOutputTest, MonitorReportsCarryEventAndTime) {
  ScanReport r = SampleScan();
  r.event = "cycle";
  r.time = "2024-01-31T12:00:00Z";
  const std::string line = ScanJson(r);
  // The first line break is also the last character, so the object has none inside it and ends
  // with one.
  EXPECT_EQ(line.find('\n'), line.size() - 1);  // one object per line
  const json j = json::parse(line);
  EXPECT_EQ(j["event"], "cycle");
  EXPECT_EQ(j["time"], "2024-01-31T12:00:00Z");
  // With a start position of 0, rfind can match only at the beginning, which makes this a test of
  // the prefix.
  EXPECT_EQ(ScanText(r).rfind("# 2024-01-31T12:00:00Z cycle\nMAC Address", 0), 0u);
}

// The reports of a device whose interface went and of one that answers again:
// one line of text each, and the JSON of every monitor report with the
// interface and whether the device can be reached.
TEST(ScanOutputTest, GoneAndBackReports) {
  const struct {
    const char* event;
    bool present;
    bool answered;
    const char* interface;
    const char* text;
  } cases[] = {
      {"gone", false, false, "enx00e04c680001",
       "# 2024-01-31T12:00:00Z gone\n"
       "The local device 02:50:4c:00:00:01 cannot be reached: its interface enx00e04c680001 "
       "(adapter 1) went down or away.\n"},
      {"back", true, true, "eth1",
       "# 2024-01-31T12:00:00Z back\n"
       "The local device 02:50:4c:00:00:01 answers on interface eth1 (adapter 1).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    ScanReport r = SampleScan();
    r.event = c.event;
    r.time = "2024-01-31T12:00:00Z";
    r.monitor.interface = c.interface;
    r.monitor.devicePresent = c.present;
    r.answered = c.answered;
    if (!c.present) r.monitor.stations.clear();
    EXPECT_EQ(ScanText(r), c.text);
    const std::string line = ScanJson(r);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const json j = json::parse(line);
    EXPECT_EQ(j["event"], c.event);
    EXPECT_EQ(j["time"], "2024-01-31T12:00:00Z");
    EXPECT_EQ(j["interface"], c.interface);
    EXPECT_EQ(j["present"], c.present);
    EXPECT_EQ(j["answered"], c.answered);
    EXPECT_EQ(j["adapter"], 1);
    EXPECT_EQ(j["deviceMac"], "02:50:4c:00:00:01");
    EXPECT_EQ(j["stations"].size(), c.present ? 2u : 0u);
  }
  // The scan command's report tells neither.
  const json scan = json::parse(ScanJson(SampleScan()));
  EXPECT_FALSE(scan.contains("interface"));
  EXPECT_FALSE(scan.contains("present"));
}

// An engine whose current profile holds remote device entries.
std::unique_ptr<app::Engine> EngineWithRemotes() {
  auto engine = std::make_unique<app::Engine>();
  store::AdapterProfile* p = &CoreOf(*engine).CurrentProfile();
  store::StoreFieldText(p->remoteDevices[0].devicePassword, "HALL-6J2W-RP9K-B4XF");
  p->remoteDevices[0].mac[5] = 1;
  p->remoteDevices[0].networkPasswordSet = 1;
  // Entry 1 is free although its address and status remain.
  p->remoteDevices[1].mac[5] = 2;
  p->remoteDevices[1].networkPasswordSet = 1;
  store::StoreFieldText(p->remoteDevices[5].devicePassword, "q\"uote\\");
  p->remoteDevices[5].mac[5] = 6;
  return engine;
}

TEST(RemoteOutputTest, ListHidesPasswordsUnlessAsked) {
  const auto rows = EngineWithRemotes()->RemoteEntries();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].entry, 5);

  EXPECT_EQ(RemoteListText(rows, false),
            "Entry  MAC Address        Set All\n"
            "0      00:00:00:00:00:01  OK\n"
            "5      00:00:00:00:00:06  FAIL\n");
  EXPECT_EQ(RemoteListText(rows, true),
            "Entry  MAC Address        Set All  Password\n"
            "0      00:00:00:00:00:01  OK       HALL-6J2W-RP9K-B4XF\n"
            "5      00:00:00:00:00:06  FAIL     q\"uote\\\n");

  const std::string hidden = RemoteListJson(3, rows, false);
  EXPECT_EQ(hidden.find("HALL"), std::string::npos);
  const json shown = json::parse(RemoteListJson(3, rows, true));
  EXPECT_EQ(shown["adapter"], 3);
  EXPECT_EQ(shown["entries"][0]["setAll"], "OK");
  EXPECT_EQ(shown["entries"][1]["entry"], 5);
  EXPECT_EQ(shown["entries"][1]["password"], "q\"uote\\");
}

TEST(RemoteOutputTest, SetAllAndAdd) {
  SetAllReport report;
  report.ran = true;
  report.localSent = true;
  app::DeviceOutcome ok;
  ok.entry = 0;
  ok.result = app::DeviceResult::kOk;
  app::DeviceOutcome fail;
  fail.entry = 2;
  fail.mac[0] = 0xAB;
  fail.result = app::DeviceResult::kFail;
  report.devices = {ok, fail};
  // What the local device confirmed, in the lines above the table.
  struct Case {
    bool sent, confirmed, restored;
    const char* lines;
  };
  for (const Case& c : {
           Case{true, true, true, "Local device: network key set (confirmed)\n"},
           Case{true, false, true, "Local device: network key sent, NOT confirmed\n"},
           Case{false, false, true, "Local device: network key NOT sent\n"},
           Case{true, true, false,
                "Local device: network key set (confirmed)\n"
                "Local device: its own keys were put back but it did NOT confirm them; no device "
                "could be confirmed\n"},
       }) {
    report.localSent = c.sent;
    report.localConfirmed = c.confirmed;
    report.localRestored = c.restored;
    EXPECT_EQ(SetAllText(report), std::string(c.lines) +
                                      "Entry  MAC Address        Set All\n"
                                      "0      00:00:00:00:00:00  OK\n"
                                      "2      ab:00:00:00:00:00  FAIL\n");
  }
  report.localSent = report.localConfirmed = report.localRestored = true;

  AddReport add;
  add.added = true;
  add.entry = 2;
  add.mac[0] = 0xAB;
  add.setAll = report;
  EXPECT_EQ(AddText(add).rfind("Added entry 2: ab:00:00:00:00:00\nLocal device:", 0), 0u);
  // remote add's table has the column names of remote list.
  const std::string listHead = RemoteListText(EngineWithRemotes()->RemoteEntries(), false);
  EXPECT_NE(AddText(add).find(listHead.substr(0, listHead.find('\n') + 1)), std::string::npos);
  const json j = json::parse(AddJson(0, add));
  EXPECT_EQ(j["added"]["entry"], 2);
  EXPECT_EQ(j["setAll"]["devices"][1]["result"], "FAIL");
  EXPECT_EQ(j["setAll"]["localKeySent"], true);
  EXPECT_EQ(j["setAll"]["localKeyConfirmed"], true);
  EXPECT_EQ(j["setAll"]["localKeysRestored"], true);
}

TEST(DevicesOutputTest, TextMarksTheCurrentAdapter) {
  app::LocalDevice a;
  a.adapter = 0;
  a.interface = "eth1";
  a.kind = 2;
  a.deviceMac[5] = 1;
  app::LocalDevice b = a;
  b.adapter = 3;
  b.interface = "enx001122334455";
  b.kind = 1;
  b.current = true;
  EXPECT_EQ(DevicesText({a, b}),
            "   Adapter  Interface        Device MAC         Device\n"
            "   0        eth1             00:00:00:00:00:01  PLC Device (kind 2)\n"
            "*  3        enx001122334455  00:00:00:00:00:01  PLC Device (kind 1)\n");
  const json j = json::parse(DevicesJson({a, b}, 3));
  EXPECT_EQ(j["currentAdapter"], 3);
  EXPECT_EQ(j["devices"][1]["interface"], "enx001122334455");
  EXPECT_EQ(j["devices"][1]["kindName"], "PLC Device");
  EXPECT_EQ(j["devices"][1]["current"], true);
}

// The rule's verdicts as `interfaces` and the Invalid Configuration message
// show them; a name with a control character is shown escaped.
TEST(InterfacesOutputTest, RowsTextJsonAndLookedAt) {
  link::InterfaceChoice choice;
  choice.known = true;
  link::InterfaceReport port;
  port.name = "eth1";
  port.kind = "ethernet";
  port.up = port.carrier = true;
  port.verdict = link::Verdict::kPhysical;
  port.master = "br-lan";
  link::InterfaceReport bridge;
  bridge.name = "br-lan";
  bridge.kind = "bridge";
  bridge.up = true;
  bridge.verdict = link::Verdict::kBridgeMaster;
  link::InterfaceReport odd;
  odd.name = "x\ty";
  odd.kind = "veth";
  odd.up = odd.carrier = true;
  odd.verdict = link::Verdict::kContainerLink;
  choice.interfaces = {port, bridge, odd};
  const std::vector<InterfaceRow> rows = InterfaceRows(choice);
  EXPECT_EQ(InterfacesText(rows),
            "Interface  Kind      Up   Carrier  Probed  Why\n"
            "eth1       ethernet  yes  yes      yes     physical port of br-lan\n"
            "br-lan     bridge    yes  no       no      bridge master; its ports are probed\n"
            "x\\x09y     veth      yes  yes      no      container link\n");
  const json j = json::parse(InterfacesJson(rows, ""));
  EXPECT_TRUE(j["namedBy"].is_null());
  ASSERT_EQ(j["interfaces"].size(), 3u);
  EXPECT_EQ(j["interfaces"][1]["why"], "bridge master; its ports are probed");
  EXPECT_EQ(j["interfaces"][1]["probed"], false);
  EXPECT_EQ(j["interfaces"][0]["carrier"], true);
  EXPECT_EQ(LookedAtText(choice),
            "interfaces looked at: eth1 (probed: no compatible powerline device answered), br-lan "
            "(bridge master; its ports are probed), x\\x09y (container link)");
  // With names given, only the named ones were looked at.
  choice.namedBy = "-i";
  choice.interfaces[1].named = true;
  choice.interfaces[1].verdict = link::Verdict::kNamed;
  EXPECT_EQ(LookedAtText(choice),
            "interfaces looked at: br-lan (probed: no compatible powerline device answered)");
  choice.known = false;
  EXPECT_EQ(LookedAtText(choice), "the network interfaces could not be listed");
}

}  // namespace
}  // namespace corva::cli
