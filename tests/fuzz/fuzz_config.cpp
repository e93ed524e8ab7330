// The parser of corvalink.conf over arbitrary text.
//
// Input: the file's text. Checked: every problem names a line of the text (or
// counts the unknown keys beyond the first ten) and holds no control
// character; at most ten unknown keys are named; the settings are within their
// ranges; and a line the parser cannot take whole (too long, a NUL byte, not
// UTF-8) gives nothing: the text with such lines emptied parses to the same
// settings.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "store/config.h"

namespace corva::fuzz {
namespace {

constexpr size_t kLongestLine = 198;  // what the parser takes whole
constexpr int kNamedUnknownKeys = 10;

bool ParseLineNumber(const std::string& problem, long* line) {
  constexpr std::string_view kPrefix = "line ";
  if (problem.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  size_t pos = kPrefix.size();
  long n = 0;
  while (pos < problem.size() && problem[pos] >= '0' && problem[pos] <= '9') {
    n = n * 10 + (problem[pos++] - '0');
    if (n > 1000000000L) return false;
  }
  *line = n;
  return pos > kPrefix.size() && problem.compare(pos, 2, ": ") == 0;
}

// Lines that must give nothing: too long, or with a byte that cannot be in a
// line of text (NUL; any byte 0x80 and above that the short model of UTF-8
// below rejects).
bool Unreadable(std::string_view line) {
  if (line.size() > kLongestLine) return true;
  for (size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b == 0) return true;
    if (b < 0x80) {
      ++i;
      continue;
    }
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || b > 0xF4 || b == 0xC0 || b == 0xC1 || i + n > line.size()) return true;
    uint32_t cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(line[i + k]);
      if ((c & 0xC0) != 0x80) return true;
      cp = cp << 6 | (c & 0x3F);
    }
    const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return true;
    i += n;
  }
  return false;
}

bool SameSettings(const store::Config& a, const store::Config& b) {
  return a.factory.isKey == b.factory.isKey && a.factory.password == b.factory.password &&
         a.factory.key == b.factory.key && a.history == b.history && a.detailDays == b.detailDays &&
         a.keepDays == b.keepDays;
}

}  // namespace

const char* RunConfig(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  long lines = 0;
  std::string emptied;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    if (!Unreadable(line)) emptied.append(line);
    if (ended) emptied += '\n';
    ++lines;
    pos = end + 1;
  }

  std::vector<std::string> problems;
  const store::Config config = store::ParseConfig(text, &problems);
  int unknown = 0;
  for (const std::string& p : problems) {
    for (const char c : p) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) return "a control character in a problem";
    }
    long line = 0;
    if (ParseLineNumber(p, &line)) {
      if (line < 0 || line > lines) return "a problem names a line the text does not have";
      // The problem's own words, not a quoted key that happens to read the same.
      const size_t said = p.find(": ");
      if (said != std::string::npos && p.compare(said + 2, 13, "unknown key '") == 0) ++unknown;
    } else if (p.compare(0, 4, "and ") != 0 || &p != &problems.back()) {
      return "a problem that names no line";
    }
  }
  if (unknown > kNamedUnknownKeys) return "more than ten unknown keys named";
  if (config.detailDays < 1 || config.detailDays > store::kMaxRetentionDays) return "detail days";
  if (config.keepDays < config.detailDays || config.keepDays > store::kMaxRetentionDays) {
    return "keep days";
  }
  if (!config.factory.isKey) {
    const std::string& pw = config.factory.password;
    if (pw.size() < 4 || pw.size() > 24) return "factory password length";
    for (const char c : pw) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7F) {
        return "factory password character";
      }
    }
  }

  std::vector<std::string> ignored;
  if (!SameSettings(config, store::ParseConfig(emptied, &ignored))) {
    return "a line that cannot be taken whole changed a setting";
  }
  return nullptr;
}

}  // namespace corva::fuzz

#ifdef CORVA_LIBFUZZER
CORVA_FUZZ_ENTRY(corva::fuzz::RunConfig)
#endif
