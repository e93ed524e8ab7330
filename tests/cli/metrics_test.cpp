// The metrics endpoint as units: --listen values, the exposition text of a
// snapshot (names, escaping, what is left out), the answers per method and
// path, the recorder's times and counters, and the HTTP server on 127.0.0.1
// with its limits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/http_endpoint.h"
#include "cli/metrics.h"
#include "cli/options.h"
#include "support/http_get.h"

namespace corva::cli {
namespace {

// --- --listen -----------------------------------------------------------------------

TEST(ListenAddressTest, AcceptedAndRefusedValues) {
  const struct {
    const char* text;
    bool ok;
    const char* address;
    int port;
  } cases[] = {
      {"9100", true, "127.0.0.1", 9100},
      {"0.0.0.0:9877", true, "0.0.0.0", 9877},
      {"192.0.2.7", true, "192.0.2.7", kDefaultListenPort},
      {"localhost:80", true, "127.0.0.1", 80},
      {"[::1]:9000", true, "::1", 9000},
      {"[::]", true, "::", kDefaultListenPort},
      {"65535", true, "127.0.0.1", 65535},
      {"", false, "", 0},
      {":9877", false, "", 0},  // every address only when written out
      {"0", false, "", 0},
      {"65536", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:x", false, "", 0},
      {"example.org:9877", false, "", 0},
      {"::1", false, "", 0},  // IPv6 needs brackets
      {"[::1", false, "", 0},
      {"[::1]9000", false, "", 0},
      {"[1.2.3.4]:80", false, "", 0},
      {"1.2.3.4:-1", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string address;
    int port = 0;
    std::string error;
    // A fatal check, since after a wrong verdict the address and port would mean nothing. The
    // trace names the value it stopped at.
    ASSERT_EQ(ParseListenAddress(c.text, &address, &port, &error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(port, c.port);
    } else {
      // Only the option's name is asked for, so the wording of the message can change freely.
      EXPECT_NE(error.find("--listen"), std::string::npos) << error;
    }
  }
}

TEST(ListenAddressTest, OnlyTheMonitorTakesListen) {
  ParseResult r = ParseArguments({"monitor", "--listen", "9200"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.options.listen);
  ASSERT_EQ(r.options.listenAddresses.size(), 1u);
  EXPECT_EQ(r.options.listenAddresses[0].address, "127.0.0.1");
  EXPECT_EQ(r.options.listenAddresses[0].port, 9200);
  EXPECT_FALSE(r.options.listenSystemd);
  r = ParseArguments({"--listen=[::1]:9300", "--json", "monitor"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.options.listenAddresses[0].address, "::1");
  EXPECT_EQ(r.options.listenAddresses[0].port, 9300);
  // Repeated: every address, in order, once each; "systemd" for the sockets
  // systemd passes.
  r = ParseArguments({"monitor", "--listen", "9200", "--listen", "[::1]:9200", "--listen", "9200",
                      "--listen", "systemd"});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.options.listenAddresses.size(), 2u);
  EXPECT_EQ(r.options.listenAddresses[1].address, "::1");
  EXPECT_TRUE(r.options.listenSystemd);
  r = ParseArguments({"monitor", "--listen", "systemd"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.options.listenAddresses.empty());
  EXPECT_TRUE(r.options.listenSystemd);
  r = ParseArguments({"scan", "--listen", "9200"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "--listen is an option of monitor");
  r = ParseArguments({"monitor", "--listen"});
  EXPECT_FALSE(r.ok);
  r = ParseArguments({"monitor", "--listen", "nowhere"});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(HelpText(Command::kMonitor).find("--listen"), std::string::npos);
}

TEST(ListenAddressTest, WebConfigFileGoesWithListen) {
  const struct {
    // The views point at string literals, which outlive the loop. In `file`, "" and nullptr
    // differ: "" is a command line that is accepted without a file, nullptr one that is refused.
    std::vector<std::string_view> args;
    const char* file;  // nullptr: refused
  } cases[] = {
      {{"monitor", "--listen", "0.0.0.0:9877", "--web.config.file", "/etc/w.yml"}, "/etc/w.yml"},
      {{"--web.config.file=w.yml", "monitor", "--listen=9877"}, "w.yml"},
      // The service unit passes an unset variable as an empty value: none.
      {{"monitor", "--listen", "9877", "--web.config.file="}, ""},
      {{"monitor", "--web.config.file", "w.yml"}, nullptr},
      {{"scan", "--web.config.file", "w.yml"}, nullptr},
      {{"monitor", "--listen", "9877", "--web.config.file"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ParseResult r = ParseArguments(c.args);
    // The expected verdict follows from `file` alone. Every refusal must name --web.config.file,
    // also the one where --listen is what is lacking.
    ASSERT_EQ(r.ok, c.file != nullptr) << r.error;
    if (c.file != nullptr) {
      EXPECT_EQ(r.options.webConfigFile, c.file);
    } else {
      EXPECT_NE(r.error.find("--web.config.file"), std::string::npos) << r.error;
    }
  }
  EXPECT_NE(HelpText(Command::kMonitor).find("--web.config.file FILE"), std::string::npos);
}

TEST(ListenAddressTest, LoopbackAddresses) {
  for (const char* a : {"127.0.0.1", "127.1.2.3", "::1"}) EXPECT_TRUE(IsLoopbackAddress(a)) << a;
  for (const char* a : {"0.0.0.0", "::", "192.0.2.7", "::ffff:127.0.0.1", "128.0.0.1"}) {
    EXPECT_FALSE(IsLoopbackAddress(a)) << a;
  }
  // The argument stands for a limit on open descriptors. With 1024 the constant decides, with 512
  // the reserve is taken off, and a limit as low as 64 still gives 16 connections.
  EXPECT_EQ(ConnectionCap(1024), kHttpMaxConnections);
  EXPECT_EQ(ConnectionCap(512), 512 - kHttpFileDescriptorReserve);
  EXPECT_EQ(ConnectionCap(64), 16);
}

// --- Rendering ------------------------------------------------------------------

// The exposition text as families: name -> (type, help, sample lines).
struct ParsedFamily {
  std::string type;
  std::string help;
  // Whole lines with name, labels and value, in the order of the text, so that tests compare the
  // exact output.
  std::vector<std::string> samples;
};

// Checks the text line by line against the format's grammar (as far as this
// exporter uses it) and groups it; a failure names the line.
std::map<std::string, ParsedFamily> ParseExposition(const std::string& text) {
  // regex_match has to cover the entire line, so stray characters before or after the pattern make
  // the line fail.
  static const std::regex kHelp(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*))");
  static const std::regex kType(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge))");
  // Group 1 is the family name. Inside a label value a quote, backslash or newline is let through
  // only as one of the escapes \\, \" and \n, so a value that was not escaped fails to match.
  static const std::regex kSample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*",?)*\})? )"
      R"(([-+]?[0-9.eE+-]+|NaN|[-+]Inf))");
  std::map<std::string, ParsedFamily> families;
  std::istringstream in(text);
  std::string current;
  // getline also returns a last line that has no newline, so the closing newline needs its own
  // check. An empty text is accepted.
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // HELP opens a family, and TYPE and samples must carry the name it set. A TYPE without its
    // HELP, a sample in the wrong place and a blank line all show up as failures. These checks are
    // not fatal, so the parse goes on and still returns a map.
    if (std::regex_match(line, m, kHelp)) {
      current = m[1];
      // Counted before operator[] below creates the entry, or each family would look like a
      // repeat.
      EXPECT_EQ(families.count(current), 0u) << "family twice: " << line;
      families[current].help = m[2];
    } else if (std::regex_match(line, m, kType)) {
      EXPECT_EQ(m[1], current) << line;
      families[current].type = m[2];
    } else if (std::regex_match(line, m, kSample)) {
      EXPECT_EQ(m[1], current) << "sample outside its family: " << line;
      families[current].samples.push_back(line);
    } else {
      ADD_FAILURE() << "not an exposition line: " << line;
    }
  }
  return families;
}

Snapshot SampleSnapshot() {
  Snapshot s;
  s.version = "3.0.1.3";
  app::MonitorSnapshot& m = s.monitor;
  m.deviceKnown = true;
  m.devicePresent = true;
  m.interface = "eth0";
  m.deviceMac = {0x02, 0x50, 0x4c, 0, 0, 1};
  m.deviceKind = 2;
  m.deviceAnswers = true;
  app::StationSnapshot rated;
  rated.mac = {0x02, 0x50, 0x4c, 0, 1, 2};
  rated.rate = 10.106821106821107;
  s.lastSeen[rated.mac] = 1700000000.25;
  app::StationSnapshot unrated;
  unrated.mac = {0x02, 0x50, 0x4c, 0, 1, 1};
  m.stations = {rated, unrated};
  m.quality.known = true;
  m.quality.position = 64;
  m.quality.level = app::LinkLevel::kExcellent;
  m.quality.mean = 4.5;
  m.scansEnded = 7;
  m.scansAnswered = 5;
  s.lastScan = 1700000001.5;
  m.dropped.otherAdapter = 3;
  m.dropped.otherSender = 1;
  m.dropped.unasked = 12;
  return s;
}

TEST(RenderMetricsTest, EveryFamilyWithHelpTypeAndItsSamples) {
  const std::map<std::string, ParsedFamily> f = ParseExposition(RenderMetrics(SampleSnapshot()));
  const struct {
    const char* name;
    const char* type;
    std::vector<std::string> samples;
  } expected[] = {
      {"corvalink_build_info", "gauge", {R"(corvalink_build_info{version="3.0.1.3"} 1)"}},
      {"corvalink_device_up",
       "gauge",
       {R"(corvalink_device_up{interface="eth0",device="02:50:4c:00:00:01",kind="PLC Device"} 1)"}},
      {"corvalink_stations", "gauge", {R"(corvalink_stations{interface="eth0"} 2)"}},
      {"corvalink_station_rate_bytes_per_second",
       "gauge",
       // The unrated station has no sample; the value reads back exactly.
       {R"(corvalink_station_rate_bytes_per_second{interface="eth0",station="02:50:4c:00:01:02"} 1263352.6383526383)"}},
      {"corvalink_station_last_seen_timestamp_seconds",
       "gauge",
       {R"(corvalink_station_last_seen_timestamp_seconds{interface="eth0",station="02:50:4c:00:01:02"} 1700000000.25)"}},
      {"corvalink_link_quality_position",
       "gauge",
       {R"(corvalink_link_quality_position{interface="eth0"} 64)"}},
      {"corvalink_link_quality_level",
       "gauge",
       {R"(corvalink_link_quality_level{interface="eth0"} 2)"}},
      {"corvalink_link_quality_mean_rate_bytes_per_second",
       "gauge",
       {R"(corvalink_link_quality_mean_rate_bytes_per_second{interface="eth0"} 562500)"}},
      {"corvalink_scans_total", "counter", {R"(corvalink_scans_total{interface="eth0"} 7)"}},
      {"corvalink_scans_unanswered_total",
       "counter",
       {R"(corvalink_scans_unanswered_total{interface="eth0"} 2)"}},
      {"corvalink_last_scan_timestamp_seconds",
       "gauge",
       {R"(corvalink_last_scan_timestamp_seconds{interface="eth0"} 1700000001.5)"}},
      {"corvalink_statistics_replies_dropped_total",
       "counter",
       {R"(corvalink_statistics_replies_dropped_total{interface="eth0",reason="other_adapter"} 3)",
        R"(corvalink_statistics_replies_dropped_total{interface="eth0",reason="other_sender"} 1)",
        R"(corvalink_statistics_replies_dropped_total{interface="eth0",reason="unasked"} 12)"}},
  };
  EXPECT_EQ(f.size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(f.count(e.name), 1u);
    EXPECT_EQ(f.at(e.name).type, e.type);
    EXPECT_FALSE(f.at(e.name).help.empty());
    EXPECT_EQ(f.at(e.name).samples, e.samples);
  }
}

TEST(RenderMetricsTest, BeforeTheStartUpOnlyBuildInfoHasSamples) {
  Snapshot s;
  s.version = "1.2";
  const std::map<std::string, ParsedFamily> f = ParseExposition(RenderMetrics(s));
  for (const auto& [name, family] : f) {
    SCOPED_TRACE(name);
    EXPECT_EQ(family.samples.size(), name == "corvalink_build_info" ? 1u : 0u);
  }
  // A device that stopped answering shows 0, not nothing; its link quality is
  // not measured: the families are there, without samples (unknown, not poor).
  Snapshot silent = SampleSnapshot();
  silent.monitor.deviceAnswers = false;
  silent.monitor.quality.known = false;
  const std::string text = RenderMetrics(silent);
  EXPECT_NE(text.find("kind=\"PLC Device\"} 0\n"), std::string::npos) << text;
  const std::map<std::string, ParsedFamily> unknown = ParseExposition(text);
  for (const char* name : {"corvalink_link_quality_position", "corvalink_link_quality_level",
                           "corvalink_link_quality_mean_rate_bytes_per_second"}) {
    ASSERT_EQ(unknown.count(name), 1u) << name;
    EXPECT_TRUE(unknown.at(name).samples.empty()) << name;
  }
}

TEST(RenderMetricsTest, LabelValuesAndHelpAreEscaped) {
  const struct {
    std::string raw;
    std::string label;
    std::string help;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"a\"b", "a\\\"b", "a\"b"},
      {"a\\b", "a\\\\b", "a\\\\b"},
      {"a\nb", "a\\nb", "a\\nb"},
      {"\\\"\n", "\\\\\\\"\\n", "\\\\\"\\n"},
      {"ü{}=,", "ü{}=,", "ü{}=,"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(EscapeLabelValue(c.raw), c.label);
    EXPECT_EQ(EscapeHelp(c.raw), c.help);
    Snapshot s = SampleSnapshot();
    s.monitor.interface = c.raw;
    s.version = c.raw;
    const std::string text = RenderMetrics(s);
    ParseExposition(text);  // still the format's grammar
    EXPECT_NE(text.find("interface=\"" + c.label + "\""), std::string::npos);
  }
}

// A label value that is not UTF-8 (an interface name is any bytes) has each
// stray byte written as the text \xHH, so that the scrape stays valid.
TEST(RenderMetricsTest, LabelValuesThatAreNotUtf8AreEscaped) {
  const struct {
    std::string raw;
    std::string label;
  } cases[] = {
      {"eth\xff"
       "0",
       "eth\\\\xff0"},
      {"\xc3", "\\\\xc3"},                                   // cut short
      {"\xc3(", "\\\\xc3("},                                 // no continuation
      {"\xc0\xaf", "\\\\xc0\\\\xaf"},                        // overlong '/'
      {"\xed\xa0\x80", "\\\\xed\\\\xa0\\\\x80"},             // a surrogate
      {"\xf4\x90\x80\x80", "\\\\xf4\\\\x90\\\\x80\\\\x80"},  // past U+10FFFF
      {"\xc3\xa9\\\xfe", "\xc3\xa9\\\\\\\\xfe"},             // é, a backslash, a stray byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(EscapeLabelValue(c.raw), c.label);
    Snapshot s = SampleSnapshot();
    s.monitor.interface = c.raw;
    const std::string text = RenderMetrics(s);
    ParseExposition(text);
    EXPECT_NE(text.find("interface=\"" + c.label + "\""), std::string::npos);
  }
}

// --- Answers --------------------------------------------------------------------

TEST(RespondTest, MethodsAndPaths) {
  const Snapshot s = SampleSnapshot();
  // The path is judged before the method: POST on an unknown path is 404, not 405. A query string
  // is cut off before the comparison, yet "/metrics/" with its slash is another path. Allow is
  // filled only for 405, which HTTP requires to list the methods that work.
  const struct {
    const char* method;
    const char* path;
    int status;
    const char* contentType;  // prefix
    const char* allow;
  } cases[] = {
      {"GET", "/metrics", 200, "text/plain; version=0.0.4", ""},
      {"HEAD", "/metrics", 200, "text/plain; version=0.0.4", ""},
      {"GET", "/metrics?name[]=x", 200, "text/plain; version=0.0.4", ""},
      {"GET", "/", 200, "text/html", ""},
      {"GET", "/metrics/", 404, "text/plain", ""},
      {"GET", "/favicon.ico", 404, "text/plain", ""},
      {"GET", "", 404, "text/plain", ""},
      {"POST", "/metrics", 405, "text/plain", "GET, HEAD"},
      {"DELETE", "/", 405, "text/plain", "GET, HEAD"},
      {"OPTIONS", "/metrics", 405, "text/plain", "GET, HEAD"},
      {"POST", "/elsewhere", 404, "text/plain", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const HttpAnswer a = Respond(c.method, c.path, s);
    EXPECT_EQ(a.status, c.status);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test that
    // leaves the rest of the type, such as a charset, open.
    EXPECT_EQ(a.contentType.rfind(c.contentType, 0), 0u) << a.contentType;
    EXPECT_EQ(a.allow, c.allow);
  }
  EXPECT_EQ(Respond("GET", "/metrics", s).body, RenderMetrics(s));
  EXPECT_NE(Respond("GET", "/", s).body.find("<a href=\"/metrics\">"), std::string::npos);
}

// --- The recorder -----------------------------------------------------------------

app::StationSnapshot Station(uint8_t last, double rate, uint32_t seen) {
  app::StationSnapshot st;
  st.mac = {0x02, 0x50, 0x4c, 0, 1, last};
  st.rate = rate;
  st.seenCount = seen;
  return st;
}

// The read model after a tick: the device known, there and answering, its
// link quality measured.
app::MonitorSnapshot Engine(std::vector<app::StationSnapshot> stations, uint64_t scans,
                            uint64_t answered) {
  app::MonitorSnapshot e;
  e.deviceKnown = true;
  e.devicePresent = true;
  e.deviceAnswers = true;
  e.interface = "eth0";
  e.deviceKind = 2;
  e.stations = std::move(stations);
  e.quality.known = true;
  e.quality.text = "Link Quality: Fair";
  e.quality.level = app::LinkLevel::kFair;
  e.scansEnded = scans;
  e.scansAnswered = answered;
  return e;
}

double LastSeen(const Snapshot& s, uint8_t last) {
  for (const app::StationSnapshot& st : s.monitor.stations) {
    if (st.mac[5] != last) continue;
    const auto heard = s.lastSeen.find(st.mac);
    return heard == s.lastSeen.end() ? 0.0 : heard->second;
  }
  return -1;
}

TEST(MetricsRecorderTest, LastSeenFollowsTheReplyCounts) {
  MetricsRecorder r("v");
  // Stations of the table read at the start: not heard by this process yet.
  auto s = r.Observe(Engine({Station(1, 5.0, 3)}, 0, 0), 100);
  EXPECT_EQ(LastSeen(*s, 1), 0.0);
  EXPECT_EQ(s->monitor.quality.level, app::LinkLevel::kFair);
  // Its count grows: heard now. A new station has just answered.
  s = r.Observe(Engine({Station(1, 5.0, 4), Station(2, 5.0, 0)}, 0, 0), 101);
  EXPECT_EQ(LastSeen(*s, 1), 101);
  EXPECT_EQ(LastSeen(*s, 2), 101);
  // Nothing new: the times stay.
  s = r.Observe(Engine({Station(1, 5.0, 4), Station(2, 5.0, 0)}, 0, 0), 150);
  EXPECT_EQ(LastSeen(*s, 1), 101);
  // Ageing drops the counts to 0: not a reply.
  s = r.Observe(Engine({Station(1, 5.0, 0), Station(2, 5.0, 0)}, 0, 0), 160);
  EXPECT_EQ(LastSeen(*s, 1), 101);
  s = r.Observe(Engine({Station(1, 5.0, 1), Station(2, 5.0, 0)}, 0, 0), 170);
  EXPECT_EQ(LastSeen(*s, 1), 170);
  EXPECT_EQ(LastSeen(*s, 2), 101);
  // Station 2 ages out and returns: it is new again.
  s = r.Observe(Engine({Station(1, 5.0, 1)}, 0, 0), 180);
  EXPECT_EQ(s->monitor.stations.size(), 1u);
  s = r.Observe(Engine({Station(1, 5.0, 1), Station(2, 5.0, 0)}, 0, 0), 230);
  EXPECT_EQ(LastSeen(*s, 2), 230);
}

// The device answers as the engine says: from the probe that found it until
// it leaves a statistics request unanswered, and again from its next reply.
// The scans are counted as the engine counted them.
TEST(MetricsRecorderTest, DeviceAnswersAsTheEngineSaysAndScanCounts) {
  MetricsRecorder r("v");
  auto s = r.Observe(Engine({}, 0, 0), 1000);
  EXPECT_TRUE(s->monitor.deviceAnswers) << "it answered the probe that found it";
  EXPECT_EQ(s->lastScan, 0.0);
  s = r.Observe(Engine({}, 1, 1), 1004);
  EXPECT_TRUE(s->monitor.deviceAnswers);
  EXPECT_EQ(s->lastScan, 1004);
  app::MonitorSnapshot silent = Engine({Station(1, 5.0, 1)}, 2, 1);
  silent.deviceAnswers = false;
  silent.quality.known = false;
  s = r.Observe(silent, 1100);
  EXPECT_FALSE(s->monitor.deviceAnswers);
  EXPECT_FALSE(s->monitor.quality.known);
  EXPECT_EQ(s->monitor.scansEnded, 2u);
  EXPECT_EQ(s->monitor.ScansUnanswered(), 1u);
  EXPECT_EQ(s->lastScan, 1100);
  s = r.Observe(Engine({}, 3, 2), 1125);
  EXPECT_TRUE(s->monitor.deviceAnswers);
  EXPECT_EQ(s->monitor.ScansUnanswered(), 1u);
}

// A device whose interface goes keeps its series at 0 with no stations; when it
// comes back it has answered the probe, so it is up at once.
TEST(MetricsRecorderTest, ADeviceGoneIsDownAndOneBackIsUpAtOnce) {
  MetricsRecorder r("v");
  auto s = r.Observe(Engine({Station(1, 5.0, 1)}, 1, 1), 1000);
  ASSERT_TRUE(s->monitor.deviceAnswers);
  app::MonitorSnapshot gone = Engine({}, 2, 1);  // its scan ended unanswered with it
  gone.devicePresent = false;
  s = r.Observe(gone, 1001);
  EXPECT_FALSE(s->monitor.deviceAnswers);
  EXPECT_TRUE(s->monitor.deviceKnown);
  EXPECT_FALSE(s->monitor.quality.known);
  EXPECT_EQ(s->monitor.interface, "eth0");
  EXPECT_TRUE(s->monitor.stations.empty());
  const std::string text = RenderMetrics(*s);
  EXPECT_NE(text.find("corvalink_device_up{interface=\"eth0\",device=\"00:00:00:00:00:00\","
                      "kind=\"PLC Device\"} 0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("corvalink_stations{interface=\"eth0\"} 0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("corvalink_link_quality_level{"), std::string::npos) << text;

  app::MonitorSnapshot back = Engine({}, 2, 1);  // no scan yet since
  back.interface = "eth9";                       // renamed meanwhile
  s = r.Observe(back, 1040);
  EXPECT_TRUE(s->monitor.deviceAnswers);
  EXPECT_EQ(s->monitor.interface, "eth9");
}

// Started without a device: nothing to show until one comes, then it is up.
TEST(MetricsRecorderTest, ADeviceThatComesAfterTheStartIsUpAtOnce) {
  MetricsRecorder r("v");
  auto s = r.Observe(app::MonitorSnapshot{}, 1000);
  EXPECT_FALSE(s->monitor.deviceKnown);
  EXPECT_EQ(RenderMetrics(*s).find("corvalink_device_up{"), std::string::npos);
  s = r.Observe(Engine({}, 0, 0), 1005);
  EXPECT_TRUE(s->monitor.deviceKnown);
  EXPECT_TRUE(s->monitor.deviceAnswers);
}

// Stations the local device never rated (whatever answered a station query,
// forged replies included) make no series: however many come and go, the
// samples are those of the rated stations, and the recorder keeps no more.
TEST(MetricsRecorderTest, StationsNeverRatedMakeNoSeries) {
  MetricsRecorder r("v");
  std::shared_ptr<const Snapshot> s;
  for (int round = 0; round < 50; ++round) {
    std::vector<app::StationSnapshot> table = {Station(1, 9.998, static_cast<uint32_t>(round))};
    for (uint8_t i = 0; i < 99; ++i) {
      app::StationSnapshot forged = Station(static_cast<uint8_t>(2 + i), 0.0, 1);
      forged.mac[3] = static_cast<uint8_t>(round);  // new addresses every round
      table.push_back(forged);
    }
    s = r.Observe(Engine(table, 0, 0), 1000 + round);
  }
  ASSERT_EQ(s->monitor.stations.size(), 1u);
  const std::string text = RenderMetrics(*s);
  EXPECT_NE(text.find("corvalink_stations{interface=\"eth0\"} 1\n"), std::string::npos) << text;
  const std::map<std::string, ParsedFamily> f = ParseExposition(text);
  EXPECT_EQ(f.at("corvalink_station_rate_bytes_per_second").samples.size(), 1u);
  EXPECT_EQ(f.at("corvalink_station_last_seen_timestamp_seconds").samples.size(), 1u);
}

// --- The server -----------------------------------------------------------------

class EndpointTest : public ::testing::Test {
 protected:
  // A snapshot is published before the server starts, so the first request already finds data.
  // Port 0 lets the kernel pick a free port, which keeps parallel test runs apart; the tests ask
  // port() for the number.
  void SetUp() override {
    box_.Publish(std::make_shared<const Snapshot>(SampleSnapshot()));
    std::string error;
    ASSERT_TRUE(endpoint_.Bind("127.0.0.1", 0, &error)) << error;
    endpoint_.Start();
  }

  // Sends raw bytes on a new connection and returns the first answer: its
  // head and as much of the body as its Content-Length gives (none for a
  // HEAD), or what came until the server closed or `waitMs` passed.
  std::string Raw(const std::string& bytes, bool head = false, int waitMs = 5000) {
    const int fd = Connect();
    if (fd < 0) return "";
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string reply;
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000L};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      reply.append(buffer, static_cast<size_t>(n));
      const size_t end = reply.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const std::smatch m = [&] {
        std::smatch found;
        static const std::regex kLength("Content-Length: ([0-9]+)\r\n");
        std::regex_search(reply.cbegin(), reply.cbegin() + static_cast<std::ptrdiff_t>(end + 2),
                          found, kLength);
        return found;
      }();
      const size_t body = head || m.empty() ? 0 : std::stoul(m[1]);
      if (reply.size() >= end + 4 + body) break;
    }
    close(fd);
    return reply;
  }

  int Connect() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(endpoint_.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // Needs 12 characters: 9 for "HTTP/1.1 " and 3 for the code. An empty or foreign reply gives -1,
  // which matches no expected status.
  static int Status(const std::string& reply) {
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return -1;
    return std::stoi(reply.substr(9, 3));
  }

  void ExpectMetrics() {
    const testsupport::HttpReply r = testsupport::HttpGet(endpoint_.port());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    // The snapshot's families, then the process's own.
    EXPECT_TRUE(r.body.starts_with(RenderMetrics(SampleSnapshot()))) << r.body.substr(0, 300);
    EXPECT_NE(r.body.find("\nprocess_start_time_seconds "), std::string::npos);
    EXPECT_EQ(r.Header("Content-Type"), kMetricsContentType);
  }

  // Must stay declared before endpoint_, which is built on it. Members are destroyed in reverse
  // order, so the endpoint goes first.
  SnapshotBox box_;
  MetricsEndpoint endpoint_{box_};
};

TEST_F(EndpointTest, AnswersEveryKindOfRequest) {
  ExpectMetrics();
  const std::string bigHeader(20000, 'a');
  const struct {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"index", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
      {"HEAD", "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
      {"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", 200},
      {"other path", "GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
      {"POST",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405},
      // A body is refused before anything else is looked at.
      {"POST with a body", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", 400},
      {"PUT", "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405},
      {"unknown method", "BREW /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"TRACE", "TRACE /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"no version", "GET /metrics\r\n\r\n", 400},
      {"garbage line", "\x01\x02\x03 \xff\xfe\r\n\r\n", 400},
      {"huge request line", "GET /" + std::string(10000, 'x') + " HTTP/1.1\r\n\r\n", 414},
      {"huge header", "GET /metrics HTTP/1.1\r\nX-Big: " + bigHeader + "\r\n\r\n", 431},
      {"huge body",
       "POST /metrics HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b'), 400},
      {"bad length", "POST /metrics HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400},
      // Strict parsing: what a lenient parser would take for something else.
      {"no Host", "GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
      {"two Hosts", "GET /metrics HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"two Hosts in HTTP/1.0", "GET /metrics HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", 400},
      {"blank before the colon", "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length : 5\r\n\r\n",
       400},
      {"tab before the colon", "GET /metrics HTTP/1.1\r\nHost\t: x\r\n\r\n", 400},
      {"NUL in a name", std::string("GET /metrics HTTP/1.1\r\nHost: x\r\nX\0A: b\r\n\r\n", 42),
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = Raw(c.request);
    EXPECT_EQ(Status(reply), c.status) << reply.substr(0, 200);
  }
  const std::string head = Raw("HEAD /metrics HTTP/1.1\r\nConnection: close\r\n\r\n", true);
  EXPECT_EQ(head.find("# HELP"), std::string::npos);  // HEAD has no body
  ExpectMetrics();
}

TEST_F(EndpointTest, ASecondEndpointOnTheSamePortIsRefused) {
  SnapshotBox other;
  MetricsEndpoint second(other);
  std::string error;
  // The port the fixture's server got is taken, so Bind must fail and say why. The first server
  // has to keep answering.
  EXPECT_FALSE(second.Bind("127.0.0.1", endpoint_.port(), &error));
  EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(endpoint_.port()) +
                       ": the port is in use (another program listens on it)");
  ExpectMetrics();
}

TEST_F(EndpointTest, ServesTheLatestSnapshot) {
  Snapshot next = SampleSnapshot();
  next.monitor.scansEnded = 99;
  box_.Publish(std::make_shared<const Snapshot>(next));
  const testsupport::HttpReply r = testsupport::HttpGet(endpoint_.port());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.body.find("corvalink_scans_total{interface=\"eth0\"} 99\n"), std::string::npos);
}

// --- Hostile clients ---------------------------------------------------------------

// What came back on one connection.
struct Exchange {
  std::string reply;
  bool closed = false;  // the server closed (or reset) the connection
  double seconds = 0;   // until it closed or the wait ended
};

int ConnectFrom(int port, const char* source) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `head`, then up to `bodyBytes` of filler (as fast as the server takes
// it, or one byte per `trickleMs`), reading all the while, until the server
// closes the connection or `waitMs` passed.
Exchange Converse(int port, const std::string& head, size_t bodyBytes, int trickleMs, int waitMs,
                  const char* source = "127.0.0.1") {
  using Clock = std::chrono::steady_clock;
  Exchange x;
  const auto start = Clock::now();
  const int fd = ConnectFrom(port, source);
  // The result then has `closed` false, so a test that expects a close fails instead of passing by
  // accident.
  if (fd < 0) return x;
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const std::string filler(size_t{64} * 1024, 'z');
  size_t sent = 0;
  bool sending = bodyBytes > 0;
  auto nextTrickle = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(waitMs);
  while (Clock::now() < deadline) {
    const bool due = sending && (trickleMs == 0 || Clock::now() >= nextTrickle);
    // Writability is asked for only when a byte is due. An idle socket is nearly always writable,
    // so poll would otherwise return at once and the loop would spin between two trickled bytes.
    pollfd p{fd, static_cast<short>(POLLIN | (due ? POLLOUT : 0)), 0};
    // The short time-out makes the loop look at the deadline and the trickle time at least every
    // 50 ms.
    if (poll(&p, 1, 50) < 0) break;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[8192];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      // 0 is an orderly close and a negative value a reset; a server that refuses unread input may
      // cause either, so both count as closed.
      if (n <= 0) {
        x.closed = true;
        break;
      }
      x.reply.append(buffer, static_cast<size_t>(n));
    }
    if ((p.revents & POLLOUT) != 0) {
      // While `sending` is true, `sent` is below `bodyBytes`, so the unsigned difference cannot
      // wrap.
      const size_t chunk = trickleMs > 0 ? 1 : std::min(filler.size(), bodyBytes - sent);
      const ssize_t n = send(fd, filler.data(), chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
      // A failed send ends only the sending. Reading goes on, as the answer may still be waiting
      // in the socket.
      if (n < 0 && errno != EAGAIN) sending = false;
      if (n > 0) sent += static_cast<size_t>(n);
      if (sent >= bodyBytes) sending = false;
      nextTrickle = Clock::now() + std::chrono::milliseconds(trickleMs);
    }
  }
  x.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(fd);
  return x;
}

// Gives 0 when there is no complete status line.
int StatusOf(const std::string& reply) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
  return std::stoi(reply.substr(9, 3));
}

std::string Headers(int count, const std::string& line) {
  std::string h;
  for (int i = 0; i < count; ++i) h += line;
  return h;
}

// The first range is open, the others grow: Ranges(3) gives "Range: bytes=0-,0-1,0-2". 300 ranges
// make a header of about 1700 bytes, 2700 one of about 17800, which is why the first is served and
// the second gets 431.
std::string Ranges(int count) {
  std::string r = "Range: bytes=0-";
  for (int i = 1; i < count; ++i) r += ",0-" + std::to_string(i);
  return r + "\r\n";
}

// Each hostile request gets the answer it should (0: none at all), the
// connection is closed by the server afterwards, and a scrape answers at once.
// A trickling client and idle connections up to the caps run alongside.
TEST_F(EndpointTest, HostileClientsAreAnsweredClosedAndCostTheScrapeNothing) {
  const int port = endpoint_.port();
  // A client that sends its request line one byte a second holds nothing
  // beyond the whole-request deadline (the idle time-out never fires).
  std::thread trickle([&] {
    const Exchange x = Converse(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ", 1000, 1000,
                                (kHttpRequestDeadlineSeconds + 4) * 1000, "127.0.0.2");
    EXPECT_TRUE(x.closed);
    EXPECT_EQ(x.reply, "");
    EXPECT_GE(x.seconds, kHttpRequestDeadlineSeconds - 1);
    EXPECT_LE(x.seconds, kHttpRequestDeadlineSeconds + 2);
  });
  // Idle connections from one address up to its cap: the next one from there
  // is served, and the oldest idle one closed to make room for it.
  std::vector<int> idle;
  for (int i = 0; i < kHttpMaxConnectionsPerAddress; ++i) {
    const int fd = ConnectFrom(port, "127.0.0.3");
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Exchange beyond =
      Converse(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 0, 0, 2000,
               "127.0.0.3");
  EXPECT_EQ(StatusOf(beyond.reply), 200) << "past the per-address cap";
  {
    pollfd p{idle.front(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    char byte = 0;
    EXPECT_EQ(recv(idle.front(), &byte, 1, 0), 0) << "the oldest idle connection stays";
    pollfd q{idle.back(), POLLIN, 0};
    EXPECT_EQ(poll(&q, 1, 0), 0) << "the newest idle connection was closed";
  }
  ExpectMetrics();

  const std::string bomb = "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\n";
  const struct {
    const char* what;
    std::string head;
    size_t body;
    int status;
  } cases[] = {
      {"chunked body",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1000000\r\n",
       4 << 20, 400},
      {"gzip body", bomb + "Content-Length: 510000\r\n\r\n", 510000, 400},
      {"GET with a body", "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", 5, 400},
      {"conflicting lengths",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 2,
       400},
      {"same length twice",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n", 0,
       400},
      {"negative length", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 0,
       400},
      {"length and chunked",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       3, 400},
      {"any transfer coding",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n", 0, 400},
      {"100000 headers",
       "GET /metrics HTTP/1.1\r\nHost: x\r\n" + Headers(100000, "X-A: b\r\n") + "\r\n", 0, 431},
      {"one 20000-byte header",
       "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 0,
       431},
      {"2700 ranges", "GET /metrics HTTP/1.1\r\nHost: x\r\n" + Ranges(2700) + "\r\n", 0, 431},
      {"10000-byte request line",
       "GET /" + std::string(10000, 'x') + " HTTP/1.1\r\nHost: x\r\n\r\n", 0, 414},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Exchange x = Converse(port, c.head, c.body, 0, 5000);
    EXPECT_EQ(StatusOf(x.reply), c.status) << x.reply.substr(0, 300);
    EXPECT_NE(x.reply.find("Connection: close\r\n"), std::string::npos) << x.reply.substr(0, 300);
    EXPECT_TRUE(x.closed);
    ExpectMetrics();
  }

  // Ranges are not served: the whole text with 200, however many are asked.
  const Exchange ranged = Converse(
      port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + Ranges(300) + "\r\n", 0,
      0, 5000);
  EXPECT_EQ(StatusOf(ranged.reply), 200);
  EXPECT_NE(ranged.reply.find("\r\n\r\n" + RenderMetrics(SampleSnapshot())), std::string::npos);

  // Random bytes and half requests, dropped without waiting for the answer.
  std::mt19937 random(14);
  for (int i = 0; i < 300; ++i) {
    std::string bytes(random() % 3000, '\0');
    for (char& ch : bytes) ch = static_cast<char>(random());
    if (i % 3 == 0) bytes.insert(0, "GET /metrics HTTP/1.1\r\n");
    const int fd = ConnectFrom(port, "127.0.0.4");
    ASSERT_GE(fd, 0);
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    close(fd);
  }
  ExpectMetrics();

  // Parallel scrapes.
  std::vector<std::thread> clients;
  clients.reserve(16);
  std::atomic<int> ok{0};
  for (int t = 0; t < 16; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        const testsupport::HttpReply r = testsupport::HttpGet(port);
        if (r.ok && r.status == 200 && r.body.starts_with(RenderMetrics(SampleSnapshot()))) ++ok;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(ok, 160);

  // The idle connections are closed after the idle time.
  for (const int fd : idle) {
    timeval tv{kHttpIdleSeconds + 3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte = 0;
    EXPECT_LE(recv(fd, &byte, 1, 0), 0) << "an idle connection stays open";
    close(fd);
  }
  trickle.join();
  ExpectMetrics();
}

// --- Keep-alive, gzip, admission ----------------------------------------------------

// Reads one answer (head and Content-Length bytes of body) from FD.
std::string ReadAnswer(int fd, int waitMs = 3000) {
  std::string reply;
  timeval tv{waitMs / 1000, (waitMs % 1000) * 1000L};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buffer[8192];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    reply.append(buffer, static_cast<size_t>(n));
    const size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    static const std::regex kLength("Content-Length: ([0-9]+)\r\n");
    std::smatch m;
    const std::string head = reply.substr(0, end + 2);
    const size_t body = std::regex_search(head, m, kLength) ? std::stoul(m[1]) : 0;
    if (reply.size() >= end + 4 + body) break;
  }
  return reply;
}

// Two scrapes share one connection: a 200 keeps it (HTTP/1.1), and the
// second answer is as whole as the first. An error closes it.
TEST_F(EndpointTest, ASuccessfulAnswerKeepsTheConnection) {
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    const std::string a = ReadAnswer(fd);
    EXPECT_EQ(StatusOf(a), 200) << a.substr(0, 200);
    EXPECT_EQ(a.find("Connection: close"), std::string::npos);
    EXPECT_NE(a.find(RenderMetrics(SampleSnapshot())), std::string::npos);
  }
  const std::string bad = "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n";
  send(fd, bad.data(), bad.size(), MSG_NOSIGNAL);
  EXPECT_EQ(StatusOf(ReadAnswer(fd)), 404);
  char byte = 0;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "an error answer closes the connection";
  close(fd);
}

// gzip when the scraper asks for it (as Prometheus does), plain otherwise.
TEST_F(EndpointTest, GzipWhenAsked) {
  const struct {
    const char* acceptEncoding;
    bool gzip;
  } cases[] = {
      {"gzip", true},      {"deflate, gzip;q=0.5", true}, {"GZIP", true},
      {"gzip;q=0", false}, {"identity", false},           {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acceptEncoding);
    const std::string extra =
        *c.acceptEncoding ? std::string("Accept-Encoding: ") + c.acceptEncoding + "\r\n" : "";
    const std::string a =
        Raw("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
    ASSERT_EQ(StatusOf(a), 200);
    EXPECT_EQ(a.find("Content-Encoding: gzip\r\n") != std::string::npos, c.gzip)
        << a.substr(0, 300);
    EXPECT_NE(a.find("Vary: Accept-Encoding\r\n"), std::string::npos);
    const std::string body = a.substr(a.find("\r\n\r\n") + 4);
    if (c.gzip) {
      ASSERT_GE(body.size(), 2u);
      EXPECT_EQ(static_cast<unsigned char>(body[0]), 0x1f);  // gzip's magic
      EXPECT_EQ(static_cast<unsigned char>(body[1]), 0x8b);
    } else {
      EXPECT_TRUE(body.starts_with("# HELP"));
    }
  }
}

// The scraper's scrapes from ADDRESS on a new connection each while hostile
// clients hold what they can: the share that succeeded and the p99 in ms.
struct ScrapeFigures {
  int ok = 0;
  int total = 0;
  double p99Ms = 0;
};

ScrapeFigures ScrapeWhile(int port, int count, const char* source) {
  using Clock = std::chrono::steady_clock;
  ScrapeFigures f;
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const Exchange x = Converse(
        port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 0, 0, 3000, source);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++f.total;
    if (StatusOf(x.reply) == 200 &&
        x.reply.find("# HELP corvalink_build_info") != std::string::npos)
      ++f.ok;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::sort(ms.begin(), ms.end());
  f.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  return f;
}

// Connections held by hostile clients never lock the scraper out: when its
// address or the endpoint is at its cap, the connection with the least
// progress is closed to make room. Each row: what the clients hold (from
// which addresses), then 20 scrapes from 127.0.0.1, all of which must answer.
TEST_F(EndpointTest, HeldConnectionsNeverLockTheScraperOut) {
  const int port = endpoint_.port();
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  const struct {
    const char* what;
    int addresses;   // 127.0.0.1 is the first
    int perAddress;  // connections held from each
    bool trickle;    // half of them send a byte every 200 ms, never a whole request
  } cases[] = {
      {"16 idle and 16 trickling from the scraper's own address", 1, 32, true},
      {"1,120 idle from 70 addresses (past the total cap)", 70, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (files.rlim_cur != RLIM_INFINITY &&
        files.rlim_cur < static_cast<rlim_t>(2 * c.addresses * c.perAddress + 256)) {
      GTEST_SKIP() << "RLIMIT_NOFILE too low for " << c.what;
    }
    std::vector<int> held;
    for (int a = 0; a < c.addresses; ++a) {
      const std::string source =
          "127.0." + std::to_string(a / 250) + "." + std::to_string(1 + a % 250);
      for (int i = 0; i < c.perAddress; ++i) {
        const int fd = ConnectFrom(port, source.c_str());
        if (fd >= 0) held.push_back(fd);
        if (c.trickle && i % 2 == 1 && fd >= 0)
          send(fd, "GET /metrics HTTP/1.1\r\nX-Slow: ", 31, MSG_NOSIGNAL);
      }
    }
    std::atomic<bool> stop{false};
    std::thread trickler([&] {
      while (!stop) {
        for (size_t i = 1; c.trickle && i < held.size(); i += 2)
          send(held[i], "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    const ScrapeFigures f = ScrapeWhile(port, 20, "127.0.0.1");
    stop = true;
    trickler.join();
    EXPECT_EQ(f.ok, f.total);
    // A scraper that is locked out waits for its whole 3 s time-out; a
    // sanitizer build beside the other tests was once seen at 1.02 s here.
    // The bench holds the 100 ms goal.
    EXPECT_LT(f.p99Ms, 2500) << "goal in the bench: p99 <= 100 ms";
    for (const int fd : held) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ExpectMetrics();
}

// What the connection caps count: an IPv4 address, an IPv6 /64 (an IPv4
// address mapped into IPv6 counts as that address).
TEST(ConnectionKeyTest, IPv6CountsPerSlash64) {
  const auto key = [](const char* text) {
    sockaddr_storage s{};
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&s)->sin_addr) == 1) {
      s.ss_family = AF_INET;
    } else {
      EXPECT_EQ(inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr), 1);
      s.ss_family = AF_INET6;
    }
    return ConnectionLimitKey(reinterpret_cast<const sockaddr*>(&s));
  };
  EXPECT_EQ(key("2001:db8:1:2::1"), key("2001:db8:1:2:ffff:1:2:3"));
  EXPECT_NE(key("2001:db8:1:2::1"), key("2001:db8:1:3::1"));
  EXPECT_EQ(key("::ffff:192.0.2.7"), key("192.0.2.7"));
  EXPECT_NE(key("192.0.2.7"), key("192.0.2.8"));
}

}  // namespace
}  // namespace corva::cli
