#include "platform/privileges.h"

#include <dirent.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace corva::platform {
namespace {

constexpr const char* kTasks = "/proc/self/task";
constexpr const char* kCapabilitySets[] = {"CapInh", "CapPrm", "CapEff", "CapAmb"};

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

// The four sets of one thread's status file; false when one is missing.
bool ThreadClean(const std::string& status, std::string* problem) {
  std::ifstream in(status);
  if (!in) {
    if (access(status.c_str(), F_OK) != 0 && errno == ENOENT) return true;  // it has ended
    *problem = "cannot read " + status;
    return false;
  }
  int seen = 0;
  bool clean = true;
  std::string line;
  while (std::getline(in, line)) {
    for (const char* set : kCapabilitySets) {
      const std::string field = std::string(set) + ":";
      if (line.compare(0, field.size(), field) != 0) continue;
      ++seen;
      const uint64_t value = std::strtoull(line.c_str() + field.size(), nullptr, 16);
      if (value != 0) {
        if (clean) problem->assign(status).append(":");
        char shown[32];
        std::snprintf(shown, sizeof shown, " %s %016llx", set,
                      static_cast<unsigned long long>(value));
        problem->append(shown);
        clean = false;
      }
    }
  }
  if (clean && seen != static_cast<int>(std::size(kCapabilitySets))) {
    *problem = status + " does not show the capability sets";
    return false;
  }
  return clean;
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

bool NoThreadHoldsCapabilities(std::string* problem) {
  DIR* tasks = opendir(kTasks);
  if (!tasks) {
    *problem = std::string("cannot read ") + kTasks + " to check its threads";
    return false;
  }
  bool clean = true;
  int threads = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    ++threads;
    if (!ThreadClean(std::string(kTasks) + "/" + entry->d_name + "/status", problem)) {
      clean = false;
      break;
    }
  }
  closedir(tasks);
  if (clean && threads == 0) {
    *problem = std::string(kTasks) + " lists no thread";
    return false;
  }
  return clean;
}

}  // namespace corva::platform
