#include "ui/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

void ShowNotStartedBox(SingleInstance::Outcome outcome, const QString& reason,
                       const SingleInstance::Holder& holder) {
  QString text;
  QString informative;
  if (outcome == SingleInstance::Outcome::kCorvactl) {
    // The command that holds the adapters, and what to do about it: a monitor
    // never finishes by itself.
    QStringList words;
    for (const std::string& word : holder.words) {
      if (!word.empty() && word[0] == '-') break;  // its options are not needed here
      words << QString::fromStdString(word);
    }
    const QString pid = QString::number(holder.pid);
    if (holder.pid != 0 && !words.isEmpty() && words.first() == QLatin1String("monitor")) {
      text = Message(kInUseByMonitorText).arg(pid);
      informative = Message(kInUseByMonitorInfo);
    } else if (holder.pid != 0 && !words.isEmpty()) {
      text = Message(kInUseByCommandText)
                 .arg(QStringLiteral("corvactl ") + words.join(QLatin1Char(' ')), pid);
    } else {
      text = Message(kInUseByCorvactlText);
    }
  } else {
    text = Message(kLockUnusableText).arg(reason);
  }
  QMessageBox box(QMessageBox::Information, QStringLiteral("Corvalink"), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setObjectName(QStringLiteral("notStartedBox"));
  if (!informative.isEmpty()) box.setInformativeText(informative);
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(Message(kOkButtonText));
  box.exec();
}

namespace {

// Qt's own options, which QApplication takes from the command line: accepted,
// and not listed in --help. True: the option takes a value.
constexpr std::pair<const char*, bool> kToolkitOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"display", true},
    {"geometry", true},        {"style", true},
    {"stylesheet", true},      {"session", true},
    {"reverse", false},        {"widgetcount", false},
    {"nograb", false},         {"dograb", false},
    {"sync", false},
};

}  // namespace

std::optional<int> HandleCommandLine(int argc, char** argv, std::string* out) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Configure and watch a home powerline network."));
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version(QStringLiteral("version"),
                                   QStringLiteral("Show the version and exit."));
  const QCommandLineOption dataDir(
      QStringLiteral("data-dir"),
      QStringLiteral("Keep every file in DIR instead of the configuration and state "
                     "directories (also CORVALINK_DATA_DIR)."),
      QStringLiteral("DIR"));
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(dataDir);
  for (const auto& [name, takesValue] : kToolkitOptions) {
    QCommandLineOption option(QString::fromLatin1(name), QString());
    if (takesValue) option.setValueName(QStringLiteral("VALUE"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  const QString program = QStringLiteral("corvatool");
  if (!parser.parse(arguments)) {
    *out = "corvatool: " + parser.errorText().toStdString() + "\nTry 'corvatool --help'.\n";
    return 2;
  }
  if (parser.isSet(help)) {
    *out = parser.helpText().replace(QStringLiteral("<executable_name>"), program).toStdString();
    return 0;
  }
  if (parser.isSet(version)) {
    *out = std::string("corvatool ") + kVersion + "\n";
    return 0;
  }
  if (!parser.positionalArguments().isEmpty()) {
    *out = "corvatool: unexpected argument '" + parser.positionalArguments().first().toStdString() +
           "'\nTry '" + program.toStdString() + " --help'.\n";
    return 2;
  }
  return std::nullopt;
}

int RunCorvatool(int argc, char** argv) {
  // --help, --version and a mistyped option answer before anything starts:
  // no display, no lock, no probe.
  std::string answer;
  if (const std::optional<int> status = HandleCommandLine(argc, argv, &answer)) {
    std::fputs(answer.c_str(), *status == 0 ? stdout : stderr);
    return *status;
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
    ShowNotStartedBox(outcome, QString::fromStdString(instance.Error()), instance.LastHolder());
    return 0;
  }

  // Where the files live; corvalink.conf is read from there.
  std::string error;
  std::string notice;
  store::Paths paths;
  if (!store::SetUpDataDirsFromEnvironment(DataDirArgument(argc, argv), &paths, &error, &notice)) {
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
  engine->SetFilePaths(paths);
  store::Config config;
  if (std::string refusal; !store::LoadConfig(paths, "corvatool", &config, &refusal)) {
    QMessageBox::critical(nullptr, QStringLiteral("Corvalink"), QString::fromStdString(refusal));
    EndProcess(*engine, 1);
  }
  engine->SetConfiguration(config);
  app::NameInterfaces({}, config);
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
