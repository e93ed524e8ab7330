// corvalink.conf: keys, values, line numbers of what is wrong, defaults.
#include "store/config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/settings.h"
#include "temp_dir.h"

namespace corva::store {
namespace {

// Pins the default values themselves. The tests below expect the same ones after a refused line,
// so changing a default means changing them there too.
TEST(ConfigTest, EmptyTextGivesTheDefaults) {
  std::vector<std::string> problems;
  const Config c = ParseConfig("", &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_FALSE(c.factory.isKey);
  EXPECT_EQ(c.factory.password, "TideMoss");
  EXPECT_TRUE(c.history);
  EXPECT_EQ(c.detailDays, 30);
  EXPECT_EQ(c.keepDays, 730);
}

TEST(ConfigTest, ReadsEveryKey) {
  std::vector<std::string> problems;
  const Config c = ParseConfig(
      "# a comment\n"
      "; another\n"
      "\n"
      "history = off\n"
      "notifications = off\n"
      "history_detail_days = 7\n"
      "history_keep_days=365\n"
      "factory_password = Other Maker 1\n"
      "interfaces = enp3s0, eth1 br-lan,enp3s0\n",
      &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  // In the order given, each once.
  EXPECT_EQ(c.interfaces, (std::vector<std::string>{"enp3s0", "eth1", "br-lan"}));
  EXPECT_FALSE(c.history);
  EXPECT_FALSE(c.notifications);
  EXPECT_TRUE(ParseConfig("", &problems).notifications);  // on unless switched off
  EXPECT_EQ(c.detailDays, 7);
  EXPECT_EQ(c.keepDays, 365);
  EXPECT_FALSE(c.factory.isKey);
  EXPECT_EQ(c.factory.password, "Other Maker 1");

  const Config k = ParseConfig("factory_key = 0123456789abCDEF\r\n", &problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_TRUE(k.factory.isKey);
  EXPECT_EQ(k.factory.key,
            (std::array<uint8_t, 8>{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}));
}

TEST(ConfigTest, NamesWhatIsWrongWithItsLineAndUsesTheDefault) {
  struct Case {
    const char* text;
    const char* problem;  // the one problem expected
    bool (*check)(const Config&);
  };
  const Case cases[] = {
      {"history = on\nfactory_pasword = x\n", "line 2: unknown key 'factory_pasword'",
       [](const Config& c) { return c.factory.password == "TideMoss"; }},
      {"\n\nthis is not a setting\n", "line 3: not a 'key = value' line",
       [](const Config&) { return true; }},
      {"factory_password = abc\n", "line 1: factory_password needs 4 to 24 characters",
       [](const Config& c) { return !c.factory.isKey && c.factory.password == "TideMoss"; }},
      {"factory_password = 0123456789012345678901234\n", "line 1: factory_password needs",
       [](const Config& c) { return c.factory.password == "TideMoss"; }},
      {"factory_key = 0123456789abcdeg\n", "line 1: factory_key needs 16 hexadecimal digits",
       [](const Config& c) { return !c.factory.isKey && c.factory.password == "TideMoss"; }},
      {"factory_key = 0123\n", "line 1: factory_key needs",
       [](const Config& c) { return !c.factory.isKey; }},
      {"history = maybe\n", "line 1: history is 'on' or 'off', not 'maybe'",
       [](const Config& c) { return c.history; }},
      {"notifications = quiet\n", "line 1: notifications is 'on' or 'off', not 'quiet'",
       [](const Config& c) { return c.notifications; }},
      {"#\nhistory_detail_days = 0\n", "line 2: history_detail_days is a number of days",
       [](const Config& c) { return c.detailDays == 30; }},
      {"history_detail_days = 3651\n", "line 1: history_detail_days",
       [](const Config& c) { return c.detailDays == 30; }},
      {"history_keep_days = -5\n", "line 1: history_keep_days is a number of days",
       [](const Config& c) { return c.keepDays == 730; }},
      {"history_detail_days = 60\nhistory_keep_days = 40\n",
       "line 2: history_keep_days (40) is shorter than history_detail_days (60)",
       [](const Config& c) { return c.detailDays == 60 && c.keepDays == 60; }},
      // Only the detail span set, beyond the kept span's default: its own line is named.
      {"# mine\nhistory_detail_days = 800\n",
       "line 2: history_keep_days (730) is shorter than history_detail_days (800)",
       [](const Config& c) { return c.detailDays == 800 && c.keepDays == 800; }},
      {"[network]\nhistory = off\n", "line 2: sections are not used",
       [](const Config& c) { return c.history; }},
      // A name no interface can have: the line names none, rather than some.
      {"interfaces = eth0, a-name-that-is-too-long\n",
       "line 1: interfaces lists 'a-name-that-is-too-long', which is no interface name",
       [](const Config& c) { return c.interfaces.empty(); }},
      {"interfaces = eth0 ../x\n", "line 1: interfaces lists '../x'",
       [](const Config& c) { return c.interfaces.empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> problems;
    const Config config = ParseConfig(c.text, &problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << problems[0];
    EXPECT_TRUE(c.check(config));
  }
}

// The shapes other readers of such files take otherwise: continuation lines,
// comments after a value, quotes. Each is named with its own line and key, and
// changes nothing.
TEST(ConfigTest, ReadsStrictlyWhatOtherReadersTakeOtherwise) {
  struct Case {
    const char* text;
    const char* problem;  // the one problem expected, "" for none
    bool (*check)(const Config&);
  };
  const Case cases[] = {
      // An indented line is not the rest of the line before it.
      {"factory_password = Garden-Pw1\n    history = off\n",
       "line 2: indented line 'history = off' is ignored: there are no continuation lines",
       [](const Config& c) { return c.factory.password == "Garden-Pw1" && c.history; }},
      {"history = off\n\tfactory_password = Garden-Pw1\n", "line 2: indented line",
       [](const Config& c) { return !c.history && c.factory.password == "TideMoss"; }},
      {"   # an indented comment\n", "line 1: indented line '# an indented comment'",
       [](const Config&) { return true; }},
      // # and ; start a comment only at the start of a line: a value holds them.
      {"factory_password = Pw#1;x\n", "",
       [](const Config& c) { return c.factory.password == "Pw#1;x"; }},
      {"history_detail_days = 7 ; a week\n", "line 1: history_detail_days is a number of days",
       [](const Config& c) { return c.detailDays == 30; }},
      {"history = off # for now\n", "line 1: history is 'on' or 'off', not 'off # for now'",
       [](const Config& c) { return c.history; }},
      // Quotes would be part of the value: refused, the default kept.
      {"factory_password = \"Garden-Pw1\"\n",
       "line 1: the value of 'factory_password' is in quotes",
       [](const Config& c) { return c.factory.password == "TideMoss"; }},
      {"\nhistory = 'off'\n", "line 2: the value of 'history' is in quotes",
       [](const Config& c) { return c.history; }},
      // One quote is a character of the value.
      {"factory_password = it's-mine\n", "",
       [](const Config& c) { return c.factory.password == "it's-mine"; }},
      // Only '=' separates: a ':' is part of an unknown key's line.
      {"history: off\n", "line 1: not a 'key = value' line",
       [](const Config& c) { return c.history; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> problems;
    const Config config = ParseConfig(c.text, &problems);
    if (c.problem[0] == '\0') {
      EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << problems[0];
    }
    EXPECT_TRUE(c.check(config));
  }
}

TEST(ConfigTest, AWrongLineDoesNotSpoilTheOthers) {
  std::vector<std::string> problems;
  const Config c = ParseConfig(
      "history_detail_days = 10\n"
      "nonsense\n"
      "history_keep_days = x\n"
      "factory_password = Garden Shed\n",
      &problems);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].rfind("line 2:", 0), 0u);
  EXPECT_EQ(problems[1].rfind("line 3:", 0), 0u);
  EXPECT_EQ(c.detailDays, 10);
  EXPECT_EQ(c.keepDays, 730);
  EXPECT_EQ(c.factory.password, "Garden Shed");
}

}  // namespace
}  // namespace corva::store

namespace corva::store {
namespace {

class FactoryDefaultTest : public testing::TempDirTest {};

TEST_F(FactoryDefaultTest, NewSettingsTakeTheFactoryDefaultOfTheSettingsFile) {
  struct Case {
    const char* text;
    const char* stored;  // the network password a new wizard.data holds
  };
  const Case cases[] = {
      {"", "TideMoss"},
      {"factory_password = Other Maker 1\n", "Other Maker 1"},
      {"factory_key = 0123456789abcdef\n", ""},  // a key has no password to show
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> problems;
    const Config config = ParseConfig(c.text, &problems);
    std::memset(&Settings, 0x55, sizeof Settings);
    LoadSettings(Settings, Paths{}, DefaultPasswordField(config.factory));  // no wizard.data
    for (const AdapterProfile& p : Settings.profiles) {
      EXPECT_EQ(FieldText(p.networkPassword), c.stored);
    }
  }
}

}  // namespace
}  // namespace corva::store
