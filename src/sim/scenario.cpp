// Scenario files: JSON read with nlohmann-json, without exceptions. Every field
// is checked for its type and range, unknown fields are refused (a typo must
// not silently fall back to a default), and every problem is reported with the
// file name and the JSON pointer of the field.
#include "sim/scenario.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "frame/mac.h"
#include "keys/passwords.h"

namespace corva::sim {

namespace {

using nlohmann::json;

constexpr size_t kMaxLocalDevices = 16;  // the utility opens at most 16 adapters
constexpr size_t kMaxRemoteDevices = 250;
constexpr uint64_t kMaxLatencyMs = 5000;
constexpr uint64_t kMinNoticePeriodMs = 100;

// Finds where and why the text is not JSON.
class SyntaxErrorFinder : public nlohmann::json_sax<json> {
 public:
  // The value callbacks ignore what they are given and return true, which tells the parser to go
  // on. The walk thus runs until the text ends or parse_error is called.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Keeps the offset and the library's message for Describe. Returning false ends the parse, so
  // the first syntax error is the one reported.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    position_ = position;
    message_ = ex.what();
    return false;
  }

  // "LINE:COLUMN: problem", from the library's own message when it has the form
  // "[json.exception.parse_error.N] parse error at line L, column C: problem".
  std::string Describe(std::string_view text) const {
    size_t line = 1;
    size_t column = 0;
    std::string problem = message_;
    unsigned long l = 0;
    unsigned long c = 0;
    const size_t at = message_.find("at line ");
    const size_t colon = message_.find(": ", at == std::string::npos ? 0 : at);
    if (at != std::string::npos && colon != std::string::npos &&
        std::sscanf(message_.c_str() + at, "at line %lu, column %lu", &l, &c) == 2) {
      line = l;
      column = c;
      problem = message_.substr(colon + 2);
    } else {
      // Fallback for a message without line and column: count them from the offset, which is
      // capped because it may lie beyond the end of the text. For the five characters of "{",
      // newline, two spaces and "x" with offset 5, the newline resets the column and the result is
      // 2:3.
      const size_t end = std::min(position_, text.size());
      for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
          ++line;
          column = 0;
        } else {
          ++column;
        }
      }
      // Cuts off the library's "[json.exception...]" prefix, which would tell the author of a
      // scenario nothing.
      const size_t bracket = message_.find("] ");
      if (bracket != std::string::npos) problem = message_.substr(bracket + 2);
    }
    return std::to_string(line) + ":" + std::to_string(column) + ": " + problem;
  }

 private:
  size_t position_ = 0;
  // Stands until parse_error replaces it. With the offset still 0, Describe then yields "1:0: not
  // JSON".
  std::string message_ = "not JSON";
};

class Reader {
 public:
  // The error string is not copied and must outlive the reader. It may be null, in which case
  // problems are still detected but not described.
  Reader(const std::string& fileName, std::string* error) : file_(fileName), error_(error) {}

  bool Fail(const std::string& path, const std::string& problem) {
    if (error_ != nullptr) {
      *error_ = file_ + ": " + (path.empty() ? std::string("(top level)") : path) + ": " + problem;
    }
    // The constant false lets callers write "return Fail(...)" or "condition || Fail(...)" and so
    // report and stop in one expression.
    return false;
  }

  // Refuses fields that the object may not have.
  bool OnlyFields(const json& object, const std::string& path,
                  std::initializer_list<const char*> allowed) {
    // The value must have passed Object first, since it.key() is valid only when iterating over a
    // JSON object. This check is also what exposes misspelt names: the field readers would just
    // take the right name as absent.
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool known = false;
      for (const char* name : allowed) known = known || it.key() == name;
      if (!known) {
        std::string list;
        for (const char* name : allowed) list += std::string(list.empty() ? "" : ", ") + name;
        return Fail(path + "/" + it.key(), "unknown field (known fields: " + list + ")");
      }
    }
    return true;
  }

  bool Object(const json& value, const std::string& path) {
    return value.is_object() || Fail(path, "must be an object {...}");
  }

  // Tests presence only. A field holding null counts as present here and is refused later by the
  // type check of its own reader.
  bool Required(const json& object, const char* name, const std::string& path) {
    return object.contains(name) || Fail(path + "/" + name, "missing (this field is required)");
  }

  bool Uint(const json& object, const char* name, const std::string& path, uint64_t min,
            uint64_t max, uint64_t* out) {
    // This test has to come before the lookup below: operator[] on a const json must not be used
    // with a key that does not exist. The other field readers follow the same order.
    if (!object.contains(name)) return true;
    const json& v = object[name];
    const std::string at = path + "/" + name;
    // The parser stores non-negative integers as unsigned, and the second half also admits a
    // signed value that is not negative. Numbers such as 5.0, or integers too large for 64 bits,
    // are held as floating point and are refused here.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) {
      return Fail(
          at, "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    }
    const uint64_t n = v.get<uint64_t>();
    if (n < min || n > max) {
      return Fail(at, "out of range: " + std::to_string(n) + " (allowed: " + std::to_string(min) +
                          " to " + std::to_string(max) + ")");
    }
    *out = n;
    return true;
  }

  bool Fraction(const json& object, const char* name, const std::string& path, double* out) {
    if (!object.contains(name)) return true;
    const json& v = object[name];
    // Both ends are allowed, and a plain integer 0 or 1 passes too because is_number covers
    // integers as well as floating point.
    if (!v.is_number() || v.get<double>() < 0.0 || v.get<double>() > 1.0) {
      return Fail(path + "/" + name, "must be a fraction from 0 to 1 (0.3 loses 30 % of frames)");
    }
    *out = v.get<double>();
    return true;
  }

  // latencyMs and latencyMaxMs: a range, the second not below the first.
  bool LatencyRange(const json& object, const std::string& path, uint32_t* min, uint32_t* max) {
    if (!UintAs(object, "latencyMs", path, 0, kMaxLatencyMs, min) ||
        !UintAs(object, "latencyMaxMs", path, 0, kMaxLatencyMs, max)) {
      return false;
    }
    // Equal values pass and mean a fixed latency; 50 with a maximum of 20 is refused. The
    // comparison runs only if the file gives latencyMaxMs, and then uses the default minimum if
    // latencyMs is absent. With latencyMs alone, *max keeps the value the caller passed in.
    if (object.contains("latencyMaxMs") && *max < *min) {
      return Fail(path + "/latencyMaxMs",
                  "must not be below latencyMs (" + std::to_string(*min) + ")");
    }
    return true;
  }

  bool Wiring(const json& doc, WiringConfig* out) {
    if (!doc.contains("wiring")) return true;
    const json& w = doc["wiring"];
    // The order matters: Object must succeed before OnlyFields iterates over the members, and &&
    // guarantees that the later readers do not run after a failure.
    return Object(w, "/wiring") &&
           OnlyFields(w, "/wiring", {"loss", "latencyMs", "latencyMaxMs"}) &&
           Fraction(w, "loss", "/wiring", &out->loss) &&
           LatencyRange(w, "/wiring", &out->latencyMs, &out->latencyMaxMs);
  }

  // Uint for narrower targets. The value passes through a 64-bit variable, so the range is checked
  // before anything is cut off. The caller must choose a max that fits T, for instance 0xFF for a
  // byte; otherwise the cast would drop high bits silently.
  template <typename T>
  bool UintAs(const json& object, const char* name, const std::string& path, uint64_t min,
              uint64_t max, T* out) {
    // Starting from the current value makes an absent field a no-op: Uint leaves n alone and the
    // same value is written back.
    uint64_t n = static_cast<uint64_t>(*out);
    if (!Uint(object, name, path, min, max, &n)) return false;
    *out = static_cast<T>(n);
    return true;
  }

  bool Bool(const json& object, const char* name, const std::string& path, bool* out) {
    if (!object.contains(name)) return true;
    const json& v = object[name];
    if (!v.is_boolean()) return Fail(path + "/" + name, "must be true or false");
    *out = v.get<bool>();
    return true;
  }

  // An empty string is accepted here; callers that need more, such as Password, test the text
  // themselves.
  bool String(const json& object, const char* name, const std::string& path, std::string* out) {
    if (!object.contains(name)) return true;
    const json& v = object[name];
    if (!v.is_string()) return Fail(path + "/" + name, "must be a string \"...\"");
    *out = v.get<std::string>();
    return true;
  }

  bool Password(const json& object, const char* name, const std::string& path, std::string* out) {
    if (!object.contains(name)) return true;
    std::string text;
    if (!String(object, name, path, &text)) return false;
    const std::string at = path + "/" + name;
    switch (keys::PasswordRuleOf(text)) {
      case keys::PasswordRule::kOk:
        break;
      case keys::PasswordRule::kMissing:
      case keys::PasswordRule::kLength:
        return Fail(at, "a password has " + std::to_string(keys::kMinPassword) + " to " +
                            std::to_string(keys::kMaxPassword) + " characters, this one has " +
                            std::to_string(text.size()));
      case keys::PasswordRule::kCharacter:
        return Fail(at, "a password has printable ASCII characters only");
    }
    *out = text;
    return true;
  }

  bool MacField(const json& object, const char* name, const std::string& path,
                frame::MacAddress* out) {
    if (!object.contains(name)) return true;
    std::string text;
    if (!String(object, name, path, &text)) return false;
    const std::string at = path + "/" + name;
    frame::MacAddress mac;
    if (!frame::ParseMac(text, &mac)) {
      return Fail(at, "not a MAC address: \"" + text +
                          "\" (expected six hex bytes such as "
                          "02:50:4c:00:00:01)");
    }
    if (mac[0] & 0x01) {
      return Fail(at,
                  "a device or adapter address must be unicast (bit 0 of its first byte "
                  "clear): \"" +
                      text + "\"");
    }
    *out = mac;
    return true;
  }

  // A fixed number of bytes as hex digits; ':', '-' and spaces between them are allowed.
  template <size_t N>
  bool Hex(const json& object, const char* name, const std::string& path,
           std::array<uint8_t, N>* out) {
    if (!object.contains(name)) return true;
    std::string text;
    if (!String(object, name, path, &text)) return false;
    std::string digits;
    for (char ch : text) {
      if (ch == ':' || ch == '-' || ch == ' ') continue;
      digits += ch;
    }
    const std::string problem =
        "must be " + std::to_string(N) + " bytes as " + std::to_string(2 * N) + " hex digits";
    if (digits.size() != 2 * N) return Fail(path + "/" + name, problem);
    std::array<uint8_t, N> bytes{};
    for (size_t i = 0; i < N; ++i) {
      unsigned value = 0;
      for (size_t k = 0; k < 2; ++k) {
        const int d = frame::HexDigitValue(digits[2 * i + k]);
        if (d < 0) return Fail(path + "/" + name, problem);
        value = value * 16 + static_cast<unsigned>(d);
      }
      bytes[i] = static_cast<uint8_t>(value);
    }
    *out = bytes;
    return true;
  }

  template <size_t N>
  bool OptionalHex(const json& object, const char* name, const std::string& path,
                   std::optional<std::array<uint8_t, N>>* out) {
    // Hex also returns true for an absent field, so without this test the optional would be set to
    // all zero bytes instead of staying empty.
    if (!object.contains(name)) return true;
    std::array<uint8_t, N> bytes{};
    if (!Hex(object, name, path, &bytes)) return false;
    *out = bytes;
    return true;
  }

  bool NetworkKey(const json& object, const std::string& path, std::string* password,
                  std::optional<Key>* key) {
    // Presence alone decides, before either value is checked. If neither is given, both outputs
    // keep their defaults.
    if (object.contains("networkPassword") && object.contains("networkKey")) {
      return Fail(path + "/networkKey", "give networkPassword or networkKey, not both");
    }
    return Password(object, "networkPassword", path, password) &&
           OptionalHex(object, "networkKey", path, key);
  }

  bool Rate(const json& object, const std::string& path, RateConfig* rate) {
    return UintAs(object, "rate", path, 0, 0xFFFF, &rate->value) &&
           UintAs(object, "jitter", path, 0, 0xFFFF, &rate->jitter) &&
           Bool(object, "markBit0", path, &rate->markBit0);
  }

  // The parameter type is written sim::Answers because inside this class the plain name means the
  // method.
  bool Answers(const json& object, const std::string& path, sim::Answers* answers) {
    if (!object.contains("answers")) return true;
    const json& list = object["answers"];
    const std::string at = path + "/answers";
    if (!list.is_array()) {
      return Fail(at,
                  "must be a list of request kinds: \"statistics\", \"parameters\", "
                  "\"stations\"");
    }
    *answers = sim::Answers{false, false, false};
    // The flags were all cleared just before, so the list replaces the defaults rather than adding
    // to them: an empty list turns every kind off, and a missing field keeps the defaults.
    // Repeating a kind has no further effect.
    for (size_t i = 0; i < list.size(); ++i) {
      const json& item = list[i];
      // An item that is not a string becomes an empty name and falls through to the error below.
      // Calling get on it directly would be a type error in the library.
      const std::string name = item.is_string() ? item.get<std::string>() : std::string();
      if (name == "statistics") {
        answers->statistics = true;
      } else if (name == "parameters") {
        answers->parameters = true;
      } else if (name == "stations") {
        answers->stations = true;
      } else {
        return Fail(at + "/" + std::to_string(i),
                    "unknown request kind (known: \"statistics\", \"parameters\", "
                    "\"stations\")");
      }
    }
    return true;
  }

  // The faults of the link between the adapter and its local device.
  bool Link(const json& object, const std::string& path, LinkFaults* out) {
    if (!object.contains("link")) return true;
    const json& l = object["link"];
    const std::string at = path + "/link";
    return Object(l, at) &&
           OnlyFields(l, at, {"loss", "duplicate", "delay", "delayMs", "delayMaxMs"}) &&
           Fraction(l, "loss", at, &out->loss) && Fraction(l, "duplicate", at, &out->duplicate) &&
           Fraction(l, "delay", at, &out->delay) &&
           UintAs(l, "delayMs", at, 0, kMaxLatencyMs, &out->delayMs) &&
           UintAs(l, "delayMaxMs", at, 0, kMaxLatencyMs, &out->delayMaxMs) &&
           (out->delayMaxMs >= out->delayMs || !l.contains("delayMaxMs") ||
            Fail(at + "/delayMaxMs", "must not be below delayMs"));
  }

  bool Neighbour(const json& object, const std::string& path, std::optional<NeighbourConfig>* out) {
    if (!object.contains("neighbour")) return true;
    const json& n = object["neighbour"];
    const std::string at = path + "/neighbour";
    NeighbourConfig neighbour;
    if (!Object(n, at) || !OnlyFields(n, at, {"mac", "kind", "rate", "atMs", "everyMs"}) ||
        !Required(n, "mac", at) || !MacField(n, "mac", at, &neighbour.mac) ||
        !UintAs(n, "kind", at, 0, 127, &neighbour.kind) ||
        !UintAs(n, "rate", at, 0, 0xFFFF, &neighbour.rate) ||
        !Uint(n, "atMs", at, 0, kForever - 1, &neighbour.atMs) ||
        !Uint(n, "everyMs", at, kMinNoticePeriodMs, kForever - 1, &neighbour.everyMs)) {
      return false;
    }
    *out = neighbour;
    return true;
  }

  bool Notice(const json& object, const std::string& path, std::optional<NoticeConfig>* out) {
    if (!object.contains("deviceNotice")) return true;
    const json& n = object["deviceNotice"];
    const std::string at = path + "/deviceNotice";
    // Fields missing from the object keep the defaults of NoticeConfig, so an empty object is
    // valid and still sets the optional.
    NoticeConfig notice;
    // The upper limit kForever - 1 keeps kForever itself from being entered in a file. Windows and
    // the seed use the same limit.
    if (!Object(n, at) || !OnlyFields(n, at, {"atMs", "everyMs", "firstByte"}) ||
        !Uint(n, "atMs", at, 0, kForever - 1, &notice.atMs) ||
        !Uint(n, "everyMs", at, 0, kForever - 1, &notice.everyMs) ||
        !UintAs(n, "firstByte", at, 0, 0xFF, &notice.firstByte)) {
      return false;
    }
    // An everyMs of 0 or 100 passes, 50 does not. The rule needs its own step since Uint can check
    // only one continuous range.
    if (notice.everyMs != 0 && notice.everyMs < kMinNoticePeriodMs) {
      return Fail(at + "/everyMs",
                  "must be 0 (once) or at least " + std::to_string(kMinNoticePeriodMs));
    }
    *out = notice;
    return true;
  }

  bool Windows(const json& object, const std::string& path, std::vector<Window>* out) {
    if (!object.contains("online")) return true;
    const json& list = object["online"];
    const std::string at = path + "/online";
    // An empty list is refused; leaving the field out is the way to give no windows, and then *out
    // is not touched.
    if (!list.is_array() || list.empty()) {
      return Fail(at, "must be a non-empty list of {\"fromMs\": ..., \"untilMs\": ...}");
    }
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string p = at + "/" + std::to_string(i);
      Window w;
      if (!Object(list[i], p) || !OnlyFields(list[i], p, {"fromMs", "untilMs"}) ||
          !Uint(list[i], "fromMs", p, 0, kForever - 1, &w.fromMs) ||
          !Uint(list[i], "untilMs", p, 0, kForever - 1, &w.untilMs)) {
        return false;
      }
      // A window from 1000 to 1000 would be empty and is refused. Each window is checked on its
      // own and stored in file order, so users of the list cannot rely on it being sorted or free
      // of overlaps.
      if (w.untilMs <= w.fromMs) return Fail(p + "/untilMs", "must be later than fromMs");
      out->push_back(w);
    }
    return true;
  }

  bool LocalDevice(const json& d, const std::string& path, LocalDeviceConfig* c) {
    if (!Object(d, path) ||
        !OnlyFields(d, path,
                    {"name",
                     "note",
                     "mac",
                     "adapterMac",
                     "kind",
                     "devicePassword",
                     "networkPassword",
                     "networkKey",
                     "key0",
                     "modeBytes",
                     "blankStored",
                     "blankWorking",
                     "storedBlock",
                     "workingBlock",
                     "latencyMs",
                     "latencyMaxMs",
                     "loss",
                     "silent",
                     "storesKeys",
                     "link",
                     "neighbour",
                     "answers",
                     "deviceNotice",
                     "rate",
                     "jitter",
                     "markBit0"}) ||
        !Required(d, "mac", path) || !Required(d, "devicePassword", path)) {
      return false;
    }
    frame::MacAddress adapterMac{};
    if (!String(d, "name", path, &c->name) || !MacField(d, "mac", path, &c->mac) ||
        !MacField(d, "adapterMac", path, &adapterMac) ||
        !UintAs(d, "kind", path, 0, 127, &c->kind) ||
        !Password(d, "devicePassword", path, &c->devicePassword) ||
        !NetworkKey(d, path, &c->networkPassword, &c->networkKey) ||
        !OptionalHex(d, "key0", path, &c->key0) || !Hex(d, "modeBytes", path, &c->modeBytes) ||
        !Bool(d, "blankStored", path, &c->blankStored) ||
        !Bool(d, "blankWorking", path, &c->blankWorking) ||
        !OptionalHex(d, "storedBlock", path, &c->storedBlock) ||
        !OptionalHex(d, "workingBlock", path, &c->workingBlock) ||
        !LatencyRange(d, path, &c->latencyMs, &c->latencyMaxMs) ||
        !Fraction(d, "loss", path, &c->loss) || !Bool(d, "silent", path, &c->silent) ||
        !Bool(d, "storesKeys", path, &c->storesKeys) || !Link(d, path, &c->link) ||
        !Neighbour(d, path, &c->neighbour) || !Answers(d, path, &c->answers) ||
        !Notice(d, path, &c->notice) || !Rate(d, path, &c->rate)) {
      return false;
    }
    if (d.contains("adapterMac")) c->adapterMac = adapterMac;
    if (c->blankStored && c->storedBlock) {
      return Fail(path + "/blankStored", "give blankStored or storedBlock, not both");
    }
    if (c->blankWorking && c->workingBlock) {
      return Fail(path + "/blankWorking", "give blankWorking or workingBlock, not both");
    }
    if (c->name.empty()) c->name = "local " + frame::MacText(c->mac);
    return true;
  }

  bool RemoteDevice(const json& d, const std::string& path, RemoteDeviceConfig* c) {
    if (!Object(d, path) ||
        !OnlyFields(d, path,
                    {"name", "note", "mac", "devicePassword", "labelPassword", "networkPassword",
                     "networkKey", "rate", "jitter", "markBit0", "online", "latencyMs",
                     "latencyMaxMs", "loss"}) ||
        !Required(d, "mac", path) || !Required(d, "devicePassword", path) ||
        !String(d, "name", path, &c->name) || !MacField(d, "mac", path, &c->mac) ||
        !Password(d, "devicePassword", path, &c->devicePassword) ||
        !Password(d, "labelPassword", path, &c->labelPassword) ||
        !NetworkKey(d, path, &c->networkPassword, &c->networkKey) || !Rate(d, path, &c->rate) ||
        !Windows(d, path, &c->online) || !LatencyRange(d, path, &c->latencyMs, &c->latencyMaxMs) ||
        !Fraction(d, "loss", path, &c->loss)) {
      return false;
    }
    // Password refuses texts below four characters, so the file cannot supply an empty label
    // password; empty means the field was absent. The required devicePassword then stands in for
    // it.
    if (c->labelPassword.empty()) c->labelPassword = c->devicePassword;
    if (c->name.empty()) c->name = "remote " + frame::MacText(c->mac);
    return true;
  }

  // Reads the general fields first, then the devices. The order decides which problem is reported
  // when a file has several.
  bool Top(const json& doc, Scenario* s) {
    if (!Object(doc, "") ||
        !OnlyFields(doc, "", {"description", "seed", "wiring", "localDevices", "remoteDevices"}) ||
        !String(doc, "description", "", &s->description) || !Wiring(doc, &s->wiring) ||
        !Uint(doc, "seed", "", 0, kForever - 1, &s->seed) || !Required(doc, "localDevices", "")) {
      return false;
    }
    const json& locals = doc["localDevices"];
    if (!locals.is_array() || locals.empty() || locals.size() > kMaxLocalDevices) {
      return Fail("/localDevices", "must be a list of 1 to " + std::to_string(kMaxLocalDevices) +
                                       " local devices, one per adapter");
    }
    for (size_t i = 0; i < locals.size(); ++i) {
      // A fresh config for each entry keeps values of one device from leaking into the next
      // through fields that the next one leaves out.
      LocalDeviceConfig c;
      if (!LocalDevice(locals[i], "/localDevices/" + std::to_string(i), &c)) return false;
      s->localDevices.push_back(std::move(c));
    }
    if (doc.contains("remoteDevices")) {
      const json& remotes = doc["remoteDevices"];
      // Unlike localDevices, this list may be missing or empty.
      if (!remotes.is_array() || remotes.size() > kMaxRemoteDevices) {
        return Fail("/remoteDevices", "must be a list of at most " +
                                          std::to_string(kMaxRemoteDevices) + " remote devices");
      }
      for (size_t i = 0; i < remotes.size(); ++i) {
        RemoteDeviceConfig c;
        if (!RemoteDevice(remotes[i], "/remoteDevices/" + std::to_string(i), &c)) return false;
        s->remoteDevices.push_back(std::move(c));
      }
    }
    // Runs last because it compares addresses across both lists, which must be complete by then.
    return UniqueAddresses(*s);
  }

  // Two devices with one MAC would answer for each other.
  bool UniqueAddresses(const Scenario& s) {
    std::set<frame::MacAddress> seen;
    auto add = [&](const frame::MacAddress& mac, const std::string& path) {
      if (!seen.insert(mac).second) {
        return Fail(path, "the address " + frame::MacText(mac) + " is used twice in the scenario");
      }
      return true;
    };
    for (size_t i = 0; i < s.localDevices.size(); ++i) {
      const std::string p = "/localDevices/" + std::to_string(i);
      if (!add(s.localDevices[i].mac, p + "/mac")) return false;
      if (s.localDevices[i].adapterMac && !add(*s.localDevices[i].adapterMac, p + "/adapterMac")) {
        return false;
      }
    }
    for (size_t i = 0; i < s.remoteDevices.size(); ++i) {
      if (!add(s.remoteDevices[i].mac, "/remoteDevices/" + std::to_string(i) + "/mac")) {
        return false;
      }
    }
    return true;
  }

 private:
  std::string file_;
  std::string* error_;
};

}  // namespace

bool ParseScenario(std::string_view text, const std::string& fileName, Scenario* scenario,
                   std::string* error) {
  // With exceptions off, a syntax error yields a discarded value instead of a throw. That value
  // carries no position, which is why the text is parsed a second time below, on failure only.
  json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    SyntaxErrorFinder finder;
    json::sax_parse(text.begin(), text.end(), &finder);
    if (error != nullptr) *error = fileName + ":" + finder.Describe(text);
    return false;
  }
  // Filled separately and moved out only after each check has passed, so on failure the caller's
  // scenario keeps its former content.
  Scenario parsed;
  Reader reader(fileName, error);
  if (!reader.Top(doc, &parsed)) return false;
  *scenario = std::move(parsed);
  return true;
}

bool LoadScenarioFile(const std::string& path, Scenario* scenario, std::string* error) {
  // Binary mode hands the bytes over without newline translation, so offsets in error messages
  // match the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = path + ": cannot read the file: " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    if (error != nullptr) *error = path + ": cannot read the file";
    return false;
  }
  // An empty file arrives here as an empty text and is reported as a syntax error. The temporary
  // string lives until the call returns, long enough for the string_view made from it.
  return ParseScenario(text.str(), path, scenario, error);
}

}  // namespace corva::sim
