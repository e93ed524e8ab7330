// corvactl's option table against everything made from it or written beside
// it: --help, the shell completions (as generated and as the shells run them),
// the man page, and the exit statuses of cli/exit_status.h.
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/completion.h"
#include "cli/exit_status.h"
#include "cli/options.h"

namespace corva::cli {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kSourceDir = CORVA_SOURCE_DIR;
const std::string kCompletionDir = CORVA_COMPLETION_DIR;

// A line of roff without its font escapes, quotes and request, "\-" as "-",
// spaces collapsed: ".BI \-\-adapter " N"" -> "--adapter N".
std::string Plain(std::string line) {
  line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ ?)"), "");
  line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
  line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
  line = std::regex_replace(line, std::regex("\""), " ");
  line = std::regex_replace(line, std::regex(" +"), " ");
  line = std::regex_replace(line, std::regex(R"(^ | $)"), "");
  return line;
}

// The tags of the man page's tagged paragraphs (the line after each .TP), plain.
std::vector<std::string> ManTags(const std::string& page) {
  std::vector<std::string> tags;
  std::istringstream in(page);
  std::string line;
  while (std::getline(in, line)) {
    if (line == ".TP" && std::getline(in, line)) tags.push_back(Plain(line));
  }
  return tags;
}

// Whether `text` holds `word` not followed by more of a name ("--station" is
// not in "--stations").
bool HasWord(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    const bool before = at == 0 || text[at - 1] == ' ' || text[at - 1] == '[' ||
                        text[at - 1] == '"' || text[at - 1] == '\'' || text[at - 1] == '*' ||
                        text[at - 1] == '(' || text[at - 1] == '|';
    const bool after =
        end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) ||
                                text[end] == '-' || text[end] == '.');
    if (before && after) return true;
  }
  return false;
}

std::string WithValue(const OptionSpec& o);

// The start of the option's line in a help: "  -i, --interface IFACE", "  --json".
std::string HelpHead(const OptionSpec& o) {
  std::string s = "  ";
  if (o.shortName != 0) {
    s += '-';
    s += o.shortName;
    s += ", ";
  }
  return s + WithValue(o);
}

// "--interface IFACE" or "--json".
std::string WithValue(const OptionSpec& o) {
  std::string s(o.name);
  if (!o.valueName.empty()) {
    s += ' ';
    s += o.valueName;
  }
  return s;
}

TEST(OptionTableTest, EveryOptionIsInTheHelpTheCompletionsAndTheManPage) {
  const std::string programHelp = HelpText(Command::kNone);
  const std::string usage = programHelp.substr(0, programHelp.find("\n\n"));
  const std::string bash = BashCompletion();
  const std::string zsh = ZshCompletion();
  const std::string fish = FishCompletion();
  const std::string page = ReadFile(kSourceDir + "/src/cli/corvactl.1.in");
  ASSERT_FALSE(page.empty());
  const std::vector<std::string> tags = ManTags(page);
  const std::string synopsis = Plain(page.substr(
      page.find(".SH SYNOPSIS"), page.find(".SH DESCRIPTION") - page.find(".SH SYNOPSIS")));

  for (const OptionSpec& o : OptionTable()) {
    const std::string name(o.name);
    SCOPED_TRACE(name);
    // The help of the command it belongs to (globals: every help).
    for (const CommandSpec& c : CommandTable()) {
      if (o.command != Command::kNone && o.command != c.command) continue;
      const std::string help = HelpText(c.command);
      EXPECT_NE(help.find(HelpHead(o)), std::string::npos) << CommandName(c.command);
    }
    if (o.command == Command::kNone) {
      EXPECT_NE(programHelp.find(HelpHead(o)), std::string::npos);
      EXPECT_TRUE(HasWord(usage, o.shortName != 0 ? std::string{'-', o.shortName} : name) ||
                  name == "--help")
          << usage;
      EXPECT_TRUE(HasWord(synopsis, name) ||
                  (o.shortName != 0 && HasWord(synopsis, {'-', o.shortName})))
          << synopsis;
    }
    // The completions.
    EXPECT_TRUE(HasWord(bash, name)) << "bash";
    EXPECT_TRUE(HasWord(zsh, name)) << "zsh";
    EXPECT_NE(fish.find(" -l " + name.substr(2) + " "), std::string::npos) << "fish";
    if (o.shortName != 0) {
      EXPECT_TRUE(HasWord(bash, {'-', o.shortName})) << "bash";
      EXPECT_TRUE(HasWord(zsh, {'-', o.shortName})) << "zsh";
      EXPECT_NE(fish.find(std::string(" -s ") + o.shortName + " "), std::string::npos) << "fish";
    }
    // A tagged paragraph of the man page with the option and its value.
    bool tagged = false;
    for (const std::string& tag : tags) {
      if (HasWord(tag, name) &&
          (o.valueName.empty() || tag.find(WithValue(o)) != std::string::npos) &&
          (o.shortName == 0 || HasWord(tag, {'-', o.shortName}))) {
        tagged = true;
      }
    }
    EXPECT_TRUE(tagged) << "no .TP paragraph of the man page for " << WithValue(o);
  }
  // Every command, too.
  for (const CommandSpec& c : CommandTable()) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_NE(programHelp.find("  " + std::string(c.synopsis)), std::string::npos);
    bool tagged = false;
    for (const std::string& tag : tags) tagged = tagged || tag.starts_with(c.name);
    EXPECT_TRUE(tagged) << "no .TP paragraph of the man page";
    const std::string last(c.name.substr(c.name.rfind(' ') + 1));
    EXPECT_TRUE(HasWord(bash, last));
    EXPECT_TRUE(HasWord(zsh, last));
    EXPECT_TRUE(HasWord(fish, last));
  }
}

// The files the build made (and installs) are what the table makes now.
TEST(OptionTableTest, TheBuiltCompletionsAreTheTables) {
  EXPECT_EQ(ReadFile(kCompletionDir + "/corvactl.bash"), BashCompletion());
  EXPECT_EQ(ReadFile(kCompletionDir + "/_corvactl"), ZshCompletion());
  EXPECT_EQ(ReadFile(kCompletionDir + "/corvactl.fish"), FishCompletion());
}

// Every status of exit_status.h, read from the header itself, is listed by
// --help and has its paragraph in the man page's EXIT STATUS.
TEST(OptionTableTest, EveryExitStatusIsInTheHelp) {
  const std::string header = ReadFile(kSourceDir + "/src/cli/exit_status.h");
  ASSERT_FALSE(header.empty());
  std::map<std::string, int> values;
  const std::regex constant(R"(inline constexpr int (kExit\w+) = ([^;]+);)");
  for (auto it = std::sregex_iterator(header.begin(), header.end(), constant);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    const std::string expr = (*it)[2];
    std::smatch m;
    if (std::regex_match(expr, m, std::regex(R"(\d+)"))) {
      values[name] = std::stoi(expr);
    } else if (std::regex_match(expr, m, std::regex(R"((kExit\w+) \+ (\d+))"))) {
      values[name] = values.at(m[1]) + std::stoi(m[2]);
    } else if (std::regex_match(expr, m, std::regex(R"(kExit\w+)"))) {
      values[name] = values.at(expr);
    } else {
      ADD_FAILURE() << "cannot read " << name << " = " << expr;
    }
  }
  ASSERT_GE(values.size(), 15U);
  values.erase("kExitSignalBase");  // not a status of its own

  const std::string help = HelpText(Command::kNone);
  const std::string exitHelp = help.substr(help.find("Exit status:\n"));
  const std::string page = ReadFile(kSourceDir + "/src/cli/corvactl.1.in");
  const std::string exitPage = page.substr(page.find(".SH EXIT STATUS"),
                                           page.find(".SH FILES") - page.find(".SH EXIT STATUS"));
  std::vector<std::string> statusTags = ManTags(exitPage);
  for (const auto& [name, value] : values) {
    SCOPED_TRACE(name);
    const std::string status = std::to_string(value);
    // A line of the list starts with the status (alone, or the first of a group).
    const std::regex line("(^|\\n) *(\\d+, )*" + status + "(,|  )");
    EXPECT_TRUE(std::regex_search(exitHelp, line)) << exitHelp;
    bool tagged = false;
    for (const std::string& tag : statusTags) {
      tagged = tagged || std::regex_search(tag, std::regex("(^|, ?)" + status + "( ?,|$)"));
    }
    EXPECT_TRUE(tagged) << "no paragraph in the man page's EXIT STATUS";
  }
}

// The shells run the completions: what each offers for a line.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool HasShell(const char* shell) {
  return std::system((std::string("command -v ") + shell + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(CompletionTest, TheShellsOfferWhatTheTableHolds) {
  struct Case {
    std::string line;                   // up to the cursor
    std::vector<std::string> offered;   // among what is offered
    std::vector<std::string> withheld;  // not offered
  };
  const Case cases[] = {
      {"corvactl ", {"devices", "interfaces", "history", "help", "remote"}, {"list"}},
      {"corvactl --ad", {"--adapter"}, {"--json"}},
      {"corvactl --adapter ", {"0", "15"}, {"16"}},
      {"corvactl history --st", {"--station", "--stations"}, {"--listen"}},
      {"corvactl scan --", {"--capture", "--data-dir", "--version"}, {"--default", "--listen"}},
      {"corvactl monitor --", {"--listen", "--web.config.file"}, {"--csv"}},
      {"corvactl remote ", {"list", "add", "remove", "set-all"}, {"devices"}},
      {"corvactl -i eth0 remote set-all --", {"--new-password"}, {"--show-passwords"}},
  };
  const std::string bashFile = kCompletionDir + "/corvactl.bash";
  const std::string fishFile = kCompletionDir + "/corvactl.fish";
  const bool ci = std::getenv("CI") != nullptr;
  if (!HasShell("bash") || !HasShell("fish") || !HasShell("zsh")) {
    if (ci) FAIL() << "bash, zsh or fish is missing (scripts/deps.sh)";
    GTEST_SKIP() << "bash, zsh or fish is missing (scripts/deps.sh)";
  }
  EXPECT_EQ(std::system(("zsh -n " + kCompletionDir + "/_corvactl").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // bash: the words as bash splits them, the cursor in the last.
    std::string words = "(" + c.line + (c.line.ends_with(' ') ? "\"\"" : "") + ")";
    const std::string bash = Output("bash -c 'source " + bashFile + "; COMP_WORDS=" + words +
                                    "; COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _corvactl; "
                                    "printf \"%s\\n\" \"${COMPREPLY[@]}\"' 2>&1");
    const std::string fish = Output("fish --no-config -c 'source " + fishFile + "; complete -C \"" +
                                    c.line + "\"' 2>&1");
    for (const auto& [shell, out] : {std::pair{"bash", bash}, std::pair{"fish", fish}}) {
      std::vector<std::string> lines;
      std::istringstream in(out);
      for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find('\t')));
      const auto has = [&](const std::string& w) {
        return std::find(lines.begin(), lines.end(), w) != lines.end();
      };
      for (const std::string& w : c.offered)
        EXPECT_TRUE(has(w)) << shell << " lacks " << w << ":\n" << out;
      for (const std::string& w : c.withheld) EXPECT_FALSE(has(w)) << shell << " offers " << w;
    }
  }
}

}  // namespace
}  // namespace corva::cli
