#include <cstdio>
#include <optional>
#include <string>

#include "platform/descriptors.h"
#include "platform/privileges.h"
#include "ui/program.h"
#include "wirepkt/backend.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor (see corvactl).
  if (!corva::platform::MakeStandardDescriptorsValid()) return 1;
  // --help and --version answer before the helper or anything else starts.
  std::string answer;
  if (const std::optional<int> status = corva::ui::HandleCommandLine(argc, argv, &answer)) {
    std::fputs(answer.c_str(), *status == 0 ? stdout : stderr);
    return *status;
  }
  // The adapters are corvalink-wire's. A capability this process was started
  // with goes to the helper, started now, and is dropped while this is the
  // only thread, before the GUI toolkit loads anything (plugins, themes, input
  // methods, fonts); then no thread may hold one.
  corva::wirepkt::UseBackend(&corva::wirepkt::HelperBackendInstance());
  if (corva::platform::HoldsCapabilities()) {
    corva::wirepkt::StartHelper();
    if (!corva::platform::DropAllCapabilities()) {
      std::fputs("corvatool: cannot give up its capabilities\n", stderr);
      return 1;
    }
  }
  std::string problem;
  if (!corva::platform::NoThreadHoldsCapabilities(&problem)) {
    std::fprintf(stderr, "corvatool: a thread still holds capabilities, so it stops here (%s)\n",
                 problem.c_str());
    return 1;
  }
  return corva::ui::RunCorvatool(argc, argv);
}
