#include "platform/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace corva::platform {

bool MakeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() returns the lowest free descriptor: this one, since the lower
    // ones are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      close(opened);
      return false;
    }
  }
  return true;
}

}  // namespace corva::platform
