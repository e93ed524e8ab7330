#include "ui/program.h"

#include <csignal>

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/history.h"
#include "app/operations.h"
#include "corva_version.h"
#include "store/config.h"
#include "store/paths.h"
#include "ui/icon.h"
#include "ui/main_window.h"
#include "ui/qt_timers.h"
#include "ui/single_instance.h"

namespace corva::ui {

void EndProcess(int status) {
  app::StopHistory();  // what is queued reaches the history first
  std::fflush(nullptr);
  std::_Exit(status);
}

const char* DataDirArgument(int argc, char** argv) {
  constexpr char kOption[] = "--data-dir";
  constexpr size_t kLength = sizeof kOption - 1;
  const char* dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kOption) == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strncmp(argv[i], kOption, kLength) == 0 && argv[i][kLength] == '=') {
      dir = argv[i] + kLength + 1;
    }
  }
  return dir;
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

  // Ties the window to its installed desktop entry: the taskbar shows that
  // entry's name and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(CORVA_APP_ID));
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("corvatool"));
  QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
  QApplication::setWindowIcon(AppIcon());

  // Where the files live; corvalink.conf is read from there.
  std::string error;
  std::string notice;
  if (!store::SetUpDataDirsFromEnvironment(DataDirArgument(argc, argv), &error, &notice)) {
    error += "; nothing was changed";
    std::fprintf(stderr, "corvatool: %s\n", error.c_str());
    QMessageBox::critical(nullptr, QStringLiteral("Corvalink"), QString::fromStdString(error));
    EndProcess(1);
  }
  size_t start = 0;
  while (start < notice.size()) {
    const size_t end = notice.find('\n', start);
    std::fprintf(stderr, "corvatool: %s\n", notice.substr(start, end - start).c_str());
    start = end + 1;
  }
  store::LoadConfig("corvatool");
  // Every scan end and monitor cycle end goes into the history; one that
  // cannot be used is off with one message, and the window works as before.
  std::string historyMessage;
  if (!app::StartHistory(&historyMessage,
                         [](const std::string& reason) {
                           std::fprintf(stderr, "corvatool: %s\n", reason.c_str());
                         }) &&
      !historyMessage.empty()) {
    std::fprintf(stderr, "corvatool: %s\n", historyMessage.c_str());
  }

  ScopedQtTimers timers;
  MainWindow window([](int status) { EndProcess(status); });
  window.exec();
  // OK leaves the adapters open and Cancel has closed them; either way the
  // program ends here with status 0.
  EndProcess(0);
}

}  // namespace corva::ui
