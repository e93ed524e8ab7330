#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace corva::cli {

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

Progress::Mode Progress::ModeFor(bool terminal, const char* term) {
  if (!terminal) return Mode::kOff;
  const bool dumb = term == nullptr || *term == '\0' || std::string_view(term) == "dumb";
  return dumb ? Mode::kPlain : Mode::kEscapes;
}

Progress::Mode Progress::ForStandardError() {
  return ModeFor(IsTerminal(STDERR_FILENO), std::getenv("TERM"));
}

void Progress::Show(std::string_view text) {
  if (mode_ == Mode::kOff || (shown_ && text == last_)) return;
  if (mode_ == Mode::kEscapes) {
    // Carriage return, the text, then erase to the end of the line.
    std::fprintf(out_, "\r%.*s\033[K", static_cast<int>(text.size()), text.data());
  } else {
    // Spaces over what is left of a longer line before, then back.
    const size_t extra = shown_ && last_.size() > text.size() ? last_.size() - text.size() : 0;
    std::fprintf(out_, "\r%.*s%*s", static_cast<int>(text.size()), text.data(),
                 static_cast<int>(extra), "");
    if (extra > 0) std::fprintf(out_, "\r%.*s", static_cast<int>(text.size()), text.data());
  }
  std::fflush(out_);
  last_ = text;
  shown_ = true;
}

void Progress::Clear() {
  if (mode_ == Mode::kOff || !shown_) return;
  if (mode_ == Mode::kEscapes) {
    std::fputs("\r\033[K", out_);
  } else {
    std::fprintf(out_, "\r%*s\r", static_cast<int>(last_.size()), "");
  }
  std::fflush(out_);
  shown_ = false;
}

}  // namespace corva::cli
