// What corvactl writes to the terminal besides the reports of cli/output.h:
// its messages, errors and plain output, the stop flag an interrupt raises,
// and the password prompt with the rules applied.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

namespace corva::cli {

inline constexpr const char* kInvalidConfiguration =
    "Invalid Configuration\n"
    "Your Powerline hardware is not compatible with the Corvalink.\n"
    "Please check your user's manual for a list of compatable hardware.\n";
inline constexpr const char* kNoPrivilege =
    "Corvalink may not use the network adapters. Ask an administrator to add you to the "
    "group corvalink, then log in again.\n";
std::string NoHelperText();
inline constexpr const char* kDuplicateDevice =
    "The Device Password Entered has already been added.\n"
    "Please Enter Another Device Password\n";
inline constexpr const char* kDeviceNotFound =
    "A Device With The Entered Password Was Not Detected. \n"
    "Please Verify The Password and Check The Connection To Your Device.\n";
// `settingsPath`: the wizard.data that could not be written.
std::string NotSavedText(const std::string& settingsPath);
inline constexpr const char* kNoParameters =
    "the local device's parameters could not be read (none came, or only a blank block); "
    "nothing was sent. Check that the powerline adapter is plugged in and up, then run the "
    "command again.\n";
inline constexpr const char* kKeysNotRestored =
    "the local device's own keys were sent back to it, but it did not confirm them; check "
    "that the powerline adapter is plugged in and up, then run 'corvactl remote set-all'.\n";
// A save that failed after the device took a new network password: both facts
// and what to do (`again`: the command that makes file and device agree).
std::string DeviceChangedNotSavedText(const std::string& settingsPath, const std::string& again);
// Every entry of the remote device table is in use.
std::string TableFullText();

// SIGINT, SIGTERM and SIGHUP raise the stop flag once the session has
// started: the waits end (and a Set All between devices, an Add's search
// between attempts) instead of the program, so a key operation puts the local
// keys back before the program ends.
void OnStopSignal(int signal);
bool StopRequested();
// The signal that raised the stop flag first (0: none), its name ("SIGINT")
// and the exit status it gives (128 + the signal).
int StopSignal();
const char* StopSignalName();
int InterruptedStatus();
// While one lives, a further signal says that the program is finishing the key
// operation (one line on stderr) instead of saying nothing.
class KeyOperationScope {
 public:
  KeyOperationScope();
  ~KeyOperationScope();
  KeyOperationScope(const KeyOperationScope&) = delete;
  KeyOperationScope& operator=(const KeyOperationScope&) = delete;
};

// Lines for the service's journal: with JOURNAL_STREAM set (systemd connected
// standard error to the journal) each starts with the priority as journald
// reads it, <3> error, <4> warning, <6> info; on a terminal plain
// "corvactl: TEXT".
enum class Priority { kError = 3, kWarning = 4, kInfo = 6 };
void Report(Priority priority, std::string_view text);
// SIGHUP of the monitor with --listen: re-read the web config file. True once
// per signal.
void OnHangupSignal(int signal);
bool HangupRequested();

// "corvactl: TEXT" on standard error, with a line end.
void Error(std::string_view text);
// Writes data to standard output; false once it cannot be written (a closed
// pipe, a full disk). The first failure is remembered for OutputError.
bool Print(const std::string& text);
// The errno of the first failed write to standard output other than a reader
// that went away (EPIPE); 0 when none failed so.
int OutputError();
// Whether the locale's character set is UTF-8, as the environment names it
// (LC_ALL, else LC_CTYPE, else LANG; none: the C locale, ASCII).
bool LocaleUsesUtf8();
// The current time as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcNow();

// Asks for a password and applies the password rules; `what` names it in
// the prompt ("New network password") and in messages. A new password is
// asked twice on a terminal. Returns kExitOk and the text, or kExitUsage
// after the message.
int ReadCheckedPassword(const std::string& what, bool confirm, std::string* password);

}  // namespace corva::cli
