#include "cli/terminal.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "cli/exit_status.h"
#include "cli/password_input.h"
#include "cli/progress.h"
#include "store/paths.h"
#include "wirepkt/backend.h"

namespace corva::cli {

std::string NoHelperText() {
  return "Corvalink cannot find its network helper " + wirepkt::HelperPath() +
         "; install Corvalink again.\n";
}
std::string NotSavedText() {
  return std::string("cannot save the settings: ") + store::SettingsPath() +
         " could not be written; it keeps its earlier contents\n";
}

namespace {
// Raised by the signal handler, so it cannot live in an object.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t g_stop = 0;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t g_hangup = 0;
}  // namespace

void OnHangupSignal(int /*signal*/) {
  g_hangup = 1;
}

bool HangupRequested() {
  if (g_hangup == 0) return false;
  g_hangup = 0;
  return true;
}

void OnStopSignal(int /*signal*/) {
  g_stop = 1;
}

bool StopRequested() {
  return g_stop != 0;
}

void Error(std::string_view text) {
  std::fprintf(stderr, "corvactl: %.*s", static_cast<int>(text.size()), text.data());
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

bool Print(const std::string& text) {
  if (text.empty()) return true;
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

int ReadCheckedPassword(const std::string& what, bool confirm, std::string* password) {
  const PasswordInput input = AskPassword(STDIN_FILENO, (what + ": ").c_str());
  std::string lower = what;
  lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
  std::string rule;
  if (!CheckPasswordQuiet(input, &rule)) {
    Error("invalid " + lower + ": " + rule);
    return kExitUsage;
  }
  if (confirm && IsTerminal(STDIN_FILENO)) {
    const PasswordInput repeat = AskPassword(STDIN_FILENO, ("Repeat the " + lower + ": ").c_str());
    if (!repeat.given || repeat.text != input.text) {
      Error("the two entries of the " + lower + " differ; nothing was changed");
      return kExitUsage;
    }
  }
  *password = input.text;
  return kExitOk;
}

}  // namespace corva::cli
