// corvactl: the Corvalink utility from the command line.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/http_endpoint.h"
#include "platform/descriptors.h"
#include "platform/privileges.h"
#include "wirepkt/backend.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor: a closed standard input must not become
  // the helper's socket, nor a closed standard output a file of ours.
  if (!corva::platform::MakeStandardDescriptorsValid()) return corva::cli::kExitFileError;
  // The adapters are corvalink-wire's. A capability this process was started
  // with (the service's) goes to the helper, started now, and nowhere else:
  // it is dropped while this is the only thread, before any option, file or
  // network request is read, and then no thread may hold one. Sockets systemd
  // passed are taken before any child starts, so that the helper inherits none.
  corva::cli::TakeSystemdSocketsAtStart();
  corva::wirepkt::UseBackend(&corva::wirepkt::HelperBackendInstance());
  if (corva::platform::HoldsCapabilities()) {
    corva::wirepkt::StartHelper();
    if (!corva::platform::DropAllCapabilities()) {
      std::fputs("corvactl: cannot give up its capabilities\n", stderr);
      return corva::cli::kExitNoPermission;
    }
  }
  std::string problem;
  if (!corva::platform::NoThreadHoldsCapabilities(&problem)) {
    std::fprintf(stderr, "corvactl: a thread still holds capabilities, so it stops here (%s)\n",
                 problem.c_str());
    return corva::cli::kExitNoPermission;
  }
  return corva::cli::Main(argc, argv);
}
