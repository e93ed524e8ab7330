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
std::string NotSavedText();
inline constexpr const char* kTableFull =
    "Remote Device Table Full\n"
    "All 32 entries are in use; drop one with 'corvactl remote remove ENTRY'.\n";

// SIGINT and SIGTERM raise the stop flag once the session has started: the
// waits end (and a Set All between devices) instead of the program.
void OnStopSignal(int signal);
bool StopRequested();
// SIGHUP of the monitor with --listen: re-read the web config file. True once
// per signal.
void OnHangupSignal(int signal);
bool HangupRequested();

// "corvactl: TEXT" on standard error, with a line end.
void Error(std::string_view text);
// Writes data to standard output; false once it cannot be written (a closed pipe).
bool Print(const std::string& text);
// The current time as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcNow();

// Asks for a password and applies the password rules; `what` names it in
// the prompt ("New network password") and in messages. A new password is
// asked twice on a terminal. Returns kExitOk and the text, or kExitUsage
// after the message.
int ReadCheckedPassword(const std::string& what, bool confirm, std::string* password);

}  // namespace corva::cli
