#include "cli/password_input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "keys/passwords.h"

namespace corva::cli {
namespace {

// A line longer than this is refused by the length rule whatever follows, so
// only this much is kept; reading stops for good after kMaxLineRead bytes.
constexpr size_t kKeptBytes = 80;
constexpr size_t kMaxLineRead = 4096;
constexpr char kControlStandIn = 0x01;

// The terminal state to put back if a signal ends the program while echo is off.
// Read by the signal handler, so it cannot live in an object.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
int g_ttyFd = -1;
termios g_ttySaved;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

void RestoreTerminalAndDie(int signal) {
  if (g_ttyFd >= 0) tcsetattr(g_ttyFd, TCSANOW, &g_ttySaved);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

PasswordInput ReadPasswordLine(int fd) {
  PasswordInput input;
  size_t total = 0;
  while (total < kMaxLineRead) {
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.given = true;
    ++total;
    if (c == '\n') {
      // A line from a file written on Windows ends in CR LF: the CR is the
      // line end's, not the password's.
      if (!input.text.empty() && input.text.back() == '\r') input.text.pop_back();
      break;
    }
    if (input.text.size() < kKeptBytes) input.text += c;
  }
  return input;
}

PasswordInput AskPassword(int fd, const char* prompt) {
  termios saved{};
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return ReadPasswordLine(fd);

  std::fputs(prompt, stderr);
  std::fflush(stderr);

  g_ttySaved = saved;
  g_ttyFd = fd;
  struct sigaction restore {};
  restore.sa_handler = RestoreTerminalAndDie;
  sigemptyset(&restore.sa_mask);
  struct sigaction oldInt {};
  struct sigaction oldTerm {};
  struct sigaction oldHup {};
  sigaction(SIGINT, &restore, &oldInt);
  sigaction(SIGTERM, &restore, &oldTerm);
  sigaction(SIGHUP, &restore, &oldHup);

  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK));
  quiet.c_lflag |= ICANON;
  tcsetattr(fd, TCSAFLUSH, &quiet);

  PasswordInput input = ReadPasswordLine(fd);

  tcsetattr(fd, TCSANOW, &saved);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  g_ttyFd = -1;
  std::fputs("\n", stderr);
  return input;
}

bool CheckPasswordQuiet(const PasswordInput& input, std::string* message) {
  std::string text = input.text;
  for (char& c : text) {
    if (c == '\0') c = kControlStandIn;
  }
  const char* argument = input.given ? text.c_str() : nullptr;
  const keys::PasswordRule rule = keys::PasswordRuleOf(argument);
  if (message) *message = keys::PasswordRuleText(rule);
  return rule == keys::PasswordRule::kOk;
}

}  // namespace corva::cli
