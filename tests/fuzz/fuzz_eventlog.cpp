// LogKeyEvent over an arbitrary existing plc.log.
//
// Input: byte 0 = event kind (low 7 bits, modulo 3; bit 7 set: no old file at
// all), bytes 1-4 = attempt number (little-endian, any 32-bit value), the next
// 68 bytes = the received frame (zero where the input ends), the rest = the old
// plc.log. The new file is checked against a model of the rewrite: the old
// lines kept (all of them below 20 lines, else lines 3 to 20), then a time line
// and the event line, every byte of the block shown except the key bytes.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frame/layout.h"
#include "fuzz_support.h"
#include "store/eventlog.h"

namespace corva::fuzz {
namespace {

constexpr size_t kFrameBytes = frame::kParameterReplySize;
constexpr size_t kTimeLine = 24;
constexpr char kHex[] = "0123456789abcdef";

// The old file's lines, each with its line end when it has one: a line ends
// after LF; a line of more than 199 characters (its CR LF or LF not counted)
// is several lines of at most 199, the last holding the line end.
std::vector<std::string_view> ModelLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    size_t characters = end - pos;
    if (lf != std::string_view::npos) {
      characters -= 1;
      if (lf > pos && text[lf - 1] == '\r') characters -= 1;
    }
    while (characters > static_cast<size_t>(store::kLogLineSplit)) {
      lines.push_back(text.substr(pos, store::kLogLineSplit));
      pos += store::kLogLineSplit;
      characters -= store::kLogLineSplit;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

bool IsTimeLine(std::string_view t) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (t.size() != kTimeLine) return false;
  bool day = false, month = false;
  for (std::string_view d : kDays) day = day || t.substr(0, 3) == d;
  for (std::string_view m : kMonths) month = month || t.substr(4, 3) == m;
  // "Www Mmm dd hh:mm:ss yyyy"
  constexpr std::string_view kShape = "... ... 99 99:99:99 9999";
  for (size_t i = 0; i < kTimeLine; ++i) {
    const char c = t[i];
    if (kShape[i] == '9' && (c < '0' || c > '9')) return false;
    if (kShape[i] != '9' && kShape[i] != '.' && c != kShape[i]) return false;
  }
  return day && month;
}

bool IsKeyByte(size_t i) {
  return (i >= frame::kBlockKey0 && i < frame::kBlockKey0 + frame::kKeySize) ||
         (i >= frame::kBlockKey1 && i < frame::kBlockKey1 + frame::kKeySize);
}

// The event line without its line end: tag, attempt for kind 2, then one space
// and two characters per block byte; a key byte must not show its value.
const char* CheckEventLine(std::string_view line, int kind, int32_t attempt,
                           const uint8_t* frameBytes) {
  static constexpr std::string_view kTags[] = {"**EEPROM**", "** RAM  **", "**SETNEK**"};
  std::string head(kTags[kind]);
  if (kind == store::KeyCheckFailed) head += "Retry=" + std::to_string(attempt);
  if (line.substr(0, head.size()) != head) return "event line does not start with its tag";
  line.remove_prefix(head.size());
  if (line.size() != 3 * frame::kBlockSize) return "event line has the wrong length";
  const uint8_t* block = frameBytes + frame::kBlock;
  for (size_t i = 0; i < frame::kBlockSize; ++i) {
    const std::string_view shown = line.substr(3 * i, 3);
    const char hi = kHex[block[i] >> 4];
    const char lo = kHex[block[i] & 0x0F];
    if (shown[0] != ' ') return "block byte not preceded by a space";
    if (IsKeyByte(i)) {
      if (shown[1] == hi && shown[2] == lo) return "key byte shown in the log";
      if (shown[1] == '\r' || shown[1] == '\n' || shown[2] == '\r' || shown[2] == '\n')
        return "key byte mask breaks the line";
    } else if (shown[1] != hi || shown[2] != lo) {
      return "block byte not shown as two lowercase hex digits";
    }
  }
  return nullptr;
}

}  // namespace

const char* RunEventLog(const uint8_t* data, size_t size) {
  EnterWorkDir("eventlog");
  InputReader in(data, size);
  const uint8_t kindByte = in.Byte();
  const int kind = (kindByte & 0x7F) % 3;
  const bool noOldFile = (kindByte & 0x80) != 0;
  uint32_t rawAttempt = 0;
  for (int i = 0; i < 4; ++i) rawAttempt |= static_cast<uint32_t>(in.Byte()) << (8 * i);
  const int32_t attempt = static_cast<int32_t>(rawAttempt);
  uint8_t frameBytes[kFrameBytes] = {};
  size_t got = 0;
  const uint8_t* frameIn = in.Take(kFrameBytes, got);
  if (got > 0) std::memcpy(frameBytes, frameIn, got);
  const uint8_t* old = in.Take(in.Left(), got);
  const std::string oldText =
      noOldFile ? std::string() : std::string(reinterpret_cast<const char*>(old), got);

  unlink(store::kLogFile);
  if (!noOldFile &&
      !WriteWholeFile(store::kLogFile, reinterpret_cast<const uint8_t*>(oldText.data()),
                      oldText.size())) {
    return "cannot write the old log";
  }

  store::LogKeyEvent(store::Paths{}, kind, attempt, frameBytes);

  const std::vector<uint8_t> after = ReadWholeFile(store::kLogFile);
  const std::string_view text(reinterpret_cast<const char*>(after.data()), after.size());
  if (!NamesStartingWith("plc.log.tmp").empty()) return "temporary file left behind";

  // What must come first: the kept old lines, ended so the time line starts a line.
  const std::vector<std::string_view> lines = ModelLines(oldText);
  const size_t n = lines.size();
  const size_t first = n < static_cast<size_t>(store::kLogMaxLines) ? 0 : 2;
  const size_t last = n < static_cast<size_t>(store::kLogMaxLines) ? n : store::kLogMaxLines;
  std::string kept;
  for (size_t i = first; i < last; ++i) kept += lines[i];
  if (!kept.empty() && kept.back() != '\n') kept += "\r\n";

  if (text.substr(0, kept.size()) != kept) return "old lines not kept as they were";
  std::string_view rest = text.substr(kept.size());
  if (rest.size() < kTimeLine + 2 || !IsTimeLine(rest.substr(0, kTimeLine)))
    return "no time line after the old lines";
  if (rest.substr(kTimeLine, 2) != "\r\n") return "time line not ended by CR LF";
  rest.remove_prefix(kTimeLine + 2);
  if (rest.size() < 2 || rest.substr(rest.size() - 2) != "\r\n")
    return "file does not end with CR LF";
  const std::string_view eventLine = rest.substr(0, rest.size() - 2);
  if (eventLine.find('\n') != std::string_view::npos) return "event line holds a line end";
  if (const char* broken = CheckEventLine(eventLine, kind, attempt, frameBytes)) return broken;

  // Read back, the file has n + 2 lines below 20 old ones and 20 from then on.
  const size_t expectedLines = (last - first) + 2;
  if (ModelLines(text).size() != expectedLines) return "wrong number of lines";
  if (n >= static_cast<size_t>(store::kLogMaxLines) &&
      expectedLines != static_cast<size_t>(store::kLogMaxLines))
    return "a full log does not stay at 20 lines";
  return nullptr;
}

}  // namespace corva::fuzz

#ifdef CORVA_LIBFUZZER
CORVA_FUZZ_ENTRY(corva::fuzz::RunEventLog)
#endif
