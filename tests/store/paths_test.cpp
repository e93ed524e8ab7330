// Where the files live: the XDG rules, --data-dir and CORVALINK_DATA_DIR,
// moving in from the working directory, and a configuration directory that
// cannot be used.
#include "store/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "store/eventlog.h"
#include "store/settings.h"
#include "temp_dir.h"

namespace corva::store {
namespace {

using testing::Bytes;
using testing::ReadFile;
using testing::WriteFile;

// Each row gives the environment as HOME, XDG_CONFIG_HOME, XDG_STATE_HOME and CORVALINK_DATA_DIR,
// then the --data-dir value. ResolveDataDirs works only from these arguments, so the real
// environment of the test run does not matter and no directory has to exist.
TEST(DataDirsTest, FollowTheBaseDirectoryRules) {
  struct Case {
    const char* what;
    PathEnvironment env;
    const char* option;
    bool ok;
    const char* config;
    const char* state;
    // True when one directory serves for both purposes. Then config and state are the same path,
    // with no "corvalink" appended to it.
    bool single;
  };
  // The rows fix the order of precedence: the option, then CORVALINK_DATA_DIR, then each XDG value
  // on its own, then HOME. A trailing slash is not doubled: "/st/" gives "/st/corvalink". HOME is
  // needed only for a directory that no absolute XDG value supplies, so the row with just "/cfg"
  // fails over the state directory alone.
  const Case cases[] = {
      {"nothing set: under HOME",
       {"/home/ann", nullptr, nullptr, nullptr},
       nullptr,
       true,
       "/home/ann/.config/corvalink",
       "/home/ann/.local/state/corvalink",
       false},
      {"both XDG variables",
       {"/home/ann", "/cfg", "/st", nullptr},
       nullptr,
       true,
       "/cfg/corvalink",
       "/st/corvalink",
       false},
      {"only XDG_CONFIG_HOME",
       {"/home/ann", "/cfg", nullptr, nullptr},
       nullptr,
       true,
       "/cfg/corvalink",
       "/home/ann/.local/state/corvalink",
       false},
      {"only XDG_STATE_HOME",
       {"/home/ann", nullptr, "/st/", nullptr},
       nullptr,
       true,
       "/home/ann/.config/corvalink",
       "/st/corvalink",
       false},
      {"relative XDG values are ignored",
       {"/home/ann", "cfg", "./st", nullptr},
       nullptr,
       true,
       "/home/ann/.config/corvalink",
       "/home/ann/.local/state/corvalink",
       false},
      {"empty XDG values are ignored",
       {"/home/ann", "", "", nullptr},
       nullptr,
       true,
       "/home/ann/.config/corvalink",
       "/home/ann/.local/state/corvalink",
       false},
      {"CORVALINK_DATA_DIR: one directory",
       {"/home/ann", "/cfg", "/st", "/data"},
       nullptr,
       true,
       "/data",
       "/data",
       true},
      {"empty CORVALINK_DATA_DIR is not set",
       {"/home/ann", nullptr, nullptr, ""},
       nullptr,
       true,
       "/home/ann/.config/corvalink",
       "/home/ann/.local/state/corvalink",
       false},
      {"--data-dir wins over the variable",
       {"/home/ann", "/cfg", "/st", "/data"},
       "/opt/d",
       true,
       "/opt/d",
       "/opt/d",
       true},
      {"--data-dir may be relative",
       {nullptr, nullptr, nullptr, nullptr},
       "here",
       true,
       "here",
       "here",
       true},
      {"no HOME, absolute XDG values",
       {nullptr, "/cfg", "/st", nullptr},
       nullptr,
       true,
       "/cfg/corvalink",
       "/st/corvalink",
       false},
      {"no HOME and no XDG_STATE_HOME",
       {nullptr, "/cfg", nullptr, nullptr},
       nullptr,
       false,
       "",
       "",
       false},
      {"relative HOME", {"home", nullptr, nullptr, nullptr}, nullptr, false, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataDirs dirs;
    std::string error;
    // Compares against c.ok, so a row that should fail but resolves is caught too. The assertion
    // ends the test, since the checks below mean nothing after a wrong result.
    ASSERT_EQ(ResolveDataDirs(c.env, c.option, &dirs, &error), c.ok) << error;
    // A refused environment has to come with an explanation. The empty paths in the failing rows
    // are fillers and are never compared.
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(dirs.config, c.config);
    EXPECT_EQ(dirs.state, c.state);
    EXPECT_EQ(dirs.single, c.single);
  }
}

class DataDirsSetUpTest : public testing::TempDirTest {
 protected:
  Paths paths_;  // what each set-up gives
  DataDirs Xdg() const {
    DataDirs dirs;
    dirs.config = (dir_ / "home/.config/corvalink").string();
    dirs.state = (dir_ / "home/.local/state/corvalink").string();
    return dirs;
  }
  static mode_t Mode(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
};

TEST_F(DataDirsSetUpTest, CreatesOwnerOnlyDirectoriesAndPointsTheFilesThere) {
  const DataDirs dirs = Xdg();
  std::string error, notice;
  ASSERT_TRUE(SetUpDataDirs(dirs, &paths_, &error, &notice)) << error;
  EXPECT_EQ(notice, "");
  for (const char* d : {"home", "home/.config", "home/.config/corvalink", "home/.local",
                        "home/.local/state", "home/.local/state/corvalink"}) {
    EXPECT_EQ(Mode(dir_ / d), 0700u) << d;
  }
  // A directory of ours that something else made open to others is closed.
  chmod(dirs.state.c_str(), 0755);
  ASSERT_TRUE(SetUpDataDirs(dirs, &paths_, &error, &notice)) << error;
  EXPECT_EQ(Mode(dirs.state), 0700u);
  EXPECT_EQ(paths_.settings, dirs.config + "/wizard.data");
  EXPECT_EQ(paths_.config, dirs.config + "/corvalink.conf");
  EXPECT_EQ(paths_.log, dirs.state + "/plc.log");
  EXPECT_EQ(paths_.history, dirs.state + "/history.sqlite");
  EXPECT_EQ(paths_.owedKeys, dirs.state + "/keys-owed");
  EXPECT_EQ(paths_.configDir, dirs.config);
  EXPECT_EQ(paths_.stateDir, dirs.state);

  // A save lands in the configuration directory, not in the working directory.
  LoadSettings(Settings, paths_, kDefaultNetworkPassword);
  ASSERT_EQ(SaveSettings(Settings, paths_), 1);
  EXPECT_TRUE(std::filesystem::exists(dirs.config + "/wizard.data"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "wizard.data"));
  EXPECT_EQ(Entries(), std::vector<std::string>{"home"});
}

TEST_F(DataDirsSetUpTest, OnlyARealDirectoryOfTheUserIsMadeOwnerOnly) {
  // The configuration directory a link to a shared directory, the state
  // directory another user's (where the test can give it away): both are
  // used as they are.
  const DataDirs dirs = Xdg();
  std::filesystem::create_directories(dir_ / "shared");
  chmod((dir_ / "shared").c_str(), 0755);
  std::filesystem::create_directories(std::filesystem::path(dirs.config).parent_path());
  std::filesystem::create_directory_symlink(dir_ / "shared", dirs.config);
  std::filesystem::create_directories(dirs.state);
  chmod(dirs.state.c_str(), 0755);
  const bool otherUser = geteuid() == 0 && chown(dirs.state.c_str(), 65534, 65534) == 0;
  std::string error, notice;
  ASSERT_TRUE(SetUpDataDirs(dirs, &paths_, &error, &notice)) << error;
  EXPECT_EQ(Mode(dir_ / "shared"), 0755u) << "the link's target keeps its mode";
  EXPECT_TRUE(std::filesystem::is_symlink(dirs.config));
  EXPECT_EQ(Mode(dirs.state), otherUser ? 0755u : 0700u);
}

TEST_F(DataDirsSetUpTest, MovesInTheWorkingDirectoryFilesOnceAndLeavesThem) {
  Bytes settings(sizeof(SettingsImage) + 3, 0x41);
  settings[7] = 0x0D;
  settings[8] = 0x0A;  // stored as it is: the copy is byte for byte
  WriteFile("wizard.data", settings);
  WriteFile("plc.log", std::string("Wed Dec 16 12:06:05 2026\r\n**EEPROM** 00\r\n"));
  const Bytes log = ReadFile("plc.log");

  const DataDirs dirs = Xdg();
  std::string error, notice;
  ASSERT_TRUE(SetUpDataDirs(dirs, &paths_, &error, &notice)) << error;
  const std::string settingsCopy = dirs.config + "/wizard.data";
  const std::string logCopy = dirs.state + "/plc.log";
  EXPECT_EQ(ReadFile(settingsCopy.c_str()), settings);
  EXPECT_EQ(ReadFile(logCopy.c_str()), log);
  EXPECT_EQ(Mode(settingsCopy), 0600u);
  EXPECT_EQ(Mode(logCopy), 0600u);
  EXPECT_EQ(ReadFile("wizard.data"), settings) << "the original stays";
  EXPECT_EQ(ReadFile("plc.log"), log);
  EXPECT_NE(notice.find("wizard.data from the working directory was copied to " + settingsCopy),
            std::string::npos)
      << notice;
  EXPECT_NE(notice.find("plc.log from the working directory was copied to " + logCopy),
            std::string::npos)
      << notice;
  // No temporary file is left beside the copies.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dirs.config),
                          std::filesystem::directory_iterator()),
            1);

  // Told once: the next start finds the copies and says nothing, even when
  // the working directory's file changed meanwhile.
  WriteFile("wizard.data", Bytes(10, 0x42));
  notice.clear();
  ASSERT_TRUE(SetUpDataDirs(dirs, &paths_, &error, &notice)) << error;
  EXPECT_EQ(notice, "");
  EXPECT_EQ(ReadFile(settingsCopy.c_str()), settings);
}

TEST_F(DataDirsSetUpTest, OneDataDirectoryMovesNothingIn) {
  WriteFile("wizard.data", Bytes(100, 0x41));
  DataDirs dirs;
  dirs.config = dirs.state = (dir_ / "data").string();
  dirs.single = true;
  std::string error, notice;
  ASSERT_TRUE(SetUpDataDirs(dirs, &paths_, &error, &notice)) << error;
  EXPECT_EQ(notice, "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data/wizard.data"));
  EXPECT_EQ(paths_.settings, (dir_ / "data/wizard.data").string());
  EXPECT_EQ(paths_.log, (dir_ / "data/plc.log").string());
}

TEST_F(DataDirsSetUpTest, AConfigurationDirectoryThatCannotBeMadeIsAClearErrorAndLosesNothing) {
  WriteFile("wizard.data", Bytes(100, 0x41));
  WriteFile("blocker", std::string("a file where a directory should be"));
  struct Case {
    const char* what;
    std::string config;
    std::string state;
    const char* message;
    const char* names;  // the path the message names
  };
  const Case cases[] = {
      {"configuration directory", (dir_ / "blocker/corvalink").string(), (dir_ / "st").string(),
       "cannot use the configuration directory", "blocker"},
      {"state directory", (dir_ / "cfg").string(), (dir_ / "blocker/corvalink").string(),
       "cannot use the state directory", "blocker"},
      // A directory that exists but takes no file, for root too: wizard.data
      // must be moved in, so the program may not start without it.
      {"configuration directory that cannot be written", "/proc", (dir_ / "st").string(),
       "cannot write in the directory /proc", "/proc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataDirs dirs;
    dirs.config = c.config;
    dirs.state = c.state;
    std::string error, notice;
    EXPECT_FALSE(SetUpDataDirs(dirs, &paths_, &error, &notice));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
    EXPECT_EQ(notice, "");
    EXPECT_EQ(ReadFile("wizard.data"), Bytes(100, 0x41));
    EXPECT_EQ(paths_.settings, "wizard.data") << "the paths are unchanged";
  }
}

}  // namespace
}  // namespace corva::store
