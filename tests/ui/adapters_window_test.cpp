// Adapters that come and go while the window is open: the Device list and the
// Network page follow, and the window connects again by itself.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/wire.h"
#include "ui/control_ids.h"
#include "ui/progress_bar.h"
#include "ui/translations.h"
#include "window_fixture.h"

namespace corva::ui::testing {
namespace {

namespace id = ui::ids;

using AdaptersWindowTest = WindowTest;

constexpr char kGone[] = "The powerline adapter is not connected";
constexpr char kAnalyzing[] = "Analyzing your powerline network, please wait....";
const std::vector<std::string> kDeskRow{"PLC Device|02:50:4c:00:00:01"};
const std::vector<std::string> kRatedStations{"02:50:4c:00:01:02|2.59", "02:50:4c:00:01:01|10.00"};

// The controls the test reads, once both pages are built.
struct Controls {
  QTreeWidget* devices = nullptr;
  QLineEdit* state = nullptr;
  QLabel* status = nullptr;
  ProgressBar* bar = nullptr;
  QTreeWidget* stations = nullptr;
  QLabel* gone = nullptr;
  QPushButton* scan = nullptr;
};

TEST_F(AdaptersWindowTest, UnpluggedAdapterIsShownGoneAndTheWindowConnectsWhenItIsBack) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  ASSERT_TRUE(WaitFor([this] { return core().ScanInProgress == 0; }, 20000));
  ShowTab(kNetworkTab);
  Controls c;
  QWidget* device = PageWidget(kDeviceTab);
  QWidget* network = PageWidget(kNetworkTab);
  c.devices = Find<QTreeWidget>(device, id::device::kList);
  c.state = Find<QLineEdit>(device, id::device::kState);
  c.status = Find<QLabel>(device, id::device::kStatus);
  c.bar = Find<ProgressBar>(device, id::device::kProgress);
  c.stations = Find<QTreeWidget>(network, id::network::kList);
  c.gone = Find<QLabel>(network, id::network::kGone);
  c.scan = Find<QPushButton>(network, id::network::kScan);
  ASSERT_TRUE(c.devices && c.state && c.status && c.bar && c.stations && c.gone && c.scan);
  EXPECT_EQ(Rows(c.devices), kDeskRow);
  EXPECT_EQ(Rows(c.stations), kRatedStations);
  EXPECT_EQ(c.status->text(), "Link Quality: Excellent");
  EXPECT_FALSE(c.gone->isVisible());

  // The USB dongle is pulled out.
  wire().Unplug(0);
  ASSERT_TRUE(WaitFor([&] { return c.devices->topLevelItemCount() == 0; }, 5000));
  // Nothing left over from the device that went: no rates, no link quality.
  Pump(1500);  // a few monitor ticks: nothing brings the old texts back
  EXPECT_TRUE(Rows(c.devices).empty());
  EXPECT_EQ(c.state->text(), kGone);
  EXPECT_EQ(c.status->text(), kGone);
  EXPECT_EQ(c.bar->Position(), 0);
  EXPECT_EQ(c.bar->BarColour(), kDefaultColour);
  EXPECT_EQ(c.bar->AccessibleValue().toStdString(), std::string(kGone) + ", 0 of 100");
  EXPECT_TRUE(Rows(c.stations).empty());
  EXPECT_TRUE(c.gone->isVisible());
  EXPECT_EQ(c.gone->text(), kGone);
  EXPECT_FALSE(c.scan->isEnabled());

  // Plugged back: the device answers the probe, is listed again, and the
  // window connects to it with a scan that brings the rates back.
  const size_t sentBefore = wire().Sent().size();
  wire().PlugBack(0);
  bool analyzingSeen = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        analyzingSeen = analyzingSeen || c.status->text() == kAnalyzing;
        return Rows(c.stations) == kRatedStations && c.status->text() != kAnalyzing;
      },
      20000))
      << "stations: " << Rows(c.stations).size() << ", status: " << c.status->text().toStdString();
  EXPECT_TRUE(analyzingSeen) << "no scan ran";
  EXPECT_GT(wire().Sent().size(), sentBefore);
  EXPECT_EQ(Rows(c.devices), kDeskRow);
  EXPECT_TRUE(c.devices->topLevelItem(0)->isSelected());
  EXPECT_EQ(c.state->text(), "Connected to 02:50:4c:00:00:01");
  EXPECT_EQ(c.status->text(), "Link Quality: Excellent");
  EXPECT_EQ(c.bar->BarColour(), Rgb(0, 230, 0));
  EXPECT_GT(c.bar->Position(), 0);
  EXPECT_FALSE(c.gone->isVisible());
  EXPECT_TRUE(c.scan->isEnabled());
}

TEST_F(AdaptersWindowTest, WhileItsAdapterIsGoneAnotherDeviceCanBeChosenAndStaysChosen) {
  sim::Scenario scenario = HomeNetwork();
  scenario.localDevices.push_back(
      LocalDevice("den", MacOf(0x02, 0x50, 0x4c, 0x00, 0x00, 0x02), "DEN-PASSWORD"));
  UseNetwork(scenario);
  OpenWindow();
  ASSERT_TRUE(WaitFor([this] { return core().ScanInProgress == 0; }, 20000));
  ShowTab(kNetworkTab);
  QWidget* device = PageWidget(kDeviceTab);
  auto* list = Find<QTreeWidget>(device, id::device::kList);
  auto* state = Find<QLineEdit>(device, id::device::kState);
  auto* stations = Find<QTreeWidget>(PageWidget(kNetworkTab), id::network::kList);
  auto* gone = Find<QLabel>(PageWidget(kNetworkTab), id::network::kGone);
  ASSERT_TRUE(list && state && stations && gone);
  const std::vector<std::string> bothRows{"PLC Device|02:50:4c:00:00:01",
                                          "PLC Device|02:50:4c:00:00:02"};
  EXPECT_EQ(Rows(list), bothRows);
  EXPECT_EQ(state->text(), "Connected to 02:50:4c:00:00:01");

  // The first device's adapter goes; the other device is left in the list.
  wire().Unplug(0);
  ASSERT_TRUE(WaitFor([&] { return list->topLevelItemCount() == 1; }, 5000));
  EXPECT_EQ(Rows(list), std::vector<std::string>{"PLC Device|02:50:4c:00:00:02"});
  EXPECT_EQ(state->text(), kGone);
  EXPECT_TRUE(gone->isVisible());

  // The user connects to it: the Network page waits for its scan.
  list->topLevelItem(0)->setSelected(true);
  Find<QPushButton>(device, id::device::kConnect)->click();
  EXPECT_EQ(state->text(), "Connected to 02:50:4c:00:00:02");
  EXPECT_FALSE(gone->isVisible());
  ASSERT_TRUE(WaitFor([this] { return core().ScanInProgress == 0; }, 20000));
  std::vector<std::string> macs;
  for (const std::string& row : Rows(stations)) macs.push_back(row.substr(0, row.find('|')));
  EXPECT_NE(std::find(macs.begin(), macs.end(), "02:50:4c:00:01:01"), macs.end());
  EXPECT_NE(std::find(macs.begin(), macs.end(), "02:50:4c:00:01:02"), macs.end());

  // The first device comes back: it is listed again, and the window stays with
  // the device the user chose.
  wire().PlugBack(0);
  ASSERT_TRUE(WaitFor([&] { return list->topLevelItemCount() == 2; }, 5000));
  EXPECT_EQ(Rows(list), bothRows);
  Pump(500);
  EXPECT_EQ(state->text(), "Connected to 02:50:4c:00:00:02");
  EXPECT_FALSE(list->topLevelItem(0)->isSelected());
  EXPECT_TRUE(list->topLevelItem(1)->isSelected());
  EXPECT_EQ(core().ScanInProgress, 0) << "no scan was started by itself";
}

// The texts while the adapter is gone and once it is back, in the user's language.
struct LanguageCase {
  const char* locale;
  const char* gone;
  const char* connected;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
  *os << c.locale;
}

class AdaptersLanguageTest : public WindowTest, public ::testing::WithParamInterface<LanguageCase> {
 protected:
  void TearDown() override {
    RemoveTranslations();
    WindowTest::TearDown();
  }
};

TEST_P(AdaptersLanguageTest, GoneAndConnectedAgainAreToldInTheUsersLanguage) {
  const LanguageCase& lang = GetParam();
  UseNetwork(HomeNetwork());
  ASSERT_TRUE(InstallTranslations(QLocale(QString::fromLatin1(lang.locale))));
  OpenWindow();
  ShowTab(kNetworkTab);
  QWidget* device = PageWidget(kDeviceTab);
  auto* state = Find<QLineEdit>(device, id::device::kState);
  auto* status = Find<QLabel>(device, id::device::kStatus);
  auto* gone = Find<QLabel>(PageWidget(kNetworkTab), id::network::kGone);
  ASSERT_TRUE(state && status && gone);
  EXPECT_EQ(state->text().toStdString(), lang.connected);

  wire().Unplug(0);
  ASSERT_TRUE(WaitFor([&] { return state->text() == QString::fromUtf8(lang.gone); }, 5000))
      << state->text().toStdString();
  EXPECT_EQ(status->text().toStdString(), lang.gone);
  EXPECT_EQ(gone->text().toStdString(), lang.gone);

  wire().PlugBack(0);
  ASSERT_TRUE(WaitFor([&] { return state->text() == QString::fromUtf8(lang.connected); }, 10000))
      << state->text().toStdString();
  EXPECT_FALSE(gone->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Window, AdaptersLanguageTest,
    ::testing::Values(LanguageCase{"de", "Der Powerline-Adapter ist nicht verbunden",
                                   "Verbunden mit 02:50:4c:00:00:01"},
                      LanguageCase{"fr", "L'adaptateur CPL n'est pas connecté",
                                   "Connecté à 02:50:4c:00:00:01"}),
    [](const ::testing::TestParamInfo<LanguageCase>& p) { return std::string(p.param.locale); });

TEST_F(AdaptersWindowTest, AnAdapterPluggedInLaterIsAddedToTheDeviceList) {
  // Two local devices; only the first one's adapter is there at the start.
  sim::Scenario scenario = HomeNetwork();
  scenario.localDevices.push_back(
      LocalDevice("den", MacOf(0x02, 0x50, 0x4c, 0x00, 0x00, 0x02), "DEN-PASSWORD"));
  network_ = std::make_unique<sim::Network>(scenario);
  wire().AddAdapter("plc0", sim::AdapterMacOf(*network_, 0));
  attachment_ = sim::AttachToWire(*network_, wire());
  OpenWindow();
  QWidget* device = PageWidget(kDeviceTab);
  auto* list = Find<QTreeWidget>(device, id::device::kList);
  auto* state = Find<QLineEdit>(device, id::device::kState);
  ASSERT_TRUE(list && state);
  EXPECT_EQ(Rows(list), kDeskRow);
  list->topLevelItem(0)->setSelected(true);

  wire().AddAdapter("plc1", sim::AdapterMacOf(*network_, 1));
  wire().Announce(1);
  ASSERT_TRUE(WaitFor([&] { return list->topLevelItemCount() == 2; }, 5000));
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"PLC Device|02:50:4c:00:00:01",
                                                  "PLC Device|02:50:4c:00:00:02"}));
  // The device the window works with and the row the user chose stay as they were.
  EXPECT_EQ(state->text(), "Connected to 02:50:4c:00:00:01");
  EXPECT_TRUE(list->topLevelItem(0)->isSelected());
  EXPECT_FALSE(list->topLevelItem(1)->isSelected());
}

}  // namespace
}  // namespace corva::ui::testing
