// One corvatool per user: an exclusive lock on a file in the user's runtime
// directory (or /tmp). The kernel releases it when the process ends, however it
// ends, so a later start runs normally.
#pragma once

#include <string>

namespace corva::ui {

class SingleInstance {
 public:
  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when another instance holds the lock. When the lock file cannot be
  // opened or locked for any other reason the program runs (true): a broken
  // runtime directory must not keep the utility from starting.
  bool Acquire();

  // $XDG_RUNTIME_DIR/corvatool-<uid>.lock, or /tmp/corvatool-<uid>.lock.
  static std::string LockPath();

 private:
  int fd_ = -1;
};

}  // namespace corva::ui
