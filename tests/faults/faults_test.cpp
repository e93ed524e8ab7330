// Faults at run time, end to end: the built corvactl against plcsim in a
// private network namespace while its interface disappears, goes down and up,
// refuses to send, while its working directory cannot be written, and with a
// damaged wizard.data. In every case the program must not crash or hang, and
// must say clearly what happened: exit status, messages, reports, the file.
#include <sys/mount.h>

#include <algorithm>
#include <random>

#include <nlohmann/json.hpp>

#include "fault_fixture.h"
#include "frame/mac.h"

namespace corva::faults {
namespace {

using nlohmann::json;

::testing::Environment* const kNetns =
    ::testing::AddGlobalTestEnvironment(new testsupport::NetnsEnvironment);

constexpr char kInvalidConfiguration[] =
    "Invalid Configuration\n"
    "Your Powerline hardware is not compatible with the Corvalink.\n"
    "Please check your user's manual for a list of compatable hardware.\n";
constexpr char kNotSaved[] = "cannot save the settings: ";
constexpr char kKeepsOld[] = " could not be written; it keeps its earlier contents";

// home.json's four stations.
const std::vector<std::string> kHomeStations = {"02:50:4c:00:01:04", "02:50:4c:00:01:03",
                                                "02:50:4c:00:01:02", "02:50:4c:00:01:01"};
// wrong_password.json's devices.
constexpr char kHallway[] = "HALL-6J2W-RP9K-B4XF";
constexpr char kHallwayMac[] = "02:50:4c:00:01:01";
constexpr char kWorkshop[] = "WKSP-3N7C-GT1M-V8QB";

// Entry types of the frames a transaction sends.
constexpr uint8_t kKeyFrames = 4;
constexpr uint8_t kModeFrames = 31;
constexpr uint8_t kStationQueries = 7;

std::vector<std::string> StationMacs(const json& report) {
  std::vector<std::string> macs;
  for (const json& s : report["stations"]) macs.push_back(s["mac"]);
  return macs;
}

bool AllRated(const json& report) {
  return std::all_of(report["stations"].begin(), report["stations"].end(),
                     [](const json& s) { return s["rate"].is_number(); });
}

json ParseOr(const std::string& line) {
  return json::parse(line, nullptr, /*allow_exceptions=*/false);
}

// --- The interface goes away -------------------------------------------------------

TEST_F(FaultTest, InterfaceDeletedWhileTheMonitorRuns) {
  ASSERT_NE(kNetns, nullptr);
  StartPlcsim("home.json");
  testsupport::ChildProcess monitor;
  StartMonitor(monitor);

  std::string error;
  ASSERT_TRUE(testsupport::RunIp({"link", "del", "dev", kUtilityEnd}, &error)) << error;
  const int64_t deleted = NowUs();

  // The first scan can no longer get its statistics reply: the scan timer ends
  // it and the report says so.
  const std::string line = AwaitReport(
      monitor, 30, [](const std::string& l) { return Contains(l, "\"event\":\"scan\""); });
  ASSERT_NE(line, "") << monitor.Output();
  const json report = ParseOr(line);
  ASSERT_FALSE(report.is_discarded()) << line;
  EXPECT_EQ(report["answered"], false);
  EXPECT_EQ(report["deviceMac"], kLocalDeviceText);

  // It keeps ticking without its interface...
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (ReadTicks(TickLog()).back().startUs < deleted + 3'000'000) {
    ASSERT_TRUE(monitor.Running()) << monitor.Output();
    ASSERT_LT(Clock::now(), deadline) << "the monitor stopped ticking";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // ... and ends normally on SIGTERM.
  monitor.Stop();
  EXPECT_TRUE(monitor.Exited()) << "signal " << monitor.TermSignal();
  EXPECT_EQ(monitor.ExitCode(), 0);

  // A later command naming the deleted interface says that it is gone, by
  // name, and sends nothing; it is not called incompatible hardware.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"devices"}, std::vector<std::string>{"--json", "scan"}}) {
    SCOPED_TRACE(args.back());
    const Outcome o = Corvactl(args);
    EXPECT_EQ(o.status, 8);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(Contains(o.err, std::string("interface '") + kUtilityEnd + "' does not exist"))
        << o.err;
    EXPECT_FALSE(Contains(o.err, kInvalidConfiguration)) << o.err;
  }
}

TEST_F(FaultTest, InterfaceDownAndUpWhileTheMonitorRuns) {
  StartPlcsim("home.json");
  testsupport::ChildProcess monitor;
  StartMonitor(monitor);

  // Down through the first scan's station queries and statistics request
  // (seconds 2 and 4 of the scan): its sends fail and nothing arrives.
  std::string error;
  ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", kUtilityEnd, "down"}, &error)) << error;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  ASSERT_TRUE(testsupport::RunIp({"link", "set", "dev", kUtilityEnd, "up"}, &error)) << error;

  const std::string timedOut = AwaitReport(
      monitor, 20, [](const std::string& l) { return Contains(l, "\"event\":\"scan\""); });
  ASSERT_NE(timedOut, "") << monitor.Output();
  EXPECT_EQ(ParseOr(timedOut)["answered"], false) << timedOut;

  // Back up, the device answers its probe and the cycle starts over, as a
  // scan's does: its station queries, then its statistics request (about 4 s
  // later), answered with the rates of every station...
  const std::string answered = AwaitReport(monitor, 60, [](const std::string& l) {
    return Contains(l, "\"event\":\"scan\"") && Contains(l, "\"answered\":true");
  });
  ASSERT_NE(answered, "") << monitor.Output();
  const json scan = ParseOr(answered);
  EXPECT_EQ(StationMacs(scan), kHomeStations) << answered;
  EXPECT_TRUE(AllRated(scan)) << answered;

  // ... and the ageing at the cycle's end (about 35 s after it started over)
  // keeps them: they answered the queries sent after the interface came back.
  const std::string cycle = AwaitReport(
      monitor, 45, [](const std::string& l) { return Contains(l, "\"event\":\"cycle\""); });
  ASSERT_NE(cycle, "") << monitor.Output();
  const json aged = ParseOr(cycle);
  EXPECT_EQ(StationMacs(aged), kHomeStations) << cycle;
  EXPECT_TRUE(AllRated(aged)) << cycle;

  monitor.Stop();
  EXPECT_TRUE(monitor.Exited());
  EXPECT_EQ(monitor.ExitCode(), 0);
}

// --- Sends refused ---------------------------------------------------------------------

const std::string& TcCommand() {
  static const std::string path = [] {
    for (const char* p : {"/usr/sbin/tc", "/sbin/tc", "/usr/bin/tc", "/bin/tc"}) {
      if (access(p, X_OK) == 0) return std::string(p);
    }
    return std::string();
  }();
  return path;
}

bool RunTc(std::vector<std::string> args, std::string* error) {
  args.insert(args.begin(), TcCommand());
  std::string output;
  if (testsupport::RunProgram(args, &output) == 0) return true;
  std::string command;
  for (const std::string& a : args) command += a + " ";
  *error = command + "failed: " + output;
  return false;
}

class SendFailureTest : public FaultTest {
 protected:
  // From now on the utility end refuses to send frames of these entry types:
  // they are steered into a queue that holds nothing, so the send call itself
  // fails (ENOBUFS), as on a full transmit queue. Everything else goes out.
  void RefuseSends(const std::vector<uint8_t>& entryTypes) {
    ASSERT_FALSE(TcCommand().empty()) << "iproute2's tc is not installed";
    std::string error;
    const std::string dev = kUtilityEnd;
    ASSERT_TRUE(
        RunTc({"qdisc", "add", "dev", dev, "root", "handle", "1:", "htb", "default", "1"}, &error))
        << error;
    for (const char* cls : {"1:1", "1:2"}) {
      ASSERT_TRUE(RunTc(
          {"class", "add", "dev", dev, "parent", "1:", "classid", cls, "htb", "rate", "10gbit"},
          &error))
          << error;
    }
    ASSERT_TRUE(
        RunTc({"qdisc", "add", "dev", dev, "parent", "1:2", "handle", "20:", "pfifo", "limit", "0"},
              &error))
        << error;
    for (const uint8_t type : entryTypes) {
      // The entry type is frame byte 15: byte 1 after the Ethernet header.
      ASSERT_TRUE(
          RunTc({"filter", "add", "dev", dev, "parent", "1:", "protocol", "all", "prio", "1", "u32",
                 "match", "u8", std::to_string(type), "0xff", "at", "1", "flowid", "1:2"},
                &error))
          << error;
    }
  }
  void AcceptSends() {
    std::string error;
    ASSERT_TRUE(RunTc({"qdisc", "del", "dev", kUtilityEnd, "root"}, &error)) << error;
  }

  std::unique_ptr<store::SettingsImage> Saved() {
    return DecodeImage(ReadFile(WorkFile("wizard.data")));
  }
};

// The longest a command may take here: the start-up's probe, the parameter
// read, the transactions' reply windows and the sends, with room to spare.
// A command that hangs is killed after a minute and has no exit status.
constexpr double kBoundedSeconds = 30;

TEST_F(SendFailureTest, SetPasswordWhoseKeyFrameIsRefused) {
  StartPlcsim("home.json");
  RefuseSends({kKeyFrames});
  const Outcome o = Corvactl({"set-password"}, "Garden-Net-42\n");
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.status, 1);
  EXPECT_LT(o.seconds, kBoundedSeconds);
  EXPECT_TRUE(Contains(o.err, "the network key could not be sent to the local device")) << o.err;
  // The read-back found the device's stored block without the new key.
  const std::string log = ReadFile(WorkFile("plc.log"));
  EXPECT_TRUE(Contains(log, "**SETNEK**Retry=0")) << log;
}

TEST_F(SendFailureTest, SetAllAndAddReportFailureWhenKeyFramesAreRefused) {
  StartPlcsim("wrong_password.json");
  Outcome o = Corvactl({"remote", "add"}, std::string(kHallway) + "\n");
  ASSERT_EQ(o.status, 0) << o.err;

  RefuseSends({kKeyFrames});
  // The hallway still answers its station query, under the old network key:
  // that is no proof of the new one. Nor could the local device's own keys be
  // put back (no key frame left): exit 1, and said so.
  o = Corvactl({"remote", "set-all", "--new-password"}, "Other-Net-9\n");
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(Contains(o.err, "could NOT be put back")) << o.err;
  EXPECT_LT(o.seconds, kBoundedSeconds);
  EXPECT_EQ(o.out, std::string("Local device: network key NOT sent\n"
                               "Local device: its own keys could NOT be put back; no device "
                               "could be confirmed\n"
                               "Entry  MAC Address        Set All\n"
                               "0      ") +
                       kHallwayMac + "  FAIL\n");
  EXPECT_EQ(Saved()->profiles[0].remoteDevices[0].networkPasswordSet, 0u);

  // Likewise the first station to answer a broadcast query is not the device
  // of the password typed when the keys never left.
  o = Corvactl({"remote", "add"}, std::string(kWorkshop) + "\n");
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.status, 1);
  EXPECT_LT(o.seconds, kBoundedSeconds);
  EXPECT_TRUE(Contains(o.err, "A Device With The Entered Password Was Not Detected.")) << o.err;
  EXPECT_TRUE(Contains(o.err, "could NOT be put back")) << o.err;
  EXPECT_EQ(Saved()->profiles[0].remoteDevices[1].devicePassword[0], 0);

  // Sends accepted again, the same Set All succeeds.
  AcceptSends();
  o = Corvactl({"remote", "set-all"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, std::string("0      ") + kHallwayMac + "  OK\n")) << o.out;
}

TEST_F(SendFailureTest, SetAllWhoseEverySendIsRefused) {
  StartPlcsim("wrong_password.json");
  Outcome o = Corvactl({"remote", "add"}, std::string(kHallway) + "\n");
  ASSERT_EQ(o.status, 0) << o.err;

  RefuseSends({kKeyFrames, kModeFrames, kStationQueries});
  o = Corvactl({"--json", "remote", "set-all"});
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.status, 1);
  EXPECT_LT(o.seconds, kBoundedSeconds);
  const json j = ParseOr(o.out);
  ASSERT_FALSE(j.is_discarded()) << o.out;
  EXPECT_EQ(j["setAll"]["localKeySent"], false);
  ASSERT_EQ(j["setAll"]["devices"].size(), 1u);
  EXPECT_EQ(j["setAll"]["devices"][0]["result"], "FAIL");
}

// --- The working directory cannot be written --------------------------------------------

// Makes a directory read-only for everyone, root included: a read-only bind
// mount of it over itself, in the test's private mount namespace.
class ReadOnlyDirectory {
 public:
  explicit ReadOnlyDirectory(const std::string& path) : path_(path) {
    chmod(path_.c_str(), 0555);  // enough for anyone but root
    mounted_ = mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    readOnly_ = mounted_ && mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                  nullptr) == 0;
  }
  ~ReadOnlyDirectory() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    chmod(path_.c_str(), 0700);
  }
  ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
  ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;
  bool active() const { return readOnly_; }

 private:
  std::string path_;
  bool mounted_ = false;
  bool readOnly_ = false;
};

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FaultTest, CommandsThatSaveKeepTheOldFileWhenTheDirectoryCannotBeWritten) {
  StartPlcsim("wrong_password.json");
  Outcome o = Corvactl({"remote", "add"}, std::string(kHallway) + "\n");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string old = ReadFile(WorkFile("wizard.data"));
  ASSERT_GE(old.size(), sizeof(store::SettingsImage));

  // A command that changed a device says both facts, with a status of its own;
  // one that sent nothing says the file was not written.
  const std::string deviceChanged =
      "the local device now uses the new network password, but the settings file " +
      WorkFile("wizard.data") + " could not be written (it keeps the earlier password)";
  const std::string notSaved = kNotSaved + WorkFile("wizard.data") + kKeepsOld;
  struct Command {
    std::vector<std::string> args;
    std::string input;
    int status;
    const std::string& message;
  };
  const Command commands[] = {
      {{"set-password"}, "Fresh-Net-5\n", 11, deviceChanged},
      {{"remote", "remove", "0"}, "", 1, notSaved},
      {{"remote", "set-all"}, "", 11, deviceChanged},
      {{"remote", "add"}, std::string(kWorkshop) + "\n", 11, deviceChanged},
  };
  enum class Method { kReadOnly, kFileSizeLimit };
  for (const Method method : {Method::kReadOnly, Method::kFileSizeLimit}) {
    SCOPED_TRACE(method == Method::kReadOnly ? "read-only directory" : "file size limit");
    for (const Command& c : commands) {
      SCOPED_TRACE(c.args.back());
      std::unique_ptr<ReadOnlyDirectory> readOnly;
      RunLimits limits;
      if (method == Method::kReadOnly) {
        readOnly = std::make_unique<ReadOnlyDirectory>(work_);
        ASSERT_TRUE(readOnly->active()) << std::strerror(errno);
      } else {
        limits.fileSize = 4096;  // far below the 109312 bytes of a save
      }
      o = Corvactl(c.args, c.input, limits);
      readOnly.reset();
      EXPECT_EQ(o.signal, 0) << "corvactl was killed";
      EXPECT_EQ(o.status, c.status) << o.err;
      EXPECT_TRUE(Contains(o.err, c.message)) << o.err;
      EXPECT_EQ(Contains(o.err, "run '"), c.status == 11) << "what to do: " << o.err;
      EXPECT_EQ(ReadFile(WorkFile("wizard.data")), old);
      for (const std::string& name : NamesIn(work_)) {
        // No temporary file of a save is left; the history keeps its own files.
        EXPECT_TRUE(name == "wizard.data" || name == "plc.log" ||
                    name.starts_with("history.sqlite"))
            << name << " left behind";
      }
    }
  }

  // Writable again, the next save goes through.
  o = Corvactl({"remote", "remove", "0"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(DecodeImage(ReadFile(WorkFile("wizard.data")))
                ->profiles[0]
                .remoteDevices[0]
                .devicePassword[0],
            0);
}

// --- wizard.data damaged -------------------------------------------------------------------

// The bytes as corvactl's JSON gives them back: bytes from 0x80 as the code
// points U+0080..U+00FF, in UTF-8.
std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A well-kept settings file: passwords in every profile, three remote devices
// on adapter 0, stations, bytes 0x0A and 0x0D here and there.
store::SettingsImage FilledImage() {
  store::SettingsImage image{};
  for (int p = 0; p < store::kProfiles; ++p) {
    store::AdapterProfile& profile = image.profiles[p];
    store::StoreFieldText(profile.networkPassword, "Profile-" + std::to_string(p) + "-Net");
    profile.adapterMac[5] = static_cast<uint8_t>(p);
    profile.stations[0].inUse = 1;
    profile.stations[0].mac[5] = 0x0A;
    profile.stations[0].rate = 9.5;
  }
  const char* passwords[] = {"LIVE-3F9A-WB6C-T2HS", "OFFC-8P4L-ZM2D-K7VQ", "BEDR 5T1N\x7F"};
  for (int k = 0; k < 3; ++k) {
    store::RemoteDeviceEntry& e = image.profiles[0].remoteDevices[k];
    store::StoreFieldText(e.devicePassword, passwords[k]);
    e.mac[0] = 0x02;
    e.mac[5] = static_cast<uint8_t>(0x0A + k);
    e.networkPasswordSet = static_cast<uint32_t>(k % 2);
  }
  return image;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Where image byte `target` starts in the encoded file.
size_t EncodedOffset(const std::string& file, size_t target) {
  size_t decoded = 0;
  size_t i = 0;
  while (decoded < target) {
    if (file[i] == '\r' && file[i + 1] == '\n') ++i;
    ++i;
    ++decoded;
  }
  return i;
}

// Where remote entry `k` of profile 0 starts in the encoded file.
size_t EncodedOffsetOfRemoteEntry(const std::string& file, int k) {
  return EncodedOffset(file, offsetof(store::AdapterProfile, remoteDevices) +
                                 sizeof(store::RemoteDeviceEntry) * static_cast<size_t>(k));
}

struct DamageCase {
  const char* name;
  std::string file;
  const char* refusal;  // why the file is refused; nullptr: it loads
};

std::vector<DamageCase> DamageCases() {
  const std::string filled = EncodeImage(FilledImage());
  std::string escape = filled;
  escape[EncodedOffsetOfRemoteEntry(filled, 1) + 2] = '\x1B';
  std::vector<DamageCase> cases;
  // Sizes no save gives, and texts no save writes: refused.
  cases.push_back({"empty", "", "it is empty"});
  cases.push_back({"cut inside remote entry 1 of adapter 0",
                   filled.substr(0, EncodedOffsetOfRemoteEntry(filled, 1) + 10),
                   "not a whole number of profiles"});
  // (Its CR LF pairs make it decode short of a whole image.)
  cases.push_back({"random bytes, image size", RandomBytes(sizeof(store::SettingsImage), 2),
                   "not a whole number of profiles"});
  cases.push_back({"random bytes, three times the image size",
                   RandomBytes(3 * sizeof(store::SettingsImage), 3), "which no password has"});
  cases.push_back({"0x0A throughout", std::string(sizeof(store::SettingsImage), '\n'),
                   "the network password of adapter 0 holds the byte 0x0A"});
  cases.push_back({"an escape in a device password", escape,
                   "the device password of entry 1 of adapter 0 holds the byte 0x1B"});
  // What the format itself gives: taken.
  cases.push_back({"two whole profiles",
                   filled.substr(0, EncodedOffset(filled, 2 * sizeof(store::AdapterProfile))),
                   nullptr});
  cases.push_back({"oversized", filled + RandomBytes(70000, 1), nullptr});
  return cases;
}

TEST_F(FaultTest, DamagedWizardDataIsRefusedAndWhatTheFormatGivesLoadsAndSavesWellFormed) {
  StartPlcsim("home.json");
  const std::string password = "Fresh-Net-5";
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    WriteFile(WorkFile("wizard.data"), c.file);
    if (c.refusal != nullptr) {
      // Refused as an unreadable file is: one line that names it and why,
      // nothing shown from it, nothing sent, nothing written over it.
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"--json", "remote", "list", "--show-passwords"},
            std::vector<std::string>{"set-password"}}) {
        const Outcome o = Corvactl(args, password + "\n");
        EXPECT_EQ(o.status, 7) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(
            o.err.rfind("corvactl: cannot read the settings file " + WorkFile("wizard.data") + ": ",
                        0),
            0u)
            << o.err;
        EXPECT_TRUE(Contains(o.err, c.refusal)) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(ReadFile(WorkFile("wizard.data")), c.file) << "written over";
      }
      continue;
    }
    const auto loaded = DecodeImage(c.file);
    const store::AdapterProfile& p0 = loaded->profiles[0];

    // The remote table the file holds, as far as it holds it.
    Outcome o = Corvactl({"--json", "remote", "list", "--show-passwords"});
    EXPECT_EQ(o.signal, 0);
    ASSERT_EQ(o.status, 0) << o.err;
    const json list = ParseOr(o.out);
    ASSERT_FALSE(list.is_discarded()) << o.out;
    json expected = json::array();
    for (int k = 0; k < store::kRemoteDevices; ++k) {
      const store::RemoteDeviceEntry& e = p0.remoteDevices[k];
      if (e.devicePassword[0] == 0) continue;
      expected.push_back({{"entry", k},
                          {"mac", frame::MacText(e.mac)},
                          {"setAll", e.networkPasswordSet ? "OK" : "FAIL"},
                          {"password", Latin1ToUtf8(store::FieldText(e.devicePassword))}});
    }
    EXPECT_EQ(list["entries"], expected);

    // A save writes a well-formed file of the whole image...
    o = Corvactl({"set-password"}, password + "\n");
    EXPECT_EQ(o.signal, 0);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string file = ReadFile(WorkFile("wizard.data"));
    const auto saved = DecodeImage(file);
    const auto* bytes = reinterpret_cast<const uint8_t*>(saved.get());
    EXPECT_EQ(file.size(), sizeof *saved + static_cast<size_t>(std::count(
                                               bytes, bytes + sizeof *saved, uint8_t{0x0A})));
    EXPECT_EQ(EncodeImage(*saved), file);

    // ... which keeps what was loaded: the other adapters' profiles (their
    // stations freed by the start-up) and all but the adapter facts, the
    // password and the stations of adapter 0.
    store::SettingsImage want = *loaded;
    for (store::AdapterProfile& p : want.profiles) {
      for (store::StationEntry& s : p.stations) {
        s.inUse = 0;
        s.rate = 0.0;
      }
    }
    for (int p = 1; p < store::kProfiles; ++p) {
      EXPECT_EQ(std::memcmp(&saved->profiles[p], &want.profiles[p], sizeof want.profiles[p]), 0)
          << "profile " << p;
    }
    store::AdapterProfile& w0 = want.profiles[0];
    const store::AdapterProfile& s0 = saved->profiles[0];
    store::StoreFieldText(w0.networkPassword, password);
    EXPECT_EQ(std::memcmp(w0.networkPassword, s0.networkPassword, sizeof w0.networkPassword), 0);
    EXPECT_EQ(frame::MacText(s0.adapterMac), frame::MacText(adapterMac_));
    EXPECT_EQ(s0.deviceFound, 1u);
    EXPECT_EQ(s0.deviceKind, 2u);
    EXPECT_EQ(frame::MacText(s0.deviceMac), kLocalDeviceText);
    EXPECT_EQ(s0.reserved0, w0.reserved0);
    EXPECT_EQ(std::memcmp(s0.reserved1, w0.reserved1, sizeof w0.reserved1), 0);
    EXPECT_EQ(std::memcmp(s0.reserved2, w0.reserved2, sizeof w0.reserved2), 0);
    EXPECT_EQ(std::memcmp(s0.remoteDevices, w0.remoteDevices, sizeof w0.remoteDevices), 0);
  }
}

TEST_F(FaultTest, EmptyWizardDataIsRefusedBeforeAnythingIsSent) {
  StartPlcsim("home.json");
  // No save leaves an empty file: it is damage, not a file without devices.
  WriteFile(WorkFile("wizard.data"), "");
  const Outcome o = Corvactl({"remote", "set-all"});
  EXPECT_EQ(o.status, 7);
  EXPECT_TRUE(
      Contains(o.err, "cannot read the settings file " + WorkFile("wizard.data") + ": it is empty"))
      << o.err;
  EXPECT_EQ(ReadFile(WorkFile("wizard.data")), "");
}

// --- The history's disk fills up ---------------------------------------------------

// The monitor's data directory on a small tmpfs (in the test's own mount
// namespace) that a filler file makes full after the first record: the
// monitor keeps running and says once that recording stops; once the filler
// is deleted it says once that it records again, and the history holds the
// records from before, from the full time and from after. The pause between
// tries and the window between two scan records are shortened so that the
// monitor's scans at seconds 15 and 18 of its cycle are the records made
// while full and after.
TEST_F(FaultTest, AFullDiskStopsTheHistoryOnceAndWhatWasKeptIsWrittenWhenThereIsRoom) {
  ASSERT_NE(kNetns, nullptr);
  if (mount("tmpfs", work_.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  StartPlcsim("home.json");
  testsupport::ChildProcess monitor;
  StartMonitor(monitor,
               {"CORVALINK_HISTORY_RETRY_MAX_MS=200", "CORVALINK_HISTORY_SCAN_WINDOW_MS=1000"});
  ASSERT_FALSE(HasFatalFailure());
  const auto records = [this] {
    const Outcome o = Corvactl({"history", "--json", "--since", "1h"});
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<int64_t> times;
    for (const std::string& line : Lines(o.out)) {
      const json j = ParseOr(line);
      if (j.is_object() && j.value("type", "") == "scan") times.push_back(j["unix"].get<int64_t>());
    }
    return times;
  };
  const auto await = [](const std::function<bool()>& done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  };
  ASSERT_TRUE(await([&] { return !records().empty(); }, 15)) << monitor.Output();
  const std::vector<int64_t> before = records();

  // Full: a filler takes every block that is left.
  const std::string filler = work_ + "/filler";
  {
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }
  const int64_t fullFrom = std::time(nullptr);
  constexpr char kStops[] = "; recording stops, and the records are kept in memory";
  constexpr char kAgain[] = "corvactl: the history records again: the ";
  const auto count = [&](const char* part) {
    const std::vector<std::string> lines = Lines(monitor.Output());
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return Contains(l, part); });
  };
  ASSERT_TRUE(await([&] { return count(kStops) > 0 || !monitor.Running(); }, 40))
      << monitor.Output();
  ASSERT_TRUE(monitor.Running()) << monitor.Output();
  EXPECT_TRUE(Contains(monitor.Output(), "history " + work_ + "/history.sqlite: "))
      << monitor.Output();
  // Tried again meanwhile, and still full: no second line.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(count(kStops), 1) << monitor.Output();
  EXPECT_EQ(count(kAgain), 0) << monitor.Output();
  EXPECT_EQ(records(), before) << "nothing written while full";

  // Room again.
  ASSERT_EQ(unlink(filler.c_str()), 0);
  const int64_t roomFrom = std::time(nullptr);
  ASSERT_TRUE(await([&] { return count(kAgain) > 0 || !monitor.Running(); }, 5))
      << monitor.Output();
  EXPECT_TRUE(Contains(monitor.Output(), std::string(kAgain) + "1 records kept meanwhile were "
                                                               "written"))
      << monitor.Output();
  // The next scan (second 18 of the cycle) is recorded as usual.
  std::vector<int64_t> times;
  ASSERT_TRUE(await(
      [&] {
        times = records();
        return !times.empty() && times.back() > roomFrom;
      },
      40))
      << monitor.Output();
  ASSERT_TRUE(monitor.Running()) << monitor.Output();
  EXPECT_EQ(count(kStops), 1) << monitor.Output();
  EXPECT_EQ(count(kAgain), 1) << monitor.Output();
  // Those from before as they were, the one made while full, then those after.
  ASSERT_GE(times.size(), before.size() + 2) << monitor.Output();
  EXPECT_EQ(std::vector<int64_t>(times.begin(),
                                 times.begin() + static_cast<std::ptrdiff_t>(before.size())),
            before);
  EXPECT_GE(times[before.size()], fullFrom);
  EXPECT_LE(times[before.size()], roomFrom);
  EXPECT_GT(times.back(), roomFrom);
  monitor.Stop();
  umount2(work_.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace corva::faults
