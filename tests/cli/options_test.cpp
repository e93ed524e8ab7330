// corvactl's command line: what each line parses to, and what is refused.
#include "cli/options.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace corva::cli {
namespace {

// Builds the argument vector that ParseArguments takes, starting at the first word after the
// program name. The views point into string literals, which live as long as the program, so a
// table can keep them after the initializer list is gone. Args({}) gives an empty vector.
std::vector<std::string_view> Args(std::initializer_list<const char*> list) {
  return std::vector<std::string_view>(list.begin(), list.end());
}

// One accepted line with the results expected from it. The rows fill these fields by position, so
// a field added or moved here has to be changed in each row too.
struct Accepted {
  const char* comment;
  std::vector<std::string_view> args;
  // Stays kNone when the line names no command, as with "--help" alone.
  Command command;
  // Help does not replace the command: "scan -h" gives kScan with help set, so the caller knows
  // which text to show.
  bool help;
  // In the order given on the line, whichever form each one used: "-i eth1", "-ieth1" and
  // "--interface=eth2" all append here.
  std::vector<std::string> interfaces;
  // -1 means that the line chose no adapter; 0 could not say this, as it is a valid adapter
  // number.
  int adapter;
  bool json;
  std::string capture;
  // Ascending and without repeats: 7 0 31 7 on the line is expected as 0, 7, 31.
  std::vector<int> entries;
};

TEST(ParseArgumentsTest, AcceptedLines) {
  const Accepted cases[] = {
      {"plain command", Args({"devices"}), Command::kDevices, false, {}, -1, false, "", {}},
      {"globals before the command",
       Args({"-i", "eth1", "-i", "eth2", "--adapter", "1", "--json", "scan"}),
       Command::kScan,
       false,
       {"eth1", "eth2"},
       1,
       true,
       "",
       {}},
      {"attached and = forms",
       Args({"-ieth1", "--interface=eth2", "--adapter=15", "--capture=x.pcap", "monitor"}),
       Command::kMonitor,
       false,
       {"eth1", "eth2"},
       15,
       false,
       "x.pcap",
       {}},
      {"globals after the command",
       Args({"scan", "--json", "--capture", "f.pcap"}),
       Command::kScan,
       false,
       {},
       -1,
       true,
       "f.pcap",
       {}},
      {"remote subcommand",
       Args({"remote", "list"}),
       Command::kRemoteList,
       false,
       {},
       -1,
       false,
       "",
       {}},
      {"entries sorted, repeats dropped",
       Args({"remote", "remove", "7", "0", "31", "7"}),
       Command::kRemoteRemove,
       false,
       {},
       -1,
       false,
       "",
       {0, 7, 31}},
      {"-- ends the options",
       Args({"remote", "remove", "--", "3"}),
       Command::kRemoteRemove,
       false,
       {},
       -1,
       false,
       "",
       {3}},
      {"program help", Args({"--help"}), Command::kNone, true, {}, -1, false, "", {}},
      {"command help", Args({"scan", "-h"}), Command::kScan, true, {}, -1, false, "", {}},
      {"help word",
       Args({"help", "remote", "add"}),
       Command::kRemoteAdd,
       true,
       {},
       -1,
       false,
       "",
       {}},
      {"help of help: the program's",
       Args({"help", "help"}),
       Command::kNone,
       true,
       {},
       -1,
       false,
       "",
       {}},
      {"capture to standard output",
       Args({"--capture", "-", "scan"}),
       Command::kScan,
       false,
       {},
       -1,
       false,
       "-",
       {}},
      {"interfaces takes -i",
       Args({"interfaces", "-i", "eth0"}),
       Command::kInterfaces,
       false,
       {"eth0"},
       -1,
       false,
       "",
       {}},
      {"help of remote alone",
       Args({"remote", "--help"}),
       Command::kRemote,
       true,
       {},
       -1,
       false,
       "",
       {}},
      {"help wins over a missing operand",
       Args({"remote", "remove", "--help"}),
       Command::kRemoteRemove,
       true,
       {},
       -1,
       false,
       "",
       {}},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.comment);
    const ParseResult r = ParseArguments(c.args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.command, c.command);
    EXPECT_EQ(r.options.help, c.help);
    EXPECT_EQ(r.options.interfaces, c.interfaces);
    EXPECT_EQ(r.options.adapter, c.adapter);
    EXPECT_EQ(r.options.json, c.json);
    EXPECT_EQ(r.options.capture, c.capture);
    EXPECT_EQ(r.options.entries, c.entries);
  }
}

// Options that belong to one command, and for which the Accepted rows have no field. Each parse
// assigns a whole new result to r, so no flag carries over from the line before.
TEST(ParseArgumentsTest, CommandOptions) {
  ParseResult r = ParseArguments(Args({"set-password", "--default"}));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.options.restoreDefault);
  r = ParseArguments(Args({"remote", "list", "--show-passwords"}));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.options.showPasswords);
  // The option stands before the command it belongs to, so whether it fits can be decided only
  // after the command words are known.
  r = ParseArguments(Args({"--new-password", "remote", "set-all"}));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.options.newPassword);
  // Mixes values given as the next argument with values after "=". Since and until come back as
  // typed, "7d" and "now", and the repeated --station collects its addresses in order.
  r = ParseArguments(Args({"history", "--since", "7d", "--until=now", "--station",
                           "00:11:22:33:44:55", "--station=02:50:4c:00:01:04", "--csv"}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.options.command, Command::kHistory);
  EXPECT_EQ(r.options.since, "7d");
  EXPECT_EQ(r.options.until, "now");
  EXPECT_EQ(r.options.stations,
            (std::vector<std::string>{"00:11:22:33:44:55", "02:50:4c:00:01:04"}));
  EXPECT_TRUE(r.options.csv);
  // --station takes an address and --stations takes nothing; giving the first must not set the
  // flag of the second.
  EXPECT_FALSE(r.options.stationTable);
  // --json is global and may precede history. It goes together with --stations, but not with
  // --csv, which RefusedLines checks.
  r = ParseArguments(Args({"--json", "history", "--stations"}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.options.stationTable);
  EXPECT_TRUE(r.options.json);
}

TEST(ParseArgumentsTest, DataDirIsAGlobalOption) {
  // The same directory before the command, after it with "=", and after it as a separate argument.
  for (const auto& args :
       {Args({"--data-dir", "/srv/corva", "scan"}), Args({"scan", "--data-dir=/srv/corva"}),
        Args({"history", "--data-dir", "/srv/corva"})}) {
    const ParseResult r = ParseArguments(args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.dataDir, "/srv/corva");
  }
}

// --version needs no command and wins over one, as --help does; a bad option
// on the line is still refused.
TEST(ParseArgumentsTest, VersionStandsAlone) {
  for (const auto& args : {Args({"--version"}), Args({"scan", "--version"}),
                           Args({"--json", "remote", "--version"}), Args({"--vers"})}) {
    const ParseResult r = ParseArguments(args);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.options.version);
  }
  const ParseResult plain = ParseArguments(Args({"devices"}));
  EXPECT_FALSE(plain.options.version);
  const ParseResult bad = ParseArguments(Args({"--version", "--loud"}));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "unknown option '--loud'");
}

TEST(ParseArgumentsTest, RefusedLines) {
  struct Refused {
    std::vector<std::string_view> args;
    const char* error;  // part of the message
  };
  const Refused cases[] = {
      {Args({}), "no command given"},
      {Args({"frobnicate"}), "unknown command 'frobnicate'"},
      {Args({"remote"}), "remote needs a subcommand"},
      {Args({"remote", "purge"}), "unknown remote command 'purge'"},
      {Args({"scan", "extra"}), "unexpected argument 'extra' for scan"},
      {Args({"--verbose", "scan"}), "unknown option '--verbose'"},
      {Args({"scan", "-i"}), "option -i needs a value"},
      {Args({"scan", "--json=1"}), "option --json takes no value"},
      {Args({"-i", "", "scan"}), "invalid interface name"},
      {Args({"-i", "eth0,eth1", "scan"}), "invalid interface name"},
      {Args({"-i", "a-very-long-interface", "scan"}), "invalid interface name"},
      {Args({"--adapter", "16", "scan"}), "adapter number from 0 to 15"},
      {Args({"--adapter", "-1", "scan"}), "adapter number from 0 to 15"},
      {Args({"--adapter", "1x", "scan"}), "adapter number from 0 to 15"},
      {Args({"--capture=", "scan"}), "--capture needs a file name"},
      {Args({"remote", "remove"}), "needs at least one entry number"},
      {Args({"remote", "remove", "32"}), "entry numbers are 0 to 31"},
      {Args({"remote", "remove", "two"}), "entry numbers are 0 to 31"},
      {Args({"scan", "--default"}), "--default is an option of set-password"},
      {Args({"remote", "add", "--show-passwords"}), "--show-passwords is an option of remote list"},
      {Args({"set-password", "--new-password"}), "--new-password is an option of remote set-all"},
      {Args({"--data-dir=", "scan"}), "--data-dir needs a directory"},
      {Args({"scan", "--data-dir"}), "option --data-dir needs a value"},
      {Args({"scan", "--since", "1h"}), "are options of history"},
      {Args({"monitor", "--stations"}), "are options of history"},
      {Args({"devices", "--csv"}), "are options of history"},
      {Args({"history", "--csv", "--json"}), "--csv and --json cannot be used together"},
      {Args({"history", "--station"}), "option --station needs a value"},
      {Args({"history", "extra"}), "unexpected argument 'extra' for history"},
      {Args({"-i", "eth0", "history"}), "-i is not an option of history"},
      {Args({"history", "--adapter", "1"}), "--adapter is not an option of history"},
      {Args({"history", "--capture=h.pcap"}), "--capture is not an option of history"},
      {Args({"interfaces", "--adapter=0"}), "--adapter is not an option of interfaces"},
      {Args({"--capture", "-", "interfaces"}), "--capture is not an option of interfaces"},
      {Args({"--stat", "history"}), "ambiguous option '--stat' (--station, --stations)"},
      {Args({"history", "--csv=yes"}), "option --csv takes no value"},
      {Args({"scan", "-x"}), "unknown option '-x'"},
      {Args({"scan", "-hi"}), "option -i needs a value"},
  };
  for (const Refused& c : cases) {
    std::string line;
    for (std::string_view a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    const ParseResult r = ParseArguments(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

TEST(HelpTextTest, EveryCommandDescribesItsOptionsAndTheExitStatuses) {
  struct Case {
    Command command;
    std::vector<const char*> mentions;
  };
  const Case cases[] = {
      {Command::kNone,
       {"devices", "scan", "monitor", "set-password", "remote list", "remote add", "remote remove",
        "remote set-all", "history", "--interface", "--adapter", "--json", "--capture",
        "--data-dir", "~/.config/corvalink", "~/.local/state/corvalink", "history.sqlite",
        "corvalink.conf", "CORVALINK_DATA_DIR"}},
      {Command::kDevices, {"corvactl [GLOBAL OPTIONS] devices"}},
      {Command::kScan, {"scan", "'*'"}},
      {Command::kMonitor, {"monitor", "one\nJSON object per line"}},
      {Command::kSetPassword, {"--default", "without echo"}},
      {Command::kRemote, {"remote list", "remote add", "remote remove", "remote set-all"}},
      {Command::kRemoteList, {"--show-passwords"}},
      {Command::kRemoteAdd,
       {"device password", "without echo",
        "9 when the local device did not\nconfirm its own keys"}},
      {Command::kRemoteRemove, {"ENTRY..."}},
      {Command::kRemoteSetAll, {"--new-password"}},
      {Command::kHistory,
       {"--since DURATION", "--until TIME", "--station MAC", "--csv", "--stations", "sparkline",
        "no history yet", "without opening any adapter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(CommandName(c.command)));
    const std::string text = HelpText(c.command);
    for (const char* m : c.mentions) EXPECT_NE(text.find(m), std::string::npos) << m;
    for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  ", "  5  "}) {
      EXPECT_NE(text.find(status), std::string::npos) << "exit status" << status;
    }
  }
}

}  // namespace
}  // namespace corva::cli
