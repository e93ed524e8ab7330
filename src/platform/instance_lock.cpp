#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corva::platform {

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
    close(fd);
    if (why == EWOULDBLOCK) return Result::kHeld;
    if (error) *error = "cannot lock " + path + ": " + std::strerror(why);
    return Result::kUnavailable;
  }
  fd_ = fd;
  return Result::kAcquired;
}

void InstanceLock::Release() {
  if (fd_ >= 0) {
    close(fd_);  // closing the only descriptor releases the flock
    fd_ = -1;
  }
}

}  // namespace corva::platform
