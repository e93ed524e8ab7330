// Where the files live.
//
// wizard.data and corvalink.conf live in the configuration directory,
// $XDG_CONFIG_HOME/corvalink (default ~/.config/corvalink); plc.log and
// history.sqlite in the state directory, $XDG_STATE_HOME/corvalink (default
// ~/.local/state/corvalink). A relative XDG value is ignored, as the base
// directory rules say. --data-dir DIR, or else CORVALINK_DATA_DIR, puts every
// file in that one directory instead.
//
// Where one run's files are is a value, Paths, that SetUpDataDirs fills and
// the front end gives to the engine; the store's functions take it. A Paths
// left as it is names the plain files in the working directory (the
// in-process tests rely on that).
#pragma once

#include <string>

namespace corva::store {

inline constexpr char kDataDirVariable[] = "CORVALINK_DATA_DIR";
inline constexpr char kAppDirName[] = "corvalink";
inline constexpr char kSettingsFile[] = "wizard.data";
inline constexpr char kConfigFile[] = "corvalink.conf";
inline constexpr char kLogFile[] = "plc.log";
inline constexpr char kOwedKeysFile[] = "keys-owed";  // beside plc.log
inline constexpr char kHistoryFile[] = "history.sqlite";

// The files of one run.
struct Paths {
  std::string configDir;                 // "": the working directory
  std::string stateDir;                  // "": the working directory
  std::string settings = kSettingsFile;  // wizard.data
  std::string config = kConfigFile;      // corvalink.conf
  std::string log = kLogFile;            // plc.log
  std::string owedKeys = kOwedKeysFile;  // keys-owed
  std::string history = kHistoryFile;    // history.sqlite
};

// The variables the rules read; null when unset.
struct PathEnvironment {
  const char* home = nullptr;
  const char* xdgConfigHome = nullptr;
  const char* xdgStateHome = nullptr;
  const char* dataDir = nullptr;  // CORVALINK_DATA_DIR
};
PathEnvironment ProcessPathEnvironment();

struct DataDirs {
  std::string config;   // wizard.data, corvalink.conf
  std::string state;    // plc.log, history.sqlite
  bool single = false;  // --data-dir or CORVALINK_DATA_DIR: both are the same directory
};

// The directories the rules give; `dataDirOption` (--data-dir, may be null)
// wins over the variable. False with a message when no directory can be
// named (no usable HOME and no absolute XDG values).
bool ResolveDataDirs(const PathEnvironment& env, const char* dataDirOption, DataDirs* dirs,
                     std::string* error);

// The files in the directories `dirs` names.
Paths PathsIn(const DataDirs& dirs);

// Creates the directories (owner-only, parents as needed) and sets `paths`
// to the files in them. Outside the one-directory layout, a wizard.data
// or plc.log that the working directory holds and the new place lacks is
// copied in (owner-only, atomically; the original stays); `notice` then
// tells where each one now lives. False with a message when a directory
// cannot be made, or a file that must be copied in cannot be; then the
// working directory is untouched and `paths` is unchanged. A directory that
// exists but cannot be written is not refused here: each save that fails
// reports it and keeps the old file.
bool SetUpDataDirs(const DataDirs& dirs, Paths* paths, std::string* error, std::string* notice);

// The resolve and the set-up together, from the process environment.
bool SetUpDataDirsFromEnvironment(const char* dataDirOption, Paths* paths, std::string* error,
                                  std::string* notice);

}  // namespace corva::store
