// corvactl against plcsim on a wiring that loses 30 % of the frames each way
// (lossy.json: the home network, four remote stations), over many seeds.
//
// Each seed is one session, run in a child process of its own with its own
// veth pair, plcsim, working directory and lock, several sessions at a time:
// every device password is typed once into "remote add" (which goes on with
// "Set All"), in an order that changes with the seed, the garage's misprinted
// label among them; then a scan. plcsim writes what every device holds when it
// stops. The test then holds the utility to what it said:
// - a device reported OK holds the network key; one that holds it and that
//   answered a station query after the local keys were put back is OK;
// - "Add" registers no MAC but the typed password's device's;
// - wizard.data after every run is whole, and an entry's networkPasswordSet
//   is the row's result and is 1 only for a device that holds the key;
// - the scan ends and lists only stations that hold the network key.
//
// CORVA_LOSS_SEEDS=FIRST-LAST (default 1-8) and CORVA_LOSS_PARALLEL (default
// 4) choose the seeds and how many run at once, CORVA_LOSS_SCENARIO the
// scenario (faulty_link.json: a faulty link to the local device and a
// neighbour on its segment as well); scripts/loss_outcomes.sh runs many and
// prints the table of outcomes from the "loss-outcome" lines.
#include <fcntl.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "frame/layout.h"
#include "frame/mac.h"
#include "keys/passwords.h"
#include "store/settings.h"
#include "support/netns.h"
#include "support/plcsim_fixture.h"

namespace corva::cli {
namespace {

namespace fl = corva::frame;
using nlohmann::json;
using Frame = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

constexpr char kNetworkPassword[] = "Lossy-Home-Net";
constexpr int kRunTimeoutMs = 60000;
constexpr int kSessionTimeoutMs = 180000;
// A scan ends at the statistics reply or after 10 s; start-up comes on top.
constexpr int kScanLimitMs = 15000;

// The scenario of the sessions: lossy.json, or CORVA_LOSS_SCENARIO (a file of
// the shipped scenarios with the same devices, such as faulty_link.json).
std::string LossScenario() {
  const char* name = std::getenv("CORVA_LOSS_SCENARIO");
  return name != nullptr && *name != '\0' ? name : "lossy.json";
}

// The scenario's link to the local device loses, duplicates or holds back
// frames: the parameters, a reply in its window or the scan's reply may not
// come, and the utility says so instead.
bool FaultyLink() {
  return LossScenario() != "lossy.json";
}

// What a user types for each device of lossy.json (home.json's devices).
struct Typed {
  const char* name;
  const char* password;
  const char* mac;  // of the device whose password it is; "" for none
};
constexpr Typed kTyped[] = {
    {"living-room", "LIVE-3F9A-WB6C-T2HS", "02:50:4c:00:01:01"},
    {"office", "OFFC-8P4L-ZM2D-K7VQ", "02:50:4c:00:01:02"},
    {"bedroom", "BEDR-5T1N-HC9X-R4GY", "02:50:4c:00:01:03"},
    {"garage-label", "GRGE-2W8B-VJ5M-P3OA", ""},  // misprinted: no device has it
};
constexpr size_t kRuns = std::size(kTyped);

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// wizard.data as the image it encodes (0x0D 0x0A stands for 0x0A); null unless
// the file decodes to exactly one whole image.
std::unique_ptr<store::SettingsImage> LoadWholeImage(const std::string& path) {
  const std::string file = testsupport::ReadWholeFile(path);
  auto image = std::make_unique<store::SettingsImage>();
  auto* bytes = reinterpret_cast<uint8_t*>(image.get());
  size_t n = 0;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    if (n == sizeof *image) return nullptr;  // longer than an image
    bytes[n++] = static_cast<uint8_t>(file[i]);
  }
  if (n != sizeof *image) return nullptr;
  return image;
}

std::vector<Frame> ReadCapture(const std::string& path) {
  std::vector<Frame> frames;
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_t* pcap = pcap_open_offline(path.c_str(), error);
  if (!pcap) return frames;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  while (pcap_next_ex(pcap, &header, &data) == 1) frames.emplace_back(data, data + header->caplen);
  pcap_close(pcap);
  return frames;
}

// --- one session, in a child process ------------------------------------------------

// The order in which a seed types the passwords: rotated by the seed.
std::vector<size_t> Order(int seed) {
  std::vector<size_t> order;
  for (size_t i = 0; i < kRuns; ++i) order.push_back((i + static_cast<size_t>(seed)) % kRuns);
  return order;
}

// Runs corvactl in <dir>/work with `input` on standard input; its output goes
// to <dir>/<name>.out and .err. Returns the exit status, -1 when it had to be
// killed or did not exit by itself.
int RunCorvactl(const std::string& dir, const std::string& iface,
                const std::vector<std::string>& args, const std::string& input,
                const std::string& name) {
  std::vector<std::string> argv = {CORVACTL_PATH, "-i", iface};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string base = dir + "/" + name;
  testsupport::RunLimits limits;
  limits.timeoutMs = kRunTimeoutMs;
  return testsupport::RunProgram(
             std::move(argv), input,
             {base + ".in", base + ".out", base + ".err", dir + "/work", dir + "/run"}, limits)
      .status;
}

// Everything a session leaves in `dir`: for run k, runK.out/.err/.status, the
// capture runK.pcap and wizard-K.data; scan.out, scan.status, scan.ms;
// state.json from plcsim. "done" when it got through; "error" says why not.
int RunSession(int seed, int slot, const std::string& dir) {
  auto fail = [&](const std::string& why) {
    WriteFile(dir + "/error", why);
    return 1;
  };
  const std::string utility = "lsA" + std::to_string(slot);
  const std::string wiring = "lsB" + std::to_string(slot);
  if (mkdir((dir + "/work").c_str(), 0700) != 0 || mkdir((dir + "/run").c_str(), 0700) != 0) {
    return fail("cannot make the session's folders");
  }
  testsupport::VethPair veth(utility, wiring);
  std::string error;
  if (!veth.Create(&error)) return fail(error);

  testsupport::ChildProcess plcsim;
  if (!plcsim.Start(
          {PLCSIM_PATH, "--seed", std::to_string(seed), "--state-file", dir + "/state.json",
           std::string(CORVA_SIM_SCENARIOS) + "/" + LossScenario(), wiring},
          &error)) {
    return fail(error);
  }
  const auto ready = Clock::now() + std::chrono::seconds(10);
  while (plcsim.Output().find("plcsim: serving") == std::string::npos) {
    if (!plcsim.Running() || Clock::now() > ready) return fail("plcsim: " + plcsim.Output());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The network password the Set Alls install: already chosen, as a user
  // who set it on this page before would have it.
  auto image = std::make_unique<store::SettingsImage>();
  std::memset(image.get(), 0, sizeof *image);
  for (store::AdapterProfile& p : image->profiles)
    store::StoreFieldText(p.networkPassword, kNetworkPassword);
  if (!WriteFile(dir + "/work/wizard.data", testsupport::EncodeImage(*image)))
    return fail("cannot write wizard.data");

  const std::vector<size_t> order = Order(seed);
  for (size_t k = 0; k < order.size(); ++k) {
    const std::string name = "run" + std::to_string(k);
    std::string base = dir;
    base.append("/").append(name);
    const int status =
        RunCorvactl(dir, utility, {"--json", "--capture", "../" + name + ".pcap", "remote", "add"},
                    std::string(kTyped[order[k]].password) + "\n", name);
    WriteFile(base + ".status", std::to_string(status));
    std::error_code ec;
    std::filesystem::copy_file(dir + "/work/wizard.data",
                               dir + "/wizard-" + std::to_string(k) + ".data",
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  const auto scanStart = Clock::now();
  const int scan = RunCorvactl(dir, utility, {"--json", "scan"}, "", "scan");
  const auto scanMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - scanStart).count();
  WriteFile(dir + "/scan.status", std::to_string(scan));
  WriteFile(dir + "/scan.ms", std::to_string(scanMs));

  plcsim.Stop();  // SIGTERM: plcsim writes state.json
  if (!plcsim.Exited() || plcsim.ExitCode() != 0) return fail("plcsim: " + plcsim.Output());
  WriteFile(dir + "/done", "");
  return 0;
}

// --- judging a session ----------------------------------------------------------------

// The table's columns.
enum Outcome { kOkHolds, kFailHolds, kFailNotHolds, kNotFound, kOkNotHolds, kOutcomes };
constexpr const char* kOutcomeNames[kOutcomes] = {"OK and holds", "FAIL and holds",
                                                  "FAIL and does not hold", "not found",
                                                  "OK and does not hold"};

// Whether `mac` answered a station query after the local device's keys were
// put back (the last key frame of the capture): the only answer that proves
// it holds the final keys.
bool AnsweredUnderTheFinalKeys(const std::vector<Frame>& frames, const std::string& mac) {
  size_t lastKeyFrame = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (f.size() >= fl::kKeyFrameSize && fl::IsManagement(f.data()) &&
        f[fl::kEntryType] == fl::kTypeKeyEntry) {
      lastKeyFrame = i;
    }
  }
  for (size_t i = lastKeyFrame == frames.size() ? 0 : lastKeyFrame + 1; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (f.size() > fl::kEntryType && fl::IsManagement(f.data()) &&
        f[fl::kEntryType] == fl::kTypeStationReply && fl::MacText(f.data() + fl::kSource) == mac) {
      return true;
    }
  }
  return false;
}

class LossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(kNetns, nullptr);
    CORVA_SKIP_WITHOUT_PRIVATE_NETNS();
    char pattern[] = "/tmp/corvactl-loss-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override {
    if (!scratch_.empty() && !::testing::Test::HasFailure()) std::filesystem::remove_all(scratch_);
    if (!scratch_.empty() && ::testing::Test::HasFailure()) {
      std::cout << "the sessions' files are kept in " << scratch_ << "\n";
    }
  }

  // Judges the session of `seed` in `dir` and counts its outcomes.
  void Judge(int seed, const std::string& dir, int counts[kOutcomes]);

  std::string scratch_;
};

void LossTest::Judge(int seed, const std::string& dir, int counts[kOutcomes]) {
  SCOPED_TRACE("seed " + std::to_string(seed) + ", files in " + dir);
  ASSERT_TRUE(std::filesystem::exists(dir + "/done")) << testsupport::ReadWholeFile(dir + "/error");

  // What every device holds at the end, by MAC.
  const json state = json::parse(testsupport::ReadWholeFile(dir + "/state.json"), nullptr, false);
  ASSERT_FALSE(state.is_discarded());
  const keys::DeviceKey networkKey = keys::DeriveDeviceKey(kNetworkPassword);
  const std::string networkKeyHex = Hex(networkKey.data(), networkKey.size());
  std::map<std::string, std::string> keyOf;
  for (const json& d : state["devices"]) keyOf[d["mac"]] = d["networkKey"];
  const std::string localMac = state["devices"][0]["mac"];
  // Unless the last run said it could not confirm the local keys put back
  // (exit 9, on a faulty link), the local device ends on the network key.
  const std::string lastRun = dir + "/run" + std::to_string(Order(seed).size() - 1) + ".status";
  const bool lastUnconfirmed = FaultyLink() && std::stoi(testsupport::ReadWholeFile(lastRun)) == 9;
  if (!lastUnconfirmed) {
    EXPECT_EQ(keyOf[localMac], networkKeyHex) << "the local device ends on the network key";
  }
  auto holds = [&](const std::string& mac) { return keyOf[mac] == networkKeyHex; };

  std::map<std::string, const Typed*> byMac;
  for (const Typed& t : kTyped) {
    if (*t.mac) byMac[t.mac] = &t;
  }

  const std::vector<size_t> order = Order(seed);
  json lastSetAll;
  std::vector<Frame> lastCapture;
  std::set<std::string> notFound;
  for (size_t k = 0; k < order.size(); ++k) {
    const Typed& typed = kTyped[order[k]];
    const std::string name = "run" + std::to_string(k);
    std::string base = dir;
    base.append("/").append(name);
    SCOPED_TRACE(name + ": remote add <- " + typed.name);
    const int status = std::stoi(testsupport::ReadWholeFile(base + ".status"));
    const std::string out = testsupport::ReadWholeFile(base + ".out");
    const std::string err = testsupport::ReadWholeFile(base + ".err");
    // 9: the local device did not confirm its keys put back (a faulty link).
    ASSERT_TRUE(status == 0 || status == 1 || (FaultyLink() && status == 9)) << status << "\n"
                                                                             << err;

    // wizard.data after every run: one whole image, the password as it was.
    const auto image = LoadWholeImage(dir + "/wizard-" + std::to_string(k) + ".data");
    ASSERT_NE(image, nullptr) << "wizard.data is not one whole image";
    const store::AdapterProfile& profile = image->profiles[0];
    EXPECT_EQ(store::FieldText(profile.networkPassword), kNetworkPassword);

    json report;
    if (out.empty()) {
      // Nothing found: the message, and nothing registered. On a faulty link
      // to the local device its parameters may never have come: nothing sent.
      EXPECT_TRUE(status == 1 || status == 9) << status;
      const bool refused =
          FaultyLink() && err.find("parameters could not be read") != std::string::npos;
      EXPECT_TRUE(refused || err.find("A Device With The Entered Password Was Not Detected.") !=
                                 std::string::npos)
          << err;
      if (*typed.mac) notFound.insert(typed.mac);
    } else {
      report = json::parse(out, nullptr, false);
      ASSERT_FALSE(report.is_discarded()) << out;
      ASSERT_TRUE(report["added"].is_object()) << out;
      // "Add" registers the device of the typed password, and no other.
      EXPECT_NE(*typed.mac, '\0') << "registered " << report["added"]["mac"]
                                  << " for a password that no device has";
      EXPECT_EQ(report["added"]["mac"], typed.mac);
      lastSetAll = report["setAll"];
      lastCapture = ReadCapture(base + ".pcap");
      EXPECT_FALSE(lastCapture.empty());
    }

    // Every entry: the device of its password; networkPasswordSet is the
    // row's result of this run's Set All.
    std::map<std::string, std::string> resultOf;
    if (report.is_object()) {
      for (const json& row : report["setAll"]["devices"]) resultOf[row["mac"]] = row["result"];
    }
    for (const store::RemoteDeviceEntry& e : profile.remoteDevices) {
      const std::string password(store::FieldText(e.devicePassword));
      if (password.empty()) continue;
      const std::string mac = fl::MacText(e.mac);
      ASSERT_EQ(byMac.count(mac), 1u) << "an entry for " << mac;
      EXPECT_EQ(byMac[mac]->password, password) << mac;
      if (!resultOf.empty()) {
        EXPECT_EQ(e.networkPasswordSet, resultOf[mac] == "OK" ? 1u : 0u) << mac;
      }
      if (e.networkPasswordSet == 1) {
        EXPECT_TRUE(holds(mac)) << mac << ": networkPasswordSet 1, but it does not hold the key";
      }
    }
  }

  // The last Set All, against what the devices hold.
  for (const json& row : lastSetAll.is_object() ? lastSetAll["devices"] : json::array()) {
    const std::string mac = row["mac"];
    const bool ok = row["result"] == "OK";
    const bool held = holds(mac);
    const bool answered = AnsweredUnderTheFinalKeys(lastCapture, mac);
    EXPECT_TRUE(!ok || held) << mac << " reported OK but does not hold the network key";
    // (On a faulty link an answer may come after its window, or twice.)
    EXPECT_TRUE(!(held && answered) || ok || FaultyLink())
        << mac << " holds the key and answered under the final keys, but it is reported FAIL";
    const Outcome o = ok ? (held ? kOkHolds : kOkNotHolds) : (held ? kFailHolds : kFailNotHolds);
    ++counts[o];
    std::cout << "loss-outcome seed=" << seed << " device=" << byMac[mac]->name << " mac=" << mac
              << " reported=" << (ok ? "OK" : "FAIL") << " holds=" << (held ? "yes" : "no")
              << " answered=" << (answered ? "yes" : "no") << "\n";
  }
  for (const std::string& mac : notFound) {
    ++counts[kNotFound];
    std::cout << "loss-outcome seed=" << seed << " device=" << byMac[mac]->name << " mac=" << mac
              << " reported=not-found holds=" << (holds(mac) ? "yes" : "no") << "\n";
  }

  // The scan ends by itself and lists only stations on the network key.
  const int scanStatus = std::stoi(testsupport::ReadWholeFile(dir + "/scan.status"));
  // On a faulty link the statistics reply itself may be lost (exit 1, said so).
  if (FaultyLink() && scanStatus == 1) return;
  ASSERT_EQ(scanStatus, 0) << testsupport::ReadWholeFile(dir + "/scan.err");
  EXPECT_LT(std::stol(testsupport::ReadWholeFile(dir + "/scan.ms")), kScanLimitMs);
  const json scan = json::parse(testsupport::ReadWholeFile(dir + "/scan.out"), nullptr, false);
  ASSERT_FALSE(scan.is_discarded());
  for (const json& station : scan["stations"]) {
    EXPECT_TRUE(holds(station["mac"]))
        << "the scan lists " << station["mac"] << ", which is not on the network key";
  }
  std::cout << "loss-scan seed=" << seed << " answered=" << scan["answered"]
            << " stations=" << scan["stations"].size()
            << " ms=" << testsupport::ReadWholeFile(dir + "/scan.ms") << "\n";
}

// "FIRST-LAST" or "N" from the environment, else the default.
std::pair<int, int> SeedRange() {
  const char* text = std::getenv("CORVA_LOSS_SEEDS");
  int first = 1;
  int last = 8;
  if (text && *text) {
    if (std::sscanf(text, "%d-%d", &first, &last) == 1) last = first;
  }
  return {first, std::max(first, last)};
}

int Parallel() {
  const char* text = std::getenv("CORVA_LOSS_PARALLEL");
  const int n = text && *text ? std::atoi(text) : 4;
  return std::clamp(n, 1, 16);
}

TEST_F(LossTest, AddAndSetAllStayTruthfulOnALossyWiring) {
  const auto [first, last] = SeedRange();
  const int parallel = Parallel();
  int counts[kOutcomes] = {};
  for (int batch = first; batch <= last; batch += parallel) {
    std::vector<std::pair<int, pid_t>> sessions;
    for (int seed = batch; seed <= last && seed < batch + parallel; ++seed) {
      const std::string dir = scratch_ + "/seed" + std::to_string(seed);
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
      std::cout.flush();
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        _exit(RunSession(seed, seed - batch, dir));
      }
      sessions.emplace_back(seed, pid);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kSessionTimeoutMs);
    for (const auto& [seed, pid] : sessions) {
      int status = 0;
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    for (const auto& [seed, pid] : sessions)
      Judge(seed, scratch_ + "/seed" + std::to_string(seed), counts);
  }

  std::cout << "Outcomes of the last Set All over seeds " << first << " to " << last << ":\n";
  for (int o = 0; o < kOutcomes; ++o)
    std::cout << "  " << kOutcomeNames[o] << ": " << counts[o] << "\n";
  EXPECT_EQ(counts[kOkNotHolds], 0);
  // Some device of some seed got through: the sessions did run.
  EXPECT_GT(counts[kOkHolds], 0);
}

}  // namespace
}  // namespace corva::cli
