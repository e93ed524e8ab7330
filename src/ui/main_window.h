// The main window: a dialog captioned "Corvalink" with the six pages as tabs
// and OK and Cancel. Each page is built the first time its tab is shown, the
// Device page first, when the window is shown.
#pragma once

#include <QDialog>
#include <array>
#include <memory>

#include "store/paths.h"
#include "ui/page.h"
#include "ui/window_events.h"

class QDialogButtonBox;
class QSettings;
class QShowEvent;
class QTabWidget;

namespace corva::ui {

class AboutPage;
class DesktopNotifier;
class AdvancedPage;
class DevicePage;
class HistoryPage;
class NetworkPage;
class SecurityPage;

enum PageIndex : int {
  kDeviceTab = 0,
  kNetworkTab = 1,
  kSecurityTab = 2,
  kAdvancedTab = 3,
  kHistoryTab = 4,
  kAboutTab = 5,
  kTabCount = 6,
};

class MainWindow : public QDialog {
  Q_OBJECT
 public:
  // The window and its pages act on `engine`, which outlives the window.
  MainWindow(app::Engine& engine, ExitHandler exitHandler, QWidget* parent = nullptr);
  ~MainWindow() override;

  QTabWidget* Tabs() const { return tabs_; }
  QDialogButtonBox* Buttons() const { return buttons_; }
  // The page of a tab, or null while it has not been built.
  Page* PageAt(int index) const { return pages_[static_cast<size_t>(index)]; }
  DevicePage* Device() const;
  NetworkPage* Network() const;
  SecurityPage* Security() const;
  AdvancedPage* Advanced() const;
  HistoryPage* History() const;
  WindowEvents& Events() { return events_; }
  DesktopNotifier* Notifier() const { return notifier_; }
  app::Engine& Engine() const { return engine_; }

  // Cancel, the close box, Esc and the quit signals: a password typed and not
  // yet set is asked about as OK does; then every page that exists does the
  // cancel handling, and the window closes. While a key operation runs (it
  // puts the local keys back before it returns) the close waits for its end.
  void reject() override;
  // OK and Return: a password typed and not yet set is asked about first
  // ("Set it now" / "Add it now", "Discard", "Back"); then the window closes.
  void accept() override;
  // OK and Cancel both end here; the window's size and place are kept.
  void done(int result) override;

  // Where the window's size and place are kept between runs.
  static QString SettingsPath(const store::Paths& paths);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The question about a typed password on `tab`; true when the window may
  // close.
  bool SettleTypedPassword(int tab);
  bool SettleTypedPasswords();
  void ShowTab(int index);
  void BuildPage(int index);
  static void GiveToolTips(QWidget* page);
  std::unique_ptr<QSettings> Settings() const;
  void RestoreGeometry();
  void KeepWithinScreen();
  void SaveGeometry();

  app::Engine& engine_;
  WindowEvents events_;
  ScopedEventsRegistration registration_;
  ExitHandler exit_;
  QTabWidget* tabs_;
  QDialogButtonBox* buttons_;
  std::array<QWidget*, kTabCount> frames_{};
  std::array<Page*, kTabCount> pages_{};
  bool shown_ = false;
  bool closeWaits_ = false;       // a close waits for a key operation to end
  bool helperLostShown_ = false;  // the box about the lost helper is up or was shown
  // Looks for a lost network helper once a second (nothing else tells of it
  // when no frame comes any more).
  void WatchHelper();
  // The question about a typed password shows its tab: no page is activated.
  bool settling_ = false;
  DesktopNotifier* notifier_ = nullptr;
};

}  // namespace corva::ui
