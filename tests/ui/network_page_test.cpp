// The Network page and the scan dialog.
#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>

#include "protocol/monitor.h"
#include "store/settings.h"
#include "ui/control_ids.h"
#include "ui/network_page.h"
#include "ui/progress_bar.h"
#include "ui/scan_dialog.h"
#include "window_fixture.h"

namespace corva::ui::testing {
namespace {

namespace id = ui::ids;

using NetworkPageTest = WindowTest;

void PutStation(app::Engine& engine, int entry, const frame::MacAddress& mac, double rate) {
  store::StationEntry& station = CoreOf(engine).CurrentProfile().stations[entry];
  station.inUse = 1;
  std::memcpy(station.mac, mac.data(), 6);
  station.rate = rate;
}

TEST_F(NetworkPageTest, ListsStationsInDescendingMacOrderWithTwoDecimals) {
  sim::Scenario scenario;  // a local device and no remote station
  scenario.localDevices.push_back(
      LocalDevice("desk", MacOf(0x02, 0x50, 0x4c, 0x00, 0x00, 0x01), "DESK-PASSWORD"));
  UseNetwork(scenario);
  OpenWindow();
  EXPECT_TRUE(window_->Events().networkPage.isNull());

  // Entries out of order, with a free entry between used ones.
  PutStation(engine(), 0, MacOf(0x00, 0x11, 0x22, 0x33, 0x44, 0x55), 13.456);
  PutStation(engine(), 2, MacOf(0x00, 0x11, 0x22, 0x33, 0x44, 0x66), 0.0);  // not rated yet
  PutStation(engine(), 3, MacOf(0xaa, 0x00, 0x00, 0x00, 0x00, 0x01), -0.12978912978912938);
  PutStation(engine(), 4, MacOf(0x0a, 0x00, 0x00, 0x00, 0x00, 0x02), 27.5);
  ShowTab(kNetworkTab);
  auto* list = Find<QTreeWidget>(PageWidget(kNetworkTab), id::network::kList);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->headerItem()->text(0), "MAC Address");
  EXPECT_EQ(list->headerItem()->text(1), "Data Rate (Mbit/s)");
  EXPECT_EQ(Rows(list), (std::vector<std::string>{
                            "aa:00:00:00:00:01|-0.13",
                            "0a:00:00:00:00:02|27.50",
                            "00:11:22:33:44:66|*",
                            "00:11:22:33:44:55|13.46",
                        }));
  // In the user's locale, as every other number of the window.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  window_->Network()->FillNetworkList();
  QLocale::setDefault(before);
  EXPECT_EQ(Rows(list), (std::vector<std::string>{
                            "aa:00:00:00:00:01|-0,13",
                            "0a:00:00:00:00:02|27,50",
                            "00:11:22:33:44:66|*",
                            "00:11:22:33:44:55|13,46",
                        }));
}

TEST_F(NetworkPageTest, ScanShowsTheDialogUntilTheScanEndsByItself) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  ASSERT_TRUE(WaitFor([this] { return core().ScanInProgress == 0; }, 20000));
  ShowTab(kNetworkTab);
  auto* page = PageWidget(kNetworkTab);
  auto* list = Find<QTreeWidget>(page, id::network::kList);
  // The first scan found both stations, with their rates.
  EXPECT_EQ(Rows(list),
            (std::vector<std::string>{"02:50:4c:00:01:02|2.59", "02:50:4c:00:01:01|10.00"}));

  // Inside the dialog's own loop: the bar steps by 1, the list keeps the
  // stations it showed until the scan has ended.
  struct Inside {
    bool seen = false;
    bool listKept = false;
    int step = 0;
    QString title;
    Qt::WindowFlags flags;
    int firstPosition = -1;
    int laterPosition = -1;
  } inside;
  QTimer probe;
  probe.setInterval(50);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<ScanDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    auto* bar = dialog->findChild<ProgressBar*>(QLatin1String(id::scan::kProgress));
    if (!inside.seen) {
      inside.seen = true;
      inside.title = dialog->windowTitle();
      inside.flags = dialog->windowFlags();
      inside.step = bar->Step();
      inside.listKept = list->topLevelItemCount() == 2;
      inside.firstPosition = bar->Position();
      return;
    }
    if (inside.laterPosition < 0 && bar->Position() >= inside.firstPosition + 5) {
      inside.laterPosition = bar->Position();
    }
  });
  probe.start();

  Find<QPushButton>(page, id::network::kScan)->click();  // returns when the dialog has ended
  probe.stop();

  ASSERT_TRUE(inside.seen);
  EXPECT_EQ(inside.title, "Powerline Network Scan");
  EXPECT_TRUE(inside.flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_EQ(inside.step, 1);
  EXPECT_TRUE(inside.listKept);
  EXPECT_GE(inside.laterPosition, 0) << "the bar did not move";
  EXPECT_TRUE(window_->Events().scanDialog.isNull());
  EXPECT_EQ(core().ScanInProgress, 0);
  // The monitor refilled the list just before it ended the dialog.
  EXPECT_EQ(Rows(list),
            (std::vector<std::string>{"02:50:4c:00:01:02|2.59", "02:50:4c:00:01:01|10.00"}));
}

// Cancel, Esc and the close box end the scan at once; the list shows what it
// showed before, and no scan goes on.
TEST_F(NetworkPageTest, ScanDialogCancels) {
  enum class By { kCancelButton, kEscape, kCloseBox };
  sim::Scenario scenario = HomeNetwork();
  UseNetwork(scenario);
  OpenWindow();
  ASSERT_TRUE(WaitFor([this] { return core().ScanInProgress == 0; }, 20000));
  ShowTab(kNetworkTab);
  auto* page = PageWidget(kNetworkTab);
  auto* list = Find<QTreeWidget>(page, id::network::kList);
  const std::vector<std::string> before{"02:50:4c:00:01:02|2.59", "02:50:4c:00:01:01|10.00"};
  ASSERT_EQ(Rows(list), before);
  // From now on no device answers: a scan that ran to its end would find none.
  SilenceNetwork();
  for (const By by : {By::kCancelButton, By::kEscape, By::kCloseBox}) {
    SCOPED_TRACE(static_cast<int>(by));
    bool seen = false;
    std::vector<std::string> during;
    QTimer probe;
    probe.setInterval(50);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<ScanDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || seen) return;
      seen = true;
      during = Rows(list);
      switch (by) {
        case By::kCancelButton:
          dialog->findChild<QDialogButtonBox*>(QLatin1String(id::scan::kButtons))
              ->button(QDialogButtonBox::Cancel)
              ->click();
          break;
        case By::kEscape: {
          QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QApplication::sendEvent(dialog, &esc);
          break;
        }
        case By::kCloseBox:
          dialog->close();
          break;
      }
    });
    probe.start();
    QElapsedTimer elapsed;
    elapsed.start();
    Find<QPushButton>(page, id::network::kScan)->click();
    probe.stop();
    ASSERT_TRUE(seen);
    EXPECT_LT(elapsed.elapsed(), 2000) << "the dialog waited for the scan";
    EXPECT_EQ(during, before);
    EXPECT_EQ(Rows(list), before);
    EXPECT_EQ(core().ScanInProgress, 0);
    EXPECT_TRUE(window_->Events().scanDialog.isNull());
  }
  // No scan end comes later to empty the list.
  Pump(300);
  EXPECT_EQ(Rows(list), before);
}

}  // namespace
}  // namespace corva::ui::testing
