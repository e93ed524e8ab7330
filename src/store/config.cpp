// corvalink.conf, read with inih.
#include "store/config.h"

#include <ini.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "store/paths.h"

namespace corva::store {
namespace {

constexpr size_t kMinPassword = 4;
constexpr size_t kMaxPassword = 24;
constexpr char kFirstPrintable = 0x20;
constexpr char kLastPasswordChar = 0x7F;

Config g_config;

struct ParseState {
  Config config;
  std::vector<std::string>* problems;
  const char* text;
  size_t pos = 0;
  int line = 0;  // the line the parser is on
  int keepDaysLine = 0;
};

// inih's line source: hands it one line at a time and counts them, so the
// handler knows the line number.
char* NextLine(char* out, int size, void* stream) {
  auto* state = static_cast<ParseState*>(stream);
  const char* text = state->text;
  if (text[state->pos] == '\0' || size < 2) return nullptr;
  int n = 0;
  while (text[state->pos] != '\0' && n < size - 1) {
    const char c = text[state->pos++];
    out[n++] = c;
    if (c == '\n') break;
  }
  out[n] = '\0';
  ++state->line;
  // inih only tells the first line it could not read: every such line is
  // named here, where the line number is known.
  std::string_view line(out, static_cast<size_t>(n));
  while (!line.empty() && std::strchr(" \t\r\n", line.front()) != nullptr) line.remove_prefix(1);
  if (!line.empty() && line.front() != '#' && line.front() != ';' && line.front() != '[' &&
      line.find('=') == std::string_view::npos && line.find(':') == std::string_view::npos) {
    state->problems->push_back("line " + std::to_string(state->line) +
                               ": not a 'key = value' line; it is ignored");
  }
  return out;
}

void Problem(ParseState& s, const std::string& what) {
  s.problems->push_back("line " + std::to_string(s.line) + ": " + what);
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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int OnEntry(void* user, const char* section, const char* name, const char* value) {
  auto& s = *static_cast<ParseState*>(user);
  const std::string_view key = name;
  const std::string_view v = value;
  if (section != nullptr && section[0] != '\0') {
    Problem(s, "sections are not used; '" + std::string(key) + "' in [" + section + "] is ignored");
    return 1;
  }
  if (key == "factory_password") {
    bool ok = v.size() >= kMinPassword && v.size() <= kMaxPassword;
    for (const char c : v) ok = ok && c >= kFirstPrintable && c <= kLastPasswordChar;
    if (!ok) {
      Problem(s, "factory_password needs 4 to 24 characters from space to 0x7F; the default '" +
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
      const int hi = HexDigit(v[2 * i]);
      const int lo = HexDigit(v[2 * i + 1]);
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
  } else if (key == "history") {
    if (v == "on" || v == "yes" || v == "true" || v == "1") {
      s.config.history = true;
    } else if (v == "off" || v == "no" || v == "false" || v == "0") {
      s.config.history = false;
    } else {
      Problem(s, "history is 'on' or 'off', not '" + std::string(v) + "'; 'on' is used");
      s.config.history = true;
    }
  } else if (key == "history_detail_days") {
    if (!ParseDays(v, 1, &s.config.detailDays)) {
      Problem(s, "history_detail_days is a number of days from 1 to 3650, not '" + std::string(v) +
                     "'; " + std::to_string(kDefaultDetailDays) + " is used");
      s.config.detailDays = kDefaultDetailDays;
    }
  } else if (key == "history_keep_days") {
    s.keepDaysLine = s.line;
    if (!ParseDays(v, 1, &s.config.keepDays)) {
      Problem(s, "history_keep_days is a number of days from 1 to 3650, not '" + std::string(v) +
                     "'; " + std::to_string(kDefaultKeepDays) + " is used");
      s.config.keepDays = kDefaultKeepDays;
    }
  } else {
    Problem(s, "unknown key '" + std::string(key) + "' is ignored");
  }
  return 1;
}

}  // namespace

Config ParseConfig(const std::string& text, std::vector<std::string>* problems) {
  ParseState state;
  state.problems = problems;
  state.text = text.c_str();
  // Lines it cannot read were named by NextLine; its result adds nothing.
  ini_parse_stream(&NextLine, &state, &OnEntry, &state);
  if (state.config.keepDays < state.config.detailDays) {
    problems->push_back("line " + std::to_string(state.keepDaysLine) + ": history_keep_days (" +
                        std::to_string(state.config.keepDays) +
                        ") is shorter than history_detail_days (" +
                        std::to_string(state.config.detailDays) + "); " +
                        std::to_string(state.config.detailDays) + " is used");
    state.config.keepDays = state.config.detailDays;
  }
  return state.config;
}

void LoadConfig(const char* program) {
  std::ifstream in(ConfigPath(), std::ios::binary);
  if (!in) {
    g_config = Config{};
    return;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> problems;
  g_config = ParseConfig(text, &problems);
  for (const std::string& p : problems) {
    std::fprintf(stderr, "%s: %s %s\n", program, ConfigPath(), p.c_str());
  }
}

const Config& CurrentConfig() {
  return g_config;
}

void SetCurrentConfig(const Config& config) {
  g_config = config;
}

const FactoryDefault& GetFactoryDefault() {
  return g_config.factory;
}

}  // namespace corva::store
