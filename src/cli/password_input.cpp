#include "cli/password_input.h"

#include <fcntl.h>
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
int g_ttyFd = -1;
termios g_ttySaved;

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
    if (c == '\n') break;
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

  // The rules write their line to standard output: point descriptor 1 at a
  // pipe for the call and take the line from there.
  std::fflush(stdout);
  int pipeFds[2] = {-1, -1};
  const int savedOut = dup(STDOUT_FILENO);
  if (savedOut < 0 || pipe2(pipeFds, O_CLOEXEC) != 0 || dup2(pipeFds[1], STDOUT_FILENO) < 0) {
    if (savedOut >= 0) close(savedOut);
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    // Without a pipe the rule's own line cannot be had; the rules themselves
    // are still the judge, with their output sent nowhere visible.
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int keep = dup(STDOUT_FILENO);
    if (devNull >= 0 && keep >= 0) dup2(devNull, STDOUT_FILENO);
    const int ok = keys::CheckPassword(argument);
    std::fflush(stdout);
    if (devNull >= 0 && keep >= 0) dup2(keep, STDOUT_FILENO);
    if (devNull >= 0) close(devNull);
    if (keep >= 0) close(keep);
    if (!ok && message) *message = "password refused (4 to 24 characters from space to 0x7F)";
    return ok != 0;
  }

  const int ok = keys::CheckPassword(argument);
  std::fflush(stdout);
  dup2(savedOut, STDOUT_FILENO);
  close(savedOut);
  close(pipeFds[1]);

  std::string line;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (message) *message = ok ? std::string() : line;
  return ok != 0;
}

}  // namespace corva::cli
