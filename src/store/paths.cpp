// Where the files live: the XDG base directories, or one data directory.
#include "store/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/atomic_file.h"

namespace corva::store {
namespace {

constexpr mode_t kPrivateDir = S_IRWXU;
constexpr char kConfigFallback[] = "/.config";
constexpr char kStateFallback[] = "/.local/state";

bool IsAbsolute(const char* value) {
  return value != nullptr && value[0] == '/';
}

std::string Join(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// mkdir -p with owner-only permissions for every directory it makes.
bool MakeDirs(const std::string& path, std::string* error) {
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    partial = path.substr(0, next);
    pos = next + 1;
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), kPrivateDir) != 0 && errno != EEXIST) {
      *error = "cannot create the directory " + partial + ": " + ErrnoText(errno);
      return false;
    }
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = path + " is not a directory";
    return false;
  }
  return true;
}

// Creates and removes a file in `dir`: the one test of writing that also holds
// for root and for read-only file systems.
bool ProbeWritable(const std::string& dir, std::string* error) {
  std::string probe = Join(dir, ".corvalink-probe-XXXXXX");
  std::vector<char> name(probe.begin(), probe.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot write in the directory " + dir + ": " + ErrnoText(errno);
    return false;
  }
  close(fd);
  unlink(name.data());
  return true;
}

// Owner-only for a real directory (not a symbolic link to one) of the running
// user; anything else is left as it is. The mode is changed on the directory
// that was opened, not on whatever the name points at by then.
void TightenOwnDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) != 0) {
    fchmod(fd, kPrivateDir);
  }
  close(fd);
}

bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool ReadWhole(const char* path, std::vector<uint8_t>* bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t chunk[8192];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  close(fd);
  return ok;
}

// True when `name` is in the working directory and not yet in `dir`.
bool NeedsMoveIn(const char* name, const std::string& dir) {
  return !Exists(Join(dir, name)) && Exists(name) && !SameDirectory(".", dir);
}

// Copies `name` from the working directory into `dir`. The copy is
// owner-only and appears whole or not at all; the original stays.
bool MoveIn(const char* name, const std::string& dir, std::string* notice, std::string* error) {
  const std::string target = Join(dir, name);
  std::vector<uint8_t> bytes;
  if (!ReadWhole(name, &bytes)) {
    *error = std::string("cannot read ") + name + " in the working directory: " + ErrnoText(errno);
    return false;
  }
  AtomicFile file;
  bool ok = BeginAtomicFile(file, target.c_str()) != 0;
  if (ok) {
    WriteAtomicFile(file, bytes.data(), bytes.size());
    ok = CommitAtomicFile(file) != 0;
  }
  if (!ok) {
    *error = std::string("cannot copy ") + name + " from the working directory to " + target +
             ": " + ErrnoText(errno);
    return false;
  }
  *notice += std::string(name) + " from the working directory was copied to " + target +
             ", which is used from now on; the old file was left where it was\n";
  return true;
}

}  // namespace

PathEnvironment ProcessPathEnvironment() {
  PathEnvironment env;
  env.home = std::getenv("HOME");
  env.xdgConfigHome = std::getenv("XDG_CONFIG_HOME");
  env.xdgStateHome = std::getenv("XDG_STATE_HOME");
  env.dataDir = std::getenv(kDataDirVariable);
  return env;
}

bool ResolveDataDirs(const PathEnvironment& env, const char* dataDirOption, DataDirs* dirs,
                     std::string* error) {
  const char* single = nullptr;
  if (dataDirOption != nullptr) {
    if (dataDirOption[0] == '\0') {
      *error = "--data-dir needs a directory";
      return false;
    }
    single = dataDirOption;
  } else if (env.dataDir != nullptr && env.dataDir[0] != '\0') {
    single = env.dataDir;
  }
  if (single != nullptr) {
    dirs->config = single;
    dirs->state = single;
    dirs->single = true;
    return true;
  }
  const bool homeUsable = IsAbsolute(env.home);
  if (IsAbsolute(env.xdgConfigHome)) {
    dirs->config = Join(env.xdgConfigHome, kAppDirName);
  } else if (homeUsable) {
    dirs->config = Join(std::string(env.home) + kConfigFallback, kAppDirName);
  } else {
    *error = "no configuration directory: set HOME or XDG_CONFIG_HOME, or use --data-dir";
    return false;
  }
  if (IsAbsolute(env.xdgStateHome)) {
    dirs->state = Join(env.xdgStateHome, kAppDirName);
  } else if (homeUsable) {
    dirs->state = Join(std::string(env.home) + kStateFallback, kAppDirName);
  } else {
    *error = "no state directory: set HOME or XDG_STATE_HOME, or use --data-dir";
    return false;
  }
  dirs->single = false;
  return true;
}

Paths PathsIn(const DataDirs& dirs) {
  Paths paths;
  paths.configDir = dirs.config;
  paths.stateDir = dirs.state;
  paths.settings = Join(dirs.config, kSettingsFile);
  paths.config = Join(dirs.config, kConfigFile);
  paths.log = Join(dirs.state, kLogFile);
  paths.owedKeys = Join(dirs.state, kOwedKeysFile);
  paths.history = Join(dirs.state, kHistoryFile);
  return paths;
}

bool SetUpDataDirs(const DataDirs& dirs, Paths* paths, std::string* error, std::string* notice) {
  // A directory that exists but cannot be written is used all the same: each
  // save that fails then says so and keeps the old file. Only a file that
  // must be moved in needs the directory writable now, or the program would
  // start without the user's settings.
  std::string why;
  const bool settingsIn = !dirs.single && NeedsMoveIn(kSettingsFile, dirs.config);
  const bool logIn = !dirs.single && NeedsMoveIn(kLogFile, dirs.state);
  if (!MakeDirs(dirs.config, &why) || (settingsIn && !ProbeWritable(dirs.config, &why))) {
    *error = "cannot use the configuration directory: " + why;
    return false;
  }
  if (!dirs.single &&
      (!MakeDirs(dirs.state, &why) || (logIn && !ProbeWritable(dirs.state, &why)))) {
    *error = "cannot use the state directory: " + why;
    return false;
  }
  // Our own directories hold passwords: owner-only even when something else
  // made them first. A directory given with --data-dir is the user's business.
  if (!dirs.single) {
    for (const std::string* dir : {&dirs.config, &dirs.state}) TightenOwnDirectory(*dir);
  }
  if (settingsIn && !MoveIn(kSettingsFile, dirs.config, notice, error)) return false;
  if (logIn && !MoveIn(kLogFile, dirs.state, notice, error)) return false;
  *paths = PathsIn(dirs);
  return true;
}

bool SetUpDataDirsFromEnvironment(const char* dataDirOption, Paths* paths, std::string* error,
                                  std::string* notice) {
  DataDirs dirs;
  if (!ResolveDataDirs(ProcessPathEnvironment(), dataDirOption, &dirs, error)) return false;
  return SetUpDataDirs(dirs, paths, error, notice);
}

}  // namespace corva::store
