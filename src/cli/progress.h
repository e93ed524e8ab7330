// Progress of long waits, on standard error, and only when standard error is
// a terminal: one line rewritten in place and cleared when the wait is over.
// Never anything on standard output.
#pragma once

#include <string>
#include <string_view>

namespace corva::cli {

class Progress {
 public:
  // Shows progress when `enabled`; Progress(IsTerminal(2)) in the program.
  explicit Progress(bool enabled) : enabled_(enabled) {}
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool enabled() const { return enabled_; }
  // Replaces the line with `text`.
  void Show(std::string_view text);
  // Removes the line.
  void Clear();

 private:
  bool enabled_;
  bool shown_ = false;
  std::string last_;  // the line shown; redrawn only when it changes
};

// Whether descriptor `fd` is a terminal.
bool IsTerminal(int fd);

}  // namespace corva::cli
