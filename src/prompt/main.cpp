// jackprompt: tells the user to plug the USB adaptor in now. Takes no arguments.

#include <QApplication>

#include "prompt_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  corva::prompt::SetUpApplication(app);
  return corva::prompt::Run(app);
}
