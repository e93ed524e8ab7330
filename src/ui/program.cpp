#include "ui/program.h"

#include <csignal>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/operations.h"
#include "corva_version.h"
#include "ui/icon.h"
#include "ui/main_window.h"
#include "ui/qt_timers.h"
#include "ui/single_instance.h"

namespace corva::ui {

void EndProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

int RunCorvatool(int argc, char** argv) {
  // The window takes no arguments; --version answers without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("corvatool %s\n", kVersion);
      return 0;
    }
  }
  // No monitor work until the Device page has run the start-up.
  app::HoldMonitor();
  // A save past the file-size limit must fail like any other failed save (the
  // old file stays), not end the program.
  std::signal(SIGXFSZ, SIG_IGN);

  SingleInstance instance;
  if (!instance.Acquire()) return 0;  // another instance runs: end silently

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("corvatool"));
  QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
  QApplication::setWindowIcon(AppIcon());

  ScopedQtTimers timers;
  MainWindow window([](int status) { EndProcess(status); });
  window.exec();
  // OK leaves the adapters open and Cancel has closed them; either way the
  // program ends here with status 0.
  EndProcess(0);
}

}  // namespace corva::ui
