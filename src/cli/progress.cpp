#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

namespace corva::cli {

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

void Progress::Show(std::string_view text) {
  if (!enabled_ || (shown_ && text == last_)) return;
  last_ = text;
  // Carriage return, the text, then erase to the end of the line.
  std::fprintf(stderr, "\r%.*s\033[K", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (!enabled_ || !shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace corva::cli
