// The single-instance lock shared by corvatool and corvactl: an exclusive
// flock on "$XDG_RUNTIME_DIR/corvatool-<uid>.lock", or on
// "/tmp/corvatool-<uid>.lock" when XDG_RUNTIME_DIR is not an absolute path. The
// kernel releases it when the process ends, however it ends. Both programs
// work on wizard.data and plc.log in their working directory, so only one of
// them runs at a time per user.
#pragma once

#include <string>

namespace corva::platform {

// The lock file's path for the current user and environment.
std::string InstanceLockPath();

class InstanceLock {
 public:
  enum class Result {
    kAcquired,
    kHeld,         // another process holds it
    kUnavailable,  // the lock file cannot be opened or locked
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock at `path` without waiting. On kUnavailable, *error (may be
  // null) tells why.
  Result Acquire(const std::string& path, std::string* error = nullptr);
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace corva::platform
