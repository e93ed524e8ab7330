#include "ui/main_window.h"

#include <sys/stat.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFile>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include <QSettings>
#include <QStandardPaths>
#include <string>

#include "store/config.h"
#include "store/paths.h"
#include "ui/about_page.h"
#include "ui/advanced_page.h"
#include "ui/control_ids.h"
#include "ui/desktop_notifier.h"
#include "ui/device_page.h"
#include "ui/history_page.h"
#include "ui/layout_util.h"
#include "ui/messages.h"
#include "ui/network_page.h"
#include "ui/security_page.h"
#include "ui/transaction_window.h"

namespace corva::ui {

namespace {

constexpr int kCloseRetryMs = 100;  // a close that waits looks again this often
constexpr int kHelperWatchMs = 1000;

struct TabTemplate {
  const char* title;
  int width;  // template units
  int height;
};
constexpr TabTemplate kTabs[kTabCount] = {
    {QT_TRANSLATE_NOOP("corva::ui::MainWindow", "Device"), ids::kPageWidth, ids::kPageHeight},
    {QT_TRANSLATE_NOOP("corva::ui::MainWindow", "Network"), ids::kPageWidth, ids::kPageHeight},
    {QT_TRANSLATE_NOOP("corva::ui::MainWindow", "Security"), ids::kPageWidth, ids::kPageHeight},
    {QT_TRANSLATE_NOOP("corva::ui::MainWindow", "Advanced"), ids::kAdvancedPageWidth,
     ids::kAdvancedPageHeight},
    {QT_TRANSLATE_NOOP("corva::ui::MainWindow", "History"), ids::kPageWidth, ids::kPageHeight},
    {QT_TRANSLATE_NOOP("corva::ui::MainWindow", "About"), ids::kPageWidth, ids::kPageHeight},
};

// Holds a tab's page once it is built; until then it keeps the tab at the
// template's size so that the window does not change size as pages appear.
class PageFrame : public QWidget {
 public:
  PageFrame(int width, int height, QWidget* parent)
      : QWidget(parent), width_(width), height_(height) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  QSize sizeHint() const override {
    return QWidget::sizeHint().expandedTo(DialogSize(this, width_, height_));
  }
  QSize minimumSizeHint() const override {
    return QWidget::minimumSizeHint().expandedTo(DialogSize(this, width_, height_));
  }

 private:
  int width_;
  int height_;
};

}  // namespace

MainWindow::MainWindow(app::Engine& engine, ExitHandler exitHandler, QWidget* parent)
    : QDialog(parent),
      engine_(engine),
      registration_(engine, events_),
      exit_(std::move(exitHandler)) {
  setObjectName(QLatin1String(ids::kMainWindow));
  setWindowTitle(QStringLiteral("Corvalink"));
  // A key operation that must wait for the local device's parameters shows
  // it over this window.
  engine_.SetParameterWait(ParameterWait(this));
  // The progress window of a key operation paints while it waits for replies.
  engine_.SetIdleHook([this] {
    // Guarded: a paint runs events, which may delete a window.
    std::vector<QPointer<TransactionWindow>> windows;
    for (TransactionWindow* window : findChildren<TransactionWindow*>())
      windows.emplace_back(window);
    for (const QPointer<TransactionWindow>& window : windows) {
      if (window) window->PaintIfDue();
    }
  });
  // No "?" button in the caption.
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QLatin1String(ids::kTabs));
  tabs_->setAccessibleName(tr("Pages"));
  for (int i = 0; i < kTabCount; ++i) {
    auto* frame = new PageFrame(kTabs[i].width, kTabs[i].height, tabs_);
    frame->setObjectName(QLatin1String(ids::kTabFramePrefix) + QString::number(i));
    frames_[static_cast<size_t>(i)] = frame;
    tabs_->addTab(frame, tr(kTabs[i].title));
  }

  // OK and Cancel; no Apply, no Help.
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->setObjectName(QLatin1String(ids::kButtons));
  // Every change applies when it is made; the two buttons differ only in what
  // they do with the adapters, and neither undoes anything.
  QPushButton* ok = buttons_->button(QDialogButtonBox::Ok);
  ok->setText(tr("OK"));
  ok->setToolTip(tr("Close the window. Your changes were applied when you made them."));
  QPushButton* cancel = buttons_->button(QDialogButtonBox::Cancel);
  cancel->setText(tr("Cancel"));
  cancel->setToolTip(
      tr("Close the window and release the adapters. Changes already applied are kept: "
         "Cancel does not undo them."));
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &MainWindow::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons_);
  // The window can grow; the templates' sizes are its minimum.
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  setSizeGripEnabled(true);

  // The next and the previous tab from anywhere in the window, the buttons
  // included: Ctrl+Tab and Ctrl+Shift+Tab, Ctrl+PgDown and Ctrl+PgUp.
  const auto step = [this](int by) {
    tabs_->setCurrentIndex((tabs_->currentIndex() + by + kTabCount) % kTabCount);
  };
  for (const QKeySequence& next :
       {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}) {
    auto* shortcut = new QShortcut(next, this);
    connect(shortcut, &QShortcut::activated, this, [step] { step(1); });
  }
  for (const QKeySequence& previous : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                                       QKeySequence(Qt::CTRL | Qt::Key_PageUp)}) {
    auto* shortcut = new QShortcut(previous, this);
    connect(shortcut, &QShortcut::activated, this, [step] { step(-1); });
  }

  // Network changes while the window is not in front, as desktop notifications.
  notifier_ = new DesktopNotifier(engine_, this, engine_.Configuration().notifications);

  // F1: the installed documentation.
  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  connect(help, &QShortcut::activated, this, [this] { OpenDocumentation(this); });

  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (shown_ && !settling_) ShowTab(index);
  });
  auto* helperWatch = new QTimer(this);
  connect(helperWatch, &QTimer::timeout, this, &MainWindow::WatchHelper);
  helperWatch->start(kHelperWatchMs);
}

void MainWindow::WatchHelper() {
  if (!engine_.HelperLost()) {
    helperLostShown_ = false;  // a Refresh started a new one
    return;
  }
  if (helperLostShown_ || engine_.KeyOperationRunning()) return;
  helperLostShown_ = true;
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Corvalink"), Message(kHelperLostText),
                  QMessageBox::Close, this);
  box.setWindowTitle(Message(kHelperLostTitle));
  QPushButton* refresh = box.addButton(DevicePage::tr("Refresh"), QMessageBox::AcceptRole);
  box.setDefaultButton(refresh);
  box.exec();
  if (box.clickedButton() != refresh) return;
  tabs_->setCurrentIndex(kDeviceTab);
  if (DevicePage* page = Device()) page->Refresh();
}

MainWindow::~MainWindow() {
  engine_.SetParameterWait({});
  engine_.SetIdleHook({});
  // The pages go before the events are unregistered, so no engine call finds a
  // half-destroyed page.
  for (Page*& page : pages_) {
    delete page;
    page = nullptr;
  }
}

DevicePage* MainWindow::Device() const {
  return static_cast<DevicePage*>(pages_[kDeviceTab]);
}
NetworkPage* MainWindow::Network() const {
  return static_cast<NetworkPage*>(pages_[kNetworkTab]);
}
SecurityPage* MainWindow::Security() const {
  return static_cast<SecurityPage*>(pages_[kSecurityTab]);
}
AdvancedPage* MainWindow::Advanced() const {
  return static_cast<AdvancedPage*>(pages_[kAdvancedTab]);
}
HistoryPage* MainWindow::History() const {
  return static_cast<HistoryPage*>(pages_[kHistoryTab]);
}

void MainWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_ || event->spontaneous()) return;
  shown_ = true;
  ShowTab(tabs_->currentIndex());
  layout()->activate();
  RestoreGeometry();
}

QString MainWindow::SettingsPath(const store::Paths& paths) {
  // corvatool.conf beside corvalink.conf (the configuration directory, or the
  // --data-dir directory): the window's own settings, apart from the device
  // settings in wizard.data. Before the directories are set up,
  // $XDG_CONFIG_HOME/corvalink/corvatool.conf. The path is asked for every
  // time: QSettings would keep the first one it found for the whole run.
  if (const std::string& dir = paths.configDir; !dir.empty()) {
    return QString::fromStdString(dir + "/corvatool.conf");
  }
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QLatin1Char('/') + QLatin1String(ids::kSettingsOrganization) + QLatin1Char('/') +
         QLatin1String(ids::kSettingsApplication) + QStringLiteral(".conf");
}

std::unique_ptr<QSettings> MainWindow::Settings() const {
  // Only a regular file, or none yet: QSettings would follow a symbolic link
  // and wait on a FIFO for ever. Anything else leaves the window its default
  // size, and the thing there as it is.
  const QString path = SettingsPath(engine_.FilePaths());
  struct stat st {};
  if (lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return nullptr;
  }
  return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

void MainWindow::RestoreGeometry() {
  const auto settings = Settings();
  if (settings) {
    const QByteArray geometry = settings->value(QLatin1String(ids::kGeometryKey)).toByteArray();
    if (!geometry.isEmpty() && restoreGeometry(geometry)) {
      KeepWithinScreen();
      return;
    }
  }
  // The first run: large enough for the History page's chart and table (the
  // pages' template sizes stay the minimum), within the screen.
  QSize first = size().expandedTo(DialogSize(this, ids::kDefaultWidth, ids::kDefaultHeight));
  if (const QScreen* shown = screen()) {
    first = first.boundedTo(shown->availableGeometry().size()).expandedTo(minimumSize());
  }
  resize(first);
}

void MainWindow::KeepWithinScreen() {
  // A size kept on a larger screen, or at another scale factor, is cut to the
  // screen's available area (the frame included), and the window moved into it.
  const QScreen* shown = screen();
  if (!shown) return;
  const QRect available = shown->availableGeometry();
  const QSize frameExtra = frameGeometry().size() - size();
  const QSize fitted = size().boundedTo(available.size() - frameExtra).expandedTo(minimumSize());
  if (fitted != size()) resize(fitted);
  QRect frame = frameGeometry();
  frame.moveLeft(std::clamp(frame.left(), available.left(),
                            std::max(available.left(), available.right() - frame.width() + 1)));
  frame.moveTop(std::clamp(frame.top(), available.top(),
                           std::max(available.top(), available.bottom() - frame.height() + 1)));
  if (frame.topLeft() != frameGeometry().topLeft()) move(frame.topLeft());
}

void MainWindow::SaveGeometry() {
  if (!shown_) return;
  auto settings = Settings();
  if (!settings) return;
  settings->setValue(QLatin1String(ids::kGeometryKey), saveGeometry());
  settings->sync();
}

void MainWindow::done(int result) {
  SaveGeometry();
  QDialog::done(result);
}

void MainWindow::ShowTab(int index) {
  if (index < 0 || index >= kTabCount) return;
  if (!pages_[static_cast<size_t>(index)]) BuildPage(index);
  if (Page* page = pages_[static_cast<size_t>(index)]) {
    page->Activate();
    page->FocusFirstField();
  }
}

void MainWindow::GiveToolTips(QWidget* page) {
  // What a button or a field does, as its description tells assistive
  // technology, shows as its tooltip too.
  for (QWidget* control : page->findChildren<QWidget*>()) {
    if (control->window() != page->window()) continue;
    if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QLineEdit*>(control)) continue;
    if (control->toolTip().isEmpty() && !control->accessibleDescription().isEmpty()) {
      control->setToolTip(control->accessibleDescription());
    }
  }
}

void MainWindow::BuildPage(int index) {
  QWidget* frame = frames_[static_cast<size_t>(index)];
  Page* page = nullptr;
  switch (index) {
    case kDeviceTab: {
      auto* device = new DevicePage(engine_, events_, exit_, frame);
      pages_[kDeviceTab] = device;
      GiveToolTips(device);
      frame->layout()->addWidget(device);
      device->show();
      device->Initialize();
      return;
    }
    case kNetworkTab:
      page = new NetworkPage(engine_, events_, frame);
      break;
    case kSecurityTab:
      page = new SecurityPage(engine_, events_, frame);
      break;
    case kAdvancedTab:
      page = new AdvancedPage(engine_, events_, frame);
      break;
    case kHistoryTab:
      page = new HistoryPage(engine_, frame);
      break;
    case kAboutTab:
      page = new AboutPage(engine_, frame);
      break;
    default:
      return;
  }
  pages_[static_cast<size_t>(index)] = page;
  GiveToolTips(page);
  frame->layout()->addWidget(page);
  // A child added to a window that is already shown stays hidden until shown.
  page->show();
}

bool MainWindow::SettleTypedPassword(int tab) {
  // What the user typed is read now, before anything can change a field: the
  // question shows the tab, and "Set it now" / "Add it now" act on this text
  // even though the page would show the stored password when it is activated.
  enum class Kind { kNone, kNetwork, kDevice, kAdvancedNetwork };
  Kind kind = Kind::kNone;
  QByteArray typed;
  QByteArray network;
  if (tab == kSecurityTab && Security() && Security()->HasUnsetPassword()) {
    kind = Kind::kNetwork;
    typed = Security()->TypedPassword();
  } else if (tab == kAdvancedTab && Advanced()) {
    network = Advanced()->TypedNetworkPassword();
    if (Advanced()->HasUnaddedDevicePassword()) {
      kind = Kind::kDevice;
      typed = Advanced()->TypedDevicePassword();
    } else if (Advanced()->HasUnsetNetworkPassword()) {
      kind = Kind::kAdvancedNetwork;
    }
  }
  if (kind == Kind::kNone) return true;
  // The tab is shown as it is: no page re-reads its fields meanwhile.
  settling_ = true;
  tabs_->setCurrentIndex(tab);
  settling_ = false;
  const bool device = kind == Kind::kDevice;
  QMessageBox question(QMessageBox::Question, QStringLiteral("Corvalink"),
                       device ? tr("You typed a device password but did not add the device.")
                              : tr("You typed a network password but did not set it."),
                       QMessageBox::NoButton, this);
  question.setObjectName(QLatin1String(ids::kUnsetPasswordQuestion));
  QPushButton* now =
      question.addButton(device ? tr("&Add it now") : tr("&Set it now"), QMessageBox::AcceptRole);
  QPushButton* discard = question.addButton(tr("&Discard"), QMessageBox::DestructiveRole);
  QPushButton* back = question.addButton(tr("&Back"), QMessageBox::RejectRole);
  question.setDefaultButton(now);
  question.setEscapeButton(back);
  question.exec();
  if (question.clickedButton() == discard) return true;
  if (question.clickedButton() != now) return false;
  // Set or added: the window closes. Refused or not found: the page's message
  // has said why, and the window stays for another try.
  switch (kind) {
    case Kind::kNetwork:
      return Security()->SetLocalPassword(typed) == 0;
    case Kind::kDevice:
      return Advanced()->AddRemoteDevice(typed, network) == 1;
    case Kind::kAdvancedNetwork:
      return Advanced()->SetAllDevices(network);
    case Kind::kNone:
      break;
  }
  return true;
}

bool MainWindow::SettleTypedPasswords() {
  return SettleTypedPassword(kSecurityTab) && SettleTypedPassword(kAdvancedTab);
}

void MainWindow::accept() {
  if (!SettleTypedPasswords()) return;
  QDialog::accept();
}

void MainWindow::reject() {
  if (engine_.KeyOperationRunning()) {
    if (!closeWaits_) {
      closeWaits_ = true;
      QTimer::singleShot(kCloseRetryMs, this, [this] {
        closeWaits_ = false;
        reject();
      });
    }
    return;
  }
  // Changes apply at once, so Cancel has nothing to undo; what it would lose
  // is text typed and not yet set, which it asks about as OK does.
  if (!SettleTypedPasswords()) return;
  for (Page* page : pages_) {
    if (page) page->Reset();
  }
  QDialog::reject();
}

}  // namespace corva::ui
