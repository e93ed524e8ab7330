// Renders every page of the window, the scan dialog and the start-up splash to
// PNG files under the build tree, for people to look at (and for the guide).
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstring>

#include "protocol/monitor.h"
#include "store/settings.h"
#include "ui/scan_dialog.h"
#include "ui/startup_splash.h"
#include "window_fixture.h"

namespace corva::ui::testing {
namespace {

using Screenshots = WindowTest;

bool Save(QWidget* widget, const char* name) {
  QDir().mkpath(QStringLiteral(CORVA_SCREENSHOT_DIR));
  const QString path = QStringLiteral(CORVA_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name));
  return widget->grab().save(path) && QFileInfo(path).size() > 0;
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
  ASSERT_TRUE(WaitFor([] { return protocol::ScanInProgress == 0; }, 20000));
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
  window_->PageAt(kNetworkTab)->findChild<QPushButton*>(QStringLiteral("button1062"))->click();
  EXPECT_TRUE(dialogSaved);

  ShowTab(kSecurityTab);
  EXPECT_TRUE(Save(window_.get(), "corvatool-security"));

  // Two registered devices; the garage's was typed from its misprinted label.
  store::AdapterProfile& profile = store::CurrentProfile();
  store::StoreFieldText(profile.remoteDevices[0].devicePassword, "LIVE-3F9A-WB6C-T2HS");
  std::memcpy(profile.remoteDevices[0].mac, network_->scenario().remoteDevices[0].mac.data(), 6);
  store::StoreFieldText(profile.remoteDevices[1].devicePassword, "GRGE-2W8B-VJ5M-P3OA");
  std::memcpy(profile.remoteDevices[1].mac, garage.mac.data(), 6);
  ShowTab(kAdvancedTab);
  window_->PageAt(kAdvancedTab)->findChild<QPushButton*>(QStringLiteral("button1080"))->click();
  EXPECT_TRUE(Save(window_.get(), "corvatool-advanced"));

  ShowTab(kAboutTab);
  EXPECT_TRUE(Save(window_.get(), "corvatool-about"));
}

}  // namespace
}  // namespace corva::ui::testing
