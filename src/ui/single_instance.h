// One corvatool per user: the single-instance lock it shares with corvactl.
// The kernel releases it when the process ends, however it ends, so a later
// start runs normally.
#pragma once

#include <string>

#include "platform/instance_lock.h"

namespace corva::ui {

class SingleInstance {
 public:
  // False when another instance holds the lock. When the lock file cannot be
  // opened or locked for any other reason the program runs (true): a broken
  // runtime directory must not keep the utility from starting.
  bool Acquire();

  // $XDG_RUNTIME_DIR/corvatool-<uid>.lock, or /tmp/corvatool-<uid>.lock.
  static std::string LockPath() { return platform::InstanceLockPath(); }

 private:
  platform::InstanceLock lock_;
};

}  // namespace corva::ui
