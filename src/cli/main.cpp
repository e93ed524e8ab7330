// corvactl: the Corvalink utility from the command line.
#include <cstdio>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/http_endpoint.h"
#include "platform/privileges.h"
#include "wirepkt/backend.h"

int main(int argc, char** argv) {
  // The adapters are corvalink-wire's. A capability this process was started
  // with (the service's) goes to the helper, started now, and nowhere else:
  // it is dropped before any option, file or network request is read.
  // Sockets systemd passed are taken before any child starts, so that the
  // helper inherits none.
  corva::cli::TakeSystemdSocketsAtStart();
  corva::wirepkt::UseBackend(&corva::wirepkt::HelperBackendInstance());
  if (corva::platform::HoldsCapabilities()) {
    corva::wirepkt::StartHelper();
    if (!corva::platform::DropAllCapabilities()) {
      std::fputs("corvactl: cannot give up its capabilities\n", stderr);
      return corva::cli::kExitNoPermission;
    }
  }
  return corva::cli::Main(argc, argv);
}
