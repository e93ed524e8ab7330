#include "ui/program.h"

#include <csignal>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/operations.h"
#include "ui/main_window.h"
#include "ui/qt_timers.h"
#include "ui/single_instance.h"
#ifdef CORVA_UI_HAVE_ICON
#include "ui/icon.h"
#endif

namespace corva::ui {

void EndProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

int RunCorvatool(int argc, char** argv) {
  // No monitor work until the Device page has run the start-up.
  app::HoldMonitor();
  // A save past the file-size limit must fail like any other failed save (the
  // old file stays), not end the program.
  std::signal(SIGXFSZ, SIG_IGN);

  SingleInstance instance;
  if (!instance.Acquire()) return 0;  // another instance runs: end silently

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("corvatool"));
  QApplication::setApplicationVersion(QStringLiteral("3.0.1.3"));
#ifdef CORVA_UI_HAVE_ICON
  QApplication::setWindowIcon(AppIcon());
#endif

  ScopedQtTimers timers;
  MainWindow window([](int status) { EndProcess(status); });
  window.exec();
  // OK leaves the adapters open and Cancel has closed them; either way the
  // program ends here with status 0.
  EndProcess(0);
}

}  // namespace corva::ui
