// The metrics endpoint's own part: a request's method and path answered from
// an arbitrary snapshot (any bytes in the interface name, kind and version,
// any doubles as rates and times), and the recorder fed arbitrary engine
// states.
//
// Input: byte 0 = method (low 3 bits pick GET, HEAD, POST, PUT, DELETE,
// OPTIONS, PATCH or the next bytes as text), then length-prefixed strings
// (one byte of length): method text when chosen, path, interface, kind,
// version; then a byte of station count (modulo 101) and per station 6 MAC
// bytes, 8 bytes of rate and 8 of last-seen time (raw doubles); the rest
// drives the recorder, 4 bytes a tick: a station count, a reply-count step,
// whether a scan ended and whether it was answered.
//
// Properties: the status is 200, 404 or 405 as the path and method say; a
// 200 of /metrics is exposition text line by line (HELP, TYPE, samples with
// well-escaped label values and a number), with one rate sample per rated
// station; the recorder's times never go past the tick's time and never go
// back, and unanswered scans never outnumber scans.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "cli/metrics.h"
#include "fuzz_support.h"

namespace corva::fuzz {
namespace {

std::string TakeString(InputReader& in) {
  const size_t wanted = in.Byte();
  size_t got = 0;
  const uint8_t* at = in.Take(wanted, got);
  return std::string(reinterpret_cast<const char*>(at), got);
}

double TakeDouble(InputReader& in) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(in.Byte()) << (8 * i);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

// One sample line: name, optional {label="value",...}, space, number.
const char* CheckSample(std::string_view line, std::string* name) {
  size_t i = 0;
  if (line.empty() || !IsNameStart(line[0])) return "sample does not start with a name";
  while (i < line.size() && IsNameChar(line[i])) ++i;
  *name = std::string(line.substr(0, i));
  if (i < line.size() && line[i] == '{') {
    ++i;
    while (i < line.size() && line[i] != '}') {
      if (!IsNameStart(line[i]) || line[i] == ':') return "label name";
      while (i < line.size() && IsNameChar(line[i])) ++i;
      if (line.substr(i, 2) != "=\"") return "label without =\"";
      i += 2;
      for (;;) {
        if (i >= line.size()) return "label value not closed";
        const char c = line[i];
        if (c == '"') break;
        if (c == '\\') {
          if (i + 1 >= line.size()) return "escape at the end";
          const char e = line[i + 1];
          if (e != '\\' && e != '"' && e != 'n') return "bad escape in a label value";
          i += 2;
          continue;
        }
        ++i;
      }
      ++i;  // the closing quote
      if (i < line.size() && line[i] == ',') ++i;
    }
    if (i >= line.size()) return "labels not closed";
    ++i;
  }
  if (i >= line.size() || line[i] != ' ') return "no space before the value";
  const std::string value(line.substr(i + 1));
  if (value == "NaN" || value == "+Inf" || value == "-Inf") return nullptr;
  char* end = nullptr;
  std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0') return "value is not a number";
  return nullptr;
}

const char* CheckExposition(const std::string& text, std::map<std::string, int>* samples) {
  if (!text.empty() && text.back() != '\n') return "text does not end with a line end";
  size_t pos = 0;
  std::string family;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    const std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (line.starts_with("# HELP ")) {
      std::string_view rest = line.substr(7);
      const size_t space = rest.find(' ');
      if (space == std::string_view::npos) return "HELP without text";
      family = std::string(rest.substr(0, space));
      const std::string_view help = rest.substr(space + 1);
      for (size_t i = 0; i < help.size(); ++i) {
        if (help[i] == '\\') {
          if (i + 1 >= help.size() || (help[i + 1] != '\\' && help[i + 1] != 'n'))
            return "bad escape in HELP";
          ++i;
        }
      }
    } else if (line.starts_with("# TYPE ")) {
      if (line != "# TYPE " + family + " gauge" && line != "# TYPE " + family + " counter")
        return "TYPE does not follow its HELP";
    } else {
      std::string name;
      if (const char* broken = CheckSample(line, &name)) return broken;
      if (name != family) return "sample outside its family";
      ++(*samples)[name];
    }
  }
  return nullptr;
}

}  // namespace

const char* RunMetrics(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  static const char* const kMethods[] = {"GET",    "HEAD",    "POST",  "PUT",
                                         "DELETE", "OPTIONS", "PATCH", nullptr};
  const uint8_t methodByte = in.Byte();
  const char* const chosen = kMethods[methodByte & 7];
  const std::string method = chosen ? std::string(chosen) : TakeString(in);
  const std::string path = TakeString(in);

  cli::Snapshot s;
  app::MonitorSnapshot& m = s.monitor;
  m.interface = TakeString(in);
  const std::string kind = TakeString(in);
  m.deviceKind = kind.empty() ? 0 : static_cast<uint8_t>(kind[0]);
  s.version = TakeString(in);
  m.deviceKnown = (methodByte & 8) != 0;
  m.devicePresent = m.deviceKnown;
  m.deviceAnswers = (methodByte & 16) != 0;
  m.quality.known = true;
  const int stations = in.Byte() % 101;
  int rated = 0;
  for (int i = 0; i < stations; ++i) {
    app::StationSnapshot st;
    for (uint8_t& b : st.mac) b = in.Byte();
    st.rate = TakeDouble(in);
    s.lastSeen[st.mac] = TakeDouble(in);
    rated += st.rate != 0.0 ? 1 : 0;
    m.stations.push_back(st);
  }
  m.quality.mean = TakeDouble(in);
  s.lastScan = TakeDouble(in);

  const cli::HttpAnswer a = cli::Respond(method, path, s);
  const std::string bare = path.substr(0, path.find('?'));
  const bool known = bare == "/" || bare == "/metrics";
  const bool readable = method == "GET" || method == "HEAD";
  const int expected = !known ? 404 : !readable ? 405 : 200;
  if (a.status != expected) return "wrong status for the method and path";
  if ((a.status == 405) != !a.allow.empty()) return "Allow header on the wrong answer";
  if (a.status == 200 && bare == "/metrics") {
    std::map<std::string, int> samples;
    if (const char* broken = CheckExposition(a.body, &samples)) return broken;
    if (samples["corvalink_build_info"] != 1) return "not one build_info sample";
    if (samples["corvalink_station_rate_bytes_per_second"] != rated)
      return "not one rate sample per rated station";
  }

  // The recorder over ticks made of the remaining bytes.
  cli::MetricsRecorder recorder("fuzz");
  double now = 1000.0;
  uint64_t scans = 0;
  uint64_t answered = 0;
  uint32_t counts[8] = {};
  std::map<uint8_t, double> lastSeen;
  while (!in.Empty()) {
    const uint8_t count = in.Byte() % 9;
    const uint8_t step = in.Byte();
    const uint8_t scan = in.Byte();
    now += 0.1 * (1 + in.Byte());
    app::MonitorSnapshot e;
    e.deviceKnown = true;
    e.devicePresent = true;
    e.interface = "fuzz0";
    for (uint8_t i = 0; i < count; ++i) {
      app::StationSnapshot st;
      st.mac[5] = i;
      counts[i] = (step >> i) & 1 ? counts[i] + 1 : (step & 0x80 ? 0 : counts[i]);
      st.seenCount = counts[i];
      st.rate = (scan >> 2) & 1 ? 0.0 : 1.0 + i;  // some ticks: none rated yet
      e.stations.push_back(st);
    }
    e.deviceAnswers = (scan & 8) == 0;
    if (scan & 1) {
      ++scans;
      answered += (scan & 2) ? 1 : 0;
    }
    e.scansEnded = scans;
    e.scansAnswered = answered;
    const std::shared_ptr<const cli::Snapshot> snap = recorder.Observe(e, now);
    const app::MonitorSnapshot& shown = snap->monitor;
    if (shown.ScansUnanswered() > shown.scansEnded) return "more unanswered scans than scans";
    if (snap->lastScan > now) return "last scan in the future";
    if (shown.deviceAnswers && !e.deviceAnswers) return "device answers while the engine says not";
    if ((scan >> 2) & 1 && !shown.stations.empty()) return "a station never rated in the metrics";
    for (const app::StationSnapshot& st : shown.stations) {
      const auto heard = snap->lastSeen.find(st.mac);
      const double seen = heard == snap->lastSeen.end() ? 0.0 : heard->second;
      if (seen > now) return "station seen in the future";
      auto it = lastSeen.find(st.mac[5]);
      if (it != lastSeen.end() && seen < it->second) return "last seen went back";
      lastSeen[st.mac[5]] = seen;
    }
    for (uint8_t i = count; i < 8; ++i) {
      lastSeen.erase(i);  // gone from the table: forgotten
      counts[i] = 0;
    }
  }
  return nullptr;
}

}  // namespace corva::fuzz

#ifdef CORVA_LIBFUZZER
CORVA_FUZZ_ENTRY(corva::fuzz::RunMetrics)
#endif
