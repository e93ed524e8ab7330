#include "cli/history_output.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "cli/exit_status.h"
#include "cli/output.h"
#include "frame/mac.h"

namespace corva::cli {
namespace {

// U+2581..U+2588, lowest to full block.
constexpr const char* kBlocks[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                   "\u2585", "\u2586", "\u2587", "\u2588"};
// Must equal the number of entries in kBlocks, because Sparkline limits its index with it.
constexpr int kLevels = 8;

// Two decimals for the text tables; JSON and CSV go through JsonWriter instead.
std::string Rate(double r) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", r);
  return b;
}

// Quotes a field only when it holds a comma, a quote or a newline, and doubles the quotes inside:
// a"b,c becomes "a""b,c". Other text passes unchanged.
std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// "" for a value that is not there.
std::string CsvNumber(double v, bool present) {
  if (!present) return "";
  // The JSON writer formats the number, so CSV and JSON show a value in the same way.
  JsonWriter w;
  w.Number(v);
  return w.str();
}

// Reads exactly `len` digits at `pos`. Signs and spaces are refused, as is a field that runs past
// the end, so callers may pass a position they have not checked. *v changes only on success. The
// callers ask for two or four digits, which cannot overflow an int.
bool ParseInt(const std::string& s, size_t pos, size_t len, int* v) {
  if (pos + len > s.size()) return false;
  int x = 0;
  for (size_t i = pos; i < pos + len; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    x = x * 10 + (s[i] - '0');
  }
  *v = x;
  return true;
}

}  // namespace

// Accepts digits followed by one unit letter: "90s" gives 90 and "2w" gives 14 * kDaySeconds. Zero
// is refused, and *seconds is left alone on failure.
bool ParseDuration(const std::string& text, int64_t* seconds) {
  // At most seven digits come before the unit, so neither the sum nor the product with a week can
  // overflow int64_t.
  if (text.size() < 2 || text.size() > 8) return false;
  int64_t n = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + (text[i] - '0');
  }
  int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = store::kHourSeconds;
      break;
    case 'd':
      unit = store::kDaySeconds;
      break;
    case 'w':
      unit = 7 * store::kDaySeconds;
      break;
    default:
      return false;
  }
  if (n <= 0) return false;
  *seconds = n * unit;
  return true;
}

// Takes "now", a date, or a date with hours and minutes, optional seconds and an optional Z.
// Without the Z the time is local, and a date alone means its local midnight. In
// "2026-12-16T18:00:00Z" the T is at index 10, the hour at 11, the minute at 14, the seconds at 17
// and the Z at 19. *time is written only on success.
bool ParseTime(const std::string& text, int64_t now, int64_t* time) {
  if (text == "now") {
    *time = now;
    return true;
  }
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test must stay ahead of text[4] and text[7], which are read without a check of
  // their own.
  if (!ParseInt(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' ||
      !ParseInt(text, 5, 2, &month) || text[7] != '-' || !ParseInt(text, 8, 2, &day)) {
    return false;
  }
  size_t pos = 10;
  bool utc = false;
  if (pos < text.size()) {
    if ((text[pos] != 'T' && text[pos] != ' ') || !ParseInt(text, pos + 1, 2, &hour) ||
        pos + 3 >= text.size() || text[pos + 3] != ':' || !ParseInt(text, pos + 4, 2, &minute)) {
      return false;
    }
    pos += 6;
    if (pos < text.size() && text[pos] == ':') {
      if (!ParseInt(text, pos + 1, 2, &second)) return false;
      pos += 3;
    }
    if (pos < text.size() && text[pos] == 'Z') {
      utc = true;
      ++pos;
    }
    // Anything left over after the optional seconds and Z makes the whole text invalid.
    if (pos != text.size()) return false;
  }
  // ParseInt admits no sign, so hour, minute and second need only an upper limit. Second 60 is let
  // through for a leap second; the conversion carries it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return false;
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether daylight saving applies on that date, instead of assuming
  // standard time.
  tm.tm_isdst = -1;
  const std::time_t t = utc ? timegm(&tm) : mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  *time = static_cast<int64_t>(t);
  return true;
}

// The result for time 0 is "1970-01-01T00:00:00Z", a form that ParseTime reads back.
std::string UtcText(int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  // gmtime_r fills the local tm, where gmtime would use a buffer shared by the whole process.
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// Draws one character per bucket, scaled against `top`, which the caller chooses so that several
// lines can share one scale.
std::string Sparkline(const store::HistorySeries& series, double top) {
  std::string line;
  for (const store::HistoryBucket& b : series.buckets) {
    // Also keeps a zero `top` out of the division below.
    if (b.rated == 0 || top <= 0.0) {
      line += ' ';
      continue;
    }
    // Rounding up gives each block the upper end of its step. With top 100, a mean of 50 gives
    // ceil(4) - 1 = 3, the fourth block; 51 gives ceil(4.08) - 1 = 4; 100 gives 7, the full block.
    // A mean of 0 gives -1 and is raised to the lowest block, so it still differs from a blank.
    int level = static_cast<int>(std::ceil(b.mean / top * kLevels)) - 1;
    if (level < 0) level = 0;
    if (level >= kLevels) level = kLevels - 1;
    line += kBlocks[level];
  }
  return line;
}

// Goes over the stations twice: first for the highest bucket mean of them all, then to draw each
// line against it, so that the heights of different stations can be compared. No stations gives an
// empty string, without the heading.
std::string HistoryText(const store::HistoryDownsampled& d) {
  if (d.stations.empty()) return "";
  double top = 0.0;
  for (const store::HistorySeries& s : d.stations) {
    for (const store::HistoryBucket& b : s.buckets) {
      if (b.rated > 0) top = std::max(top, b.mean);
    }
  }
  std::string out = "Rates from " + UtcText(d.from) + " to " + UtcText(d.to) +
                    " (Mbit/s; a blank: absent or not rated)\n";
  for (const store::HistorySeries& s : d.stations) {
    int rated = 0;
    double min = 0, sum = 0, max = 0;
    for (const store::HistoryBucket& b : s.buckets) {
      if (b.rated == 0) continue;
      // The first rated bucket sets both limits; starting from the initial 0 would pin the minimum
      // there.
      if (rated == 0) {
        min = b.min;
        max = b.max;
      } else {
        min = std::min(min, b.min);
        max = std::max(max, b.max);
      }
      rated += b.rated;
      // Weighted by the number of rated scans: means of 10 over three scans and 20 over one give
      // 50 / 4 = 12.5, not 15.
      sum += b.mean * b.rated;
    }
    out += frame::MacText(s.station) + "  " + Sparkline(s, top) + "  ";
    if (rated == 0) {
      out += "no rate\n";
    } else {
      out += "min " + Rate(min) + "  mean " + Rate(sum / rated) + "  max " + Rate(max) + "\n";
    }
  }
  return out;
}

std::string HistoryJson(const std::vector<store::HistoryRecord>& records,
                        const std::vector<store::HistoryHour>& hours) {
  std::string out;
  // Folded hours come first: they are older than every record kept.
  std::map<std::pair<int64_t, frame::MacAddress>, std::vector<const store::HistoryHour*>> grouped;
  for (const store::HistoryHour& h : hours) grouped[{h.hour, h.deviceMac}].push_back(&h);
  for (const auto& [key, rows] : grouped) {
    JsonWriter w;
    w.BeginObject();
    w.Key("type").String("hour");
    w.Key("time").String(UtcText(key.first));
    w.Key("unix").Int(key.first);
    w.Key("deviceMac").String(frame::MacText(key.second));
    w.Key("scans").Int(rows.front()->scans);
    w.Key("stations").BeginArray();
    for (const store::HistoryHour* h : rows) {
      w.BeginObject();
      w.Key("mac").String(frame::MacText(h->station));
      w.Key("present").Int(h->present);
      w.Key("rated").Int(h->rated);
      if (h->rated > 0) {
        w.Key("min").Number(h->min);
        w.Key("mean").Number(h->mean);
        w.Key("max").Number(h->max);
      } else {
        w.Key("min").Null();
        w.Key("mean").Null();
        w.Key("max").Null();
      }
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    out += w.str() + "\n";
  }
  for (const store::HistoryRecord& r : records) {
    JsonWriter w;
    w.BeginObject();
    w.Key("type").String("scan");
    w.Key("time").String(UtcText(r.time));
    w.Key("unix").Int(r.time);
    w.Key("event").String(r.event);
    w.Key("interface").String(r.interface);
    w.Key("adapterMac").String(frame::MacText(r.adapterMac));
    w.Key("deviceMac").String(frame::MacText(r.deviceMac));
    w.Key("linkQuality").BeginObject();
    w.Key("text").String(r.qualityText);
    w.Key("position").Int(BarPosition(r.qualityPosition));
    w.Key("rawPosition").Int(r.qualityPosition);
    w.Key("mean").Number(r.meanRate);
    w.EndObject();
    w.Key("stations").BeginArray();
    for (const store::HistoryStation& s : r.stations) {
      w.BeginObject();
      w.Key("mac").String(frame::MacText(s.mac));
      if (s.rate) {
        w.Key("rate").Number(*s.rate);
      } else {
        w.Key("rate").Null();
      }
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    out += w.str() + "\n";
  }
  return out;
}

// Both row types share one header of 16 columns, and each fills only the columns that apply to it.
// A change to the header needs the comma runs in all three row forms below adjusted.
std::string HistoryCsv(const std::vector<store::HistoryRecord>& records,
                       const std::vector<store::HistoryHour>& hours) {
  std::string out =
      "type,time,event,interface,adapter_mac,device_mac,quality_position,quality_text,"
      "mean_rate,station,rate,min,mean,max,present,scans\n";
  for (const store::HistoryHour& h : hours) {
    // Event, interface and adapter stay empty before the device, the three quality columns before
    // the station, and the rate before the minimum.
    out += "hour," + UtcText(h.hour) + ",,,," + frame::MacText(h.deviceMac) + ",,,," +
           frame::MacText(h.station) + ",," + CsvNumber(h.min, h.rated > 0) + "," +
           CsvNumber(h.mean, h.rated > 0) + "," + CsvNumber(h.max, h.rated > 0) + "," +
           std::to_string(h.present) + "," + std::to_string(h.scans) + "\n";
  }
  for (const store::HistoryRecord& r : records) {
    // The nine columns common to a scan's rows, ending in a comma so that the station column
    // follows. The quality position is the stored one, as in JSON's "rawPosition".
    const std::string head = "scan," + UtcText(r.time) + "," + CsvField(r.event) + "," +
                             CsvField(r.interface) + "," + frame::MacText(r.adapterMac) + "," +
                             frame::MacText(r.deviceMac) + "," + std::to_string(r.qualityPosition) +
                             "," + CsvField(r.qualityText) + "," + CsvNumber(r.meanRate, true) +
                             ",";
    // A scan that found no station still gets one row, with the last seven columns empty;
    // otherwise it would vanish from the output.
    if (r.stations.empty()) out += head + ",,,,,,\n";
    for (const store::HistoryStation& s : r.stations) {
      out += head + frame::MacText(s.mac) + "," +
             CsvNumber(s.rate.value_or(0), s.rate.has_value()) + ",,,,,\n";
    }
  }
  return out;
}

// The widths in the row format have to match the spacing of the heading. No rows gives an empty
// string, without the heading.
std::string StationsText(const std::vector<store::HistoryStationSummary>& rows) {
  if (rows.empty()) return "";
  std::string out =
      "Station            Device             First seen            Last seen             "
      "   Min    Mean     Max  Answered\n";
  for (const store::HistoryStationSummary& r : rows) {
    char line[256];
    const bool rated = r.rated > 0;
    // The temporary strings behind the c_str() calls live until this whole call ends, so the
    // pointers stay valid while it formats.
    std::snprintf(line, sizeof line, "%s  %s  %s  %s  %6s  %6s  %6s  %7.1f%%\n",
                  frame::MacText(r.station).c_str(), frame::MacText(r.deviceMac).c_str(),
                  UtcText(r.firstSeen).c_str(), UtcText(r.lastSeen).c_str(),
                  rated ? Rate(r.min).c_str() : "-", rated ? Rate(r.mean).c_str() : "-",
                  rated ? Rate(r.max).c_str() : "-", r.answeredPercent());
    out += line;
  }
  return out;
}

std::string StationsJson(const std::vector<store::HistoryStationSummary>& rows) {
  std::string out;
  for (const store::HistoryStationSummary& r : rows) {
    JsonWriter w;
    w.BeginObject();
    w.Key("mac").String(frame::MacText(r.station));
    w.Key("deviceMac").String(frame::MacText(r.deviceMac));
    w.Key("firstSeen").String(UtcText(r.firstSeen));
    w.Key("lastSeen").String(UtcText(r.lastSeen));
    w.Key("scans").Int(r.scans);
    w.Key("present").Int(r.present);
    w.Key("rated").Int(r.rated);
    if (r.rated > 0) {
      w.Key("min").Number(r.min);
      w.Key("mean").Number(r.mean);
      w.Key("max").Number(r.max);
    } else {
      w.Key("min").Null();
      w.Key("mean").Null();
      w.Key("max").Null();
    }
    w.Key("answeredPercent").Number(r.answeredPercent());
    w.EndObject();
    out += w.str() + "\n";
  }
  return out;
}

// The header is written even when there are no rows, unlike in the text table. MAC addresses,
// times and numbers hold no commas or quotes, so CsvField is not needed.
std::string StationsCsv(const std::vector<store::HistoryStationSummary>& rows) {
  std::string out =
      "mac,device_mac,first_seen,last_seen,scans,present,rated,min,mean,max,answered_percent\n";
  for (const store::HistoryStationSummary& r : rows) {
    const bool rated = r.rated > 0;
    out += frame::MacText(r.station) + "," + frame::MacText(r.deviceMac) + "," +
           UtcText(r.firstSeen) + "," + UtcText(r.lastSeen) + "," + std::to_string(r.scans) + "," +
           std::to_string(r.present) + "," + std::to_string(r.rated) + "," +
           CsvNumber(r.min, rated) + "," + CsvNumber(r.mean, rated) + "," +
           CsvNumber(r.max, rated) + "," + CsvNumber(r.answeredPercent(), true) + "\n";
  }
  return out;
}

int RunHistory(const Options& o, const std::string& databasePath) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  store::HistoryQuery q;
  int64_t span = kDefaultHistorySpan;
  if (!o.since.empty() && !ParseDuration(o.since, &span)) {
    std::fprintf(stderr,
                 "corvactl: --since needs a duration such as 90s, 30m, 12h, 7d or 2w, not '%s'\n",
                 o.since.c_str());
    return kExitUsage;
  }
  q.to = now;
  if (!o.until.empty() && !ParseTime(o.until, now, &q.to)) {
    std::fprintf(stderr,
                 "corvactl: --until needs a time such as 2026-12-16T18:00:00Z, 2026-12-16 or "
                 "now, not '%s'\n",
                 o.until.c_str());
    return kExitUsage;
  }
  q.from = q.to - span;
  for (const std::string& text : o.stations) {
    frame::MacAddress mac{};
    if (!frame::ParseMac(text, &mac)) {
      std::fprintf(stderr,
                   "corvactl: --station needs a MAC address such as 00:11:22:33:44:55, "
                   "not '%s'\n",
                   text.c_str());
      return kExitUsage;
    }
    q.stations.push_back(mac);
  }

  store::HistoryStore history;
  std::string error;
  if (!history.Open(databasePath, store::HistoryStore::Mode::kRead, &error)) {
    std::fprintf(stderr, "corvactl: %s\n", error.c_str());
    return kExitNetwork;
  }
  std::string out;
  if (o.stationTable) {
    std::vector<store::HistoryStationSummary> rows;
    if (!history.Stations(q, &rows, &error)) {
      std::fprintf(stderr, "corvactl: %s\n", error.c_str());
      return kExitNetwork;
    }
    out = o.json ? StationsJson(rows) : o.csv ? StationsCsv(rows) : StationsText(rows);
  } else if (o.json || o.csv) {
    std::vector<store::HistoryRecord> records;
    std::vector<store::HistoryHour> hours;
    if (!history.Records(q, &records, &hours, &error)) {
      std::fprintf(stderr, "corvactl: %s\n", error.c_str());
      return kExitNetwork;
    }
    out = o.json ? HistoryJson(records, hours) : HistoryCsv(records, hours);
  } else {
    store::HistoryDownsampled d;
    if (!history.Downsample(q, kSparklineWidth, &d, &error)) {
      std::fprintf(stderr, "corvactl: %s\n", error.c_str());
      return kExitNetwork;
    }
    out = HistoryText(d);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? kExitOk : kExitNetwork;
}

}  // namespace corva::cli
