// Exit statuses of corvactl, and the table that --help lists them from.
#pragma once

#include <string_view>

namespace corva::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNetwork = 1;  // a device did not answer, a frame could not be sent
inline constexpr int kExitNotSaved = kExitNetwork;  // a change could not be saved to wizard.data
inline constexpr int kExitUsage = 2;     // bad usage or bad input (a refused password included)
inline constexpr int kExitNoDevice = 3;  // no compatible powerline device ("Invalid Configuration")
inline constexpr int kExitBusy = 4;      // another instance holds the single-instance lock
inline constexpr int kExitNoDataDir = 5;     // the configuration or state directory cannot be used
inline constexpr int kExitNoPermission = 6;  // may not use the network adapters (group, helper)
inline constexpr int kExitFileError = 7;  // a file is refused: cannot be read, or not one to follow
// A named interface (-i, WIREPKT_INTERFACES, corvalink.conf) is missing, down,
// without carrier, loopback, a tunnel or not Ethernet.
inline constexpr int kExitBadInterface = 8;
// A key was sent but the local device did not confirm it (read back its block).
inline constexpr int kExitNotConfirmed = 9;
inline constexpr int kExitHelperLost = 10;  // the network helper ended during the command
// A device took the change (a new network password) but wizard.data could not
// be written: device and file now disagree. Kept apart from 1 (not sent).
inline constexpr int kExitDeviceChangedNotSaved = 11;
inline constexpr int kExitOutputFailed = 12;  // standard output could not be written
// 128 + the signal: SIGHUP 129, SIGINT 130, SIGTERM 143 ended a command early.
inline constexpr int kExitSignalBase = 128;
inline constexpr int kExitHangup = kExitSignalBase + 1;       // SIGHUP
inline constexpr int kExitInterrupted = kExitSignalBase + 2;  // SIGINT
inline constexpr int kExitTerminated = kExitSignalBase + 15;  // SIGTERM

// What each status means, as --help lists it: one entry per status above (the
// signal statuses share one). `also` and `third`: further statuses of the
// same entry, -1 when none.
struct ExitStatusEntry {
  int status;
  int also;
  int third;
  std::string_view meaning;  // one sentence, wrapped when printed
};
inline constexpr ExitStatusEntry kExitStatuses[] = {
    {kExitOk, -1, -1, "done"},
    {kExitNetwork, -1, -1,
     "the operation failed on the network (a device did not answer), or a change could not be "
     "saved to wizard.data"},
    {kExitUsage, -1, -1, "bad usage or bad input, a refused password included"},
    {kExitNoDevice, -1, -1, "no compatible powerline device found"},
    {kExitBusy, -1, -1, "another instance of corvatool or corvactl is running"},
    {kExitNoDataDir, -1, -1, "the configuration or state directory cannot be made or written"},
    {kExitNoPermission, -1, -1,
     "may not use the network adapters (not in the group corvalink, or the network helper is "
     "missing or lost its capability); nothing was sent"},
    {kExitFileError, -1, -1,
     "a file is refused (wizard.data unreadable, corvalink.conf not a regular file, a capture "
     "file that is a link or another user's); nothing was sent"},
    {kExitBadInterface, -1, -1,
     "a named interface (-i, WIREPKT_INTERFACES, corvalink.conf) is missing, down, without "
     "carrier, loopback, a tunnel or not Ethernet; nothing was sent"},
    {kExitNotConfirmed, -1, -1,
     "a key was sent but the local device did not confirm it (set-password: its stored "
     "parameters do not hold the key; set-all and add: it did not confirm its own keys put "
     "back); run the command again"},
    {kExitHelperLost, -1, -1, "the network helper ended during the command (no scan is recorded)"},
    {kExitDeviceChangedNotSaved, -1, -1,
     "a device took the new network password but wizard.data could not be written"},
    {kExitOutputFailed, -1, -1, "standard output could not be written (a full disk, for example)"},
    {kExitHangup, kExitInterrupted, kExitTerminated,
     "ended early by SIGHUP, SIGINT or SIGTERM; a key operation puts the local device's keys "
     "back first and says what state each device is in"},
};

}  // namespace corva::cli
