#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace corva::platform {
namespace {

// What the lock file may hold: "PID PROGRAM\n", well below this.
constexpr size_t kHolderTextLimit = 64;
constexpr size_t kProgramNameLimit = 32;
constexpr long kPidLimit = 1L << 22;  // the kernel's largest pid_max

bool PlainProgramName(std::string_view name) {
  if (name.empty() || name.size() > kProgramNameLimit) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '+';
  });
}

// The holder's line, or an empty holder when the text is anything else.
InstanceLock::Holder ParseHolder(std::string_view text) {
  InstanceLock::Holder holder;
  if (!text.ends_with('\n')) return holder;
  text.remove_suffix(1);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return holder;
  long pid = 0;
  const std::string_view digits = text.substr(0, space);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  const std::string_view name = text.substr(space + 1);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid >= kPidLimit ||
      !PlainProgramName(name)) {
    return holder;
  }
  holder.pid = pid;
  holder.program = std::string(name);
  return holder;
}

// The holder's line into the lock file: only into a regular file of this user
// (in a shared /tmp another user may have made it).
void RecordHolder(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return;
  std::string name = program_invocation_short_name;
  if (!PlainProgramName(name)) name = "unknown";
  const std::string line = std::to_string(getpid()) + " " + name + "\n";
  if (ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t n = pwrite(fd, line.data(), line.size(), 0);
  }
}

}  // namespace

std::string InstanceLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute directory counts, as in corvatool: a relative one would
  // name a different file in every working directory.
  const std::string dir = (runtime && runtime[0] == '/') ? runtime : "/tmp";
  return dir + "/corvatool-" + std::to_string(getuid()) + ".lock";
}

InstanceLock::~InstanceLock() {
  Release();
}

InstanceLock::Result InstanceLock::Acquire(const std::string& path, std::string* error) {
  Release();
  // O_NOFOLLOW: in a shared directory such as /tmp a planted symbolic link must
  // not make us create or lock a file elsewhere.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return Result::kUnavailable;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int why = errno;
    if (why == EWOULDBLOCK) {
      char text[kHolderTextLimit];
      const ssize_t n = pread(fd, text, sizeof text, 0);
      holder_ = n > 0 ? ParseHolder(std::string_view(text, static_cast<size_t>(n))) : Holder{};
      close(fd);
      return Result::kHeld;
    }
    close(fd);
    if (error) *error = "cannot lock " + path + ": " + std::strerror(why);
    return Result::kUnavailable;
  }
  fd_ = fd;
  holder_ = {};
  RecordHolder(fd);
  return Result::kAcquired;
}

void InstanceLock::Release() {
  if (fd_ >= 0) {
    close(fd_);  // closing the only descriptor releases the flock
    fd_ = -1;
  }
}

}  // namespace corva::platform
