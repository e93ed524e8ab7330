// The Device page: start-up at first show, the device list, "Connect",
// "Refresh", link quality, and the end of the program when no device is found.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "link/adapters.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "sim/wire.h"
#include "store/settings.h"
#include "ui/control_ids.h"
#include "ui/device_page.h"
#include "ui/progress_bar.h"
#include "ui/translations.h"
#include "window_fixture.h"
#include "wirepkt/wirepkt.h"

namespace corva::ui::testing {
namespace {

namespace id = ui::ids;

using DevicePageTest = WindowTest;

constexpr char kExpectedBoxText[] =
    "Your Powerline hardware is not compatible with the Corvalink.\n"
    "Please check your user's manual for a list of compatable hardware.";

// The link-quality arithmetic as documented for the Device page's bar: from
// the mean rate, x = mean / 12.358, y = (log10 x + 1.13502) / 1.13502, the
// larger one times 100, truncated; 3 when that is 0 or not a number.
int DocumentedPosition(double mean) {
  const double x = mean * 0.0809192425958893;
  const double y = (std::log10(x) + 1.13502) * 0.8810417437578193;
  double p = 100.0 * (x > y ? x : y);
  if (p == 0.0 || std::isnan(p)) p = 3;
  return static_cast<int>(p);
}

TEST_F(DevicePageTest, AdapterWithoutDeviceGivesNoRowAndTheOtherIsCurrent) {
  // Adapter 0 has a device that never answers; adapter 1 a kind-2 device.
  sim::Scenario scenario;
  sim::LocalDeviceConfig silent =
      LocalDevice("silent", MacOf(2, 0x50, 0x4c, 0, 0, 0x10), "SILENT-1");
  silent.silent = true;
  scenario.localDevices.push_back(silent);
  scenario.localDevices.push_back(
      LocalDevice("desk", MacOf(0x02, 0x50, 0x4c, 0x00, 0x00, 0x11), "DESK-PASSWORD"));
  UseNetwork(scenario);
  // The saved profile of adapter 0 still says a device was there last time.
  core().Settings.profiles[0].deviceFound = 1;
  core().Settings.profiles[0].deviceKind = 2;
  store::SaveSettings(core().Settings, engine().FilePaths());
  std::memset(&core().Settings, 0, sizeof core().Settings);

  OpenWindow();
  auto* page = PageWidget(kDeviceTab);
  auto* list = Find<QTreeWidget>(page, id::device::kList);
  ASSERT_NE(list, nullptr);

  EXPECT_EQ(Rows(list), std::vector<std::string>{"PLC Device|02:50:4c:00:00:11"});
  EXPECT_EQ(list->headerItem()->text(0), "Device");
  EXPECT_EQ(list->headerItem()->text(1), "MAC address");
  EXPECT_EQ(core().CurrentAdapter, 1);
  EXPECT_TRUE(list->topLevelItem(0)->isSelected());
  EXPECT_EQ(Find<QLineEdit>(page, id::device::kState)->text(), "Connected to 02:50:4c:00:00:11");
  EXPECT_EQ(Find<QLabel>(page, id::device::kStatus)->text(),
            "Analyzing your powerline network, please wait....");
  EXPECT_EQ(Find<ProgressBar>(page, id::device::kProgress)->Step(), 2);
  EXPECT_EQ(core().ScanInProgress, 1);
  EXPECT_EQ(core().TransactionBusy, 0);
  EXPECT_EQ(core().link.LinkOpen, 1);

  // The adapter facts went into the profiles; adapter 0's old device flag stays.
  const store::AdapterProfile& p0 = core().Settings.profiles[0];
  const store::AdapterProfile& p1 = core().Settings.profiles[1];
  EXPECT_EQ(0, std::memcmp(p0.adapterMac, wire().Mac(0).data(), 6));
  EXPECT_EQ(p0.deviceFound, 1u);
  EXPECT_EQ(0, std::memcmp(p1.adapterMac, wire().Mac(1).data(), 6));
  EXPECT_EQ(p1.deviceFound, 1u);
  EXPECT_EQ(p1.deviceKind, 2u);
  const uint8_t deskMac[6] = {0x02, 0x50, 0x4c, 0x00, 0x00, 0x11};
  EXPECT_EQ(0, std::memcmp(p1.deviceMac, deskMac, 6));

  // "Connect" without touching the list keeps adapter 1.
  auto* bar = Find<ProgressBar>(page, id::device::kProgress);
  bar->SetPosition(60);
  bar->SetBarColour(Rgb(230, 0, 0));
  Find<QPushButton>(page, id::device::kConnect)->click();
  EXPECT_EQ(core().CurrentAdapter, 1);
  EXPECT_EQ(bar->Position(), 0);
  EXPECT_EQ(bar->BarColour(), kDefaultColour);
  EXPECT_EQ(core().ScanInProgress, 1);

  // With no row selected, "Connect" keeps the adapter and still restarts the scan.
  list->clearSelection();
  core().ScanInProgress = 0;
  Find<QLabel>(page, id::device::kStatus)->setText(QString());
  Find<QPushButton>(page, id::device::kConnect)->click();
  EXPECT_EQ(core().CurrentAdapter, 1);
  EXPECT_EQ(core().ScanInProgress, 1);
  EXPECT_EQ(Find<QLabel>(page, id::device::kStatus)->text(),
            "Analyzing your powerline network, please wait....");
  EXPECT_EQ(Find<QLineEdit>(page, id::device::kState)->text(), "Connected to 02:50:4c:00:00:11");
}

TEST_F(DevicePageTest, FirstScanEndsAtTheStatisticsReplyWithTheLinkQuality) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  auto* page = PageWidget(kDeviceTab);
  auto* status = Find<QLabel>(page, id::device::kStatus);
  auto* bar = Find<ProgressBar>(page, id::device::kProgress);

  // While the scan runs the bar steps by 2 every tick.
  ASSERT_TRUE(WaitFor([&] { return bar->Position() >= 4; }, 5000));
  EXPECT_EQ(bar->Position() % 2, 0);

  // The statistics request leaves about 4.1 s after the scan started; its reply
  // ends the scan well before the 10 s time-out.
  ASSERT_TRUE(WaitFor([&] { return core().ScanInProgress == 0; }, 20000));
  // Rates of 2.59 and 10.00 Mbit/s: mean about 6.30, "Excellent", green.
  const double mean = (protocol::RateFromValue(100) + protocol::RateFromValue(372)) / 2;
  EXPECT_EQ(status->text(), "Link Quality: Excellent");
  EXPECT_EQ(bar->Position(), DocumentedPosition(mean));
  EXPECT_EQ(bar->BarColour(), Rgb(0, 230, 0));
  EXPECT_NE(bar->styleSheet().indexOf("rgb(0, 230, 0)"), -1);
}

// Each level of the link quality the read model gives once a reply rated the
// stations: the bar's position and colour and the status line.
TEST_F(DevicePageTest, LinkQualityShowsInTheBarColourAndStatusLine) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  auto* page = PageWidget(kDeviceTab);
  auto* status = Find<QLabel>(page, id::device::kStatus);
  auto* bar = Find<ProgressBar>(page, id::device::kProgress);
  struct Case {
    double mean;  // of one rated station
    const char* text;
    int position;  // as the bar shows it
    uint32_t colour;
  };
  const Case cases[] = {
      {0.5, "Link Quality: Poor", 4, Rgb(230, 0, 0)},
      {2.5, "Link Quality: Fair", 38, Rgb(230, 230, 0)},
      {14.0, "Link Quality: Excellent", 100, Rgb(0, 230, 0)},  // computed 113
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ShowMeasuredQuality(c.mean);
    EXPECT_EQ(bar->Position(), c.position);
    EXPECT_EQ(bar->BarColour(), c.colour);
    EXPECT_EQ(status->text().toStdString(), c.text);
  }
}

TEST_F(DevicePageTest, RefreshReloadsDefaultsAndEndsTheProgramWhenNoDeviceIsLeft) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  auto* page = PageWidget(kDeviceTab);
  auto* list = Find<QTreeWidget>(page, id::device::kList);
  auto* bar = Find<ProgressBar>(page, id::device::kProgress);

  // Changes in memory that were never saved, and no settings file.
  store::StoreFieldText(core().CurrentProfile().networkPassword, "Unsaved1");
  store::StoreFieldText(core().CurrentProfile().remoteDevices[0].devicePassword, "REMOTE-1");
  std::filesystem::remove("wizard.data");
  bar->SetPosition(80);
  bar->SetBarColour(Rgb(230, 230, 0));

  Find<QPushButton>(page, id::device::kRefresh)->click();
  EXPECT_EQ(store::FieldText(core().CurrentProfile().networkPassword), "TideMoss");
  EXPECT_EQ(core().CurrentProfile().remoteDevices[0].devicePassword[0], 0);
  EXPECT_EQ(wire().CloseCount(0), 1);
  EXPECT_EQ(wire().OpenCount(0), 2);
  EXPECT_EQ(Rows(list), std::vector<std::string>{"PLC Device|02:50:4c:00:00:01"});
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_EQ(Find<QLabel>(page, id::device::kStatus)->text(),
            "Analyzing your powerline network, please wait....");
  EXPECT_EQ(bar->Position(), 0);
  EXPECT_EQ(bar->BarColour(), kDefaultColour);
  EXPECT_EQ(core().ScanInProgress, 1);
  EXPECT_FALSE(exitStatus_.has_value());

  // The device is gone: the next refresh ends the program with the message.
  SilenceNetwork();
  BoxWatcher boxes;
  Find<QPushButton>(page, id::device::kRefresh)->click();
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].title, "Invalid Configuration");
  EXPECT_EQ(boxes.Seen()[0].text, kExpectedBoxText);
  EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
  ASSERT_TRUE(exitStatus_.has_value());
  EXPECT_EQ(*exitStatus_, 0);
  EXPECT_FALSE(wire().IsOpen(0));
}

TEST_F(DevicePageTest, NoDeviceAtStartShowsTheMessageAndEndsWithStatusZero) {
  // An incompatible kind-4 device is all there is.
  sim::Scenario scenario;
  scenario.localDevices.push_back(
      LocalDevice("old", MacOf(0x02, 0x50, 0x4c, 0x00, 0x00, 0x04), "OLD-DEVICE", 4));
  UseNetwork(scenario);
  BoxWatcher boxes(0, [this] {
    // The monitor is not running yet while the message is shown.
    EXPECT_EQ(core().TransactionBusy, 1);
  });
  OpenWindow();
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].title, "Invalid Configuration");
  EXPECT_EQ(boxes.Seen()[0].text, kExpectedBoxText);
  // Which interface was looked at, why it did not do, and where to read on.
  EXPECT_EQ(
      boxes.Seen()[0].informative.toStdString(),
      "Interfaces looked at: plc0 (probed). No compatible powerline device answered on any of "
      "them.\nThe README's section \"Troubleshooting\" tells what to check.");
  ASSERT_TRUE(exitStatus_.has_value());
  EXPECT_EQ(*exitStatus_, 0);
  EXPECT_FALSE(wire().IsOpen(0));
  EXPECT_EQ(core().link.LinkOpen, 0);
}

TEST_F(DevicePageTest, NoInterfaceAtAllIsSaidUnderTheMessage) {
  BoxWatcher boxes;
  OpenWindow();  // the wire has no adapter
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].text, kExpectedBoxText);
  EXPECT_EQ(boxes.Seen()[0].informative.toStdString(),
            "No network interface was found that is up and is Ethernet (loopback is not used). "
            "Plug the powerline adapter in and check that its interface is up.\nThe README's "
            "section \"Troubleshooting\" tells what to check.");
  ASSERT_TRUE(exitStatus_.has_value());
}

TEST_F(DevicePageTest, ConnectKeepsTheStateLineInTheUsersLanguage) {
  UseNetwork(HomeNetwork());
  ASSERT_TRUE(InstallTranslations(QLocale(QStringLiteral("de"))));
  OpenWindow();
  auto* page = PageWidget(kDeviceTab);
  auto* state = Find<QLineEdit>(page, id::device::kState);
  EXPECT_EQ(state->text().toStdString(), "Verbunden mit 02:50:4c:00:00:01");
  Find<QPushButton>(page, id::device::kConnect)->click();
  EXPECT_EQ(state->text().toStdString(), "Verbunden mit 02:50:4c:00:00:01");
  RemoveTranslations();
}

// A device that leaves its statistics request unanswered is shown as silent
// (in the user's language) on the state line, in the status line and the bar,
// and on the Network page, without rates; once it answers a scan again the
// page shows it connected with its link quality.
TEST_F(DevicePageTest, ASilentDeviceIsShownSilentUntilItAnswersAgain) {
  UseNetwork(HomeNetwork());
  ASSERT_TRUE(InstallTranslations(QLocale(QStringLiteral("de"))));
  OpenWindow();
  auto* page = PageWidget(kDeviceTab);
  auto* state = Find<QLineEdit>(page, id::device::kState);
  auto* status = Find<QLabel>(page, id::device::kStatus);
  auto* bar = Find<ProgressBar>(page, id::device::kProgress);
  ASSERT_TRUE(WaitFor([&] { return engine().Quality().known; }, 20000));
  const std::string connected = "Verbunden mit 02:50:4c:00:00:01";
  const std::string excellent = "Verbindungsqualität: Ausgezeichnet";
  EXPECT_EQ(state->text().toStdString(), connected);
  EXPECT_EQ(status->text().toStdString(), excellent);
  ShowTab(kNetworkTab);
  QWidget* network = PageWidget(kNetworkTab);
  auto* list = Find<QTreeWidget>(network, id::network::kList);
  auto* line = Find<QLabel>(network, id::network::kGone);
  EXPECT_TRUE(line->isHidden());
  ASSERT_FALSE(Rows(list).empty());

  // The device falls silent: the window of the request that waits closes
  // unanswered on the next tick.
  SilenceNetwork();
  core().StatisticsAdapter = core().CurrentAdapter;
  core().StatisticsTicksLeft = 1;
  const std::string silent = "Das lokale Powerline-Gerät antwortet nicht";
  ASSERT_TRUE(WaitFor([&] { return state->text().toStdString() == silent; }, 5000))
      << state->text().toStdString();
  EXPECT_EQ(status->text().toStdString(), silent);
  EXPECT_EQ(bar->Position(), 0);
  EXPECT_EQ(bar->BarColour(), kDefaultColour);
  EXPECT_FALSE(line->isHidden());
  EXPECT_EQ(line->text().toStdString(), silent);
  ASSERT_FALSE(Rows(list).empty());
  for (const std::string& row : Rows(list)) EXPECT_TRUE(row.ends_with("|*")) << row;
  // "Connect" to the same device asks it again; it is silent until it answers.
  ShowTab(kDeviceTab);
  Find<QPushButton>(page, id::device::kConnect)->click();
  EXPECT_EQ(state->text().toStdString(), silent);

  // It answers the scan's request again.
  attachment_ = std::make_unique<sim::WireAttachment>(*network_, wire());
  ASSERT_TRUE(WaitFor([&] { return status->text().toStdString() == excellent; }, 20000))
      << status->text().toStdString();
  EXPECT_EQ(state->text().toStdString(), connected);
  EXPECT_GT(bar->Position(), 0);
  EXPECT_EQ(bar->BarColour(), kColourExcellent);
  EXPECT_TRUE(line->isHidden());
  ASSERT_FALSE(Rows(list).empty());
  for (const std::string& row : Rows(list)) EXPECT_FALSE(row.ends_with("|*")) << row;
  RemoveTranslations();
}

// A wire whose adapters all refuse to open for want of privileges.
class UnprivilegedWire : public wirepkt::VirtualWire {
 public:
  wirepkt::OpenFailure LastOpenFailure() override { return wirepkt::OpenFailure::kPermission; }
};

TEST_F(DevicePageTest, MissingPrivilegesAreToldInAMessageBox) {
  UnprivilegedWire unprivileged;
  unprivileged.AddAdapter("eth9", MacOf(0x02, 0, 0, 0, 0, 9));
  unprivileged.SetOpenRefused(0, true);
  wirepkt::UseBackend(&unprivileged);
  BoxWatcher boxes;
  OpenWindow();
  wirepkt::UseBackend(&wire());
  // What to do, not that the hardware would be wrong.
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].title, "No Access to the Network Adapters");
  EXPECT_EQ(boxes.Seen()[0].text,
            "Corvalink may not use the network adapters. Ask an administrator to add you to the "
            "group corvalink, then log in again.");
  EXPECT_TRUE(boxes.Seen()[0].informative.startsWith(
      "The network interfaces could not be opened: this user is not allowed to use the "
      "adapters.\n"))
      << boxes.Seen()[0].informative.toStdString();
  ASSERT_TRUE(exitStatus_.has_value());
  EXPECT_EQ(*exitStatus_, 0);
}

}  // namespace
}  // namespace corva::ui::testing
