// Files that are not what they should be: wizard.data, corvalink.conf,
// history.sqlite and the files written for the user (captures, logs) each met
// with a missing file, one that cannot be read, a directory, a FIFO, a device
// behind a link, links that dangle or lead to another user's file or to a
// directory, and a umask of 000. Each case checks the message and that
// nothing in the scratch tree changed that should not have.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/config.h"
#include "store/history.h"
#include "store/paths.h"
#include "store/safe_file.h"
#include "store/settings.h"
#include "support/tree_snapshot.h"
#include "temp_dir.h"

namespace corva::store {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// Used as user and group id alike. Only numbers are passed to chown and setresuid, so no account
// has to exist for it, but both calls need root: tests that rely on it check geteuid() first or
// skip.
constexpr uid_t kOtherUser = 65534;  // nobody

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The umask belongs to the whole process, so it is put back on every way out of the scope, also
// when a failed ASSERT returns early. Copying is deleted because a copy would restore the mask a
// second time, at the wrong moment.
class UmaskScope {
 public:
  // umask() sets the new mask and returns the old one, so this one call both saves and changes.
  explicit UmaskScope(mode_t mask) : saved_(umask(mask)) {}
  ~UmaskScope() { umask(saved_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t saved_;
};

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The 07777 mask
// drops the file type and keeps the permission, setuid, setgid and sticky bits. A missing file
// gives 0, the same as a file of mode 000.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Puts something at `name` in the working directory; "elsewhere" holds what
// links lead to, and a file of another user where the test can make one.
struct Plant {
  const char* what;
  // The name must be free when this runs: creating a link over an existing entry throws. The tests
  // therefore remove the previous plant first.
  std::function<void(const std::string& name)> make;
  const char* reason;  // in the message
};

// The tests use paths relative to the scratch directory, while the snapshots take dir_; both mean
// the same tree.
class FilesTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directory(dir_ / "elsewhere");
    testing::WriteFile("elsewhere/victim", std::string("the victim's own bytes\n"));
    // Set explicitly so that the umask of whoever runs the tests has no say. The file is readable
    // by all, so a refusal to read it through a link cannot be put down to its permissions.
    chmod("elsewhere/victim", 0644);
    // Owned by another user where the test may give it away (as root).
    otherUser_ = geteuid() == 0 && chown("elsewhere/victim", kOtherUser, kOtherUser) == 0;
  }

  // The plants that each kind of file must refuse; tests add their own to the returned list. All
  // four links expect the same reason, since the link itself is refused whatever it leads to. A
  // program that followed the one to /dev/zero would read without end, and one that opened the
  // FIFO in the plain way would wait for the other side.
  std::vector<Plant> Refused() const {
    return {
        {"a directory", [](const std::string& n) { fs::create_directory(n); }, "it is a directory"},
        {"a FIFO", [](const std::string& n) { mkfifo(n.c_str(), 0600); }, "it is a FIFO"},
        {"a link to a device", [](const std::string& n) { fs::create_symlink("/dev/zero", n); },
         "symbolic link"},
        {"a dangling link",
         [](const std::string& n) { fs::create_symlink("elsewhere/nothing", n); }, "symbolic link"},
        {"a link to another user's file",
         [](const std::string& n) { fs::create_symlink("elsewhere/victim", n); }, "symbolic link"},
        {"a link to a directory", [](const std::string& n) { fs::create_symlink("elsewhere", n); },
         "symbolic link"},
    };
  }

  // Stays false for root too where chown is not permitted, so it says what the test can do and not
  // who runs it.
  bool otherUser_ = false;
};

// --- wizard.data ----------------------------------------------------------------

TEST_F(FilesTest, ASettingsFileThatCannotBeReadIsNamedAndNeverSavedOver) {
  for (const Plant& p : Refused()) {
    SCOPED_TRACE(p.what);
    fs::remove_all(kSettingsFile);
    p.make(kSettingsFile);
    const testsupport::TreeSnapshot before = testsupport::SnapshotTree(dir_);
    SettingsFile file;
    file.Load(Settings, Paths{}, kDefaultNetworkPassword);
    const std::string& error = file.LoadError();
    EXPECT_TRUE(Contains(error, std::string("cannot read the settings file ") + kSettingsFile))
        << error;
    EXPECT_TRUE(Contains(error, p.reason)) << error;
    EXPECT_TRUE(Contains(error, "move it away to start with the defaults")) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(FieldText(Settings.profiles[0].networkPassword), kDefaultNetworkPassword);
    EXPECT_EQ(file.Save(Settings), 0);
    EXPECT_TRUE(testsupport::SnapshotTree(dir_) == before) << "the scratch tree changed";
  }
  // Gone: the defaults, and saves work again.
  fs::remove_all(kSettingsFile);
  SettingsFile file;
  file.Load(Settings, Paths{}, kDefaultNetworkPassword);
  EXPECT_EQ(file.LoadError(), "");
  EXPECT_EQ(file.Save(Settings), 1);
}

TEST_F(FilesTest, ASettingsFileWithoutReadPermissionKeepsItsDevices) {
  Bytes bytes(sizeof(SettingsImage), 0);
  auto* image = reinterpret_cast<SettingsImage*>(bytes.data());
  StoreFieldText(image->profiles[0].remoteDevices[0].devicePassword, "DEVICE-ONE");
  StoreFieldText(image->profiles[0].remoteDevices[1].devicePassword, "DEVICE-TWO");
  testing::WriteFile(kSettingsFile, bytes);
  const Bytes stored = testing::ReadFile(kSettingsFile);
  // Root reads whatever the mode says: the load then runs as another user, in
  // a directory that user may write, so only the refusal keeps the file.
  const bool asOther = geteuid() == 0;
  if (asOther) {
    chmod(".", 0777);
    chmod(kSettingsFile, 0600);
  } else {
    chmod(kSettingsFile, 0);
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (asOther && (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                    setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)) {
      _exit(3);
    }
    SettingsFile file;
    file.Load(Settings, Paths{}, kDefaultNetworkPassword);
    const bool named = Contains(file.LoadError(), std::strerror(EACCES)) &&
                       Contains(file.LoadError(), "sudo chown");
    const bool blank = FindRemoteDevice(CurrentProfile(), "DEVICE-ONE") < 0;
    _exit(named && blank && file.Save(Settings) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  chmod(kSettingsFile, 0600);
  chmod(".", 0700);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become another user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "message, no devices shown, no save";
  EXPECT_EQ(testing::ReadFile(kSettingsFile), stored);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"elsewhere", kSettingsFile}));
}

// --- corvalink.conf ---------------------------------------------------------------

TEST_F(FilesTest, ASettingsFileOfOptionsThatIsNotARegularFileIsRefused) {
  std::vector<Plant> plants = Refused();
  plants.push_back(
      {"larger than 64 KiB",
       [](const std::string& n) { testing::WriteFile(n.c_str(), std::string(64 * 1024 + 1, '#')); },
       "larger than 64 KiB"});
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    fs::remove_all(kConfigFile);
    p.make(kConfigFile);
    const testsupport::TreeSnapshot before = testsupport::SnapshotTree(dir_);
    std::string refusal;
    Config config;
    config.factory.password = "not the default";
    EXPECT_FALSE(LoadConfig(Paths{}, "test", &config, &refusal));
    EXPECT_TRUE(Contains(refusal, std::string("cannot read the configuration file ") + kConfigFile))
        << refusal;
    EXPECT_TRUE(Contains(refusal, p.reason)) << refusal;
    EXPECT_TRUE(Contains(refusal, "or remove it to use the defaults")) << refusal;
    EXPECT_EQ(config.factory.password, kDefaultNetworkPassword);
    EXPECT_TRUE(testsupport::SnapshotTree(dir_) == before) << "the scratch tree changed";
  }
  fs::remove_all(kConfigFile);
  Config config;
  EXPECT_TRUE(LoadConfig(Paths{}, "test", &config));
  testing::WriteFile(kConfigFile, std::string(64 * 1024 - 1, '#') + "\n");
  EXPECT_TRUE(LoadConfig(Paths{}, "test", &config)) << "64 KiB is allowed";
}

TEST_F(FilesTest, AConfigurationLineThatCannotBeTakenWholeIsAnErrorForThatLine) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> problems;  // each a part of the problem of that index
    // A plain function pointer, so the checks below can capture nothing and judge by the Config
    // alone. A setting that was not taken shows as its default: kDefaultNetworkPassword, or
    // history on.
    bool (*check)(const Config&);
  };
  // "# " and 197 times 'y' make 199 characters before this text. A reader that cut lines into
  // pieces of 199 would see it as a line of its own and take the password out of a comment.
  const std::string tail = "factory_password = Evil1234";
  // The longest line is 23 characters of setting and 175 spaces, 198 in all, and the spaces are
  // trimmed from the value. The literal with \xE9 is split in two because the letters C, a and f
  // after it are hex digits and would be read as part of the escape. \xC0\xAF spells '/' in two
  // bytes where one is enough, which UTF-8 forbids.
  const Case cases[] = {
      {"a comment whose tail would become a setting",
       "# " + std::string(197, 'y') + tail + "\nhistory = maybe\n",
       {"line 1: the line holds more than 198 characters; it is ignored",
        "line 2: history is 'on' or 'off', not 'maybe'"},
       [](const Config& c) { return c.factory.password == kDefaultNetworkPassword; }},
      {"the longest line that fits",
       "factory_password = Fits" + std::string(175, ' ') + "\n",
       {},
       [](const Config& c) { return c.factory.password == "Fits"; }},
      {"a NUL byte",
       std::string("history = off") + '\0' + "junk\nhistory_detail_days = 7\n",
       {"line 1: the line holds a NUL byte; it is ignored"},
       [](const Config& c) { return c.history && c.detailDays == 7; }},
      {"not UTF-8",
       "factory_password = Caf\xE9"
       "Caf\xE9\nhistory = off\n",
       {"line 1: the line holds text that is not UTF-8; it is ignored"},
       [](const Config& c) { return c.factory.password == kDefaultNetworkPassword && !c.history; }},
      {"an overlong UTF-8 form",
       "factory_password = \xC0\xAFslash\n",
       {"line 1: the line holds text that is not UTF-8"},
       [](const Config& c) { return c.factory.password == kDefaultNetworkPassword; }},
      {"UTF-8 is fine",
       "# Grüße, 日本\nhistory = off\n",
       {},
       [](const Config& c) { return !c.history; }},
      {"escape sequences in a key and a value",
       "\x1B]0;owned\x07key = 1\nhistory = \x1B[2J\n",
       {"line 1: unknown key '\\x1B]0;owned\\x07key' is ignored",
        "line 2: history is 'on' or 'off', not '\\x1B[2J'"},
       [](const Config& c) { return c.history; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> problems;
    const Config config = ParseConfig(c.text, &problems);
    // Has to stop here on a mismatch, since the loop below uses the index of one list in the
    // other.
    ASSERT_EQ(problems.size(), c.problems.size()) << (problems.empty() ? "" : problems[0]);
    for (size_t i = 0; i < problems.size(); ++i) {
      EXPECT_TRUE(Contains(problems[i], c.problems[i])) << problems[i];
      for (const char ch : problems[i]) {
        // The cast matters where char is signed: the bytes of a UTF-8 character would be negative
        // and fail the comparison. Escapes from the file must come out spelled as text, so that a
        // message cannot drive the terminal.
        EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << "control character in " << problems[i];
      }
    }
    EXPECT_TRUE(c.check(config));
  }
}

TEST_F(FilesTest, TenThousandUnknownKeysAreNamedTenTimesThenCounted) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "key" + std::to_string(i) + " = 1\n";
  text += "history = off\n";
  std::vector<std::string> problems;
  const Config config = ParseConfig(text, &problems);
  ASSERT_EQ(problems.size(), 11u);
  EXPECT_EQ(problems[0], "line 1: unknown key 'key0' is ignored");
  EXPECT_EQ(problems[9], "line 10: unknown key 'key9' is ignored");
  EXPECT_EQ(problems[10], "and 9990 more unknown keys are ignored");
  EXPECT_FALSE(config.history) << "the keys after them are read";
}

// --- history.sqlite ---------------------------------------------------------------

TEST_F(FilesTest, TheHistoryIsOwnerOnlyWhateverTheUmaskWithItsWalAndShmFiles) {
  // With a mask of 0 nothing is taken off the modes asked for, so 0600 can only come from the
  // store itself.
  const UmaskScope mask(0);
  HistoryStore store;
  std::string error;
  ASSERT_TRUE(store.Open(kHistoryFile, HistoryStore::Mode::kWrite, &error)) << error;
  HistoryRecord record;
  record.time = 1700000000;
  record.event = "scan";
  ASSERT_TRUE(store.Append(record, &error)) << error;
  // Checked while the store is still open: SQLite removes the -wal and -shm files when the last
  // connection closes. The empty suffix stands for the database.
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    const std::string name = std::string(kHistoryFile) + suffix;
    ASSERT_TRUE(fs::exists(name)) << name;
    EXPECT_EQ(ModeOf(name), 0600u) << name;
  }
}

TEST_F(FilesTest, TheHistoryIsNeverOpenedThroughALink) {
  // SQLite takes an empty file for a new database, so a link followed to this one would be written
  // through without any error.
  testing::WriteFile("elsewhere/empty", std::string());
  struct Case {
    const char* what;
    const char* target;
    HistoryStore::Mode mode;
  };
  const Case cases[] = {
      {"dangling, to write", "elsewhere/made.sqlite", HistoryStore::Mode::kWrite},
      {"to an empty file, to write", "elsewhere/empty", HistoryStore::Mode::kWrite},
      {"to another user's file, to write", "elsewhere/victim", HistoryStore::Mode::kWrite},
      {"to another user's file, to read", "elsewhere/victim", HistoryStore::Mode::kRead},
      {"to a directory", "elsewhere", HistoryStore::Mode::kWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the link and not its target. On the first pass nothing is there, which remove
    // reports by returning false.
    fs::remove(kHistoryFile);
    fs::create_symlink(c.target, kHistoryFile);
    const testsupport::TreeSnapshot before = testsupport::SnapshotTree(dir_);
    HistoryStore store;
    std::string error;
    EXPECT_FALSE(store.Open(kHistoryFile, c.mode, &error));
    EXPECT_EQ(error, std::string("history ") + kHistoryFile +
                         ": it cannot be opened or written (it is a symbolic link, which is not "
                         "followed)");
    // Closed before the comparison, so that anything written or removed on closing counts as a
    // change too.
    store.Close();
    EXPECT_TRUE(testsupport::SnapshotTree(dir_) == before) << "the scratch tree changed";
  }
}

// --- files written for the user -----------------------------------------------------

TEST_F(FilesTest, AFileWrittenForTheUserIsOwnerOnlyAndNeverAnotherOne) {
  const UmaskScope mask(0);
  // Created, and an existing file of the user's emptied and made owner-only.
  std::string reason;
  int fd = OpenForUserWrite("new.pcap", &reason);
  ASSERT_GE(fd, 0) << reason;
  close(fd);
  EXPECT_EQ(ModeOf("new.pcap"), 0600u);
  testing::WriteFile("old.pcap", std::string("old bytes"));
  // The mode is set wide open on purpose: opening an existing file does not change its mode, so
  // 0600 afterwards shows that it was narrowed explicitly.
  chmod("old.pcap", 0666);
  fd = OpenForUserWrite("old.pcap", &reason);
  ASSERT_GE(fd, 0) << reason;
  close(fd);
  EXPECT_EQ(ModeOf("old.pcap"), 0600u);
  EXPECT_EQ(fs::file_size("old.pcap"), 0u);

  std::vector<Plant> plants = Refused();
  // A hard link is a regular file like any other and is told only by its link count. Emptying it
  // would empty "elsewhere/mine" as well.
  plants.push_back({"a second link to a file",
                    [](const std::string& n) {
                      testing::WriteFile("elsewhere/mine", std::string("mine"));
                      fs::create_hard_link("elsewhere/mine", n);
                    },
                    "it has more than one link"});
  // The file is writable by all, so permissions alone would let the open through; the refusal has
  // to rest on the owner.
  if (otherUser_) {
    plants.push_back({"another user's file, 0666",
                      [](const std::string& n) {
                        testing::WriteFile(n.c_str(), std::string("theirs"));
                        chmod(n.c_str(), 0666);
                        if (chown(n.c_str(), kOtherUser, kOtherUser) != 0) ADD_FAILURE();
                      },
                      "it belongs to another user"});
  }
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    fs::remove_all("out.pcap");
    // The second name outlives out.pcap, so it is removed separately to give each plant the same
    // tree.
    fs::remove_all("elsewhere/mine");
    p.make("out.pcap");
    const testsupport::TreeSnapshot before = testsupport::SnapshotTree(dir_);
    // Cleared because the previous pass left its text here, which would satisfy the check for a
    // reason given.
    reason.clear();
    fd = OpenForUserWrite("out.pcap", &reason);
    EXPECT_LT(fd, 0);
    // EXPECT_LT does not stop the test, so a descriptor that was handed out after all is closed
    // here.
    if (fd >= 0) close(fd);
    // A FIFO without a reader fails at the open itself (no hang).
    if (std::string(p.what) != "a FIFO") {
      EXPECT_TRUE(Contains(reason, p.reason)) << reason;
    }
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(testsupport::SnapshotTree(dir_) == before) << "the scratch tree changed";
  }
}

// --- the history's rate ---------------------------------------------------------------

TEST(ScanRecordThrottleTest, OneScanRecordPerAdapterInEveryWindow) {
  // The time also serves as the record's label in the checks. Its low byte becomes the last byte
  // of the device address, so neighbouring records name different devices: a throttle that counted
  // by device would let the flood through.
  const auto record = [](const std::string& interface, uint8_t adapter, int64_t time) {
    HistoryRecord r;
    r.time = time;
    r.event = "scan";
    r.interface = interface;
    r.adapterMac[5] = adapter;
    r.deviceMac[5] = static_cast<uint8_t>(time);  // forged replies may name any device
    return r;
  };
  constexpr int64_t kW = kScanRecordWindowMs;
  ScanRecordThrottle throttle;
  std::vector<int64_t> kept;
  // Offer, Due and Drain each return the records to be written now, possibly none; their times are
  // collected in the order they come out.
  const auto keep = [&](const std::vector<HistoryRecord>& records) {
    for (const HistoryRecord& r : records) kept.push_back(r.time);
  };
  // A flood: a scan end on every 100 ms tick for two and a half windows.
  const int64_t end = 2 * kW + kW / 2;
  // The expected times need kW and half of it to be multiples of 100, so that a tick falls on each
  // window's edge and on the end. The record of time 0 goes out at once, the one of kW - 100 once
  // the first window is over, and Drain gives up the last one held.
  for (int64_t ms = 0; ms <= end; ms += 100) keep(throttle.Offer(record("eth0", 1, ms), ms));
  keep(throttle.Drain());
  // The first at once; then the latest held when each window has passed.
  EXPECT_EQ(kept, (std::vector<int64_t>{0, kW - 100, 2 * kW - 100, end}));

  // Adapters are counted apart; a quiet one keeps every scan.
  ScanRecordThrottle apart;
  kept.clear();
  // Here the label and the clock are separate: records 1 to 5 are offered at 0, 10, 20, kW + 1000
  // and kW + 2000. The first three differ in adapter or interface and pass at once. The fourth
  // comes after its adapter's window has run out with nothing held, so it passes and opens a new
  // window; the fifth falls into that one and is held.
  keep(apart.Offer(record("eth0", 1, 1), 0));
  keep(apart.Offer(record("eth0", 2, 2), 10));
  keep(apart.Offer(record("eth1", 1, 3), 20));
  keep(apart.Offer(record("eth0", 1, 4), kW + 1000));
  keep(apart.Offer(record("eth0", 1, 5), kW + 2000));
  EXPECT_EQ(kept, (std::vector<int64_t>{1, 2, 3, 4}));
  // The window opened at kW + 1000 ends at 2 * kW + 1000. One millisecond earlier nothing is due,
  // and on that moment record 5 is released without a further Offer.
  keep(apart.Due(2 * kW + 999));
  EXPECT_EQ(kept.size(), 4u);
  keep(apart.Due(2 * kW + 1000));
  EXPECT_EQ(kept, (std::vector<int64_t>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace corva::store
