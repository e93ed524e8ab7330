// corvactl end to end: the built program on one end of a veth pair in a
// private network namespace, plcsim with a scenario on the other end. Each
// test runs corvactl in a fresh working directory and looks at what a user
// sees: standard output, standard error, the exit status, wizard.data and the
// frames in a --capture file.
#include <fcntl.h>
#include <linux/capability.h>
#include <pcap/pcap.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "frame/layout.h"
#include "frame/mac.h"
#include "frame/reader.h"
#include "keys/passwords.h"
#include "protocol/monitor.h"
#include "store/settings.h"
#include "support/netns.h"
#include "support/plcsim_fixture.h"
#include "support/tree_snapshot.h"

namespace corva::cli {
namespace {

namespace fl = corva::frame;
using nlohmann::json;
using Frame = std::vector<uint8_t>;

::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

// The fixture gets both names. corvactl is pointed at this end with -i, and the expected text,
// JSON and history records name it as the interface.
constexpr char kUtilityEnd[] = "ctlA";
constexpr char kDeviceEnd[] = "ctlB";
// Limit for one run of corvactl that is expected to end by itself. The two monitor tests start a
// child process instead and keep their own deadlines.
constexpr int kRunTimeoutMs = 60000;

// The local device of every scenario used here.
constexpr uint8_t kLocalDevice[6] = {0x02, 0x50, 0x4C, 0x00, 0x00, 0x01};
// The same address as kLocalDevice, in text. The array is compared with captured frames and this
// with printed output and saved settings, so the two must change together.
constexpr char kLocalDeviceText[] = "02:50:4c:00:00:01";
// wrong_password.json.
constexpr char kHallway[] = "HALL-6J2W-RP9K-B4XF";
// The scan test spells this address and the workshop's out again as bytes to match frame sources;
// a change here must be made there too.
constexpr char kHallwayMac[] = "02:50:4c:00:01:01";
// Differs from kWorkshop in the last character only, so it passes every rule for a password's form
// and fails only because no device answers to it.
constexpr char kWorkshopLabel[] = "WKSP-3N7C-GT1M-V8QD";  // misprinted: the wrong password
constexpr char kWorkshop[] = "WKSP-3N7C-GT1M-V8QB";
constexpr char kWorkshopMac[] = "02:50:4c:00:01:02";
// The raw values behind the two stations' rates. Tests pass them through protocol::RateFromValue
// to get the expected numbers, so they check that the values arrive and are shown unchanged, not
// the formula itself.
constexpr uint16_t kHallwayValue = 300;
constexpr uint16_t kWorkshopValue = 160;

using testsupport::Outcome;

std::string ReadFile(const std::string& path) {
  return testsupport::ReadWholeFile(path);
}

// An empty part is found in any text, so an expected message must not be empty or the check proves
// nothing.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Formats a rate as the text report does, always with two decimals: 7.5 becomes "7.50". The JSON
// tests compare the unrounded double instead.
std::string Fixed2(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

// wizard.data as the image it encodes (0x0D 0x0A stands for 0x0A).
std::unique_ptr<store::SettingsImage> LoadImage(const std::string& path) {
  const std::string file = ReadFile(path);
  // An empty text counts as no settings at all. The null result lets a test assert that corvactl
  // saved something before it looks into the image.
  if (file.empty()) return nullptr;
  return testsupport::DecodeImage(file);
}

// Replaces the whole file. The stream is a temporary, so it is flushed and closed at the end of
// the statement and the next corvactl run reads complete contents.
void SaveImage(const std::string& path, const store::SettingsImage& image) {
  std::ofstream(path, std::ios::binary) << testsupport::EncodeImage(image);
}

// Taking a reference to the array fixes its size at compile time. A password that fills the field
// leaves no room for a terminator, so strnlen stops at the field's end.
std::string FieldText(const char (&field)[store::kPasswordField]) {
  return std::string(field, strnlen(field, store::kPasswordField));
}

// Every frame of a capture file; false when libpcap cannot read it.
bool ReadCapture(const std::string& path, std::vector<Frame>* frames, int* linkType) {
  // libpcap writes its reason here when the open fails. In that case neither output argument is
  // touched, which leaves the caller's own starting values in place.
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_t* pcap = pcap_open_offline(path.c_str(), error);
  if (!pcap) return false;
  *linkType = pcap_datalink(pcap);
  pcap_pkthdr* header = nullptr;
  // libpcap owns the bytes this points to and may reuse them at the next read, so the loop copies
  // each packet into its own vector. The length is caplen, the bytes actually stored in the
  // capture, not the length the packet had on the wire.
  const u_char* data = nullptr;
  while (pcap_next_ex(pcap, &header, &data) == 1) frames->emplace_back(data, data + header->caplen);
  pcap_close(pcap);
  return true;
}

// Captured frames are read through the frame library's checked reader.
bool From(const Frame& f, const uint8_t* mac) {
  // The size test comes first, so a frame that ends before its first entry type simply does not
  // match and its address is not read.
  return f.size() > fl::kEntryType &&
         std::memcmp(fl::Reader(f).mac(fl::kSource).data(), mac, fl::kMacLength) == 0;
}
bool To(const Frame& f, const uint8_t* mac) {
  return f.size() > fl::kEntryType &&
         std::memcmp(fl::Reader(f).mac(fl::kDestination).data(), mac, fl::kMacLength) == 0;
}
// Checks the EtherType as well as the entry type, because the byte at that position means
// something else in a frame of another protocol. The size test stands before both reads and &&
// keeps that order.
bool OfType(const Frame& f, uint8_t type) {
  fl::Reader r(f);
  return f.size() > fl::kEntryType && r.be16(fl::kEtherTypeAt) == fl::kEtherType &&
         r.u8(fl::kEntryType) == type;
}
// Asks for a full-length key frame, so a match may be followed by a read of its key bytes. The
// tests meet two numbers: 1 carries the key derived from the network password, and 0 carries the
// other key that is put back after a failed add.
bool IsKeyFrame(const Frame& f, int keyNumber) {
  return OfType(f, fl::kTypeKeyEntry) && f.size() >= fl::kKeyFrameSize &&
         fl::Reader(f).u8(fl::kKeyNumber) == keyNumber;
}
// Compares the key bytes only and does not look at the frame type, so callers pair it with
// IsKeyFrame. The size comparison comes first because std::equal would otherwise run past a
// shorter span.
bool KeyIs(const Frame& f, const keys::DeviceKey& key) {
  const std::span<const uint8_t> sent = fl::Reader(f).bytes(fl::kKey, key.size());
  return sent.size() == key.size() && std::equal(sent.begin(), sent.end(), key.begin());
}
// Parameter requests and replies share one frame type; the entry length tells them apart, and the
// copy byte separates the stored block from the working one. The size test lets callers read keys
// from the block directly.
bool IsStoredParameterReply(const Frame& f) {
  fl::Reader r(f);
  return OfType(f, fl::kTypeParameter) && f.size() >= fl::kParameterReplySize &&
         r.u8(fl::kEntryLength) == fl::kParameterReplyLength && r.u8(fl::kCopy) == fl::kCopyStored;
}

class CorvactlTest : public testsupport::PlcsimTest {
 protected:
  CorvactlTest() : PlcsimTest(kUtilityEnd, kDeviceEnd) {}

  void SetUp() override {
    // A failed assertion returns from this function at once, so the base set-up is not tried
    // without the namespace environment.
    ASSERT_NE(kNetns, nullptr);
    PlcsimTest::SetUp();
  }

  // Runs corvactl -i <utility end> ARGS in the working directory, with `input`
  // as its standard input (a file, so not a terminal) and the runtime directory
  // of this test for its lock.
  Outcome Corvactl(const std::vector<std::string>& args, const std::string& input = "",
                   bool dropRawCapability = false) {
    // history opens no adapter and refuses -i.
    std::vector<std::string> argv = {CORVACTL_PATH};
    if (args.empty() || args[0] != "history") argv.insert(argv.end(), {"-i", kUtilityEnd});
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunLimits limits;
    limits.timeoutMs = kRunTimeoutMs;
    limits.dropRawCapability = dropRawCapability;
    return Run(argv, input, limits);
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. An unreadable
  // capture is therefore reported and gives an empty vector, so a test must check the size or the
  // iterator before it uses a frame.
  std::vector<Frame> Capture(const char* name) {
    std::vector<Frame> frames;
    // No valid link type is -1, so after a failed read the Ethernet check below fails as well.
    int linkType = -1;
    EXPECT_TRUE(ReadCapture(WorkFile(name), &frames, &linkType)) << "libpcap cannot read it";
    EXPECT_EQ(linkType, DLT_EN10MB);
    return frames;
  }
};

// --- devices ------------------------------------------------------------------

TEST_F(CorvactlTest, DevicesInTextAndJson) {
  StartPlcsim("home.json");

  const Outcome text = Corvactl({"devices"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");  // no progress: standard error is no terminal
  // The expected line runs to its newline, so anything printed after the kind would fail the test
  // too.
  EXPECT_TRUE(Contains(text.out, std::string("*  0        ") + kUtilityEnd + "       " +
                                     kLocalDeviceText + "  PLC Device (kind 2)\n"))
      << text.out;

  const Outcome js = Corvactl({"--json", "devices"});
  ASSERT_EQ(js.status, 0) << js.err;
  const json j = json::parse(js.out);
  EXPECT_EQ(j["currentAdapter"], 0);
  // Asserted, not just expected: the element is indexed next, and a const json must not be indexed
  // past its end.
  ASSERT_EQ(j["devices"].size(), 1u);
  const json& d = j["devices"][0];
  EXPECT_EQ(d["adapter"], 0);
  EXPECT_EQ(d["interface"], kUtilityEnd);
  EXPECT_EQ(d["adapterMac"], fl::MacText(adapterMac_));
  EXPECT_EQ(d["deviceMac"], kLocalDeviceText);
  EXPECT_EQ(d["kind"], 2);
  EXPECT_EQ(d["current"], true);

  // Listing changes nothing that is kept.
  EXPECT_FALSE(std::filesystem::exists(WorkFile("wizard.data")));
}

// --- scan -----------------------------------------------------------------------

TEST_F(CorvactlTest, ScanInTextAndJsonGivesTheRatesOfTheFormula) {
  StartPlcsim("wrong_password.json");
  const double hallway = protocol::RateFromValue(kHallwayValue);
  const double workshop = protocol::RateFromValue(kWorkshopValue);
  // Value-initialised, so every other station slot is unused. ComputeLinkQuality over these two
  // stations yields the expected wording, position and mean, and none of them is written here as a
  // literal.
  store::AdapterProfile profile{};
  profile.stations[0] = {1, {}, {}, hallway, 0, {}};
  profile.stations[1] = {1, {}, {}, workshop, 0, {}};
  const protocol::LinkQuality q = protocol::ComputeLinkQuality(profile);

  const Outcome text = Corvactl({"scan"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // The complete output in order, with the workshop before the hallway. The bar position is capped
  // while the computed one is shown as it is: a computed 130 would read "100 of 100 (computed
  // 130)".
  const std::string expected = std::string("MAC Address        Data Rate (Mbps)\n") + kWorkshopMac +
                               "  " + Fixed2(workshop) + "\n" + kHallwayMac + "  " +
                               Fixed2(hallway) + "\n" + q.text + "\n" +
                               "Bar position: " + std::to_string(std::min(q.position, 100)) +
                               " of 100 (computed " + std::to_string(q.position) + ")\n" +
                               "Mean rate: " + Fixed2(q.mean) + " Mbps over 2 stations\n";
  EXPECT_EQ(text.out, expected);

  const Outcome js = Corvactl({"--json", "--capture", "scan.pcap", "scan"});
  ASSERT_EQ(js.status, 0) << js.err;
  const json j = json::parse(js.out);
  EXPECT_EQ(j["deviceMac"], kLocalDeviceText);
  EXPECT_EQ(j["answered"], true);
  ASSERT_EQ(j["stations"].size(), 2u);
  EXPECT_EQ(j["stations"][0]["mac"], kWorkshopMac);
  // Compared exactly, with no tolerance. The JSON must carry enough digits to parse back to the
  // same double, unlike the text report with its two decimals.
  EXPECT_EQ(j["stations"][0]["rate"].get<double>(), workshop);
  EXPECT_EQ(j["stations"][1]["mac"], kHallwayMac);
  EXPECT_EQ(j["stations"][1]["rate"].get<double>(), hallway);
  EXPECT_EQ(j["linkQuality"]["text"], q.text);
  EXPECT_EQ(j["linkQuality"]["rawPosition"], q.position);
  EXPECT_EQ(j["linkQuality"]["position"], std::min(q.position, 100));
  EXPECT_EQ(j["linkQuality"]["mean"].get<double>(), q.mean);
  EXPECT_EQ(j["linkQuality"]["stationsSummed"], 2);

  // The scan's exchange is in the capture: the broadcast station query and
  // the answers of both stations, the statistics request and its reply.
  const std::vector<Frame> frames = Capture("scan.pcap");
  const uint8_t hall[6] = {0x02, 0x50, 0x4C, 0x00, 0x01, 0x01};
  const uint8_t work[6] = {0x02, 0x50, 0x4C, 0x00, 0x01, 0x02};
  auto count = [&](auto match) { return std::count_if(frames.begin(), frames.end(), match); };
  // Each exchange is checked for at least one match, so a query or an answer that appears more
  // than once does not fail the test.
  EXPECT_GE(count([&](const Frame& f) {
              return OfType(f, fl::kTypeStationQuery) && To(f, fl::kBroadcast) &&
                     From(f, adapterMac_.data());
            }),
            1);
  EXPECT_GE(
      count([&](const Frame& f) { return OfType(f, fl::kTypeStationReply) && From(f, hall); }), 1);
  EXPECT_GE(
      count([&](const Frame& f) { return OfType(f, fl::kTypeStationReply) && From(f, work); }), 1);
  EXPECT_GE(count([&](const Frame& f) {
              // The monitor's short form (padded on the wire), not the 204-byte probe.
              return OfType(f, fl::kTypeStatistics) && f.size() < fl::kProbeSize &&
                     f[fl::kKindByte] == fl::kStatisticsRequestKind;
            }),
            1);
  // Request and reply share the frame type. The reply is told by its direction, from the local
  // device to the adapter, and by kKindReplyBit being clear in the kind byte, not set.
  EXPECT_GE(count([&](const Frame& f) {
              return OfType(f, fl::kTypeStatistics) && From(f, kLocalDevice) &&
                     To(f, adapterMac_.data()) && (f[fl::kKindByte] & fl::kKindReplyBit) == 0;
            }),
            1);
}

// The monitor runs until it gets a signal, so it cannot go through Corvactl, which returns only
// when the program has ended. It runs as a child process whose output is polled.
TEST_F(CorvactlTest, MonitorPrintsAJsonLinePerScanUntilTerminated) {
  StartPlcsim("wrong_password.json");
  testsupport::ChildProcess monitor;
  std::string error;
  // Started without the fixture's runner, so the test names the directories itself: the runtime
  // directory for the lock and the working directory for the data.
  ASSERT_TRUE(monitor.Start({CORVACTL_PATH, "-i", kUtilityEnd, "--json", "monitor"}, &error,
                            {"XDG_RUNTIME_DIR=" + runtime_, "CORVALINK_DATA_DIR=" + work_}))
      << error;
  // The first scan ends at the statistics reply, about four seconds in.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A closing brace followed by a newline means that a whole report has been written, so the first
  // line can be parsed later without being cut short.
  while (!Contains(monitor.Output(), "}\n")) {
    // Checked on each round, so a monitor that ends early fails at once with its output and does
    // not use up the whole deadline.
    ASSERT_TRUE(monitor.Running()) << monitor.Output();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no report from the monitor";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  monitor.Stop();  // SIGTERM: the monitor ends normally
  EXPECT_TRUE(monitor.Exited());
  EXPECT_EQ(monitor.ExitCode(), 0);

  std::istringstream lines(monitor.Output());
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  const json j = json::parse(line);
  EXPECT_EQ(j["event"], "scan");
  EXPECT_EQ(j["answered"], true);
  // The time itself cannot be known beforehand, so only its length is checked: 20 characters, to
  // the second, with the closing Z.
  EXPECT_EQ(j["time"].get<std::string>().size(), std::string("2024-01-31T12:00:00Z").size());
  ASSERT_EQ(j["stations"].size(), 2u);
  EXPECT_EQ(j["stations"][1]["rate"].get<double>(), protocol::RateFromValue(kHallwayValue));
}

// --- the history ------------------------------------------------------------------

// The stations of a report or record as MAC -> rate text ("null" when not rated).
std::map<std::string, std::string> StationRates(const json& stations) {
  // Keyed by address, so two lists compare equal whatever their order. The rate is kept as its
  // JSON text, which makes the comparison exact and gives a station without a rate a value of its
  // own.
  std::map<std::string, std::string> rates;
  for (const json& s : stations) rates[s["mac"].get<std::string>()] = s["rate"].dump();
  return rates;
}

TEST_F(CorvactlTest, HistoryHoldsExactlyWhatTheScansAndTheMonitorReported) {
  StartPlcsim("churn.json");
  const auto started = std::chrono::steady_clock::now();
  constexpr char kTvBox[] = "02:50:4c:00:01:04";   // online for the first 20 s, again from 70 s
  constexpr char kFridge[] = "02:50:4c:00:01:01";  // always there

  // No history yet: an empty result and status 0, and no adapter is needed.
  Outcome o = Corvactl({"history", "--json"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");

  std::vector<json> reports;
  o = Corvactl({"--json", "scan"});
  ASSERT_EQ(o.status, 0) << o.err;
  reports.push_back(json::parse(o.out));
  std::this_thread::sleep_until(started + std::chrono::seconds(23));
  o = Corvactl({"--json", "scan"});
  ASSERT_EQ(o.status, 0) << o.err;
  reports.push_back(json::parse(o.out));
  ASSERT_EQ(StationRates(reports[0]["stations"]).count(kTvBox), 1u) << reports[0].dump();
  ASSERT_EQ(StationRates(reports[1]["stations"]).count(kTvBox), 0u) << reports[1].dump();

  // The monitor up to the end of its first cycle.
  testsupport::ChildProcess monitor;
  std::string error;
  ASSERT_TRUE(monitor.Start({CORVACTL_PATH, "-i", kUtilityEnd, "--json", "monitor"}, &error,
                            {"XDG_RUNTIME_DIR=" + runtime_, "CORVALINK_DATA_DIR=" + work_}))
      << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(80);
  while (!Contains(monitor.Output(), "\"event\":\"cycle\"")) {
    ASSERT_TRUE(monitor.Running()) << monitor.Output();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no cycle report\n"
                                                          << monitor.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  monitor.Stop();
  ASSERT_EQ(monitor.ExitCode(), 0);
  std::istringstream lines(monitor.Output());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '{') reports.push_back(json::parse(line));
  }
  ASSERT_GE(reports.size(), 4u) << "two scans, the monitor's scan and its cycle";
  EXPECT_EQ(reports.back()["event"], "cycle");

  o = Corvactl({"history", "--json", "--since", "1h"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<json> records;
  std::istringstream out(o.out);
  for (std::string line; std::getline(out, line);) records.push_back(json::parse(line));
  ASSERT_EQ(records.size(), reports.size()) << o.out;
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const json& r = records[i];
    const json& p = reports[i];
    EXPECT_EQ(r["type"], "scan");
    EXPECT_EQ(r["event"], p.value("event", "scan"));
    EXPECT_EQ(r["interface"], kUtilityEnd);
    EXPECT_EQ(r["adapterMac"], fl::MacText(adapterMac_.data()));
    EXPECT_EQ(r["deviceMac"], p["deviceMac"]);
    EXPECT_EQ(StationRates(r["stations"]), StationRates(p["stations"]));
    EXPECT_EQ(r["linkQuality"]["text"], p["linkQuality"]["text"]);
    EXPECT_EQ(r["linkQuality"]["position"], p["linkQuality"]["position"]);
    EXPECT_EQ(r["linkQuality"]["rawPosition"], p["linkQuality"]["rawPosition"]);
    EXPECT_EQ(r["linkQuality"]["mean"], p["linkQuality"]["mean"]);
  }

  // The station table: the fridge answered every scan, the tv box did not.
  o = Corvactl({"history", "--stations", "--json"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::map<std::string, json> table;
  std::istringstream rows(o.out);
  for (std::string line; std::getline(rows, line);) {
    const json j = json::parse(line);
    table[j["mac"].get<std::string>()] = j;
  }
  ASSERT_EQ(table.count(kFridge), 1u) << o.out;
  ASSERT_EQ(table.count(kTvBox), 1u) << o.out;
  EXPECT_EQ(table[kFridge]["answeredPercent"], 100);
  EXPECT_LT(table[kTvBox]["answeredPercent"].get<double>(), 100.0);
  EXPECT_EQ(table[kTvBox]["scans"], static_cast<int>(reports.size()));

  // In text, the tv box's sparkline has blanks where it was absent; in
  // Unicode blocks under a UTF-8 locale, in ASCII under another.
  setenv("LC_ALL", "C.UTF-8", 1);
  o = Corvactl({"history", "--since", "10m", "--station", kTvBox});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, kTvBox)) << o.out;
  EXPECT_FALSE(Contains(o.out, kFridge)) << o.out;
  EXPECT_TRUE(Contains(o.out, "\u2588")) << "the highest rate is a full block\n" << o.out;
  setenv("LC_ALL", "C", 1);
  o = Corvactl({"history", "--since", "10m", "--station", kTvBox});
  unsetenv("LC_ALL");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, kTvBox + std::string("  "))) << o.out;
  EXPECT_TRUE(Contains(o.out, "@")) << "the highest rate is the top level\n" << o.out;
  EXPECT_TRUE(std::all_of(o.out.begin(), o.out.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  })) << o.out;

  // The global options about adapters are refused, not ignored; a span
  // without records says so under its heading.
  for (const char* option : {"--adapter=0", "--capture=h.pcap"}) {
    o = Corvactl({"history", option});
    EXPECT_EQ(o.status, 2) << option;
    EXPECT_TRUE(Contains(o.err, "is not an option of history")) << o.err;
  }
  o = Corvactl({"history", "--until", "2020-01-01"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, "Rates from 2019-12-3")) << o.out;
  EXPECT_TRUE(Contains(o.out, "\nno records\n")) << o.out;
}

// On a terminal the progress line is redrawn in place: with escape sequences
// where TERM names a terminal that has them, with spaces alone under
// TERM=dumb. (util-linux's script gives the run a terminal.)
TEST_F(CorvactlTest, ProgressTakesEscapesOnlyWhereTheTerminalHasThem) {
  StartPlcsim("home.json");
  for (const char* term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    const std::string command =
        std::string("TERM=") + term + " exec " + CORVACTL_PATH + " -i " + kUtilityEnd + " devices";
    testsupport::RunLimits limits;
    limits.timeoutMs = kRunTimeoutMs;
    const Outcome o = Run({"/usr/bin/script", "-qec", command, "/dev/null"}, "", limits);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(Contains(o.out, "\rScanning for powerline network adapters, please wait")) << o.out;
    EXPECT_TRUE(Contains(o.out, kLocalDeviceText)) << o.out;
    EXPECT_EQ(Contains(o.out, "\033"), std::string(term) != "dumb") << o.out;
  }
}

// --- the capture file -------------------------------------------------------------

// "--capture -" writes the capture to standard output, as tcpdump -w - does;
// the table goes to standard error then, so the stream stays readable.
TEST_F(CorvactlTest, CaptureToStandardOutputKeepsTheTextOffIt) {
  StartPlcsim("home.json");
  const Outcome o = Corvactl({"--capture", "-", "devices"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::ofstream(WorkFile("stdout.pcap"), std::ios::binary) << o.out;
  const std::vector<Frame> frames = Capture("stdout.pcap");
  ASSERT_GE(frames.size(), 4u);
  EXPECT_TRUE(OfType(frames[0], fl::kTypeStatistics));
  for (const Frame& f : frames) EXPECT_TRUE(fl::IsManagement(f.data()));
  EXPECT_TRUE(Contains(o.err, kLocalDeviceText)) << o.err;  // the devices table
  EXPECT_FALSE(Contains(o.out, kLocalDeviceText));
}

TEST_F(CorvactlTest, CaptureReadsBackWithTheStartUpExchange) {
  StartPlcsim("home.json");
  const Outcome o = Corvactl({"--capture", "start.pcap", "devices"});
  ASSERT_EQ(o.status, 0) << o.err;

  struct stat st {};
  ASSERT_EQ(stat(WorkFile("start.pcap").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it may hold keys

  const std::vector<Frame> frames = Capture("start.pcap");
  // The four are the probe, the device's reply, the presence check and its answer. Asserted,
  // because the first frame is indexed next.
  ASSERT_GE(frames.size(), 4u);
  for (const Frame& f : frames) EXPECT_TRUE(fl::IsManagement(f.data()));
  // First the probe: the 204-byte statistics request from the adapter's address.
  EXPECT_TRUE(OfType(frames[0], fl::kTypeStatistics));
  EXPECT_EQ(frames[0].size(), fl::kProbeSize);
  EXPECT_TRUE(From(frames[0], adapterMac_.data()));
  EXPECT_TRUE(To(frames[0], fl::kBroadcast));
  // Then the local device's reply, the presence check and its answer.
  auto find = [&](auto match) { return std::find_if(frames.begin(), frames.end(), match); };
  // find returns the first match. Kind 2 is the kind that the devices listing prints for this
  // scenario's local device.
  const auto reply = find([&](const Frame& f) {
    return OfType(f, fl::kTypeStatistics) && From(f, kLocalDevice) && f[fl::kKindByte] == 2;
  });
  EXPECT_NE(reply, frames.end());
  const auto check = find([&](const Frame& f) {
    return OfType(f, fl::kTypeParameter) && f[fl::kEntryLength] == fl::kParameterRequestLength &&
           From(f, adapterMac_.data());
  });
  // Iterators into one vector compare by position, so this checks the order on the wire: the
  // presence check follows the device's reply.
  EXPECT_GT(check, reply);
  EXPECT_NE(find(IsStoredParameterReply), frames.end());
}

// --- exit statuses 2, 3, 4 and 6 --------------------------------------------------------

TEST_F(CorvactlTest, NoCompatibleDeviceIsInvalidConfiguration) {
  StartPlcsim("incompatible_kind4.json");
  const Outcome o = Corvactl({"scan"});
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out, "");
  // Matched character for character, so any change of wording or spelling in the program's message
  // has to be made here as well.
  EXPECT_TRUE(Contains(o.err,
                       "Invalid Configuration\n"
                       "Your Powerline hardware is not compatible with the Corvalink.\n"
                       "Please check your user's manual for a list of compatable hardware."))
      << o.err;
}

// No plcsim is started: the interface cannot even be opened, so nothing needs to answer.
TEST_F(CorvactlTest, WithoutTheRawSocketCapabilityItSaysWhatIsMissing) {
  // The helper inherits the bounding set without CAP_NET_RAW: it cannot open
  // the interface, and corvactl says what to do, with its own exit status.
  const Outcome o = Corvactl({"devices"}, "", /*dropRawCapability=*/true);
  EXPECT_EQ(o.status, 6);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(Contains(o.err,
                       "Corvalink may not use the network adapters. Ask an administrator to add "
                       "you to the group corvalink, then log in again.\n"))
      << o.err;
}

TEST_F(CorvactlTest, SecondInstanceExits4) {
  StartPlcsim("home.json");
  // The lock corvatool takes: an exclusive flock on this file.
  const std::string lockPath = runtime_ + "/corvatool-" + std::to_string(getuid()) + ".lock";
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  // The holder's line, as corvatool writes it.
  ASSERT_EQ(write(fd, "4242 corvatool\n", 15), 15);

  const Outcome held = Corvactl({"--capture", "held.pcap", "devices"});
  EXPECT_EQ(held.status, 4);
  EXPECT_EQ(held.out, "");
  EXPECT_TRUE(Contains(held.err,
                       "another instance of corvatool or corvactl is running: "
                       "corvatool, PID 4242"))
      << held.err;
  EXPECT_FALSE(std::filesystem::exists(WorkFile("held.pcap")));  // nothing was sent

  close(fd);
  const Outcome free = Corvactl({"devices"});
  EXPECT_EQ(free.status, 0) << free.err;
}

TEST_F(CorvactlTest, BadUsageExits2) {
  StartPlcsim("home.json");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The first two are wrong in their arguments alone. The last two are well formed and refused for
  // what corvactl finds: no compatible device on adapter 1, and no remote device registered yet.
  const Case cases[] = {
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"remote", "remove"}, "needs at least one entry number"},
      {{"--adapter", "1", "devices"}, "adapter 1 has no compatible powerline device"},
      {{"remote", "remove", "3"}, "entry 3 is not in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome o = Corvactl(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(Contains(o.err, c.message)) << o.err;
  }
  // Help that was asked for is a success and goes to standard output, while every refusal above
  // leaves standard output empty.
  const Outcome help = Corvactl({"remote", "add", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "usage: corvactl [GLOBAL OPTIONS] remote add"));
}

// --- passwords ------------------------------------------------------------------------

TEST_F(CorvactlTest, RefusedPasswordsExit2AndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    const char* rule;
  };
  // The lengths lie just outside the range on both sides: 3 characters and 25 for a rule of 4 to
  // 24. The others hold a tab, no input at all, and a byte beyond ASCII. That byte's hex escape
  // ends at the hyphen after it; a following letter from a to f would be read as part of the
  // number.
  const Case cases[] = {
      {{"set-password"}, "abc\n", "Password length illegal, use 4-24 chars"},
      {{"set-password"}, std::string(25, 'p') + "\n", "Password length illegal, use 4-24 chars"},
      {{"set-password"},
       "tab\there\n",
       "Illegal character in password, CTRL and ALT characters not allowed."},
      {{"set-password"}, "", "No password was entered...exiting"},
      {{"remote", "add"}, "abc\n", "Password length illegal, use 4-24 chars"},
      {{"remote", "set-all", "--new-password"},
       "caf\xe9-au-lait\n",
       "Illegal character in password, CTRL and ALT characters not allowed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " <- " + c.input);
    // A capture is requested on every run, so that its absence afterwards shows the refusal came
    // before the network was used. No plcsim runs in this test either.
    std::vector<std::string> args = {"--capture", "refused.pcap"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = Corvactl(args, c.input);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");  // the rule's line goes to standard error only
    EXPECT_TRUE(Contains(o.err, c.rule)) << o.err;
    EXPECT_FALSE(std::filesystem::exists(WorkFile("wizard.data")));
    EXPECT_FALSE(std::filesystem::exists(WorkFile("refused.pcap")));  // nothing was sent
  }
}

// A device that takes the key only into its working copy: the read-back of
// its stored block does not hold it, so the key is "sent, not confirmed".
TEST_F(CorvactlTest, SetPasswordThatTheDeviceDoesNotConfirmExits9) {
  StartPlcsim("no_store.json");
  const std::string password = "Garden-Net-43";
  const Outcome set = Corvactl({"--json", "set-password"}, password + "\n");
  EXPECT_EQ(set.status, 9) << set.err;
  const json j = json::parse(set.out);
  EXPECT_EQ(j["keySent"], true);
  EXPECT_EQ(j["confirmed"], false);
  EXPECT_TRUE(Contains(set.err, "the local device did not confirm it")) << set.err;
  EXPECT_TRUE(Contains(set.err, "run 'corvactl set-password' again")) << set.err;
  // wizard.data holds the password the user chose, to be sent again.
  const auto image = LoadImage(WorkFile("wizard.data"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(FieldText(image->profiles[0].networkPassword), password);
  // The read-back that decided it is in plc.log.
  EXPECT_TRUE(Contains(ReadFile(WorkFile("plc.log")), "**SETNEK**Retry=0"));
}

TEST_F(CorvactlTest, SetPasswordChangesTheKeyOnTheWireAndInWizardData) {
  StartPlcsim("home.json");
  const std::string password = "Garden-Net-42";
  const keys::DeviceKey key = keys::DeriveDeviceKey(password.c_str());

  const Outcome set = Corvactl({"--capture", "set.pcap", "set-password"}, password + "\n");
  ASSERT_EQ(set.status, 0) << set.err;
  // The remote devices keep the old password: the scan after the new key
  // finds no other station, and says what to do.
  EXPECT_EQ(set.out,
            "No other device answers with this network password; give them the same password "
            "('corvactl remote add', then 'corvactl remote set-all').\n");
  const Outcome asJson = Corvactl({"--json", "set-password"}, password + "\n");
  ASSERT_EQ(asJson.status, 0) << asJson.err;
  EXPECT_EQ(json::parse(asJson.out)["confirmed"], true) << asJson.out;

  auto image = LoadImage(WorkFile("wizard.data"));
  ASSERT_NE(image, nullptr);
  const store::AdapterProfile& p = image->profiles[0];
  EXPECT_EQ(FieldText(p.networkPassword), password);
  EXPECT_EQ(fl::MacText(p.adapterMac), fl::MacText(adapterMac_));
  EXPECT_EQ(p.deviceFound, 1u);
  EXPECT_EQ(p.deviceKind, 2u);
  EXPECT_EQ(fl::MacText(p.deviceMac), kLocalDeviceText);

  // The key frame to the local device, with its mode entry, and the device's
  // stored block read back afterwards holding the new key.
  const std::vector<Frame> frames = Capture("set.pcap");
  const auto sent = std::find_if(frames.begin(), frames.end(), [&](const Frame& f) {
    return IsKeyFrame(f, 1) && To(f, fl::kBroadcast) && From(f, adapterMac_.data());
  });
  ASSERT_NE(sent, frames.end());
  EXPECT_TRUE(KeyIs(*sent, key));
  EXPECT_EQ((*sent)[fl::kEntryCount], 2);
  EXPECT_EQ((*sent)[fl::kSecondEntryType], fl::kTypeModeEntry);
  const auto readBack = std::find_if(sent, frames.end(), IsStoredParameterReply);
  ASSERT_NE(readBack, frames.end());
  EXPECT_EQ(std::memcmp(readBack->data() + fl::kBlock + fl::kBlockKey1, key.data(), key.size()), 0);

  // On the new network key the remote stations (still on the factory password)
  // are no longer seen.
  const Outcome scan = Corvactl({"--json", "scan"});
  EXPECT_EQ(json::parse(scan.out)["stations"].size(), 0u) << scan.out;

  // Restore Default: the factory password, the whole field cleared first.
  const Outcome back = Corvactl({"--capture", "default.pcap", "set-password", "--default"});
  ASSERT_EQ(back.status, 0) << back.err;
  image = LoadImage(WorkFile("wizard.data"));
  ASSERT_NE(image, nullptr);
  const char expectedField[store::kPasswordField] = "TideMoss";
  EXPECT_EQ(std::memcmp(image->profiles[0].networkPassword, expectedField, sizeof expectedField),
            0);
  const std::vector<Frame> again = Capture("default.pcap");
  EXPECT_NE(std::find_if(again.begin(), again.end(),
                         [&](const Frame& f) {
                           return IsKeyFrame(f, 1) &&
                                  KeyIs(f, keys::DeriveDeviceKey(store::kDefaultNetworkPassword));
                         }),
            again.end());
}

// --- remote devices ------------------------------------------------------------------

TEST_F(CorvactlTest, RemoteAddSetAllAndRemoveWithRightAndWrongPasswords) {
  StartPlcsim("wrong_password.json");

  // The right device password: found, registered, and set by the Set All.
  Outcome o = Corvactl({"remote", "add"}, std::string(kHallway) + "\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, std::string("Added entry 0: ") + kHallwayMac + "\n")) << o.out;
  EXPECT_TRUE(Contains(o.out, std::string("0      ") + kHallwayMac + "  OK\n")) << o.out;
  auto image = LoadImage(WorkFile("wizard.data"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(FieldText(image->profiles[0].remoteDevices[0].devicePassword), kHallway);
  EXPECT_EQ(fl::MacText(image->profiles[0].remoteDevices[0].mac), kHallwayMac);
  EXPECT_EQ(image->profiles[0].remoteDevices[0].networkPasswordSet, 1u);

  // The misprinted label: no device answers; the local keys are put back.
  o = Corvactl({"--capture", "wrong.pcap", "remote", "add"}, std::string(kWorkshopLabel) + "\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(Contains(o.err, "A Device With The Entered Password Was Not Detected.")) << o.err;
  image = LoadImage(WorkFile("wizard.data"));
  EXPECT_EQ(image->profiles[0].remoteDevices[1].devicePassword[0], 0);
  std::vector<Frame> frames = Capture("wrong.pcap");
  const auto block = std::find_if(frames.begin(), frames.end(), IsStoredParameterReply);
  ASSERT_NE(block, frames.end());
  std::vector<Frame> keyFrames;
  std::copy_if(frames.begin(), frames.end(), std::back_inserter(keyFrames),
               [](const Frame& f) { return OfType(f, fl::kTypeKeyEntry); });
  ASSERT_GE(keyFrames.size(), 2u);
  const Frame& restore0 = keyFrames[keyFrames.size() - 2];
  const Frame& restore1 = keyFrames.back();
  EXPECT_TRUE(IsKeyFrame(restore0, 0));
  EXPECT_EQ(std::memcmp(restore0.data() + fl::kKey, block->data() + fl::kBlock + fl::kBlockKey0, 8),
            0);
  EXPECT_TRUE(IsKeyFrame(restore1, 1));
  EXPECT_TRUE(KeyIs(restore1, keys::DeriveDeviceKey(store::kDefaultNetworkPassword)));

  // A device password that is already registered: refused, no key sent.
  o = Corvactl({"--capture", "dup.pcap", "remote", "add"}, std::string(kHallway) + "\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(Contains(o.err, "The Device Password Entered has already been added.")) << o.err;
  frames = Capture("dup.pcap");
  EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                          [](const Frame& f) { return OfType(f, fl::kTypeKeyEntry); }),
            0);

  // The right workshop password takes entry 1.
  o = Corvactl({"remote", "add"}, std::string(kWorkshop) + "\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, std::string("Added entry 1: ") + kWorkshopMac)) << o.out;

  // With the workshop's entry holding the label's password, a Set All of a
  // new network password reaches the hallway but not the workshop: OK, FAIL,
  // exit 1, and the file keeps both results and the new password.
  image = LoadImage(WorkFile("wizard.data"));
  store::StoreFieldText(image->profiles[0].remoteDevices[1].devicePassword, kWorkshopLabel);
  SaveImage(WorkFile("wizard.data"), *image);
  o = Corvactl({"remote", "set-all", "--new-password"}, "Other-Net-9\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, std::string("Local device: network key set (confirmed)\n"
                               "Entry  MAC Address        Set All\n"
                               "0      ") +
                       kHallwayMac + "  OK\n1      " + kWorkshopMac + "  FAIL\n");
  image = LoadImage(WorkFile("wizard.data"));
  EXPECT_EQ(FieldText(image->profiles[0].networkPassword), "Other-Net-9");
  EXPECT_EQ(image->profiles[0].remoteDevices[0].networkPasswordSet, 1u);
  EXPECT_EQ(image->profiles[0].remoteDevices[1].networkPasswordSet, 0u);

  // The list: passwords only when asked for.
  o = Corvactl({"remote", "list"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string("Entry  MAC Address        Set All\n0      ") + kHallwayMac +
                       "  OK\n1      " + kWorkshopMac + "  FAIL\n");
  o = Corvactl({"--json", "remote", "list", "--show-passwords"});
  const json list = json::parse(o.out);
  ASSERT_EQ(list["entries"].size(), 2u);
  EXPECT_EQ(list["entries"][0]["password"], kHallway);
  EXPECT_EQ(list["entries"][1]["setAll"], "FAIL");

  // Remove frees the entry in the file; its address stays behind.
  o = Corvactl({"remote", "remove", "1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, std::string("Removed entry 1: ") + kWorkshopMac + "\n");
  image = LoadImage(WorkFile("wizard.data"));
  const char empty[store::kPasswordField] = {};
  EXPECT_EQ(std::memcmp(image->profiles[0].remoteDevices[1].devicePassword, empty, sizeof empty),
            0);
  EXPECT_EQ(fl::MacText(image->profiles[0].remoteDevices[1].mac), kWorkshopMac);
  EXPECT_EQ(FieldText(image->profiles[0].remoteDevices[0].devicePassword), kHallway);
}

TEST_F(CorvactlTest, SetAllWithANewPasswordKeepsItWithNoDeviceListed) {
  StartPlcsim("home.json");
  const std::string password = "Fresh-Net-1";
  const Outcome o =
      Corvactl({"--capture", "new.pcap", "remote", "set-all", "--new-password"}, password + "\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Local device: network key set (confirmed)\nEntry  MAC Address  Set All\n");
  const auto image = LoadImage(WorkFile("wizard.data"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(FieldText(image->profiles[0].networkPassword), password);
  const std::vector<Frame> frames = Capture("new.pcap");
  EXPECT_NE(std::find_if(frames.begin(), frames.end(),
                         [&](const Frame& f) {
                           return IsKeyFrame(f, 1) && f[fl::kEntryCount] == 1 &&
                                  KeyIs(f, keys::DeriveDeviceKey(password.c_str()));
                         }),
            frames.end());
}

TEST_F(CorvactlTest, FullRemoteTableIsRefusedBeforeAnyKeyIsSent) {
  StartPlcsim("home.json");
  auto image = std::make_unique<store::SettingsImage>();
  // Clears every byte of the image, padding included, so the encoded file depends only on the
  // fields set below.
  std::memset(image.get(), 0, sizeof *image);
  for (store::AdapterProfile& p : image->profiles) {
    store::StoreFieldText(p.networkPassword, store::kDefaultNetworkPassword);
  }
  for (int i = 0; i < store::kRemoteDevices; ++i) {
    store::RemoteDeviceEntry& e = image->profiles[0].remoteDevices[i];
    // Every entry gets a password of its own, and none equals the one entered below, so the
    // refusal can only come from the full table and not from a repeated password.
    store::StoreFieldText(e.devicePassword, "DEVICE-" + std::to_string(i));
    e.mac[5] = static_cast<uint8_t>(i);
  }
  SaveImage(WorkFile("wizard.data"), *image);
  // Read back from disk after saving, so the comparison at the end covers the exact bytes corvactl
  // was given.
  const std::string before = ReadFile(WorkFile("wizard.data"));

  const Outcome o = Corvactl({"--capture", "full.pcap", "remote", "add"}, "LIVE-3F9A-WB6C-T2HS\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(Contains(o.err, "Remote Device Table Full")) << o.err;
  EXPECT_EQ(ReadFile(WorkFile("wizard.data")), before);
  const std::vector<Frame> frames = Capture("full.pcap");
  EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                          [](const Frame& f) { return OfType(f, fl::kTypeKeyEntry); }),
            0);
}

// --- files that are refused ------------------------------------------------------

constexpr int kExitFileError = 7;
// A user id other than root. One test runs corvactl under it, and another gives it ownership of a
// file.
constexpr int kNobody = 65534;

// A wizard.data with two registered devices that the user running corvactl
// cannot read (left root-owned by a run with sudo): every command that shows
// or saves the settings stops with the message, and the file keeps its bytes.
TEST_F(CorvactlTest, ASettingsFileThatCannotBeReadLosesNoDevice) {
  auto image = std::make_unique<store::SettingsImage>();
  std::memset(image.get(), 0, sizeof *image);
  store::StoreFieldText(image->profiles[0].networkPassword, "Our Network 1");
  store::StoreFieldText(image->profiles[0].remoteDevices[0].devicePassword, kHallway);
  store::StoreFieldText(image->profiles[0].remoteDevices[1].devicePassword, kWorkshop);
  SaveImage(WorkFile("wizard.data"), *image);
  // This test calls Run directly, because the Corvactl helper has no way to pass the user to run
  // as.
  testsupport::RunLimits limits;
  limits.timeoutMs = kRunTimeoutMs;
  if (geteuid() == 0) {
    // Root reads it whatever its mode: corvactl runs as another user, who
    // may write the directory, so only the refusal keeps the file.
    limits.runAsUser = kNobody;
    // The other user must be able to enter and write all three directories. Otherwise corvactl
    // could fail on a directory, and the test would say nothing about the settings file.
    for (const std::string& dir : {scratch_, work_, runtime_}) chmod(dir.c_str(), 0777);
    chmod(WorkFile("wizard.data").c_str(), 0600);
  } else {
    // For an ordinary user the test and corvactl share one identity, so mode 0 is what denies
    // corvactl the read.
    chmod(WorkFile("wizard.data").c_str(), 0);
  }
  const std::string before = ReadFile(WorkFile("wizard.data"));
  // Compared after every case, so a new or temporary file left in the working directory fails the
  // test too, not only a changed wizard.data.
  const testsupport::TreeSnapshot tree = testsupport::SnapshotTree(work_);

  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  // Covers commands that would save and one that only lists: showing an empty list for an
  // unreadable file would mislead the user just as much.
  const Case cases[] = {
      {{"set-password", "--default"}, ""},
      {{"set-password"}, "Another Net 2\n"},
      {{"remote", "add"}, std::string(kHallway) + "\n"},
      {{"remote", "remove", "0"}, ""},
      {{"remote", "set-all"}, ""},
      {{"remote", "set-all", "--new-password"}, "Another Net 2\n"},
      {{"remote", "list"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    std::vector<std::string> argv = {CORVACTL_PATH, "-i", kUtilityEnd};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome o = Run(argv, c.input, limits);
    // With status 125 from the runner the user could not be changed, so nothing about corvactl was
    // tested and the test is skipped, not failed.
    if (o.status == 125) GTEST_SKIP() << "cannot become another user here";
    EXPECT_EQ(o.status, kExitFileError) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(Contains(o.err, "corvactl: cannot read the settings file " +
                                    WorkFile("wizard.data") + ": Permission denied;"))
        << o.err;
    EXPECT_TRUE(Contains(o.err, "nothing is saved over it")) << o.err;
    EXPECT_TRUE(Contains(o.err, "sudo chown")) << o.err;
    // Exactly one newline: the cause, the promise and the remedy all stand on a single line.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(ReadFile(WorkFile("wizard.data")), before);
    EXPECT_TRUE(testsupport::SnapshotTree(work_) == tree) << "the scratch tree changed";
  }
}

TEST_F(CorvactlTest, AConfigurationFileThatIsNotARegularFileIsRefusedAtOnce) {
  const std::string conf = WorkFile("corvalink.conf");
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
  };
  // Each entry makes something that a plain read would handle badly: opening a FIFO waits for a
  // writer, and /dev/zero never ends. The last is an ordinary file of 70000 bytes, above the limit
  // of 64 KiB, which is 65536.
  const Case cases[] = {
      {"a directory", [&] { std::filesystem::create_directory(conf); }, "it is a directory"},
      {"a FIFO", [&] { mkfifo(conf.c_str(), 0600); }, "it is a FIFO"},
      {"a link to a device", [&] { std::filesystem::create_symlink("/dev/zero", conf); },
       "it is a symbolic link, which is not followed"},
      {"too large", [&] { std::ofstream(conf) << std::string(70000, '#'); },
       "it is larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left, whether file or directory. For a symbolic link it removes
    // the link and not what it points to.
    std::filesystem::remove_all(conf);
    c.make();
    // Taken after the object is made, so any difference later comes from the run.
    const testsupport::TreeSnapshot tree = testsupport::SnapshotTree(work_);
    const Outcome o = Corvactl({"devices"});
    EXPECT_EQ(o.status, kExitFileError) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "corvactl: cannot read the configuration file " + conf + ": " + c.reason +
                         "; make it a readable regular file of at most 64 KiB, or remove it to "
                         "use the defaults\n");
    // Far below the run's limit of 60 s, so a run that hangs on the FIFO or reads on without end
    // is caught here as well as by its status.
    EXPECT_LT(o.seconds, 10.0);
    EXPECT_TRUE(testsupport::SnapshotTree(work_) == tree) << "the scratch tree changed";
  }
}

TEST_F(CorvactlTest, ACaptureOrTickLogNeverWritesAnotherFile) {
  // Lies beside the working directory and not in it, so the links point outside the place where
  // corvactl normally writes, and the two trees can be compared separately.
  const std::string elsewhere = scratch_ + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
  const std::string victim = elsewhere + "/victim";
  std::ofstream(victim) << "the victim's own bytes\n";
  chmod(victim.c_str(), 0644);
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  // Each maker puts one obstacle at the path it is given. The dangling link points to a name that
  // does not exist yet, so following it would create a file, and the snapshot of the other
  // directory would show it.
  std::vector<Case> cases = {
      {"a link to another file",
       [&](const std::string& n) { std::filesystem::create_symlink(victim, n); },
       "it is a symbolic link, which is not followed"},
      {"a dangling link",
       [&](const std::string& n) { std::filesystem::create_symlink(elsewhere + "/new", n); },
       "it is a symbolic link, which is not followed"},
      {"a second link to a file",
       [&](const std::string& n) { std::filesystem::create_hard_link(victim, n); },
       "it has more than one link"},
      {"a directory", [](const std::string& n) { std::filesystem::create_directory(n); },
       "it is a directory"},
  };
  // Only root can give a file to another user, so this case is left out otherwise. Mode 0666 means
  // that the permissions would allow the write, and the owner alone must cause the refusal.
  if (root) {
    cases.push_back({"another user's file, 0666",
                     [](const std::string& n) {
                       std::ofstream(n) << "theirs";
                       chmod(n.c_str(), 0666);
                       EXPECT_EQ(chown(n.c_str(), kNobody, kNobody), 0);
                     },
                     "it belongs to another user"});
  }
  const std::string target = WorkFile("out.log");
  // The capture and the tick log go through the same cases, because both make corvactl write to a
  // path chosen by the user.
  for (const bool tickLog : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tickLog ? "tick log, " : "capture, ") + c.what);
      std::filesystem::remove_all(target);
      c.make(target);
      const testsupport::TreeSnapshot tree = testsupport::SnapshotTree(scratch_ + "/elsewhere");
      const testsupport::TreeSnapshot work = testsupport::SnapshotTree(work_);
      // corvactl inherits the variable from this process. It is removed right after the run, so it
      // cannot reach the next one.
      if (tickLog) setenv("CORVACTL_TICK_LOG", target.c_str(), 1);
      const Outcome o =
          tickLog ? Corvactl({"devices"}) : Corvactl({"--capture", "out.log", "devices"});
      unsetenv("CORVACTL_TICK_LOG");
      EXPECT_EQ(o.status, kExitFileError) << o.err;
      // The message repeats the path as it was given: the full path from the variable for the tick
      // log, the bare name from the argument for the capture.
      EXPECT_TRUE(Contains(o.err, std::string(tickLog ? "cannot write the tick log "
                                                      : "cannot write the capture file ") +
                                      (tickLog ? target : std::string("out.log"))))
          << o.err;
      EXPECT_TRUE(Contains(o.err, c.reason)) << o.err;
      EXPECT_TRUE(Contains(o.err, "nothing was sent")) << o.err;
      EXPECT_TRUE(testsupport::SnapshotTree(scratch_ + "/elsewhere") == tree)
          << "the scratch tree changed";
      EXPECT_TRUE(testsupport::SnapshotTree(work_) == work) << "the scratch tree changed";
    }
  }
  // Whatever the umask, what it makes is owner-only.
  std::filesystem::remove_all(target);
  // The child inherits this umask, and 0 masks nothing, so the mode found below is the one
  // corvactl asked for. The old value is put back before the first assertion, which could leave
  // the function early.
  const mode_t saved = umask(0);
  // No plcsim runs here, so the status is not checked; only the file and its mode matter.
  const Outcome o = Corvactl({"--capture", "out.log", "devices"});
  umask(saved);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0) << o.err;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace corva::cli
