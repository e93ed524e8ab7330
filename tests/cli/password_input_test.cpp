// Passwords: one line from a non-terminal input, and the password rules with
// their messages kept off standard output.
#include "cli/password_input.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace corva::cli {
namespace {

// A pipe that holds `bytes` and is closed for writing.
int PipeWith(const std::string& bytes) {
  int fds[2];
  // On success the caller owns the returned read end and has to close it. The bytes are written
  // before anyone reads, so they must fit in the pipe's buffer, or the write would block.
  if (pipe(fds) != 0) return -1;
  if (!bytes.empty()) {
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // With the write end closed, a reader gets end of file after the last byte; otherwise input
  // without a line end would make it wait forever.
  close(fds[1]);
  return fds[0];
}

TEST(ReadPasswordLineTest, OneLineAndNothingAfterIt) {
  struct Case {
    std::string input;
    bool given;
    std::string text;
    std::string rest;  // what stays unread
  };
  const Case cases[] = {
      {"secret\n", true, "secret", ""},
      {"secret", true, "secret", ""},  // the last line may lack its line end
      {"first\nsecond\n", true, "first", "second\n"},
      {"\n", true, "", ""},
      {"", false, "", ""},  // nothing entered at all
      {"with space \n", true, "with space ", ""},
      {std::string("nul\0byte\n", 9), true, std::string("nul\0byte", 8), ""},
      {"secret\r\nnext\r\n", true, "secret", "next\r\n"},  // CR LF: the CR is the line end's
      {"\r\n", true, "", ""},
      {"sec\rret\n", true, "sec\rret", ""},  // a CR inside stays (and is refused)
      {"secret\r", true, "secret\r", ""},    // without LF, no line end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const int fd = PipeWith(c.input);
    ASSERT_GE(fd, 0);
    const PasswordInput in = ReadPasswordLine(fd);
    EXPECT_EQ(in.given, c.given);
    EXPECT_EQ(in.text, c.text);
    char rest[64] = {};
    const ssize_t n = read(fd, rest, sizeof rest);
    EXPECT_EQ(std::string(rest, n > 0 ? static_cast<size_t>(n) : 0), c.rest);
    close(fd);
  }
}

TEST(ReadPasswordLineTest, AnEndlessLineIsCutAndRefused) {
  const int fd = PipeWith(std::string(3000, 'x') + "\n");
  const PasswordInput in = ReadPasswordLine(fd);
  close(fd);
  // The text is cut, yet must stay longer than 24 characters so that the length rule refuses it.
  EXPECT_LT(in.text.size(), 3000u);
  std::string message;
  EXPECT_FALSE(CheckPasswordQuiet(in, &message));
  EXPECT_EQ(message, "Password length illegal, use 4-24 chars");
}

TEST(CheckPasswordQuietTest, RulesAndMessagesWithNothingOnStandardOutput) {
  struct Case {
    bool given;
    std::string text;
    bool ok;
    const char* message;
  };
  // Lengths 4 and 24 pass, 3 and 25 do not. The byte 0x7f is accepted, whereas a tab and 0xe9 are
  // refused.
  const Case cases[] = {
      {true, "abcd", true, ""},
      {true, std::string(24, 'a'), true, ""},
      {true, "with space~\x7f", true, ""},
      {true, "abc", false, "Password length illegal, use 4-24 chars"},
      {true, std::string(25, 'a'), false, "Password length illegal, use 4-24 chars"},
      {true, "", false, "Password length illegal, use 4-24 chars"},
      {true, "tab\there", false,
       "Illegal character in password, CTRL and ALT characters not allowed."},
      {true, "caf\xe9-latin1", false,
       "Illegal character in password, CTRL and ALT characters not allowed."},
      // A zero byte must not cut the text short into a valid "abcd".
      {true, std::string("abcd\0efgh", 9), false,
       "Illegal character in password, CTRL and ALT characters not allowed."},
      {false, "", false, "No password was entered...exiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PasswordInput in;
    in.given = c.given;
    in.text = c.text;
    // A starting text shows that success empties the message and does not just leave it alone.
    std::string message = "unchanged";
    // The capture surrounds only the call, so whatever it holds was printed by CheckPasswordQuiet.
    testing::internal::CaptureStdout();
    const bool ok = CheckPasswordQuiet(in, &message);
    const std::string stdoutText = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(stdoutText, "");
  }
}

}  // namespace
}  // namespace corva::cli
