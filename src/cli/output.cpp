#include "cli/output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "frame/mac.h"
#include "store/safe_file.h"

namespace corva::cli {
namespace {

constexpr std::string_view kKindName = "PLC Device";  // the same name for every kind

// Width counts bytes, not characters. Text that is already as wide or wider comes back uncut.
std::string Padded(std::string_view text, size_t width) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Lines of columns separated by two blanks; the last column is not padded.
std::string Table(const std::vector<std::vector<std::string>>& lines) {
  // Two passes are needed because a later line may hold the widest cell. With "Entry" above "3"
  // the column is 5 wide, so "3" gets 4 blanks of padding plus the 2 separating blanks. Lines may
  // differ in length; the list of widths grows to the longest.
  std::vector<size_t> widths;
  for (const auto& line : lines) {
    if (widths.size() < line.size()) widths.resize(line.size(), 0);
    for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
  }
  std::string out;
  for (const auto& line : lines) {
    for (size_t c = 0; c < line.size(); ++c) {
      // Leaving the last cell unpadded keeps filler blanks off the line ends.
      if (c + 1 < line.size()) {
        out += Padded(line[c], widths[c]);
        out += "  ";
      } else {
        out += line[c];
      }
    }
    out += '\n';
  }
  return out;
}

std::string Printf2(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

void WriteMacField(JsonWriter& j, std::string_view key, const frame::MacAddress& mac) {
  j.Key(key).String(frame::MacText(mac));
}

void WriteSetAll(JsonWriter& j, const SetAllReport& report) {
  j.BeginObject();
  j.Key("ran").Bool(report.ran);
  j.Key("localKeySent").Bool(report.localSent);
  j.Key("localKeyConfirmed").Bool(report.localConfirmed);
  j.Key("localKeysRestored").Bool(report.localRestored);
  j.Key("localKeysSent").Bool(report.localKeysSent);
  j.Key("devices").BeginArray();
  for (const app::DeviceOutcome& row : report.devices) {
    j.BeginObject();
    j.Key("entry").Int(row.entry);
    WriteMacField(j, "mac", row.mac);
    j.Key("result").String(SetAllResultText(row.result));
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
}

}  // namespace

std::string FormatRate(double rate) {
  // Exactly zero stands for "no rate"; a tiny rate such as 0.001 still prints as "0.00". ScanJson
  // makes the same test and writes null.
  if (rate == 0.0) return "*";
  return Printf2(rate);
}

// --- JsonWriter ---------------------------------------------------------------

void JsonWriter::Separate() {
  // Runs before each key and value. Right after a key the colon is already written, so the value
  // takes no comma and only clears the flag. For {"a":1,"b":2}: key "a" is first and gets no
  // comma, 1 follows its key, key "b" gets the comma.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // first_ holds one flag per open container, true until its first item is written. An empty stack
  // means the outermost value, which needs no comma.
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  // Must come before the push: the comma belongs to the enclosing container, not to the one being
  // opened.
  Separate();
  out_ += '{';
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  // Needs a matching BeginObject, since popping an empty stack is undefined. The enclosing flag
  // was already cleared when this object began, so the next sibling gets its comma.
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::Key(std::string_view key) {
  // The key gets its comma and escaping from String. The flag may be set only afterwards, or
  // String would take the key for a value and drop the comma.
  String(key);
  out_ += ':';
  afterKey_ = true;
  return *this;
}
JsonWriter& JsonWriter::String(std::string_view value) {
  Separate();
  out_ += '"';
  for (const char ch : value) {
    // Plain char may be signed; without the cast a byte such as 0xE9 would be negative and be
    // printed as a long sign-extended number.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Control bytes, DEL, and bytes that are not ASCII (an interface name
          // need not be UTF-8) as code points U+0000..U+00FF: always valid JSON.
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out_ += buffer;
        } else {
          out_ += ch;
        }
    }
  }
  out_ += '"';
  return *this;
}
JsonWriter& JsonWriter::Int(int64_t value) {
  Separate();
  out_ += std::to_string(value);
  return *this;
}
JsonWriter& JsonWriter::Number(double value) {
  // JSON has no NaN or infinity. This must return before Separate, because Null calls it too, and
  // a second call after a key would put a comma behind the colon.
  if (!std::isfinite(value)) return Null();
  Separate();
  char buffer[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, with
  // a decimal point in any locale.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, ec == std::errc() ? end : buffer);
  return *this;
}
JsonWriter& JsonWriter::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  return *this;
}
JsonWriter& JsonWriter::Null() {
  Separate();
  out_ += "null";
  return *this;
}

// --- devices ------------------------------------------------------------------

std::string_view DeviceKindName(int /*kind*/) {
  return kKindName;
}

std::string DevicesText(const std::vector<app::LocalDevice>& devices) {
  std::vector<std::vector<std::string>> lines;
  lines.push_back({" ", "Adapter", "Interface", "Device MAC", "Device"});
  for (const app::LocalDevice& row : devices) {
    lines.push_back(
        {row.current ? "*" : " ", std::to_string(row.adapter), row.interface,
         frame::MacText(row.deviceMac),
         std::string(DeviceKindName(row.kind)) + " (kind " + std::to_string(row.kind) + ")"});
  }
  return Table(lines);
}

std::string DevicesJson(const std::vector<app::LocalDevice>& devices, int currentAdapter) {
  JsonWriter j;
  j.BeginObject();
  j.Key("currentAdapter").Int(currentAdapter);
  j.Key("devices").BeginArray();
  for (const app::LocalDevice& row : devices) {
    j.BeginObject();
    j.Key("adapter").Int(row.adapter);
    j.Key("interface").String(row.interface);
    WriteMacField(j, "adapterMac", row.adapterMac);
    WriteMacField(j, "deviceMac", row.deviceMac);
    j.Key("kind").Int(row.kind);
    j.Key("kindName").String(DeviceKindName(row.kind));
    j.Key("current").Bool(row.current);
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
  return j.str() + "\n";
}

// --- interfaces -----------------------------------------------------------------

std::vector<InterfaceRow> InterfaceRows(const link::InterfaceChoice& choice) {
  std::vector<InterfaceRow> rows;
  for (const link::InterfaceReport& r : choice.interfaces) {
    InterfaceRow row;
    row.name = store::EscapeControls(r.name);
    row.kind = r.kind;
    row.up = r.up;
    row.carrier = r.carrier;
    row.named = r.named;
    row.probed = link::IsProbed(r.verdict);
    row.why = store::EscapeControls(link::VerdictText(r, choice.namedBy));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string LookedAtText(const link::InterfaceChoice& choice) {
  if (!choice.known) return "the network interfaces could not be listed";
  std::string text;
  for (const link::InterfaceReport& r : choice.interfaces) {
    // With names given, only those were looked at.
    if (!choice.namedBy.empty() && !r.named) continue;
    text += text.empty() ? "interfaces looked at: " : ", ";
    text += store::EscapeControls(r.name) + " (";
    text += link::IsProbed(r.verdict) ? "probed: no compatible powerline device answered"
                                      : store::EscapeControls(link::VerdictText(r, choice.namedBy));
    text += ")";
  }
  return text.empty() ? "no network interface was found" : text;
}

std::string InterfacesText(const std::vector<InterfaceRow>& rows) {
  std::vector<std::vector<std::string>> lines;
  lines.push_back({"Interface", "Kind", "Up", "Carrier", "Probed", "Why"});
  for (const InterfaceRow& row : rows) {
    lines.push_back({row.name, row.kind, row.up ? "yes" : "no", row.carrier ? "yes" : "no",
                     row.probed ? "yes" : "no", row.why});
  }
  return Table(lines);
}

std::string InterfacesJson(const std::vector<InterfaceRow>& rows, const std::string& namedBy) {
  JsonWriter j;
  j.BeginObject();
  j.Key("namedBy");
  if (namedBy.empty()) {
    j.Null();
  } else {
    j.String(namedBy);
  }
  j.Key("interfaces").BeginArray();
  for (const InterfaceRow& row : rows) {
    j.BeginObject();
    j.Key("name").String(row.name);
    j.Key("kind").String(row.kind);
    j.Key("up").Bool(row.up);
    j.Key("carrier").Bool(row.carrier);
    j.Key("named").Bool(row.named);
    j.Key("probed").Bool(row.probed);
    j.Key("why").String(row.why);
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
  return j.str() + "\n";
}

// --- stations -------------------------------------------------------------------

int BarPosition(int position) {
  // Limits the position to the bar: -5 gives 0 and 130 gives 100. The scan outputs also show the
  // unlimited value.
  return std::clamp(position, 0, kBarMaximum);
}

std::string ScanText(const ScanReport& report) {
  const app::MonitorSnapshot& m = report.monitor;
  std::string out;
  if (!report.event.empty()) out += "# " + report.time + " " + report.event + "\n";
  // A device that went or came back is one line: no table, no link quality
  // (a gone device has no stations; the next scan brings the table again).
  const std::string device = "The local device " + frame::MacText(m.deviceMac);
  if (report.event == kEventGone) {
    return out + device + " cannot be reached: its interface " + m.interface + " (adapter " +
           std::to_string(m.adapter) + ") went down or away.\n";
  }
  if (report.event == kEventBack) {
    return out + device + " answers on interface " + m.interface + " (adapter " +
           std::to_string(m.adapter) + ").\n";
  }
  std::vector<std::vector<std::string>> lines;
  lines.push_back({"MAC Address", "Data Rate (Mbps)"});
  for (const app::StationSnapshot& station : m.stations) {
    lines.push_back({frame::MacText(station.mac), FormatRate(station.rate)});
  }
  out += Table(lines);
  const app::QualityView& q = m.quality;
  out += q.text + "\n";
  if (!q.known) return out;  // nothing measured: no bar, no mean
  out += "Bar position: " + std::to_string(BarPosition(q.position)) + " of " +
         std::to_string(kBarMaximum) + " (computed " + std::to_string(q.position) + ")\n";
  out += "Mean rate: " + Printf2(q.mean) + " Mbps over " + std::to_string(q.stationsSummed) +
         (q.stationsSummed == 1 ? " station\n" : " stations\n");
  return out;
}

std::string ScanJson(const ScanReport& report) {
  const app::MonitorSnapshot& m = report.monitor;
  JsonWriter j;
  j.BeginObject();
  if (!report.event.empty()) {
    j.Key("event").String(report.event);
    j.Key("time").String(report.time);
    j.Key("interface").String(m.interface);
    j.Key("present").Bool(m.devicePresent);
  }
  j.Key("adapter").Int(m.adapter);
  WriteMacField(j, "deviceMac", m.deviceMac);
  j.Key("answered").Bool(report.answered);
  j.Key("deviceAnswers").Bool(m.deviceAnswers);
  j.Key("stations").BeginArray();
  for (const app::StationSnapshot& station : m.stations) {
    j.BeginObject();
    WriteMacField(j, "mac", station.mac);
    j.Key("rate");
    if (station.rate == 0.0) {
      j.Null();
    } else {
      j.Number(station.rate);
    }
    j.EndObject();
  }
  j.EndArray();
  const app::QualityView& q = m.quality;
  j.Key("linkQuality").BeginObject();
  j.Key("known").Bool(q.known);
  j.Key("text").String(q.text);
  j.Key("position").Int(BarPosition(q.position));
  j.Key("rawPosition").Int(q.position);
  j.Key("mean").Number(q.mean);
  j.Key("stationsSummed").Int(q.stationsSummed);
  j.EndObject();
  j.EndObject();
  return j.str() + "\n";
}

// --- remote devices ---------------------------------------------------------------

std::string RemoteListText(const std::vector<app::RemoteEntry>& entries, bool showPasswords) {
  std::vector<std::vector<std::string>> lines;
  if (showPasswords) {
    lines.push_back({"Entry", "MAC Address", "Set All", "Password"});
  } else {
    lines.push_back({"Entry", "MAC Address", "Set All"});
  }
  for (const app::RemoteEntry& row : entries) {
    std::vector<std::string> line = {std::to_string(row.entry), frame::MacText(row.mac),
                                     row.networkPasswordSet ? "OK" : "FAIL"};
    // A text from wizard.data: it cannot steer the terminal.
    if (showPasswords) line.push_back(store::EscapeControls(row.password));
    lines.push_back(std::move(line));
  }
  return Table(lines);
}

std::string RemoteListJson(int adapter, const std::vector<app::RemoteEntry>& entries,
                           bool showPasswords) {
  JsonWriter j;
  j.BeginObject();
  j.Key("adapter").Int(adapter);
  j.Key("entries").BeginArray();
  for (const app::RemoteEntry& row : entries) {
    j.BeginObject();
    j.Key("entry").Int(row.entry);
    WriteMacField(j, "mac", row.mac);
    j.Key("setAll").String(row.networkPasswordSet ? "OK" : "FAIL");
    if (showPasswords) j.Key("password").String(row.password);
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
  return j.str() + "\n";
}

std::string_view SetAllResultText(app::DeviceResult result) {
  switch (result) {
    case app::DeviceResult::kOk:
      return "OK";
    case app::DeviceResult::kFail:
      return "FAIL";
    case app::DeviceResult::kSkipped:
      return "SKIPPED";
  }
  return "FAIL";
}

std::string SetAllText(const SetAllReport& report) {
  std::string out = !report.localSent       ? "Local device: network key NOT sent\n"
                    : report.localConfirmed ? "Local device: network key set (confirmed)\n"
                                            : "Local device: network key sent, NOT confirmed\n";
  if (!report.localKeysSent) {
    out += "Local device: its own keys could NOT be put back; no device could be confirmed\n";
  } else if (!report.localRestored) {
    out +=
        "Local device: its own keys were put back but it did NOT confirm them; no device "
        "could be confirmed\n";
  }
  std::vector<std::vector<std::string>> lines;
  lines.push_back({"Entry", "MAC Address", "Set All"});  // the column names of remote list
  for (const app::DeviceOutcome& row : report.devices) {
    lines.push_back({std::to_string(row.entry), frame::MacText(row.mac),
                     std::string(SetAllResultText(row.result))});
  }
  out += Table(lines);
  return out;
}

std::string SetAllJson(int adapter, const SetAllReport& report) {
  JsonWriter j;
  j.BeginObject();
  j.Key("adapter").Int(adapter);
  j.Key("setAll");
  WriteSetAll(j, report);
  j.EndObject();
  return j.str() + "\n";
}

std::string AddText(const AddReport& report) {
  std::string out;
  if (report.added) {
    out += "Added entry " + std::to_string(report.entry) + ": " + frame::MacText(report.mac) + "\n";
  }
  // A set-all that did not run is left out of the text. If nothing was added either, the result is
  // empty.
  if (report.setAll.ran) out += SetAllText(report.setAll);
  return out;
}

std::string AddJson(int adapter, const AddReport& report) {
  JsonWriter j;
  j.BeginObject();
  j.Key("adapter").Int(adapter);
  // The key is always present, with null when no entry was added.
  j.Key("added");
  if (report.added) {
    j.BeginObject();
    j.Key("entry").Int(report.entry);
    WriteMacField(j, "mac", report.mac);
    j.EndObject();
  } else {
    j.Null();
  }
  j.Key("setAll");
  // Written even when the set-all did not run; readers tell by "ran" being false.
  WriteSetAll(j, report.setAll);
  j.EndObject();
  return j.str() + "\n";
}

std::string RemoveText(const std::vector<app::RemoteEntry>& removed) {
  std::string out;
  for (const app::RemoteEntry& row : removed) {
    out += "Removed entry " + std::to_string(row.entry) + ": " + frame::MacText(row.mac) + "\n";
  }
  return out;
}

std::string RemoveJson(int adapter, const std::vector<app::RemoteEntry>& removed) {
  JsonWriter j;
  j.BeginObject();
  j.Key("adapter").Int(adapter);
  j.Key("removed").BeginArray();
  for (const app::RemoteEntry& row : removed) {
    j.BeginObject();
    j.Key("entry").Int(row.entry);
    WriteMacField(j, "mac", row.mac);
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
  return j.str() + "\n";
}

std::string SetPasswordJson(int adapter, bool keySent, bool confirmed,
                            std::optional<bool> otherStations) {
  JsonWriter j;
  j.BeginObject();
  j.Key("adapter").Int(adapter);
  j.Key("keySent").Bool(keySent);
  j.Key("confirmed").Bool(confirmed);
  j.Key("otherStationsAnswer");
  if (otherStations) {
    j.Bool(*otherStations);
  } else {
    j.Null();
  }
  j.EndObject();
  return j.str() + "\n";
}

}  // namespace corva::cli
