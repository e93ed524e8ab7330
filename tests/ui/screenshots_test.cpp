// Renders every page of the window, the scan dialog and the start-up splash to
// PNG files under the build tree, for people to look at (and for the guide).
#include <QApplication>
#include <QChart>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstring>

#include "protocol/monitor.h"
#include "store/history.h"
#include "store/paths.h"
#include "store/settings.h"
#include "ui/control_ids.h"
#include "ui/history_page.h"
#include "ui/scan_dialog.h"
#include "ui/startup_splash.h"
#include "ui/transaction_window.h"
#include "ui/translations.h"
#include "window_fixture.h"

namespace corva::ui::testing {
namespace {

namespace id = ui::ids;

using Screenshots = WindowTest;

// A day of the home network's history, a record every five minutes: the
// living room steady, the office near the Fair level, the garage away for two
// hours in the afternoon, the bedroom only since the morning.
void FillDay() {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  store::HistoryStore history;
  std::string error;
  ASSERT_TRUE(history.Open(store::Paths{}.history, store::HistoryStore::Mode::kWrite, &error))
      << error;
  std::vector<store::HistoryRecord> records;
  for (int n = 0; n <= 288; ++n) {
    store::HistoryRecord r;
    r.time = now - store::kDaySeconds + n * 300;
    r.event = "cycle";
    r.interface = "enx00e04c680001";
    r.deviceMac = {0x02, 0x50, 0x4c, 0x00, 0x00, 0x01};
    const double wave = std::sin(n / 20.0);
    r.stations.push_back({{0x02, 0x50, 0x4c, 0x00, 0x01, 0x01}, 10.0 + 1.5 * wave});
    r.stations.push_back({{0x02, 0x50, 0x4c, 0x00, 0x01, 0x02}, 2.6 + 0.8 * std::sin(n / 7.0)});
    if (n >= 90) r.stations.push_back({{0x02, 0x50, 0x4c, 0x00, 0x01, 0x03}, 6.0 - wave});
    if (n < 180 || n >= 204)
      r.stations.push_back({{0x02, 0x50, 0x4c, 0x00, 0x01, 0x04}, 0.7 + 0.3 * wave});
    records.push_back(r);
  }
  ASSERT_TRUE(history.AppendAll(records, &error)) << error;
}

// Run again with QT_SCALE_FACTOR=2 (a test of its own), the pictures get a
// "-2x" in their names.
QString Suffix() {
  return qEnvironmentVariableIsSet("QT_SCALE_FACTOR") && qgetenv("QT_SCALE_FACTOR") != "1"
             ? QStringLiteral("-2x")
             : QString();
}

bool Save(QWidget* widget, const char* name) {
  QDir().mkpath(QStringLiteral(CORVA_SCREENSHOT_DIR));
  const QString path =
      QStringLiteral(CORVA_SCREENSHOT_DIR "/%1%2.png").arg(QLatin1String(name), Suffix());
  const QPixmap shot = widget->grab();
  // At scale factor 2 the picture has twice the pixels of the window's size:
  // drawn sharp, not blown up.
  EXPECT_EQ(shot.size(), widget->size() * widget->devicePixelRatioF()) << name;
  return shot.save(path) && QFileInfo(path).size() > 0;
}

TEST_F(Screenshots, EveryPageTheScanDialogAndTheSplash) {
  sim::Scenario scenario = HomeNetwork();
  scenario.remoteDevices.push_back(RemoteDevice(
      "bedroom", MacOf(0x02, 0x50, 0x4c, 0x00, 0x01, 0x03), "BEDR-5T1N-HC9X-R4GY", 210));
  sim::RemoteDeviceConfig garage =
      RemoteDevice("garage", MacOf(0x02, 0x50, 0x4c, 0x00, 0x01, 0x04), "GRGE-2W8B-VJ5M-P3QA", 45);
  garage.networkPassword = "OtherNet1";  // not in the network yet
  scenario.remoteDevices.push_back(garage);
  UseNetwork(scenario);

  {
    StartupSplash splash;
    splash.show();
    splash.ShowProbe(0, "enx00e04c680001", 1, 5);
    EXPECT_TRUE(Save(&splash, "corvatool-splash"));
  }

  OpenWindow();
  ASSERT_TRUE(WaitFor([this] { return core().ScanInProgress == 0; }, 20000));
  EXPECT_TRUE(Save(window_.get(), "corvatool-device"));

  ShowTab(kNetworkTab);
  EXPECT_TRUE(Save(window_.get(), "corvatool-network"));

  // The scan dialog, a second and a half into a scan.
  bool dialogSaved = false;
  QTimer::singleShot(1500, [&] {
    if (auto* dialog = qobject_cast<ScanDialog*>(QApplication::activeModalWidget())) {
      dialogSaved = Save(dialog, "corvatool-scan");
    }
  });
  window_->PageAt(kNetworkTab)->findChild<QPushButton*>(QLatin1String(id::network::kScan))->click();
  EXPECT_TRUE(dialogSaved);

  // The Security page after Set Local, with its result line.
  ShowTab(kSecurityTab);
  window_->PageAt(kSecurityTab)
      ->findChild<QPushButton*>(QLatin1String(id::security::kSetLocal))
      ->click();
  EXPECT_FALSE(window_->PageAt(kSecurityTab)
                   ->findChild<QLabel*>(QLatin1String(id::security::kResult))
                   ->text()
                   .isEmpty());
  EXPECT_TRUE(Save(window_.get(), "corvatool-security"));

  // Two registered devices; the garage's was typed from its misprinted label.
  store::AdapterProfile& profile = core().CurrentProfile();
  store::StoreFieldText(profile.remoteDevices[0].devicePassword, "LIVE-3F9A-WB6C-T2HS");
  std::memcpy(profile.remoteDevices[0].mac, network_->scenario().remoteDevices[0].mac.data(), 6);
  store::StoreFieldText(profile.remoteDevices[1].devicePassword, "GRGE-2W8B-VJ5M-P3OA");
  std::memcpy(profile.remoteDevices[1].mac, garage.mac.data(), 6);
  ShowTab(kAdvancedTab);
  window_->PageAt(kAdvancedTab)
      ->findChild<QPushButton*>(QLatin1String(id::advanced::kSetAll))
      ->click();
  EXPECT_TRUE(Save(window_.get(), "corvatool-advanced"));
  // The garage did not take the password: the progress window stays with
  // the summary.
  auto* progress = window_->PageAt(kAdvancedTab)
                       ->findChild<TransactionWindow*>(QLatin1String(id::progress::kWindow));
  ASSERT_NE(progress, nullptr);
  EXPECT_FALSE(progress->Summary().isEmpty());
  EXPECT_TRUE(Save(progress, "corvatool-setall-fail"));
  progress->reject();

  FillDay();
  ShowTab(kHistoryTab);
  // A day of history: the day is the first span shown.
  EXPECT_EQ(window_->History()->SpanBox()->currentIndex(), HistoryPage::kLastDay);
  EXPECT_EQ(window_->History()->state(), HistoryPage::State::kShown);
  EXPECT_TRUE(Save(window_.get(), "corvatool-history"));

  // The same under a dark theme: the chart turns dark with the window.
  {
    const QPalette light = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xc6));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    QApplication::setPalette(dark);
    Pump(50);
    const QColor base = window_->History()->Chart()->backgroundBrush().color();
    EXPECT_EQ(base, QColor(0x1e, 0x1e, 0x1e));
    EXPECT_TRUE(Save(window_.get(), "corvatool-history-dark"));
    QApplication::setPalette(light);
    Pump(50);
  }

  ShowTab(kAboutTab);
  EXPECT_TRUE(Save(window_.get(), "corvatool-about"));
}

}  // namespace
}  // namespace corva::ui::testing

namespace corva::ui::testing {
namespace {

TEST_F(Screenshots, TheWindowInGermanAndTheTransactionWindow) {
  sim::Scenario scenario = HomeNetwork();
  UseNetwork(scenario);
  ASSERT_TRUE(InstallTranslations(QLocale(QStringLiteral("de_DE"))));
  OpenWindow();
  ASSERT_TRUE(WaitFor([this] { return core().ScanInProgress == 0; }, 20000));
  EXPECT_TRUE(Save(window_.get(), "corvatool-device-de"));
  ShowTab(kAdvancedTab);
  EXPECT_TRUE(Save(window_.get(), "corvatool-advanced-de"));
  RemoveTranslations();

  // The progress window half-way through a "Set All" over three devices.
  TransactionWindow progress(window_.get());
  const frame::MacAddress local = {0x02, 0x50, 0x4c, 0x00, 0x00, 0x01};
  const frame::MacAddress remotes[3] = {{0x00, 0xb0, 0x52, 0x00, 0x01, 0x01},
                                        {0x00, 0xb0, 0x52, 0x00, 0x01, 0x02},
                                        {0x00, 0xb0, 0x52, 0x00, 0x01, 0x03}};
  progress.Begin(3);
  progress.Device(0, local);
  progress.Result(0, true);
  progress.Device(1, remotes[0]);
  progress.Result(1, true);
  progress.Device(2, remotes[1]);
  progress.Result(2, false);
  progress.Device(3, remotes[2]);
  EXPECT_TRUE(Save(&progress, "corvatool-transaction"));
  progress.End();
}

}  // namespace
}  // namespace corva::ui::testing
