// jackprompt: tells the user to plug the USB adaptor in now. Takes no arguments
// but --version, which needs no display.

#include <QApplication>
#include <cstdio>
#include <string_view>

#include "corva_version.h"
#include "prompt_window.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("jackprompt %s (Corvalink %s)\n", corva::kPromptVersion, corva::kVersion);
      return 0;
    }
  }
  QApplication app(argc, argv);
  corva::prompt::SetUpApplication(app);
  return corva::prompt::Run(app);
}
