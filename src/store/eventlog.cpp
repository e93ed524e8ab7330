// plc.log: time line and event line per event, newest 20 lines kept.
#include "store/eventlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "frame/layout.h"
#include "store/atomic_file.h"
#include "store/paths.h"
#include "store/time_line.h"

namespace corva::store {
namespace {

constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLineEnd[2] = {kCr, kLf};

// Only the first 20 lines of the old file can survive. Each is at most 199
// characters and a CR LF, so that many bytes (plus two to see a line end that
// follows a full line) tell everything the rewrite needs.
constexpr size_t kMaxLineBytes = kLogLineSplit + sizeof kLineEnd;
constexpr size_t kReadLimit = kLogMaxLines * kMaxLineBytes + sizeof kLineEnd;
constexpr int kDroppedWhenFull = 2;

constexpr const char* kTags[] = {"**EEPROM**", "** RAM  **", "**SETNEK**", "**RESTOR**"};
constexpr char kRetry[] = "Retry=%d";
constexpr char kMaskedByte[] = " **";  // key bytes are never written out
constexpr char kHexDigits[] = "0123456789abcdef";

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Tag, "Retry=" and up to 11 digits, 50 × 3 characters, CR LF.
constexpr size_t kEventLineCapacity = 10 + 6 + 11 + 3 * frame::kBlockSize + 2 + 1;

struct Line {
  size_t start;
  size_t length;  // including its line end, when it has one
};

// The start of the old log and its lines; about 4 KB, on the stack of each event.
struct OldLog {
  uint8_t bytes[kReadLimit];
  Line lines[kLogMaxLines];
};

int Clamp(int value, int low, int high) {
  return value < low ? low : (value > high ? high : value);
}

bool IsKeyByte(size_t offset) {
  return (offset >= frame::kBlockKey0 && offset < frame::kBlockKey0 + frame::kKeySize) ||
         (offset >= frame::kBlockKey1 && offset < frame::kBlockKey1 + frame::kKeySize);
}

// Reads the start of the old log; the size read, 0 when there is none or it cannot be read.
size_t ReadOldLog(const char* path, OldLog& old) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0;
  size_t size = 0;
  while (size < kReadLimit) {
    const ssize_t got = read(fd, old.bytes + size, kReadLimit - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      size = 0;
      break;
    }
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  close(fd);
  return size;
}

// Splits the old log into lines: a line ends after LF (a CR just before it belongs
// to the line end), and a line with more than 199 characters counts as several
// lines of at most 199, the last one holding the line end. Stops after 20 lines.
int SplitLines(OldLog& old, size_t size) {
  int count = 0;
  size_t pos = 0;
  while (pos < size && count < kLogMaxLines) {
    const size_t start = pos;
    size_t characters = 0;
    while (pos < size) {
      if (old.bytes[pos] == kLf) {
        ++pos;
        break;
      }
      if (old.bytes[pos] == kCr && pos + 1 < size && old.bytes[pos + 1] == kLf) {
        pos += 2;
        break;
      }
      if (characters == kLogLineSplit) break;
      ++pos;
      ++characters;
    }
    old.lines[count++] = Line{start, pos - start};
  }
  return count;
}

size_t FormatEventLine(int kind, int attempt, const uint8_t* frameBytes,
                       char (&out)[kEventLineCapacity]) {
  // The tag and the retry text are constants far shorter than the line.
  size_t length = static_cast<size_t>(std::snprintf(out, sizeof out, "%s", kTags[kind]));
  if (kind == KeyCheckFailed) {
    length +=
        static_cast<size_t>(std::snprintf(out + length, sizeof out - length, kRetry, attempt));
  }
  const uint8_t* block = frameBytes + frame::kBlock;
  for (size_t i = 0; i < frame::kBlockSize; ++i) {
    if (IsKeyByte(i)) {
      for (size_t c = 0; c + 1 < sizeof kMaskedByte; ++c) out[length++] = kMaskedByte[c];
    } else {
      out[length++] = ' ';
      out[length++] = kHexDigits[block[i] >> 4];
      out[length++] = kHexDigits[block[i] & 0x0F];
    }
  }
  out[length++] = static_cast<char>(kCr);
  out[length++] = static_cast<char>(kLf);
  out[length] = '\0';
  return length;
}

}  // namespace

void FormatTimeLine(const std::tm& when, char (&out)[kTimeLineLength + 1]) {
  size_t at = 0;
  const auto text = [&](const char* part) {
    for (; *part != '\0'; ++part) out[at++] = *part;
  };
  const auto digits = [&](int value, size_t width) {
    for (size_t i = width; i-- > 0; value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
    at += width;
  };
  text(kDayNames[Clamp(when.tm_wday, 0, 6)]);
  text(" ");
  text(kMonthNames[Clamp(when.tm_mon, 0, 11)]);
  text(" ");
  digits(Clamp(when.tm_mday, 0, 99), 2);
  text(" ");
  digits(Clamp(when.tm_hour, 0, 99), 2);
  text(":");
  digits(Clamp(when.tm_min, 0, 99), 2);
  text(":");
  digits(Clamp(when.tm_sec, 0, 99), 2);
  text(" ");
  digits(Clamp(when.tm_year, -1900, 9999 - 1900) + 1900, 4);
  out[at] = '\0';
}

void LogKeyEvent(const Paths& paths, int kind, int attempt, const uint8_t* frame) {
  if (frame == nullptr || kind < BlankStoredBlock || kind > KeysNotRestored) return;

  OldLog old;
  const size_t oldSize = ReadOldLog(paths.log.c_str(), old);
  const int oldCount = SplitLines(old, oldSize);
  const int firstKept = (oldCount >= kLogMaxLines) ? kDroppedWhenFull : 0;

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) gmtime_r(&now, &local);
  char timeLine[kTimeLineLength + 1];
  FormatTimeLine(local, timeLine);

  char eventLine[kEventLineCapacity];
  const size_t eventLength = FormatEventLine(kind, attempt, frame, eventLine);

  AtomicFile file;
  if (!BeginAtomicFile(file, paths.log.c_str())) return;
  for (int i = firstKept; i < oldCount; ++i) {
    WriteAtomicFile(file, old.bytes + old.lines[i].start, old.lines[i].length);
  }
  // A kept line without its end (a hand-edited last line, or the first part of a
  // split line) must not swallow the new time line.
  if (oldCount > firstKept) {
    const Line& last = old.lines[oldCount - 1];
    if (old.bytes[last.start + last.length - 1] != kLf)
      WriteAtomicFile(file, kLineEnd, sizeof kLineEnd);
  }
  WriteAtomicFile(file, reinterpret_cast<const uint8_t*>(timeLine), kTimeLineLength);
  WriteAtomicFile(file, kLineEnd, sizeof kLineEnd);
  WriteAtomicFile(file, reinterpret_cast<const uint8_t*>(eventLine), eventLength);
  CommitAtomicFile(file);
}

}  // namespace corva::store
