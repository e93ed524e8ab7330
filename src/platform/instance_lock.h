// The single-instance lock shared by corvatool and corvactl: an exclusive
// flock on "$XDG_RUNTIME_DIR/corvatool-<uid>.lock", or on
// "/tmp/corvatool-<uid>.lock" when XDG_RUNTIME_DIR is not an absolute path. The
// kernel releases it when the process ends, however it ends. Both programs
// work on wizard.data and plc.log in their working directory, so only one of
// them runs at a time per user.
//
// The holder writes "PID PROGRAM\n" into the lock file, so that a later start
// can say who holds it. What a later start reads there is only shown, never
// acted on, and only a number and a plain program name are taken from it.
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

  // Who holds the lock, as the holder wrote it; pid 0 and program "" when
  // the file did not tell (a holder that wrote nothing yet, or anything else).
  struct Holder {
    long pid = 0;
    std::string program;
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock at `path` without waiting. On kUnavailable, *error (may be
  // null) tells why; on kHeld, LastHolder() who holds it.
  Result Acquire(const std::string& path, std::string* error = nullptr);
  void Release();
  bool held() const { return fd_ >= 0; }
  const Holder& LastHolder() const { return holder_; }

 private:
  int fd_ = -1;
  Holder holder_;
};

}  // namespace corva::platform
