// The main window: caption, tabs and buttons, pages built on first show, the
// cancel handling, the single-instance lock, the Qt timers and the bar.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "link/adapters.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "store/settings.h"
#include "ui/about_page.h"
#include "ui/control_ids.h"
#include "ui/page.h"
#include "ui/progress_bar.h"
#include "ui/qt_timers.h"
#include "ui/scan_dialog.h"
#include "ui/single_instance.h"
#include "ui/translations.h"
#include "ui/window_events.h"
#include "window_fixture.h"
#include "wirepkt/backend.h"

namespace corva::ui::testing {
namespace {

namespace id = ui::ids;

using MainWindowTest = WindowTest;

TEST_F(MainWindowTest, CaptionTabsAndButtons) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  EXPECT_EQ(window_->windowTitle(), "Corvalink");
  EXPECT_FALSE(window_->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
  QTabWidget* tabs = window_->Tabs();
  ASSERT_EQ(tabs->count(), 6);
  const char* titles[] = {"Device", "Network", "Security", "Advanced", "History", "About"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tabs->tabText(i), titles[i]);
  EXPECT_EQ(window_->Buttons()->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

  // Only the Device page exists until another tab is shown.
  EXPECT_NE(window_->PageAt(kDeviceTab), nullptr);
  for (int i = 1; i < kTabCount; ++i) EXPECT_EQ(window_->PageAt(i), nullptr) << i;
  ShowTab(kAboutTab);
  auto* about = PageWidget(kAboutTab);
  EXPECT_EQ(Find<QLabel>(about, id::about::kVersion)->text(), "v.3.0.1.3");
  EXPECT_EQ(Find<QLabel>(about, id::about::kVersionLabel)->text(), "Version:");
  EXPECT_EQ(Find<QLabel>(about, id::about::kName)->text(), "Corvalink");
  // The project's own copyright line, without a claim that contradicts the
  // license.
  EXPECT_EQ(Find<QLabel>(about, id::about::kNotice)->text().toStdString(),
            "Copyright \u00a9 2024\u20132026 the Corvalink developers");
  EXPECT_EQ(window_->PageAt(kNetworkTab), nullptr);

  // A page built on its first visit shows its controls.
  for (int i = 0; i < kTabCount; ++i) {
    ShowTab(i);
    EXPECT_TRUE(window_->PageAt(i)->isVisible()) << i;
  }
}

TEST_F(MainWindowTest, AboutNamesTheLicenseAndShowsItsText) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  ShowTab(kAboutTab);
  auto* about = PageWidget(kAboutTab);
  EXPECT_EQ(Find<QLabel>(about, id::about::kLicenseLine)->text().toStdString(),
            "Corvalink is free software under the GNU General Public License, version 2 or "
            "later.");
  // One license statement on the page.
  int licenseStatements = 0;
  for (const QLabel* label : about->findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains("All rights reserved"))
        << label->objectName().toStdString();
    if (label->text().contains("License")) ++licenseStatements;
  }
  EXPECT_EQ(licenseStatements, 1);
  // Where the documentation is, and where problems go.
  // Installed beside the program: <prefix>/share/doc/corvalink for <prefix>/bin.
  const QString docs = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                       QStringLiteral("/../" CORVA_TEST_DOC_DIR));
  EXPECT_EQ(DocumentationFile(kReadmeFile), docs + QStringLiteral("/README.md"));
  const QString links = Find<QLabel>(about, id::about::kLinks)->text();
  EXPECT_TRUE(links.contains("href=\"file://" + docs + "/README.md\"")) << links.toStdString();
  EXPECT_TRUE(links.contains("href=\"file://" + docs + "/SECURITY.md\""));
  EXPECT_TRUE(links.contains("href=\"mailto:dev@corvalink.invalid\""));
  EXPECT_TRUE(links.contains("href=\"https://corvalink.org\""));
  EXPECT_TRUE(Find<QLabel>(about, id::about::kLinks)->openExternalLinks());

  // F1 opens the installed README; where it is not installed, a box says where
  // the documentation is.
  if (!QFileInfo::exists(docs + QStringLiteral("/README.md"))) {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    BoxWatcher boxes;
    QTest::keyClick(window_.get(), Qt::Key_F1);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].objectName, id::about::kNoDocumentation);
    EXPECT_TRUE(boxes.Seen()[0].text.contains(docs + QStringLiteral("/README.md")));
    EXPECT_TRUE(boxes.Seen()[0].text.contains("man corvatool"));
  }

  QString shown;
  QString title;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || dialog->objectName() != id::about::kLicenseDialog) return;
    title = dialog->windowTitle();
    if (auto* text = dialog->findChild<QPlainTextEdit*>(QLatin1String(id::about::kLicenseText)))
      shown = text->toPlainText();
    static_cast<QDialog*>(dialog)->reject();
  });
  Find<QPushButton>(about, id::about::kLicenseButton)->click();
  EXPECT_EQ(title.toStdString(), "License");
  EXPECT_TRUE(shown.startsWith(QStringLiteral("                    GNU GENERAL PUBLIC LICENSE")))
      << shown.left(80).toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("Version 2, June 1991")));
  EXPECT_GT(shown.size(), 10000);
}

enum class CancelBy { kCancelButton, kEscape, kCloseBox };
struct CancelCase {
  const char* name;
  // False leaves the Device page as the only one built when the window ends, true builds them all
  // first, so the closing is tested with the fewest and with the most pages alive.
  bool visitEveryPage;
  CancelBy by;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages; without it the parameter would appear as raw bytes.
void PrintTo(const CancelCase& c, std::ostream* os) {
  *os << c.name;
}

class CancelTest : public WindowTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, ClosesTheAdaptersOnce) {
  sim::Scenario scenario = HomeNetwork();
  scenario.localDevices.push_back(
      LocalDevice("second", MacOf(0x02, 0x50, 0x4c, 0x00, 0x00, 0x02), "SECOND-DEVICE"));
  UseNetwork(scenario);
  OpenWindow();
  if (GetParam().visitEveryPage) {
    for (int i = 1; i < kTabCount; ++i) ShowTab(i);
  }
  switch (GetParam().by) {
    case CancelBy::kCancelButton:
      window_->Buttons()->button(QDialogButtonBox::Cancel)->click();
      break;
    case CancelBy::kEscape: {
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(window_.get(), &esc);
      break;
    }
    case CancelBy::kCloseBox:
      window_->close();
      break;
  }
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->result(), QDialog::Rejected);
  EXPECT_EQ(core().link.LinkOpen, 0);
  for (int a = 0; a < 2; ++a) {
    EXPECT_EQ(wire().CloseCount(a), 1) << "adapter " << a;
    EXPECT_FALSE(wire().IsOpen(a));
  }
}

// The last argument turns the case's name into the end of the test's name, as in
// Window/CancelTest.ClosesTheAdaptersOnce/EveryPageEscape. GoogleTest needs these names to be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Window, CancelTest,
    ::testing::Values(CancelCase{"DeviceOnlyCancelButton", false, CancelBy::kCancelButton},
                      CancelCase{"EveryPageCancelButton", true, CancelBy::kCancelButton},
                      CancelCase{"EveryPageEscape", true, CancelBy::kEscape},
                      CancelCase{"EveryPageCloseBox", true, CancelBy::kCloseBox}),
    [](const ::testing::TestParamInfo<CancelCase>& p) { return std::string(p.param.name); });

TEST_F(MainWindowTest, OkEndsWithoutClosingTheAdapters) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  for (int i = 1; i < kTabCount; ++i) ShowTab(i);
  window_->Buttons()->button(QDialogButtonBox::Ok)->click();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->result(), QDialog::Accepted);
  EXPECT_EQ(core().link.LinkOpen, 1);
  EXPECT_EQ(wire().CloseCount(0), 0);
  EXPECT_TRUE(wire().IsOpen(0));
}

// OK, Cancel, Esc and the close box, with a password typed and not set: the
// question comes once, and "Set it now" / "Add it now" act on the text typed,
// even after another tab was shown (showing a tab reads the stored password
// into its edit).
TEST_F(MainWindowTest, ClosingWithATypedPasswordAsksWhatToDoWithIt) {
  enum class By { kOk, kCancel, kEscape, kCloseBox };
  struct Typed {
    int tab;
    const char* edit;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<Typed> typed;
    int thenTab;  // shown after typing, or -1
    By by;
    const char* answer;
    const char* question;  // nullptr: no question
    bool closed;
    const char* stored;  // the network password afterwards
    const char* added;   // the device password of entry 0 afterwards
  };
  const char* network = "You typed a network password but did not set it.";
  const char* device = "You typed a device password but did not add the device.";
  const Typed security{kSecurityTab, id::security::kEdit, "NewNetwork1"};
  const Typed devicePassword{kAdvancedTab, id::advanced::kDevicePassword, "LIVE-3F9A-WB6C-T2HS"};
  const Typed advancedNetwork{kAdvancedTab, id::advanced::kNetworkPassword, "Secret77"};
  const Case cases[] = {
      {"set it now", {security}, -1, By::kOk, "Set it now", network, true, "NewNetwork1", ""},
      {"discard", {security}, -1, By::kOk, "Discard", network, true, "TideMoss", ""},
      {"back", {security}, -1, By::kOk, "Back", network, false, "TideMoss", ""},
      {"refused password stays",
       {{kSecurityTab, id::security::kEdit, "abc"}},
       -1,
       By::kOk,
       "Set it now",
       network,
       false,
       "TideMoss",
       ""},
      // The question shows the Security tab again; what was typed is set.
      {"set it now from another tab",
       {security},
       kAdvancedTab,
       By::kOk,
       "Set it now",
       network,
       true,
       "NewNetwork1",
       ""},
      {"cancel asks", {security}, -1, By::kCancel, "Discard", network, true, "TideMoss", ""},
      {"cancel sets it",
       {security},
       -1,
       By::kCancel,
       "Set it now",
       network,
       true,
       "NewNetwork1",
       ""},
      {"escape asks", {security}, -1, By::kEscape, "Back", network, false, "TideMoss", ""},
      {"close box asks",
       {security},
       kHistoryTab,
       By::kCloseBox,
       "Set it now",
       network,
       true,
       "NewNetwork1",
       ""},
      {"nothing typed, cancel does not ask",
       {},
       kAdvancedTab,
       By::kCancel,
       "",
       nullptr,
       true,
       "TideMoss",
       ""},
      {"device added",
       {devicePassword},
       -1,
       By::kOk,
       "Add it now",
       device,
       true,
       "TideMoss",
       "LIVE-3F9A-WB6C-T2HS"},
      {"device discarded", {devicePassword}, -1, By::kOk, "Discard", device, true, "TideMoss", ""},
      {"device back", {devicePassword}, -1, By::kOk, "Back", device, false, "TideMoss", ""},
      // "Add it now" runs Set All with the network password typed on Advanced,
      // not with the stored one that showing the tab again would put there.
      {"device added with the typed network password",
       {advancedNetwork, devicePassword},
       kSecurityTab,
       By::kOk,
       "Add it now",
       device,
       true,
       "Secret77",
       "LIVE-3F9A-WB6C-T2HS"},
      {"advanced network password set",
       {advancedNetwork},
       kDeviceTab,
       By::kEscape,
       "Set it now",
       network,
       true,
       "Secret77",
       ""},
  };
  UseNetwork(HomeNetwork());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case on a network as it was at the start.
    attachment_.reset();
    network_ = std::make_unique<sim::Network>(HomeNetwork());
    attachment_ = sim::AttachToWire(*network_, wire());
    OpenWindow();
    WaitForParameters();
    for (const Typed& t : c.typed) {
      ShowTab(t.tab);
      auto* edit = Find<QLineEdit>(PageWidget(t.tab), t.edit);
      edit->clear();
      QTest::keyClicks(edit, QString::fromLatin1(t.text));
    }
    if (c.thenTab >= 0) ShowTab(c.thenTab);
    BoxWatcher boxes;
    boxes.Answer(QString::fromLatin1(c.answer));
    switch (c.by) {
      case By::kOk:
        window_->Buttons()->button(QDialogButtonBox::Ok)->click();
        break;
      case By::kCancel:
        window_->Buttons()->button(QDialogButtonBox::Cancel)->click();
        break;
      case By::kEscape:
        QTest::keyClick(window_.get(), Qt::Key_Escape);
        break;
      case By::kCloseBox:
        window_->close();
        break;
    }
    std::vector<std::string> questions;
    for (const SeenBox& box : boxes.Seen()) {
      if (box.objectName == id::kUnsetPasswordQuestion) questions.push_back(box.text.toStdString());
    }
    if (c.question) {
      EXPECT_EQ(questions, std::vector<std::string>{c.question});
    } else {
      EXPECT_TRUE(questions.empty());
    }
    EXPECT_EQ(!window_->isVisible(), c.closed);
    EXPECT_EQ(store::FieldText(core().CurrentProfile().networkPassword), c.stored);
    EXPECT_EQ(store::FieldText(core().CurrentProfile().remoteDevices[0].devicePassword), c.added);
    // Closed by Cancel, Esc or the close box: the adapters are released.
    if (c.closed && c.by != By::kOk) {
      EXPECT_EQ(core().link.LinkOpen, 0);
    }
    window_.reset();
    ResetEngine();
    std::filesystem::remove(store::kSettingsFile);
  }
}

// --- The single-instance lock ----------------------------------------------

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Moves the lock file into a scratch directory, so that a program already running in the user's
  // session cannot disturb these tests.
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    dir_ = scratch_.str();
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied before setenv(), which may invalidate the pointer that getenv()
    // returned.
    if (old) oldRuntime_ = old;
    // Tells a variable that was unset from one that was set but empty; TearDown() restores the two
    // differently.
    hadRuntime_ = old != nullptr;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadRuntime_) {
      setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  // Whether some process holds the lock file.
  bool LockHeld() const {
    // Without O_CREAT a lock file that does not exist yet fails to open and counts as not held,
    // and the probe never creates it.
    const int fd = ::open(SingleInstance::LockPath().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB makes flock() fail at once instead of waiting for a holder. If it succeeds, nobody
    // held the lock, and the one just taken goes with the close() below.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }
  testsupport::ScratchDir scratch_{"corva-ui-lock"};
  std::string dir_;
  std::string oldRuntime_;
  bool hadRuntime_ = false;
};

TEST_F(SingleInstanceTest, LockFileLivesInTheRuntimeDirectory) {
  EXPECT_EQ(SingleInstance::LockPath(),
            dir_ + "/corvatool-" + std::to_string(::getuid()) + ".lock");
  // Without the variable the path falls back to /tmp, which users share; the user id in the file
  // name keeps their locks apart. TearDown() puts the variable back.
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(SingleInstance::LockPath(), "/tmp/corvatool-" + std::to_string(::getuid()) + ".lock");
}

// All three holders live in this one process, so the refusal must work between two objects and not
// just between two programs.
TEST_F(SingleInstanceTest, SecondHolderIsRefusedUntilTheFirstHasEnded) {
  auto first = std::make_unique<SingleInstance>();
  ASSERT_TRUE(first->Acquire());
  SingleInstance second;
  EXPECT_FALSE(second.Acquire());
  first.reset();
  SingleInstance third;
  EXPECT_TRUE(third.Acquire());
}

TEST_F(SingleInstanceTest, SecondProgramExitsAtOnceWithStatusZero) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The offscreen platform lets the real program open its windows on a machine without a display.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir_));
  env.insert("CORVALINK_DATA_DIR", QString::fromStdString(dir_));
  // No adapter at all: the first instance stays on its "Invalid Configuration" box.
  env.insert("WIREPKT_INTERFACES", "corva-no-such-interface");

  QProcess first;
  first.setProcessEnvironment(env);
  first.setWorkingDirectory(QString::fromStdString(dir_));
  first.start(QStringLiteral(CORVATOOL_PATH), {});
  ASSERT_TRUE(first.waitForStarted(5000));
  // A started process has not necessarily reached its lock yet. Without this wait the second
  // program could take the lock first and the roles would be swapped.
  ASSERT_TRUE(WaitFor([&] { return LockHeld(); }, 10000)) << "the first instance took no lock";

  QProcess second;
  second.setProcessEnvironment(env);
  second.setWorkingDirectory(QString::fromStdString(dir_));
  second.start(QStringLiteral(CORVATOOL_PATH), {});
  ASSERT_TRUE(second.waitForFinished(10000));
  // The exit code means something only after a normal exit, so a crash is ruled out first.
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardOutput().isEmpty());
  // The first goes on undisturbed.
  EXPECT_EQ(first.state(), QProcess::Running);

  // kill() leaves the first program no chance to clean up. The check after the wait therefore
  // shows that the lock ends with the process, even if the file remains.
  first.kill();
  ASSERT_TRUE(first.waitForFinished(5000));
  // With every instance gone the lock is free again.
  EXPECT_FALSE(LockHeld());
}

// --help and --version print and exit at once: no display is needed, no lock
// is taken, and no interface is probed (a probe would take the lock first).
// A mistyped option is refused with status 2.
TEST_F(SingleInstanceTest, HelpAndVersionAnswerWithoutStartingTheWindow) {
  struct Case {
    QStringList arguments;
    int status;
    const char* printed;  // in standard output (status 0) or standard error
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: corvatool [options]"},
      {{"-h"}, 0, "--data-dir <DIR>"},
      {{"--version"}, 0, "corvatool 3.0.1.3\n"},
      {{"--verison"}, 2, "corvatool: Unknown option 'verison'.\nTry 'corvatool --help'."},
      {{"wizard.data"}, 2, "corvatool: unexpected argument 'wizard.data'"},
  };
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A window would need a display: there is none.
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir_));
  env.insert("CORVALINK_DATA_DIR", QString::fromStdString(dir_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(dir_));
    program.start(QStringLiteral(CORVATOOL_PATH), c.arguments);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.status);
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE((c.status == 0 ? out : err).contains(QString::fromLatin1(c.printed)))
        << out.toStdString() << err.toStdString();
    EXPECT_FALSE(std::filesystem::exists(SingleInstance::LockPath()));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_) / "wizard.data"));
  }
}

// --- The timers of the engine ----------------------------------------------

TEST(QtTimerServiceTest, TimersRunInsideAMessageBoxAndStopFromTheirOwnCallback) {
  QtTimerService service;
  int ticks = 0;
  int selfStopping = 0;
  // Declared ahead of StartTimer() because the callback captures it by reference and reads the id
  // that the call returns.
  platform::TimerId selfId = 0;
  service.StartTimer(20, [&] { ++ticks; });
  selfId = service.StartTimer(10, [&] {
    ++selfStopping;
    service.StopTimer(selfId);
  });
  EXPECT_NE(selfId, 0u);
  service.StopTimer(9999);  // unknown: ignored

  // A modal box runs its own loop; the timers fire in it.
  int ticksInBox = -1;
  BoxWatcher boxes(300, [&] { ticksInBox = ticks; });
  QMessageBox box(QMessageBox::Critical, "t", "t", QMessageBox::Ok);
  box.exec();
  // A 20 ms timer fits about 15 ticks into 300 ms; asking for 5 leaves room for a slow machine.
  EXPECT_GE(ticksInBox, 5);
  // The 10 ms timer had time for about 30 calls, so a count of 1 shows that stopping it from
  // inside its callback took effect at once.
  EXPECT_EQ(selfStopping, 1);
  EXPECT_FALSE(service.Active(selfId));
  // The 20 ms timer is the one left: neither the unknown id nor the other timer's stop has touched
  // it.
  EXPECT_EQ(service.ActiveCount(), 1u);
}

// --- The progress bar ------------------------------------------------------

struct StepCase {
  int start;
  int step;
  int expected;
};

// A sum above 100 has 100 taken off and a sum of exactly 100 is kept: 99 + 2 = 101 gives 1, 98 + 2
// = 100 stays 100.
TEST(ProgressBarTest, StepsStartOverPastTheEnd) {
  const StepCase cases[] = {
      {0, 2, 2},     // a plain step
      {98, 2, 100},  // reaching the end exactly stays there
      {100, 2, 2},   // past the end starts over
      {99, 2, 1},    // with what went past
      {100, 1, 1},   // the scan dialog's step
  };
  for (const StepCase& c : cases) {
    ProgressBar bar;
    bar.SetPosition(c.start);
    bar.SetStep(c.step);
    bar.StepIt();
    EXPECT_EQ(bar.Position(), c.expected) << c.start << " + " << c.step;
  }
}

// Setting a position clamps it where stepping would wrap: 113 becomes 100, not 13.
TEST(ProgressBarTest, PositionIsClampedToTheRange) {
  const std::pair<int, int> cases[] = {{-5, 0}, {0, 0}, {40, 40}, {100, 100}, {113, 100}};
  for (const auto& [position, expected] : cases) {
    ProgressBar bar;
    bar.SetPosition(position);
    EXPECT_EQ(bar.Position(), expected) << position;
  }
}

// The bar's colour must show whatever the widget style.
TEST(ProgressBarTest, BarColourIsVisibleInEveryStyle) {
  for (const QString& key : QStyleFactory::keys()) {
    // setStyle() does not take ownership, so the style is held outside the inner loop and outlives
    // each bar that uses it.
    std::unique_ptr<QStyle> style(QStyleFactory::create(key));
    for (uint32_t colour : {Rgb(230, 0, 0), Rgb(230, 230, 0), Rgb(0, 230, 0)}) {
      ProgressBar bar;
      bar.setStyle(style.get());
      bar.resize(200, 16);
      bar.SetPosition(50);
      bar.SetBarColour(colour);
      const QImage image = bar.grab().toImage();
      // At position 50 the fill covers about half the width, so a point a quarter of the way along
      // and at mid-height lies well inside it. The image's own size is used because a grab may be
      // scaled.
      const QColor sample = image.pixelColor(image.width() / 4, image.height() / 2);
      // rgb() carries alpha in its top byte; the mask leaves the 24 colour bits.
      EXPECT_EQ(sample.rgb() & 0xFFFFFF, colour) << key.toStdString();

      bar.SetBarColour(kDefaultColour);
      // The default colour must clear the style sheet, which hands the drawing back to the widget
      // style; the second grab confirms that the colour is gone.
      EXPECT_TRUE(bar.styleSheet().isEmpty());
      const QImage plain = bar.grab().toImage();
      EXPECT_NE(plain.pixelColor(plain.width() / 4, plain.height() / 2).rgb() & 0xFFFFFF, colour)
          << key.toStdString();
    }
  }
}

// Without the Device page (and without the lists) the events move only the
// windows that exist: the scan dialog steps and closes, and nothing else takes
// the link quality's colour.
TEST(WindowEventsTest, WithoutTheDevicePageOnlyTheScanDialogMoves) {
  WindowEvents events;
  {
    ScanDialog dialog(events);
    dialog.show();
    events.ScanStep();
    events.ScanStep();
    EXPECT_EQ(dialog.Progress()->Position(), 2 * ids::scan::kProgressStep);
    events.LinkQualityChanged(
        {true, "Link Quality: Excellent", 65, 5.0, 1, app::LinkLevel::kExcellent});
    events.Changed({protocol::kChangeStations | protocol::kChangeLinkQuality |
                        protocol::kChangeDeviceList | protocol::kChangeRemoteList,
                    1, true, false});
    EXPECT_EQ(dialog.Progress()->Position(), 2 * ids::scan::kProgressStep);
    EXPECT_EQ(dialog.Progress()->BarColour(), kDefaultColour);
    EXPECT_TRUE(dialog.isVisible());
    events.ScanEnded(true);
    EXPECT_FALSE(dialog.isVisible());
  }
  EXPECT_TRUE(events.scanDialog.isNull());
  events.ScanStep();  // the dialog is gone: nothing to step
}

// The helper that reaches the adapters ends (counted as the helper backend
// counts an end it did not cause): the window says so once, in the user's
// language, with a Refresh button that goes to the Device page and starts
// afresh there.
class HelperLostTest : public WindowTest {};

TEST_F(HelperLostTest, TheBoxSaysSoInTheUsersLanguageAndRefreshStartsAgain) {
  UseNetwork(HomeNetwork());
  ASSERT_TRUE(InstallTranslations(QLocale(QStringLiteral("de"))));
  OpenWindow();
  ShowTab(kNetworkTab);
  QWidget* device = PageWidget(kDeviceTab);
  ASSERT_FALSE(engine().HelperLost());
  const int opens = wire().OpenCount(0);
  const int closes = wire().CloseCount(0);
  BoxWatcher boxes;
  boxes.Answer(QStringLiteral("Aktualisieren"));
  wirepkt::CountHelperLossForTests();
  ASSERT_TRUE(engine().HelperLost());
  ASSERT_TRUE(WaitFor([&] { return !boxes.Seen().empty() && !engine().HelperLost(); }, 5000))
      << boxes.Seen().size() << " boxes";

  EXPECT_EQ(boxes.Seen()[0].title.toStdString(), "Verbindung zum Netzwerk-Hilfsprogramm verloren");
  EXPECT_EQ(boxes.Seen()[0].text.toStdString(),
            "Die Verbindung zum Netzwerk-Hilfsprogramm ist verloren: An die Powerline-Geräte kann "
            "nichts gesendet und von ihnen nichts empfangen werden. Drücken Sie „Aktualisieren“, "
            "um es neu zu starten.");
  EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
  // Refresh: the Device page, the adapter opened anew, the analysis from the start.
  EXPECT_EQ(window_->Tabs()->currentIndex(), kDeviceTab);
  EXPECT_EQ(wire().CloseCount(0), closes + 1);
  EXPECT_EQ(wire().OpenCount(0), opens + 1);
  EXPECT_EQ(Find<QLabel>(device, id::device::kStatus)->text().toStdString(),
            "Ihr Powerline-Netzwerk wird analysiert, bitte warten....");
  EXPECT_FALSE(exitStatus_.has_value());

  // Said once per loss: the watch goes on without another box.
  Pump(1500);
  EXPECT_EQ(boxes.Seen().size(), 1u);
}

}  // namespace
}  // namespace corva::ui::testing
