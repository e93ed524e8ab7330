// Progress of long waits, on standard error, and only when standard error is
// a terminal: one line rewritten in place and cleared when the wait is over.
// Never anything on standard output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace corva::cli {

class Progress {
 public:
  enum class Mode {
    kOff,      // standard error is no terminal: nothing at all
    kPlain,    // a terminal without escape sequences (TERM=dumb): carriage
               // return and spaces only
    kEscapes,  // a terminal: carriage return and "erase to the end of the line"
  };
  // What standard error takes: kOff when it is no terminal, kPlain when TERM
  // is unset, empty or "dumb". ModeFor decides it from the two facts.
  static Mode ForStandardError();
  static Mode ModeFor(bool terminal, const char* term);

  explicit Progress(Mode mode, FILE* out = stderr) : mode_(mode), out_(out) {}
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool enabled() const { return mode_ != Mode::kOff; }
  // Replaces the line with `text`.
  void Show(std::string_view text);
  // Removes the line.
  void Clear();

 private:
  Mode mode_;
  FILE* out_;
  bool shown_ = false;
  std::string last_;  // the line shown; redrawn only when it changes
};

// Whether descriptor `fd` is a terminal.
bool IsTerminal(int fd);

}  // namespace corva::cli
