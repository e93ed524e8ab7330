// Passwords for corvactl: never from the command line. On a terminal they are
// asked without echo; otherwise standard input gives one line.
#pragma once

#include <string>

namespace corva::cli {

struct PasswordInput {
  bool given = false;  // false: end of input before any line (nothing was entered)
  std::string text;    // without the line end
};

// Reads one line from `fd` (up to '\n' or the end of input; the '\n', and a
// '\r' before it, are not kept). Bytes are taken one at a time, so nothing after the line is
// consumed.
PasswordInput ReadPasswordLine(int fd);

// Asks for a password: when `fd` is a terminal, writes `prompt` to standard
// error and reads a line with echo off (the terminal is restored afterwards,
// also when SIGINT or SIGTERM arrives meanwhile); otherwise reads one line
// without a prompt.
PasswordInput AskPassword(int fd, const char* prompt);

// The password rules: true when `input` is a valid password. Otherwise false
// and *message holds the rule's one-line message (without its line end), the
// same text the window shows; nothing is written to standard output. A text with a zero byte inside
// is judged as a whole (the zero byte counts as a control character) rather than cut short at it.
bool CheckPasswordQuiet(const PasswordInput& input, std::string* message);

}  // namespace corva::cli
