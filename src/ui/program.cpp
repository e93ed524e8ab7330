#include "ui/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/engine.h"
#include "corva_version.h"
#include "store/config.h"
#include "store/paths.h"
#include "ui/icon.h"
#include "ui/main_window.h"
#include "ui/page.h"
#include "ui/qt_timers.h"
#include "ui/single_instance.h"
#include "ui/translations.h"

namespace corva::ui {
namespace {

// SIGINT, SIGTERM and SIGHUP, raised by the handler and read by the window's
// loop through a pipe; they cannot live in an object.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t g_quit = 0;
int g_quitPipe[2] = {-1, -1};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

void OnQuitSignal(int signal) {
  g_quit = signal;
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_quitPipe[1], &byte, 1);
  errno = saved;
}

// Turns the quit signals into a close of the window from its own loop: Cancel
// as the user would press it, which waits for a key operation to finish (it
// puts the local device's keys back first). The loops a key operation paints
// from take no socket notifications, so it is never cut short.
class QuitSignals {
 public:
  explicit QuitSignals(QDialog& window) {
    if (pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(g_quitPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &window, [&window] {
      char buffer[16];
      while (read(g_quitPipe[0], buffer, sizeof buffer) > 0) {
      }
      window.reject();
    });
    struct sigaction quit {};
    quit.sa_handler = OnQuitSignal;
    sigemptyset(&quit.sa_mask);
    quit.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &quit, nullptr);
  }

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

bool QuitRequested() {
  return g_quit != 0;
}

void EndProcess(app::Engine& engine, int status) {
  engine.StopHistory();  // what is queued reaches the history first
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

void ShowNotStartedBox(SingleInstance::Outcome outcome, const QString& reason) {
  QString text;
  if (outcome == SingleInstance::Outcome::kCorvactl) {
    text = Message(kInUseByCorvactlText);
  } else {
    text = Message(kLockUnusableText).arg(reason);
  }
  QMessageBox box(QMessageBox::Information, QStringLiteral("Corvalink"), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setObjectName(QStringLiteral("notStartedBox"));
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(Message(kOkButtonText));
  box.exec();
}

int RunCorvatool(int argc, char** argv) {
  // The window takes no arguments; --version answers without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("corvatool %s\n", kVersion);
      return 0;
    }
  }
  // The window's engine, for the whole run. No monitor work until the Device
  // page has run the start-up.
  auto engine = std::make_unique<app::Engine>();
  engine->HoldMonitor();
  // A save past the file-size limit must fail like any other failed save (the
  // old file stays), not end the program.
  std::signal(SIGXFSZ, SIG_IGN);

  SingleInstance instance;
  const SingleInstance::Outcome outcome = instance.Take();
  // Another corvatool runs: its window comes to the front, and this start
  // ends at once. (Should it not listen yet, it is still starting up, and
  // will come to the front by itself.)
  if (outcome == SingleInstance::Outcome::kCorvatool) {
    SingleInstance::AskFirstToRaise();
    return 0;
  }

  // Ties the window to its installed desktop entry: the taskbar shows that
  // entry's name and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(CORVA_APP_ID));
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("corvatool"));
  QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
  QApplication::setWindowIcon(AppIcon());
  InstallTranslations();

  if (outcome != SingleInstance::Outcome::kFirst) {
    ShowNotStartedBox(outcome, QString::fromStdString(instance.Error()));
    return 0;
  }

  // Where the files live; corvalink.conf is read from there.
  std::string error;
  std::string notice;
  if (!store::SetUpDataDirsFromEnvironment(DataDirArgument(argc, argv), &error, &notice)) {
    error += "; nothing was changed";
    std::fprintf(stderr, "corvatool: %s\n", error.c_str());
    QMessageBox::critical(nullptr, QStringLiteral("Corvalink"), QString::fromStdString(error));
    EndProcess(*engine, 1);
  }
  size_t start = 0;
  while (start < notice.size()) {
    const size_t end = notice.find('\n', start);
    std::fprintf(stderr, "corvatool: %s\n", notice.substr(start, end - start).c_str());
    start = end + 1;
  }
  // A corvalink.conf that is refused, and a wizard.data that is there but
  // cannot be read, are said at once: the first ends the program, the second
  // leaves the window without the registered devices and without saves.
  if (std::string refusal; !store::LoadConfig("corvatool", &refusal)) {
    QMessageBox::critical(nullptr, QStringLiteral("Corvalink"), QString::fromStdString(refusal));
    EndProcess(*engine, 1);
  }
  app::NameInterfaces({});
  if (const std::string unread = engine->LoadSettings(); !unread.empty()) {
    std::fprintf(stderr, "corvatool: %s\n", unread.c_str());
    QMessageBox::warning(nullptr, QStringLiteral("Corvalink"), QString::fromStdString(unread));
  }
  // Every scan end and monitor cycle end goes into the history; one that
  // cannot be used is off with one message, and the window works as before.
  std::string historyMessage;
  if (!engine->StartHistory(
          &historyMessage,
          [](const std::string& reason) {
            std::fprintf(stderr, "corvatool: %s\n", reason.c_str());
          },
          [](const std::string& resumed) {
            std::fprintf(stderr, "corvatool: %s\n", resumed.c_str());
          }) &&
      !historyMessage.empty()) {
    std::fprintf(stderr, "corvatool: %s\n", historyMessage.c_str());
  }

  ScopedQtTimers timers;
  MainWindow window(*engine, [&engine](int status) { EndProcess(*engine, status); });
  const QuitSignals quitSignals(window);
  RaiseListener raise([&window] {
    RaiseWindow(&window);
    // A dialog or message box of the window stays in front of it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != &window) {
      RaiseWindow(modal);
    }
  });
  window.exec();
  // OK leaves the adapters open and Cancel has closed them; either way the
  // program ends here with status 0.
  EndProcess(*engine, 0);
}

}  // namespace corva::ui
