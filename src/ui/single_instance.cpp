#include "ui/single_instance.h"

namespace corva::ui {

bool SingleInstance::Acquire() {
  if (lock_.held()) return true;
  return lock_.Acquire(LockPath()) != platform::InstanceLock::Result::kHeld;
}

}  // namespace corva::ui
