#include "store/eventlog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "store/time_line.h"
#include "temp_dir.h"

namespace corva::store {
namespace {

using testing::Bytes;
using testing::FileSizeLimit;
using testing::ReadFile;
using testing::TempDirTest;
using testing::WriteFile;

using Frame = std::array<uint8_t, 68>;
using Lines = std::vector<std::string>;
// 18 plus the block's 50 bytes gives the 68 bytes of a Frame.
constexpr size_t kBlockAt = 18;  // the parameter block is frame bytes 18..67

// A ParameterReply whose block holds small values, hex letters and key bytes.
Frame MakeReply(uint8_t keyFill = 0xC3) {
  Frame frame{};
  frame[17] = 2;
  // 37 is odd, so the 50 values differ from one another modulo 256 and a shifted or swapped byte
  // shows up. Byte 14, for instance, is 14 * 37 + 11 = 529, which is stored as 0x11.
  for (size_t i = 0; i < 50; ++i) frame[kBlockAt + i] = static_cast<uint8_t>(i * 37 + 0x0B);
  // Chosen for the hex format: values with a leading zero, with letters and with both digits
  // alike.
  const uint8_t head[6] = {0x00, 0x01, 0x0a, 0xab, 0xff, 0x10};
  std::copy(head, head + 6, frame.begin() + kBlockAt);
  // The two keys are written over the pattern last. Byte 14 between them keeps its pattern value,
  // and the second key gets a different fill, 0x99 for the usual 0xC3.
  for (size_t i = 6; i < 14; ++i) frame[kBlockAt + i] = keyFill;          // key0
  for (size_t i = 15; i < 23; ++i) frame[kBlockAt + i] = keyFill ^ 0x5A;  // key1
  return frame;
}

// The event line as it must appear: the tag, then " xx" per byte, key bytes masked.
std::string ExpectedEventLine(const std::string& tag, const Frame& frame) {
  std::string line = tag;
  for (size_t i = 0; i < 50; ++i) {
    // The key positions are spelled out again here instead of being taken from the code under
    // test, so a wrong mask there can't hide.
    const bool key = (i >= 6 && i < 14) || (i >= 15 && i < 23);
    // Room for a space, two digits and the terminator. Each byte thus adds three characters, 150
    // for the block.
    char text[4];
    std::snprintf(text, sizeof text, " %02x", frame[kBlockAt + i]);
    line += key ? " **" : text;
  }
  return line;
}

// The log's lines without their ends; every line must end with CR LF.
Lines LogLines() {
  const Bytes bytes = testing::ReadFile(kLogFile);
  const std::string text(bytes.begin(), bytes.end());
  Lines lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    // Records the failure and stops, since without a line end there is no place to go on from.
    if (end == std::string::npos) {
      ADD_FAILURE() << "line without CR LF: " << text.substr(start);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(lines.back().find('\n'), std::string::npos) << "bare LF in " << lines.back();
    start = end + 2;
  }
  return lines;
}

// Both ends are included, and a last number below the first gives an empty text, which the case
// without old lines relies on.
std::string NumberedLines(int first, int last) {
  std::string text;
  char line[32];
  for (int i = first; i <= last; ++i) {
    std::snprintf(line, sizeof line, "old line %02d\r\n", i);
    text += line;
  }
  return text;
}

std::string LocalTimeText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local);  // C locale
  return text;
}

using EventLogTest = TempDirTest;

TEST_F(EventLogTest, FirstEventWritesATimeLineAndAnEventLine) {
  const Frame frame = MakeReply();
  const std::time_t before = std::time(nullptr);
  LogKeyEvent(Paths{}, BlankStoredBlock, 0, frame.data());
  const std::time_t after = std::time(nullptr);

  const Lines lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 24u);
  EXPECT_TRUE(lines[0] == LocalTimeText(before) || lines[0] == LocalTimeText(after)) << lines[0];
  EXPECT_EQ(lines[1], ExpectedEventLine("**EEPROM**", frame));
  EXPECT_EQ(lines[1].size(), 160u);
}

TEST_F(EventLogTest, EventLineShowsTagAndAttemptNumber) {
  const struct {
    int kind;
    int attempt;
    const char* start;
  } cases[] = {
      {BlankStoredBlock, 0, "**EEPROM**"},        {BlankWorkingBlock, 0, "** RAM  **"},
      {BlankWorkingBlock, 7, "** RAM  **"},  // no attempt number outside key checks
      {KeyCheckFailed, 0, "**SETNEK**Retry=0"},   {KeyCheckFailed, 2, "**SETNEK**Retry=2"},
      {KeyCheckFailed, 12, "**SETNEK**Retry=12"},
  };
  const Frame frame = MakeReply();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    std::remove(kLogFile);
    LogKeyEvent(Paths{}, c.kind, c.attempt, frame.data());
    const Lines lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], ExpectedEventLine(c.start, frame));
    EXPECT_EQ(lines[1].size(), 150 + std::string(c.start).size());
  }
}

TEST_F(EventLogTest, BytesAreLowercaseHexWithLeadingZeros) {
  LogKeyEvent(Paths{}, KeyCheckFailed, 2, MakeReply().data());
  const Lines lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(0, 35), "**SETNEK**Retry=2 00 01 0a ab ff 10");
}

TEST_F(EventLogTest, KeyBytesAreNeverWritten) {
  LogKeyEvent(Paths{}, KeyCheckFailed, 1, MakeReply(0x11).data());
  LogKeyEvent(Paths{}, KeyCheckFailed, 1, MakeReply(0xE7).data());
  const Lines lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  // Different keys, same line: nothing of the key shows.
  EXPECT_EQ(lines[1], lines[3]);
  const std::string bytes = lines[1].substr(std::string("**SETNEK**Retry=1").size());
  EXPECT_EQ(bytes.substr(6 * 3, 8 * 3), std::string(" **") + " ** ** ** ** ** ** **");
  EXPECT_EQ(bytes.substr(15 * 3, 8 * 3), " ** ** ** ** ** ** ** **");
  char keyNumber[4];
  std::snprintf(keyNumber, sizeof keyNumber, " %02x", MakeReply()[kBlockAt + 14]);
  EXPECT_EQ(bytes.substr(14 * 3, 3), keyNumber);  // the key number between them is shown
}

// The file keeps the newest 20 lines: old lines 3 to 20 go on when 20 or more were read.
TEST_F(EventLogTest, KeepsAWindowOfTwentyLines) {
  const struct {
    int oldLines;
    int firstKept;
    int lastKept;
  } cases[] = {
      {0, 1, 0}, {1, 1, 1}, {18, 1, 18}, {19, 1, 19}, {20, 3, 20}, {25, 3, 20},
  };
  const Frame frame = MakeReply();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oldLines);
    std::remove(kLogFile);
    if (c.oldLines > 0) WriteFile(kLogFile, NumberedLines(1, c.oldLines));
    LogKeyEvent(Paths{}, KeyCheckFailed, 1, frame.data());
    const Lines lines = LogLines();
    const size_t kept = static_cast<size_t>(c.lastKept - c.firstKept + 1);
    ASSERT_EQ(lines.size(), kept + 2);
    std::string expectedOld = NumberedLines(c.firstKept, c.lastKept);
    std::string gotOld;
    for (size_t i = 0; i < kept; ++i) gotOld += lines[i] + "\r\n";
    EXPECT_EQ(gotOld, expectedOld);
    EXPECT_EQ(lines.back(), ExpectedEventLine("**SETNEK**Retry=1", frame));
  }
}

TEST_F(EventLogTest, NineteenLinesGrowToTwentyOneThenTwenty) {
  WriteFile(kLogFile, NumberedLines(1, 19));
  LogKeyEvent(Paths{}, KeyCheckFailed, 1, MakeReply().data());
  ASSERT_EQ(LogLines().size(), 21u);
  LogKeyEvent(Paths{}, KeyCheckFailed, 2, MakeReply().data());
  const Lines lines = LogLines();
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "old line 03");
  EXPECT_EQ(lines[16], "old line 19");
  EXPECT_EQ(lines[17].size(), 24u);  // the first event's time line; its event line was line 21
  EXPECT_EQ(lines[19].substr(0, 17), "**SETNEK**Retry=2");
}

TEST_F(EventLogTest, EleventhEventPushesOutTheOldest) {
  for (int attempt = 1; attempt <= 10; ++attempt)
    LogKeyEvent(Paths{}, KeyCheckFailed, attempt, MakeReply().data());
  const Lines before = LogLines();
  ASSERT_EQ(before.size(), 20u);

  LogKeyEvent(Paths{}, KeyCheckFailed, 11, MakeReply().data());

  const Lines after = LogLines();
  ASSERT_EQ(after.size(), 20u);
  EXPECT_EQ(Lines(after.begin(), after.begin() + 18), Lines(before.begin() + 2, before.end()));
  EXPECT_EQ(after[1].substr(0, 17), "**SETNEK**Retry=2");
  EXPECT_EQ(after[19].substr(0, 18), "**SETNEK**Retry=11");
}

// A line of more than 199 characters counts as several lines of at most 199, the
// last holding the line end; what is kept is written back unchanged.
TEST_F(EventLogTest, LongLinesCountAsSeveral) {
  const struct {
    size_t length;
    int pieces;
  } cases[] = {{199, 1}, {200, 2}, {398, 2}, {399, 3}, {600, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::remove(kLogFile);
    std::string longLine;
    for (size_t i = 0; i < c.length; ++i) longLine += static_cast<char>('a' + i % 26);
    // Exactly 20 lines as counted, so the first two counted lines are dropped.
    const std::string shortLines = NumberedLines(1, 20 - c.pieces);
    WriteFile(kLogFile, longLine + "\r\n" + shortLines);

    LogKeyEvent(Paths{}, BlankStoredBlock, 0, MakeReply().data());

    std::string expected;
    if (c.pieces == 1) {
      expected = NumberedLines(2, 20 - c.pieces);
    } else {
      const std::string rest = c.length > 2 * 199 ? longLine.substr(2 * 199) : "";
      expected = (rest.empty() ? "" : rest + "\r\n") + shortLines;
    }
    const Bytes file = ReadFile(kLogFile);
    ASSERT_GE(file.size(), expected.size());
    EXPECT_EQ(
        std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(expected.size())),
        expected);
    const size_t keptLines =
        static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n'));
    EXPECT_EQ(LogLines().size(), keptLines + 2);
  }
}

// A hand-edited last line without its end does not swallow the new time line.
TEST_F(EventLogTest, UnterminatedLastLineGetsItsEnd) {
  WriteFile(kLogFile, std::string("first\r\nsecond"));
  LogKeyEvent(Paths{}, BlankWorkingBlock, 0, MakeReply().data());
  const Lines lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1], "second");
  EXPECT_EQ(lines[2].size(), 24u);
}

TEST_F(EventLogTest, FailedWriteLeavesTheOldLog) {
  const std::string old = NumberedLines(1, 20);
  WriteFile(kLogFile, old);
  {
    FileSizeLimit limit(100);
    ASSERT_TRUE(limit.active());
    LogKeyEvent(Paths{}, KeyCheckFailed, 0, MakeReply().data());
  }
  const Bytes file = ReadFile(kLogFile);
  EXPECT_EQ(std::string(file.begin(), file.end()), old);
  EXPECT_EQ(Entries(), std::vector<std::string>{kLogFile});
}

// Months count from 0 and weekdays from Sunday as 0, as in std::tm, while the year is given in
// full and reduced by 1900 below. Single-digit fields get a zero, not a space.
TEST(TimeLine, UsesEnglishNamesAndZeroPaddedFields) {
  const struct {
    int year, month, day, weekday, hour, minute, second;
    const char* text;
  } cases[] = {
      {2026, 11, 16, 3, 12, 6, 5, "Wed Dec 16 12:06:05 2026"},
      {2023, 0, 1, 0, 0, 0, 0, "Sun Jan 01 00:00:00 2023"},
      {1999, 8, 9, 4, 9, 9, 9, "Thu Sep 09 09:09:09 1999"},
      {2030, 5, 30, 0, 23, 59, 60, "Sun Jun 30 23:59:60 2030"},  // leap second
  };
  for (const auto& c : cases) {
    std::tm when{};
    when.tm_year = c.year - 1900;
    when.tm_mon = c.month;
    when.tm_mday = c.day;
    when.tm_wday = c.weekday;
    when.tm_hour = c.hour;
    when.tm_min = c.minute;
    when.tm_sec = c.second;
    // One more than the line's length, for the terminator.
    char text[kTimeLineLength + 1];
    FormatTimeLine(when, text);
    EXPECT_STREQ(text, c.text);
  }
}

}  // namespace
}  // namespace corva::store
