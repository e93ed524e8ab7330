// The time line of plc.log: "Wed Dec 16 12:06:05 2026", English names whatever the
// locale, every field zero-padded to its width.
#pragma once

#include <cstddef>
#include <ctime>

namespace corva::store {

inline constexpr size_t kTimeLineLength = 24;

// Writes the 24 characters and a zero byte. Fields outside their ranges are
// clamped, so the text always has 24 characters.
void FormatTimeLine(const std::tm& when, char (&out)[kTimeLineLength + 1]);

}  // namespace corva::store
