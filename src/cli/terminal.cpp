#include "cli/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cli/exit_status.h"
#include "cli/password_input.h"
#include "cli/progress.h"
#include "store/settings.h"
#include "wirepkt/backend.h"

namespace corva::cli {

std::string NoHelperText() {
  return "Corvalink cannot find its network helper " + wirepkt::HelperPath() +
         "; install Corvalink again.\n";
}
std::string NotSavedText(const std::string& settingsPath) {
  return "cannot save the settings: " + settingsPath +
         " could not be written; it keeps its earlier contents\n";
}

std::string TableFullText() {
  return "Remote Device Table Full\nAll " + std::to_string(store::kRemoteDevices) +
         " entries are in use; drop one with 'corvactl remote remove ENTRY'.\n";
}

std::string DeviceChangedNotSavedText(const std::string& settingsPath, const std::string& again) {
  return std::string(
             "the local device now uses the new network password, but the settings "
             "file ") +
         settingsPath +
         " could not be written (it keeps the earlier password): make room there or make it "
         "writable, then run '" +
         again + "' again with the same password so that the file matches the device\n";
}

namespace {
// Raised by the signal handler, so they cannot live in an object.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t g_stop = 0;          // the first signal
volatile sig_atomic_t g_keyOperation = 0;  // a KeyOperationScope lives
volatile sig_atomic_t g_hangup = 0;        // SIGHUP of a serving monitor
int g_outputError = 0;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

constexpr char kFinishing[] =
    "corvactl: finishing: the local device's keys are put back first (a few seconds)\n";
constexpr const char* kJournalVariable = "JOURNAL_STREAM";
}  // namespace

void OnStopSignal(int signal) {
  if (g_stop == 0) {
    g_stop = signal;
  } else if (g_keyOperation != 0) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kFinishing, sizeof kFinishing - 1);
    errno = saved;
  }
}

void OnHangupSignal(int /*signal*/) {
  g_hangup = 1;
}

bool HangupRequested() {
  if (g_hangup == 0) return false;
  g_hangup = 0;
  return true;
}

bool StopRequested() {
  return g_stop != 0;
}

int StopSignal() {
  return g_stop;
}

const char* StopSignalName() {
  switch (g_stop) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

int InterruptedStatus() {
  return g_stop != 0 ? kExitSignalBase + g_stop : kExitInterrupted;
}

KeyOperationScope::KeyOperationScope() {
  g_keyOperation = 1;
}
KeyOperationScope::~KeyOperationScope() {
  g_keyOperation = 0;
}

// True when standard error is the stream systemd connected to the journal:
// JOURNAL_STREAM holds its "device:inode", and a redirection since (a test,
// a pipe) makes them differ.
bool StderrIsJournal() {
  const char* journal = std::getenv(kJournalVariable);
  if (journal == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(journal, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  return fstat(STDERR_FILENO, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

void Report(Priority priority, std::string_view text) {
  if (!StderrIsJournal()) {
    Error(text);
    return;
  }
  std::fprintf(stderr, "<%d>corvactl: %.*s", static_cast<int>(priority),
               static_cast<int>(text.size()), text.data());
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

int OutputError() {
  return g_outputError;
}

void Error(std::string_view text) {
  std::fprintf(stderr, "corvactl: %.*s", static_cast<int>(text.size()), text.data());
  // Some texts, such as kNoPrivilege, bring their own line end; adding one only when missing
  // avoids a blank line.
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

bool Print(const std::string& text) {
  if (text.empty()) return true;
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), stdout);
  const bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (!ok && g_outputError == 0 && errno != EPIPE) g_outputError = errno != 0 ? errno : EIO;
  return ok;
}

bool LocaleUsesUtf8() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = std::getenv(variable);
    if (name != nullptr && *name != '\0') break;
  }
  if (name == nullptr || *name == '\0') return false;
  // "de_DE.UTF-8", "C.utf8", "en_US.UTF-8@euro": the codeset after the dot.
  std::string codeset(name);
  const size_t dot = codeset.find('.');
  if (dot == std::string::npos) return false;
  codeset = codeset.substr(dot + 1, codeset.find('@', dot) - dot - 1);
  std::string plain;
  for (const char c : codeset) {
    if (c != '-') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return plain == "utf8";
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
