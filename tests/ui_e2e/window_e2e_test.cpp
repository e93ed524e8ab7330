// The real corvatool window, offscreen and in this process, over the helper
// backend (corvalink-wire) on a veth pair, with plcsim serving home.json on the other end: the
// start-up, the first scan, a new network password on the local device, and a
// remote device brought into the new network by its device password. Real
// clock throughout; each scan takes about four seconds.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/mac.h"
#include "keys/passwords.h"
#include "link/adapters.h"
#include "protocol/monitor.h"
#include "sim_network.h"
#include "store/settings.h"
#include "ui/advanced_page.h"
#include "ui/control_ids.h"
#include "ui/main_window.h"
#include "ui/page.h"
#include "ui/qt_timers.h"
#include "ui/window_fixture.h"
#include "wirepkt/backend.h"

namespace corva::ui::e2e {
namespace {

namespace id = ui::ids;

using testing::BoxWatcher;
using testing::Rows;
using testing::WaitFor;

constexpr char kNewNetworkPassword[] = "HarbourLight-42";
// A scan ends at the statistics reply about 4.1 s after it starts, or at its
// 10 s time-out; the bound leaves room for a loaded machine.
constexpr int kScanWaitMs = 20000;

// The link-quality texts as the Device page words them.
constexpr char kExcellent[] = "Link Quality: Excellent";
constexpr char kPoor[] = "Link Quality: Poor";

const sim::RemoteDeviceConfig& Remote(const sim::Scenario& s, const char* name) {
  for (const sim::RemoteDeviceConfig& r : s.remoteDevices)
    if (r.name == name) return r;
  ADD_FAILURE() << "home.json has no remote device " << name;
  return s.remoteDevices.front();
}

// Checks a station list (rows "mac|rate", MAC text descending) against remote
// devices of the scenario: each listed once, with a rate that its value and
// jitter allow.
void ExpectStations(const std::vector<std::string>& rows,
                    std::vector<const sim::RemoteDeviceConfig*> expected) {
  std::sort(expected.begin(), expected.end(), [](const auto* a, const auto* b) {
    return frame::MacText(a->mac) > frame::MacText(b->mac);
  });
  ASSERT_EQ(rows.size(), expected.size()) << ::testing::PrintToString(rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    const sim::RemoteDeviceConfig& r = *expected[i];
    SCOPED_TRACE(r.name);
    const size_t bar = rows[i].find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(rows[i].substr(0, bar), frame::MacText(r.mac));
    const std::string rate = rows[i].substr(bar + 1);
    ASSERT_EQ(rate.find('.'), rate.size() - 3) << "two decimals: " << rate;
    const double shown = std::strtod(rate.c_str(), nullptr);
    const double low = protocol::RateFromValue(static_cast<uint16_t>(r.rate.value - r.rate.jitter));
    const double high =
        protocol::RateFromValue(static_cast<uint16_t>(r.rate.value + r.rate.jitter));
    EXPECT_GE(shown, low - 0.005) << rate;
    EXPECT_LE(shown, high + 0.005) << rate;
  }
}

class HelperWindowTest : public SimNetworkTest, protected testing::EngineHolder {
 protected:
  void SetUp() override {
    SimNetworkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    wirepkt::UseBackend(&wirepkt::HelperBackendInstance());
    ResetEngine();
  }

  void TearDown() override {
    window_.reset();
    CancelHandling(engine());
    ResetEngine();
    wirepkt::UseBackend(nullptr);
    SimNetworkTest::TearDown();
  }

  // Shows the window; the Device page runs the start-up on the veth end.
  void OpenWindow() {
    window_ = std::make_unique<MainWindow>(engine(), [this](int status) { exitStatus_ = status; });
    window_->show();
    ASSERT_FALSE(exitStatus_.has_value()) << "the start-up found no device";
  }

  QWidget* ShowTab(int tab) {
    window_->Tabs()->setCurrentIndex(tab);
    QWidget* page = window_->PageAt(tab);
    EXPECT_NE(page, nullptr);
    return page;
  }
  template <class T>
  T* Find(QWidget* page, const char* name) {
    T* child = page->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << "no " << name;
    return child;
  }
  static void Type(QLineEdit* edit, const std::string& text) {
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(text));
  }

  QString DeviceStatus() {
    return Find<QLabel>(window_->PageAt(kDeviceTab), id::device::kStatus)->text();
  }
  // Waits for the Device page's status line to show `text` (a scan's end).
  void WaitForStatus(const char* text) {
    EXPECT_TRUE(WaitFor([&] { return DeviceStatus() == text; }, kScanWaitMs))
        << "status: " << DeviceStatus().toStdString();
  }

  // The start-up and the first scan as the user sees them: the device row,
  // "Connected to ...", then the link quality of the four stations.
  void StartAndWaitForFirstScan() {
    OpenWindow();
    QWidget* device = window_->PageAt(kDeviceTab);
    const std::string localMac = frame::MacText(home().localDevices[0].mac);
    EXPECT_EQ(Rows(Find<QTreeWidget>(device, id::device::kList)),
              std::vector<std::string>{"PLC Device|" + localMac});
    EXPECT_EQ(Find<QLineEdit>(device, id::device::kState)->text().toStdString(),
              "Connected to " + localMac);
    // Rates of about 10, 5.6, 2.6 and 1.0 Mbit/s: a mean well above 2.5.
    WaitForStatus(kExcellent);
  }

  std::vector<const sim::RemoteDeviceConfig*> AllRemotes() const {
    std::vector<const sim::RemoteDeviceConfig*> all;
    for (const sim::RemoteDeviceConfig& r : home().remoteDevices) all.push_back(&r);
    return all;
  }

  ScopedQtTimers timers_;
  std::unique_ptr<MainWindow> window_;
  std::optional<int> exitStatus_;
};

// A router's interfaces, nothing named: the adapter's end is a port of the
// bridge br-lan beside a second port to another host. The window lists the
// local device once (the bridge is not probed, and a copy of the device's
// frames on the other port makes no second row) and its first scan finds the
// four stations.
TEST_F(HelperWindowTest, RouterBridgeListsTheDeviceOnceAndScansIt) {
  std::string error;
  ASSERT_TRUE(testsupport::RunIp({"link", "add", "br-lan", "type", "bridge"}, &error)) << error;
  testsupport::VethPair other("lan2a", "lan2b");
  ASSERT_TRUE(other.Create(&error)) << error;
  for (const char* port : {kUtilityEnd, "lan2a"}) {
    ASSERT_TRUE(testsupport::RunIp({"link", "set", port, "master", "br-lan"}, &error)) << error;
  }
  ASSERT_TRUE(testsupport::RunIp({"link", "set", "br-lan", "up"}, &error)) << error;
  unsetenv("WIREPKT_INTERFACES");
  StartAndWaitForFirstScan();
  ExpectStations(Rows(Find<QTreeWidget>(ShowTab(kNetworkTab), id::network::kList)), AllRemotes());
  window_.reset();
  CancelHandling(engine());
  testsupport::RunIp({"link", "del", "br-lan"}, &error);
}

TEST_F(HelperWindowTest, NewNetworkPasswordLocallyThenOnARemoteDeviceAddedByItsPassword) {
  StartAndWaitForFirstScan();
  QWidget* network = ShowTab(kNetworkTab);
  auto* stations = Find<QTreeWidget>(network, id::network::kList);
  ExpectStations(Rows(stations), AllRemotes());

  // "Set Local" with a new password: the stations keep the factory password,
  // so the next scan finds none of them.
  QWidget* security = ShowTab(kSecurityTab);
  auto* password = Find<QLineEdit>(security, id::security::kEdit);
  EXPECT_EQ(password->text(), "TideMoss");
  Type(password, kNewNetworkPassword);
  Find<QPushButton>(security, id::security::kSetLocal)->click();
  EXPECT_EQ(stations->topLevelItemCount(), 0);
  WaitForStatus(kPoor);
  EXPECT_EQ(Rows(stations), std::vector<std::string>{});
  // The local device took the key of the new password.
  const keys::DeviceKey key = keys::DeriveDeviceKey(kNewNetworkPassword);
  char keyHint[8];
  std::snprintf(keyHint, sizeof keyHint, "%02x%02x", key[0], key[1]);
  EXPECT_NE(plcsim().Output().find(std::string("keyNumber=1 key=") + keyHint), std::string::npos)
      << plcsim().Output();

  // "Add" with the living room's device password; "Set All" follows with the
  // password typed in the network password edit.
  const sim::RemoteDeviceConfig& living = Remote(home(), "living room");
  QWidget* advanced = ShowTab(kAdvancedTab);
  auto* networkPassword = Find<QLineEdit>(advanced, id::advanced::kNetworkPassword);
  auto* devicePassword = Find<QLineEdit>(advanced, id::advanced::kDevicePassword);
  auto* remotes = Find<QTreeWidget>(advanced, id::advanced::kList);
  EXPECT_EQ(networkPassword->text(), kNewNetworkPassword);
  Type(networkPassword, kNewNetworkPassword);
  Type(devicePassword, living.devicePassword);
  BoxWatcher boxes;
  Find<QPushButton>(advanced, id::advanced::kAdd)->click();
  EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen()[0].title.toStdString();
  ASSERT_EQ(remotes->topLevelItemCount(), 1);
  EXPECT_EQ(AdvancedPage::RowPassword(remotes->topLevelItem(0)).toStdString(),
            living.devicePassword);
  EXPECT_EQ(remotes->topLevelItem(0)->text(0), MaskedPassword(living.devicePassword));
  EXPECT_EQ(remotes->topLevelItem(0)->text(1), "OK");
  EXPECT_TRUE(devicePassword->text().isEmpty());

  // A scan from the Network page finds the living room again, with its rate;
  // the other stations stay on the factory password and out of the list.
  network = ShowTab(kNetworkTab);
  Find<QPushButton>(network, id::network::kScan)->click();  // returns when the scan dialog ends
  ExpectStations(Rows(stations), {&living});
  EXPECT_EQ(DeviceStatus(), kExcellent);
  EXPECT_FALSE(exitStatus_.has_value());
}

TEST_F(HelperWindowTest, WrongDevicePasswordFindsNoDeviceAndLeavesTheNetworkAsItWas) {
  StartAndWaitForFirstScan();
  // The garage's label is misprinted: what the user types is wrong.
  const sim::RemoteDeviceConfig& garage = Remote(home(), "garage");
  ASSERT_FALSE(garage.labelPassword.empty());
  ASSERT_NE(garage.labelPassword, garage.devicePassword);

  QWidget* advanced = ShowTab(kAdvancedTab);
  auto* devicePassword = Find<QLineEdit>(advanced, id::advanced::kDevicePassword);
  Type(devicePassword, garage.labelPassword);
  BoxWatcher boxes;
  Find<QPushButton>(advanced, id::advanced::kAdd)->click();
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].title, "No Response From Device");
  EXPECT_EQ(boxes.Seen()[0].text,
            "A Device With The Entered Password Was Not Detected. \nPlease Verify The Password "
            "and Check The Connection To Your Device.");
  EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(Find<QTreeWidget>(advanced, id::advanced::kList)->topLevelItemCount(), 0);
  EXPECT_EQ(devicePassword->text().toStdString(), garage.labelPassword);

  // The local device got its keys back: a scan lists all four stations again.
  QWidget* network = ShowTab(kNetworkTab);
  Find<QPushButton>(network, id::network::kScan)->click();
  ExpectStations(Rows(Find<QTreeWidget>(network, id::network::kList)), AllRemotes());
  EXPECT_EQ(DeviceStatus(), kExcellent);
}

}  // namespace
}  // namespace corva::ui::e2e
