// corvalink.conf, read line by line: "key = value" lines, comments that start
// a line with # or ;, nothing else. No continuation lines (an indented line is
// an error of its own), no comments after a value (a value may hold # and ;),
// no quotes (a quoted value is an error: the quotes would be part of it).
#include "store/config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "frame/mac.h"
#include "keys/passwords.h"
#include "store/paths.h"
#include "store/safe_file.h"

namespace corva::store {
namespace {

constexpr char kSpace = 0x20;
constexpr char kDelete = 0x7F;
constexpr int kUnknownKeysNamed = 10;
constexpr size_t kMaxInterfaceName = 15;  // Linux IFNAMSIZ - 1
constexpr size_t kLongestLine = 198;      // characters of one line, its CR included
constexpr const char* kBlank = " \t\r";

struct ParseState {
  Config config;
  std::vector<std::string>* problems;
  std::string_view text;
  size_t pos = 0;
  int line = 0;  // the line the parser is on
  int keepDaysLine = 0;
  int detailDaysLine = 0;
  int unknownKeys = 0;
};

void Problem(ParseState& s, const std::string& what) {
  s.problems->push_back("line " + std::to_string(s.line) + ": " + what);
}

// The text from the file as it may appear in a message.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted += EscapeControls(text);
  quoted += '\'';
  return quoted;
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// Why a line cannot be read at all ("" when it can): a NUL byte, text that is
// not UTF-8, or more than kLongestLine characters.
std::string Unreadable(std::string_view whole) {
  if (whole.find('\0') != std::string_view::npos) return "a NUL byte";
  if (!IsUtf8(whole)) return "text that is not UTF-8";
  if (whole.size() > kLongestLine)
    return "more than " + std::to_string(kLongestLine) + " characters";
  return {};
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::strchr(kBlank, text.front()) != nullptr) text.remove_prefix(1);
  while (!text.empty() && std::strchr(kBlank, text.back()) != nullptr) text.remove_suffix(1);
  return text;
}

bool InQuotes(std::string_view value) {
  return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
         value.back() == value.front();
}

bool ParseDays(std::string_view value, int low, int* days) {
  if (value.empty() || value.size() > 5) return false;
  int v = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > kMaxRetentionDays) return false;
  *days = v;
  return true;
}

int OnEntry(void* user, const char* section, const char* name, const char* value) {
  auto& s = *static_cast<ParseState*>(user);
  const std::string_view key = name;
  const std::string_view v = value;
  if (section != nullptr && section[0] != '\0') {
    Problem(s, "sections are not used; " + Quoted(key) + " in [" + EscapeControls(section) +
                   "] is ignored");
    return 1;
  }
  if (key == "factory_password") {
    if (keys::PasswordRuleOf(v) != keys::PasswordRule::kOk) {
      Problem(s, "factory_password needs " + std::to_string(keys::kMinPassword) + " to " +
                     std::to_string(keys::kMaxPassword) +
                     " characters from space to 0x7F; the default '" +
                     std::string(kDefaultNetworkPassword) + "' is used");
      s.config.factory = FactoryDefault{};
      return 1;
    }
    s.config.factory.isKey = false;
    s.config.factory.password = std::string(v);
  } else if (key == "factory_key") {
    std::array<uint8_t, 8> bytes{};
    bool ok = v.size() == 2 * bytes.size();
    for (size_t i = 0; ok && i < bytes.size(); ++i) {
      const int hi = frame::HexDigitValue(v[2 * i]);
      const int lo = frame::HexDigitValue(v[2 * i + 1]);
      ok = hi >= 0 && lo >= 0;
      if (ok) bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (!ok) {
      Problem(s, "factory_key needs 16 hexadecimal digits (8 bytes); the default password '" +
                     std::string(kDefaultNetworkPassword) + "' is used");
      s.config.factory = FactoryDefault{};
      return 1;
    }
    s.config.factory.isKey = true;
    s.config.factory.key = bytes;
  } else if (key == "history" || key == "notifications") {
    bool& flag = key == "history" ? s.config.history : s.config.notifications;
    if (v == "on" || v == "yes" || v == "true" || v == "1") {
      flag = true;
    } else if (v == "off" || v == "no" || v == "false" || v == "0") {
      flag = false;
    } else {
      Problem(s, std::string(key) + " is 'on' or 'off', not " + Quoted(v) + "; 'on' is used");
      flag = true;
    }
  } else if (key == "history_detail_days") {
    s.detailDaysLine = s.line;
    if (!ParseDays(v, 1, &s.config.detailDays)) {
      Problem(s, "history_detail_days is a number of days from 1 to 3650, not " + Quoted(v) + "; " +
                     std::to_string(kDefaultDetailDays) + " is used");
      s.config.detailDays = kDefaultDetailDays;
    }
  } else if (key == "history_keep_days") {
    s.keepDaysLine = s.line;
    if (!ParseDays(v, 1, &s.config.keepDays)) {
      Problem(s, "history_keep_days is a number of days from 1 to 3650, not " + Quoted(v) + "; " +
                     std::to_string(kDefaultKeepDays) + " is used");
      s.config.keepDays = kDefaultKeepDays;
    }
  } else if (key == "interfaces") {
    // Names separated by commas or spaces; every name must be one an
    // interface can have, else the line names none.
    std::vector<std::string> names;
    std::string bad;
    size_t at = 0;
    while (at < v.size()) {
      const size_t end = std::min(v.find_first_of(", \t", at), v.size());
      const std::string_view word = v.substr(at, end - at);
      at = end + 1;
      if (word.empty()) continue;
      bool ok = word.size() <= kMaxInterfaceName && word != "." && word != "..";
      for (const char c : word) ok = ok && c > kSpace && c < kDelete && c != '/';
      if (!ok && bad.empty()) bad = std::string(word);
      if (ok && std::find(names.begin(), names.end(), word) == names.end())
        names.emplace_back(word);
    }
    if (!bad.empty()) {
      Problem(s, "interfaces lists " + Quoted(bad) +
                     ", which is no interface name (at most 15 characters, no '/'); no interface "
                     "is named by the file");
      names.clear();
    }
    s.config.interfaces = std::move(names);
  } else {
    // A file of nothing but unknown keys is named in a few lines, not one per key.
    if (++s.unknownKeys <= kUnknownKeysNamed)
      Problem(s, "unknown key " + Quoted(key) + " is ignored");
  }
  return 1;
}

}  // namespace

Config ParseConfig(const std::string& text, std::vector<std::string>* problems) {
  ParseState state;
  state.problems = problems;
  state.text = text;
  std::string section;
  while (state.pos < text.size()) {
    size_t end = text.find('\n', state.pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view whole = std::string_view(text).substr(state.pos, end - state.pos);
    state.pos = end + 1;
    ++state.line;
    if (const std::string why = Unreadable(whole); !why.empty()) {
      Problem(state, "the line holds " + why + "; it is ignored");
      continue;
    }
    const std::string_view line = Trim(whole);
    if (line.empty()) continue;
    if (whole.front() != line.front()) {
      // Other readers of such files take it as the rest of the line before.
      Problem(state, "indented line " + Quoted(line) +
                         " is ignored: there are no continuation lines; start it at the "
                         "beginning of the line");
      continue;
    }
    if (line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      section = std::string(
          line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      continue;
    }
    const size_t equals = line.find('=');
    const std::string_view key =
        equals == std::string_view::npos ? std::string_view() : Trim(line.substr(0, equals));
    if (key.empty()) {
      Problem(state, "not a 'key = value' line; it is ignored");
      continue;
    }
    const std::string_view value = Trim(line.substr(equals + 1));
    if (InQuotes(value) && section.empty()) {
      Problem(state, "the value of " + Quoted(key) +
                         " is in quotes, which would be part of it; write it without them. "
                         "The line is ignored");
      continue;
    }
    OnEntry(&state, section.c_str(), std::string(key).c_str(), std::string(value).c_str());
  }
  if (state.config.keepDays < state.config.detailDays) {
    // The line that made them clash: history_keep_days when the file sets it,
    // else history_detail_days (beyond the default of the other).
    const int line = state.keepDaysLine != 0 ? state.keepDaysLine : state.detailDaysLine;
    problems->push_back("line " + std::to_string(line) + ": history_keep_days (" +
                        std::to_string(state.config.keepDays) +
                        ") is shorter than history_detail_days (" +
                        std::to_string(state.config.detailDays) + "); " +
                        std::to_string(state.config.detailDays) + " is used");
    state.config.keepDays = state.config.detailDays;
  }
  // Last: the count of the unknown keys not named above.
  if (state.unknownKeys > kUnknownKeysNamed) {
    problems->push_back("and " + std::to_string(state.unknownKeys - kUnknownKeysNamed) +
                        " more unknown keys are ignored");
  }
  return state.config;
}

bool LoadConfig(const Paths& paths, const char* program, Config* config, std::string* refusal) {
  *config = Config{};
  std::string text;
  std::string reason;
  const std::string path = EscapeControls(paths.config);
  switch (ReadSmallFile(paths.config.c_str(), kMaxConfigBytes, &text, &reason)) {
    case ReadOpen::kMissing:
      return true;
    case ReadOpen::kRefused: {
      const std::string message = "cannot read the configuration file " + path + ": " + reason +
                                  "; make it a readable regular file of at most " +
                                  std::to_string(kMaxConfigBytes / 1024) +
                                  " KiB, or remove it to use the defaults";
      std::fprintf(stderr, "%s: %s\n", program, message.c_str());
      if (refusal) *refusal = message;
      return false;
    }
    case ReadOpen::kOpened:
      break;
  }
  std::vector<std::string> problems;
  *config = ParseConfig(text, &problems);
  for (const std::string& p : problems) {
    std::fprintf(stderr, "%s: %s %s\n", program, path.c_str(), p.c_str());
  }
  return true;
}

std::string_view DefaultPasswordField(const FactoryDefault& factory) {
  return factory.isKey ? std::string_view() : std::string_view(factory.password);
}

}  // namespace corva::store
