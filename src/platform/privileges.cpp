/*
 * Reads and empties the calling thread's Linux capability sets by raw system calls.
 * DropAllCapabilities does not go by the capset result alone: it reads the sets back through
 * HoldsCapabilities, which also answers true when they cannot be read.
 */
#include "platform/privileges.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corva::platform {
namespace {

bool ReadSets(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &header, data) == 0;
}

bool AnyAmbient() {
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) == 1) return true;
  }
  return false;
}

}  // namespace

bool HoldsCapabilities() {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (!ReadSets(data)) return true;  // cannot tell: assume the worst
  for (const auto& d : data) {
    if (d.effective || d.permitted || d.inheritable) return true;
  }
  return AnyAmbient();
}

bool DropAllCapabilities() {
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  // Pid 0 is the calling thread, so this has to run before other threads start: they would keep
  // their own sets.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, data) != 0) return false;
  return !HoldsCapabilities();
}

}  // namespace corva::platform
