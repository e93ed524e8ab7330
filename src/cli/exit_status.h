// Exit statuses of corvactl.
#pragma once

namespace corva::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNetwork = 1;   // a device did not answer, a frame could not be sent
inline constexpr int kExitNotSaved = 1;  // a change could not be saved to wizard.data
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
inline constexpr int kExitInterrupted = kExitSignalBase + 2;  // SIGINT

}  // namespace corva::cli
