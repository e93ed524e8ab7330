// corvactl history's forms: durations and times, the sparkline, the text,
// JSON and CSV shapes.
#include "cli/history_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace corva::cli {
namespace {

using nlohmann::json;
using Mac = frame::MacAddress;

// The expected strings below show these bytes as lowercase hex with colons, so kA is
// 02:50:4c:00:01:01. The two stations differ only in the last byte, which makes swapped rows show
// up in a comparison.
constexpr Mac kDevice = {0x02, 0x50, 0x4c, 0, 0, 1};
constexpr Mac kA = {0x02, 0x50, 0x4c, 0, 1, 1};
constexpr Mac kB = {0x02, 0x50, 0x4c, 0, 1, 2};

TEST(HistorySpanTest, DurationsAndTimes) {
  struct Duration {
    const char* text;
    bool ok;
    int64_t seconds;
  };
  // A duration is a whole positive count followed by one unit letter; 2w is 14 * 86400 = 1209600
  // seconds. The rejected forms cover zero, a missing count, a missing or unknown unit, a sign and
  // a fraction.
  for (const Duration& d : std::vector<Duration>{{"90s", true, 90},
                                                 {"30m", true, 1800},
                                                 {"12h", true, 43200},
                                                 {"7d", true, 604800},
                                                 {"2w", true, 1209600},
                                                 {"0d", false, 0},
                                                 {"d", false, 0},
                                                 {"5", false, 0},
                                                 {"5y", false, 0},
                                                 {"-5d", false, 0},
                                                 {"1.5h", false, 0}}) {
    // Starts at a value that no accepted row expects, so a parser that returns true without
    // storing a result fails the check below.
    int64_t s = -1;
    EXPECT_EQ(ParseDuration(d.text, &s), d.ok) << d.text;
    if (d.ok) {
      EXPECT_EQ(s, d.seconds) << d.text;
    }
  }

  // POSIX TZ offsets count westward, so "UTC+2" puts local time behind UTC. A zone other than UTC
  // is needed to tell the forms with Z from those without.
  setenv("TZ", "UTC+2", 1);  // local time two hours behind UTC
  tzset();
  struct Time {
    const char* text;
    bool ok;
    int64_t time;
  };
  // Differs from the instant in the other rows by 444000 seconds, so a parser that falls back to
  // the current time is noticed.
  const int64_t now = 1'797'000'000;
  // Text without Z is local time: 16:00:00 here is 18:00:00Z. A bare date means local midnight,
  // 02:00Z, hence the 16 hours subtracted. Month 13, hour 25 and a numeric offset such as +01 are
  // refused.
  for (const Time& t : std::vector<Time>{{"now", true, now},
                                         {"2026-12-16T18:00:00Z", true, 1797444000},
                                         {"2026-12-16T18:00Z", true, 1797444000},
                                         {"2026-12-16 18:00:00Z", true, 1797444000},
                                         {"2026-12-16T16:00:00", true, 1797444000},
                                         {"2026-12-16", true, 1797444000 - 16 * 3600},
                                         {"2026-13-16", false, 0},
                                         {"2026-12-16T25:00", false, 0},
                                         {"2026-12-16T18:00:00+01", false, 0},
                                         {"yesterday", false, 0}}) {
    int64_t v = -1;
    EXPECT_EQ(ParseTime(t.text, now, &v), t.ok) << t.text;
    if (t.ok) {
      EXPECT_EQ(v, t.time) << t.text;
    }
  }
  // The zone is process-wide state, so it is dropped before other tests run; tzset makes the C
  // library take up the change.
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(UtcText(1797444000), "2026-12-16T18:00:00Z");
}

// Builds one bucket per mean. A negative mean marks a gap: its bucket keeps the default values and
// is not marked as rated.
store::HistorySeries Series(const Mac& mac, std::vector<double> means) {
  store::HistorySeries s;
  s.station = mac;
  for (const double m : means) {
    store::HistoryBucket b;
    if (m >= 0) {
      b.rated = 1;
      b.min = b.mean = b.max = m;
    }
    s.buckets.push_back(b);
  }
  return s;
}

TEST(HistoryTextTest, SparklineScalesToTheTopAndLeavesBlanksForGaps) {
  const store::HistorySeries s = Series(kA, {100, 50, -1, 12.5, 1, 0.0001});
  EXPECT_EQ(Sparkline(s, 100), "\u2588\u2584 \u2581\u2581\u2581");

  store::HistoryDownsampled d;
  d.from = 1797444000;
  d.to = d.from + 3599;
  d.stations = {Series(kA, {100, -1, 80}), Series(kB, {-1, -1, -1})};
  const std::string text = HistoryText(d);
  std::istringstream lines(text);
  std::string head, a, b;
  std::getline(lines, head);
  std::getline(lines, a);
  std::getline(lines, b);
  EXPECT_EQ(head.rfind("Rates from 2026-12-16T18:00:00Z to 2026-12-16T18:59:59Z", 0), 0u) << head;
  EXPECT_EQ(a, "02:50:4c:00:01:01  \u2588 \u2587  min 80.00  mean 90.00  max 100.00");
  EXPECT_EQ(b, "02:50:4c:00:01:02       no rate");

  // Where the locale is not UTF-8, the same levels in ASCII.
  EXPECT_EQ(Sparkline(s, 100, Sparks::kAscii), "@= ...");
  const std::string ascii = HistoryText(d, Sparks::kAscii);
  EXPECT_NE(ascii.find("02:50:4c:00:01:01  @ #  min 80.00"), std::string::npos) << ascii;
  for (const char c : ascii) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << ascii;

  // An empty span: its heading, and that it holds nothing.
  store::HistoryDownsampled empty;
  empty.from = d.from;
  empty.to = d.to;
  EXPECT_EQ(HistoryText(empty),
            "Rates from 2026-12-16T18:00:00Z to 2026-12-16T18:59:59Z (Mbit/s; a blank: absent or "
            "not rated)\nno records\n");
}

TEST(HistoryJsonTest, OneObjectPerRecordAndPerFoldedHour) {
  store::HistoryRecord r;
  r.time = 1797444000;
  r.event = "cycle";
  r.interface = "eth1";
  r.adapterMac = {0x02, 0, 0, 0, 0xad, 0};
  r.deviceMac = kDevice;
  // Lies above the scale on purpose: JSON caps "position" at 100 and keeps 140 as "rawPosition",
  // while CSV writes the 140 alone.
  r.qualityPosition = 140;
  r.qualityText = "Link Quality: Excellent";
  r.meanRate = 187.25;
  // The station without a rate must still be listed, with null in JSON and an empty field in CSV.
  r.stations = {{kA, 210.5}, {kB, std::nullopt}};
  store::HistoryHour h;
  h.hour = 1797444000 - 40 * 86400;
  h.deviceMac = kDevice;
  h.station = kA;
  h.scans = 72;
  h.present = 70;
  h.rated = 69;
  h.min = 200;
  h.mean = 205.5;
  h.max = 211;
  // The copy keeps min 200, mean 205.5 and max 211, yet null is expected for all three: rated == 0
  // decides, not the stored numbers.
  store::HistoryHour unrated = h;
  unrated.station = kB;
  unrated.rated = 0;

  // Both hour entries share hour and device, so they fold into one object with two stations. The
  // hour, 40 days older, comes out before the scan although it is passed second.
  const std::string out = HistoryJson({r}, {h, unrated});
  std::istringstream lines(out);
  std::string first, second, rest;
  ASSERT_TRUE(std::getline(lines, first));
  ASSERT_TRUE(std::getline(lines, second));
  EXPECT_FALSE(std::getline(lines, rest));
  // Comparing parsed values leaves key order and spacing open.
  EXPECT_EQ(json::parse(first),
            json::parse(R"({"type":"hour","time":"2026-11-06T18:00:00Z","unix":1793988000,
              "deviceMac":"02:50:4c:00:00:01","scans":72,"stations":[
              {"mac":"02:50:4c:00:01:01","present":70,"rated":69,"min":200,"mean":205.5,"max":211},
              {"mac":"02:50:4c:00:01:02","present":70,"rated":0,"min":null,"mean":null,"max":null}]})"));
  EXPECT_EQ(json::parse(second),
            json::parse(R"({"type":"scan","time":"2026-12-16T18:00:00Z","unix":1797444000,
              "event":"cycle","interface":"eth1","adapterMac":"02:00:00:00:ad:00",
              "deviceMac":"02:50:4c:00:00:01",
              "linkQuality":{"text":"Link Quality: Excellent","position":100,"rawPosition":140,
                             "mean":187.25},
              "stations":[{"mac":"02:50:4c:00:01:01","rate":210.5},
                          {"mac":"02:50:4c:00:01:02","rate":null}]})"));

  // CSV has one row per station, so the single scan becomes two rows that repeat its shared
  // fields.
  const std::string csv = HistoryCsv({r}, {h});
  EXPECT_EQ(csv,
            "type,time,event,interface,adapter_mac,device_mac,quality_position,quality_text,"
            "mean_rate,station,rate,min,mean,max,present,scans\n"
            "hour,2026-11-06T18:00:00Z,,,,02:50:4c:00:00:01,,,,02:50:4c:00:01:01,,200,205.5,211,"
            "70,72\n"
            "scan,2026-12-16T18:00:00Z,cycle,eth1,02:00:00:00:ad:00,02:50:4c:00:00:01,140,"
            "Link Quality: Excellent,187.25,02:50:4c:00:01:01,210.5,,,,,\n"
            "scan,2026-12-16T18:00:00Z,cycle,eth1,02:00:00:00:ad:00,02:50:4c:00:00:01,140,"
            "Link Quality: Excellent,187.25,02:50:4c:00:01:02,,,,,,\n");
  // Every row has as many fields as the header.
  std::istringstream rows(csv);
  for (std::string row; std::getline(rows, row);) {
    // Sixteen columns need 15 commas. Counting bare commas works because none of these values
    // contains one.
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), 15) << row;
  }
  EXPECT_EQ(HistoryJson({}, {}), "");
}

TEST(HistoryStationsTest, TableInEveryForm) {
  store::HistoryStationSummary s;
  s.station = kA;
  s.deviceMac = kDevice;
  s.firstSeen = 1797444000 - 86400;
  s.lastSeen = 1797444000;
  s.scans = 8;
  s.present = 6;
  s.rated = 5;
  s.min = 100;
  s.mean = 150;
  s.max = 200;
  EXPECT_EQ(json::parse(StationsJson({s})),
            json::parse(R"({"mac":"02:50:4c:00:01:01","deviceMac":"02:50:4c:00:00:01",
              "firstSeen":"2026-12-15T18:00:00Z","lastSeen":"2026-12-16T18:00:00Z","scans":8,
              "present":6,"rated":5,"min":100,"mean":150,"max":200,"answeredPercent":75})"));
  EXPECT_EQ(StationsCsv({s}),
            "mac,device_mac,first_seen,last_seen,scans,present,rated,min,mean,max,"
            "answered_percent\n"
            "02:50:4c:00:01:01,02:50:4c:00:00:01,2026-12-15T18:00:00Z,2026-12-16T18:00:00Z,8,6,5,"
            "100,150,200,75\n");
  const std::string text = StationsText({s});
  EXPECT_NE(text.find("02:50:4c:00:01:01  02:50:4c:00:00:01  2026-12-15T18:00:00Z  "
                      "2026-12-16T18:00:00Z  100.00  150.00  200.00     75.0%"),
            std::string::npos)
      << text;
  EXPECT_EQ(StationsText({}), text.substr(0, text.find('\n') + 1) + "no records\n");
}

}  // namespace
}  // namespace corva::cli
