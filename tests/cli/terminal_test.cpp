// What corvactl writes to a terminal: the progress line with and without
// escape sequences, and the character set the locale names.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "cli/progress.h"
#include "cli/terminal.h"

namespace corva::cli {
namespace {

// The bytes a Progress of `mode` writes for two lines (the second shorter)
// and the end of the wait.
std::string Drawn(Progress::Mode mode) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  {
    Progress progress(mode, out);
    progress.Show("Probing eth0...");
    progress.Show("Probing eth0...");  // the same line: not drawn again
    progress.Show("Scan 3 s");
    progress.Clear();
  }
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

TEST(ProgressTest, EscapeSequencesOnlyWhereTheTerminalTakesThem) {
  EXPECT_EQ(Drawn(Progress::Mode::kEscapes), "\rProbing eth0...\033[K\rScan 3 s\033[K\r\033[K");
  // TERM=dumb: spaces over the rest of the longer line, no escape at all.
  EXPECT_EQ(Drawn(Progress::Mode::kPlain),
            "\rProbing eth0...\rScan 3 s       \rScan 3 s\r        \r");
  EXPECT_EQ(Drawn(Progress::Mode::kOff), "");

  struct Case {
    bool terminal;
    const char* term;
    Progress::Mode mode;
  };
  const Case cases[] = {
      {true, "xterm-256color", Progress::Mode::kEscapes},
      {true, "dumb", Progress::Mode::kPlain},
      {true, "", Progress::Mode::kPlain},
      {true, nullptr, Progress::Mode::kPlain},
      {false, "xterm-256color", Progress::Mode::kOff},  // stderr to a file or a pipe
      {false, "dumb", Progress::Mode::kOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.terminal ? "terminal, TERM=" : "no terminal, TERM=") +
                 (c.term ? c.term : "(unset)"));
    EXPECT_EQ(Progress::ModeFor(c.terminal, c.term), c.mode);
  }
}

TEST(LocaleTest, Utf8AsTheEnvironmentNamesIt) {
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", true},
      {nullptr, nullptr, "C.utf8", true},
      {nullptr, nullptr, "en_US.UTF-8@euro", true},
      {nullptr, nullptr, nullptr, false},  // the C locale
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, "POSIX", false},
      {nullptr, nullptr, "de_DE.ISO-8859-1", false},
      {"C", nullptr, "de_DE.UTF-8", false},  // LC_ALL first
      {nullptr, "fr_FR.ISO-8859-15", "de_DE.UTF-8", false},
      {"", "en_GB.UTF-8", "C", true},  // an empty variable counts as unset
  };
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  for (const Case& c : cases) {
    const char* values[] = {c.all, c.ctype, c.lang};
    std::string trace;
    for (int i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(names[i], values[i], 1);
        trace += std::string(names[i]) + "=" + values[i] + " ";
      } else {
        unsetenv(names[i]);
      }
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(LocaleUsesUtf8(), c.utf8);
  }
  for (int i = 0; i < 3; ++i) {
    if (had[i]) {
      setenv(names[i], saved[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

}  // namespace
}  // namespace corva::cli
