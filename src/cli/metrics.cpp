#include "cli/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "cli/output.h"
#include "frame/mac.h"

namespace corva::cli {
namespace {

// Without a precision, to_chars gives the shortest text that reads back as the same double and
// ignores the locale, so the decimal mark is a point wherever this runs.
std::string Number(double value) {
  // The exposition format spells these NaN, +Inf and -Inf, whereas to_chars would write them in
  // lower case and without the plus sign.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

// Writes one metric family: HELP, TYPE and its samples.
class Family {
 public:
  // The header lines are written on construction, so a family without samples still shows its HELP
  // and TYPE. Finish one family's samples before constructing the next: the format wants the lines
  // of a family together, and all of them append to the same string.
  Family(std::string& out, std::string_view name, std::string_view type, std::string_view help)
      : out_(out), name_(name) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += EscapeHelp(help);
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }
  using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;
  // Appends one line, such as name{interface="eth0",station="..."} 12.5, or the bare name and
  // value when there are no labels. Label texts are escaped here, so callers pass them raw; label
  // names are written as given.
  void Sample(Labels labels, double value) {
    out_ += name_;
    if (labels.size() > 0) {
      out_ += '{';
      bool first = true;
      for (const auto& [label, text] : labels) {
        if (!first) out_ += ',';
        first = false;
        out_ += label;
        out_ += "=\"";
        out_ += EscapeLabelValue(text);
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
    out_ += Number(value);
    out_ += '\n';
  }

 private:
  // Both members refer to the caller's storage, so the output string and the name have to outlive
  // the object.
  std::string& out_;
  std::string_view name_;
};

// The length of the well-formed UTF-8 sequence at the start of S (no overlong
// forms, no surrogates, nothing past U+10FFFF); 0 when there is none.
size_t Utf8Length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    n = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    n = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    n = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < n || b(1) < low || b(1) > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xbf) return 0;
  }
  return n;
}

constexpr char kIndexPage[] =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>Corvalink monitor</title></head>\n"
    "<body><h1>Corvalink monitor</h1>\n"
    "<p>The powerline network as this monitor sees it: <a href=\"/metrics\">/metrics</a> "
    "(Prometheus text format).</p>\n"
    "</body></html>\n";

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (const size_t n = Utf8Length(value.substr(i)); n > 0) {
      out.append(value.substr(i, n));
      i += n;
      continue;
    } else {
      // Not UTF-8 (an interface name is any bytes): the byte as the text
      // \xHH, so that the scrape stays valid.
      constexpr char kHex[] = "0123456789abcdef";
      const auto b = static_cast<unsigned char>(c);
      out += "\\\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
    ++i;
  }
  return out;
}

// Differs from EscapeLabelValue in leaving double quotes alone, since HELP text is not quoted. A
// raw newline would end the comment line early and make the rest look like a sample.
std::string EscapeHelp(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string RenderMetrics(const Snapshot& s) {
  const app::MonitorSnapshot& m = s.monitor;
  const app::QualityView& q = m.quality;
  std::string out;
  out.reserve(1024 + 200 * m.stations.size());

  Family(out, "corvalink_build_info", "gauge", "Corvalink's version; always 1.")
      .Sample({{"version", s.version}}, 1);

  Family device(out, "corvalink_device_up", "gauge",
                "1 while the local powerline device answers: it answered the probe that found "
                "it (at the start or when its adapter came back) and has left no statistics "
                "request unanswered since its last reply; 0 from a request it left unanswered "
                "(3 tries, 1.5 s) until its next reply, and while its adapter's interface is "
                "down or away.");
  const std::string deviceMac = frame::MacText(m.deviceMac);
  if (m.deviceKnown) {
    device.Sample(
        {{"interface", m.interface}, {"device", deviceMac}, {"kind", DeviceKindName(m.deviceKind)}},
        m.deviceAnswers ? 1 : 0);
  }

  Family stations(out, "corvalink_stations", "gauge",
                  "Stations in the monitor's table that the local device rated (heard within its "
                  "last ageing cycle); 0 while the device does not answer.");
  if (m.deviceKnown)
    stations.Sample({{"interface", m.interface}}, static_cast<double>(m.stations.size()));

  Family rate(out, "corvalink_station_rate_bytes_per_second", "gauge",
              "Estimated data rate to each station in bytes per second (the Mbit/s of the "
              "reports times 125000), from the local device's last "
              "statistics reply; no sample until a station is rated, nor while the device "
              "does not answer.");
  std::vector<std::string> macs;
  macs.reserve(m.stations.size());
  for (const app::StationSnapshot& station : m.stations) {
    macs.push_back(frame::MacText(station.mac));
  }
  for (size_t i = 0; i < m.stations.size(); ++i) {
    if (m.stations[i].rate == 0.0) continue;
    rate.Sample({{"interface", m.interface}, {"station", macs[i]}},
                m.stations[i].rate * kBytesPerSecondPerMbit);
  }

  Family seen(out, "corvalink_station_last_seen_timestamp_seconds", "gauge",
              "Unix time of each rated station's last reply to a station query; no sample until "
              "this monitor has heard it.");
  for (size_t i = 0; i < m.stations.size(); ++i) {
    const auto heard = s.lastSeen.find(m.stations[i].mac);
    if (heard == s.lastSeen.end() || heard->second <= 0.0) continue;
    seen.Sample({{"interface", m.interface}, {"station", macs[i]}}, heard->second);
  }

  if (m.deviceKnown) {
    const Family::Labels only = {{"interface", m.interface}};
    // An unmeasured quality is not a poor one: no sample until a statistics
    // reply of the device rated its stations, and none while it does not answer.
    Family position(out, "corvalink_link_quality_position", "gauge",
                    "Link quality as the bar shows it, 0 to " + std::to_string(kBarMaximum) +
                        "; no sample while it is not "
                        "measured (before the local device's first statistics reply, and while "
                        "the device does not answer).");
    if (q.known) position.Sample(only, BarPosition(q.position));
    Family level(out, "corvalink_link_quality_level", "gauge",
                 "Link quality level: 0 poor, 1 fair, 2 excellent; no sample while it is not "
                 "measured.");
    if (q.known) level.Sample(only, static_cast<int>(q.level));
    Family mean(out, "corvalink_link_quality_mean_rate_bytes_per_second", "gauge",
                "Mean estimated data rate of the rated stations in bytes per second; no "
                "sample while the link quality is not measured.");
    if (q.known) mean.Sample(only, q.mean * kBytesPerSecondPerMbit);
    Family(out, "corvalink_scans_total", "counter",
           "Scans ended since the monitor started: by the local device's statistics reply or "
           "by the 10 s time-out.")
        .Sample(only, static_cast<double>(m.scansEnded));
    Family(out, "corvalink_scans_unanswered_total", "counter",
           "Scans that ended by the time-out, without the local device's statistics reply.")
        .Sample(only, static_cast<double>(m.ScansUnanswered()));
    if (s.lastScan > 0.0) {
      Family(out, "corvalink_last_scan_timestamp_seconds", "gauge",
             "Unix time at which the last scan ended.")
          .Sample(only, s.lastScan);
    }
    Family dropped(out, "corvalink_statistics_replies_dropped_total", "counter",
                   "Statistics replies dropped since the monitor started: arrived on another "
                   "adapter, came from another sender than the local device, or answered no "
                   "request that waited (early, late or a second reply).");
    dropped.Sample({{"interface", m.interface}, {"reason", "other_adapter"}},
                   static_cast<double>(m.dropped.otherAdapter));
    dropped.Sample({{"interface", m.interface}, {"reason", "other_sender"}},
                   static_cast<double>(m.dropped.otherSender));
    dropped.Sample({{"interface", m.interface}, {"reason", "unasked"}},
                   static_cast<double>(m.dropped.unasked));
    if (m.frames) {
      Family frames(out, "corvalink_frames_dropped_total", "counter",
                    "Management frames of the adapter dropped before they reached the program, "
                    "since it was opened: the program had no read posted for them (dropped by "
                    "the network helper), the kernel's receive ring was full, or they reached "
                    "the program with no read posted.");
      frames.Sample({{"interface", m.interface}, {"reason", "no_read_posted"}},
                    static_cast<double>(m.frames->noReadPosted));
      frames.Sample({{"interface", m.interface}, {"reason", "ring_full"}},
                    static_cast<double>(m.frames->ringFull));
      frames.Sample({{"interface", m.interface}, {"reason", "unread"}},
                    static_cast<double>(m.frames->unread));
    }
  }
  return out;
}

// The path is judged before the method, so a POST to an unknown path gets 404 and not 405. HEAD
// receives the same answer as GET, body included.
HttpAnswer Respond(std::string_view method, std::string_view path, const Snapshot& snapshot) {
  HttpAnswer a;
  // "/metrics?x=1" is looked up as "/metrics". The view is only narrowed, so nothing is copied.
  if (const size_t query = path.find('?'); query != std::string_view::npos) {
    path = path.substr(0, query);
  }
  if (path != "/" && path != "/metrics") {
    a.status = 404;
    a.contentType = "text/plain; charset=utf-8";
    a.body = "Not found: see /metrics\n";
    return a;
  }
  if (method != "GET" && method != "HEAD") {
    a.status = 405;
    a.contentType = "text/plain; charset=utf-8";
    a.body = "Method not allowed: use GET\n";
    a.allow = "GET, HEAD";
    return a;
  }
  if (path == "/") {
    a.contentType = "text/html; charset=utf-8";
    a.body = kIndexPage;
  } else {
    a.contentType = kMetricsContentType;
    a.body = RenderMetrics(snapshot);
  }
  return a;
}

// --- From the engine ----------------------------------------------------------------

std::shared_ptr<const Snapshot> MetricsRecorder::Observe(app::MonitorSnapshot monitor, double now) {
  auto s = std::make_shared<Snapshot>();
  s->version = version_;
  if (monitor.scansEnded > scans_) lastScan_ = now;
  scans_ = monitor.scansEnded;

  // The engine's own account: a device that answered its probe answers until
  // it leaves a statistics request unanswered, and again from its next reply.
  // While its interface is gone its series stay, with the same labels, but no
  // station can be reached and there is no link quality.
  const bool reachable = monitor.deviceKnown && monitor.devicePresent;
  monitor.deviceAnswers = reachable && monitor.deviceAnswers;
  monitor.quality.known = reachable && monitor.quality.known;
  if (!reachable) monitor.stations.clear();

  // A station's reply count grows with each reply and drops to 0 when the
  // table is aged; one that appears after the first tick has just answered.
  // The table read from wizard.data at the start says nothing of when its
  // stations were last heard.
  for (auto& [mac, seen] : seen_) seen.present = false;
  // A station the local device never rated may be anything that answered a
  // station query (a forged reply included): it makes no series, so their
  // number stays bounded by what the device rates.
  std::erase_if(monitor.stations,
                [](const app::StationSnapshot& station) { return station.rate == 0.0; });
  for (const app::StationSnapshot& station : monitor.stations) {
    auto [it, added] = seen_.try_emplace(station.mac);
    Seen& seen = it->second;
    if (added) {
      seen.lastSeen = first_ ? 0.0 : now;
    } else if (station.seenCount > seen.seenCount) {
      seen.lastSeen = now;
    }
    seen.seenCount = station.seenCount;
    seen.present = true;
    if (seen.lastSeen > 0.0) s->lastSeen[station.mac] = seen.lastSeen;
  }
  std::erase_if(seen_, [](const auto& entry) { return !entry.second.present; });
  if (monitor.deviceKnown) first_ = false;

  s->monitor = std::move(monitor);
  s->lastScan = lastScan_;
  return s;
}

}  // namespace corva::cli
