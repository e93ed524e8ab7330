// The progress window of the key transactions: while real transactions wait
// for silent devices it keeps painting, says which device is being set and
// shows each device's result as it comes, and lets no timer and no input run.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "frame/layout.h"
#include "keys/passwords.h"
#include "link/adapters.h"
#include "protocol/transactions.h"
#include "ui/control_ids.h"
#include "ui/transaction_window.h"
#include "window_fixture.h"

namespace corva::ui::testing {
namespace {

namespace id = ui::ids;

// Counts the paints of a window and notes the headline each time.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(TransactionWindow* window) : window_(window) {
    window->installEventFilter(this);
  }
  int paints = 0;
  std::vector<std::string> headlines;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Paint) {
      ++paints;
      const std::string headline = window_->Headline().toStdString();
      if (headlines.empty() || headlines.back() != headline) headlines.push_back(headline);
    }
    return false;
  }

 private:
  TransactionWindow* window_;
};

using TransactionWindowTest = WindowTest;

TEST_F(TransactionWindowTest, PaintsAndReportsEachDeviceWhileSilentDevicesKeepItWaiting) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  WaitForParameters();
  SilenceNetwork();  // from here on no device answers

  const frame::MacAddress macs[] = {MacOf(0x00, 0xb0, 0x52, 0x00, 0x00, 0x01),
                                    MacOf(0x00, 0xb0, 0x52, 0x00, 0x00, 0x02)};
  const keys::DeviceKey deviceKey = keys::DeriveDeviceKey("SILENT-DEVICE-1");
  const keys::DeviceKey networkKey = keys::DeriveDeviceKey("NewNetwork1");

  // A timer that must not fire while the transaction blocks.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);

  TransactionWindow progress(window_.get());
  PaintRecorder recorder(&progress);
  std::vector<int> paintsPerDevice;
  std::vector<int> ticksPerDevice;
  const size_t sentBefore = wire().Sent().size();

  progress.Begin(2);
  EXPECT_TRUE(progress.isVisible());
  EXPECT_TRUE(progress.isModal());
  // Painted before the first transaction waits: never an empty frame.
  EXPECT_GE(recorder.paints, 1);
  EXPECT_TRUE(progress.windowHandle() && progress.windowHandle()->isExposed());
  for (int i = 0; i < 2; ++i) {
    progress.Device(i + 1, macs[i]);
    const int paintsBefore = recorder.paints;
    const int ticksBefore = ticks;
    const int ok = core().SetRemoteKey(deviceKey.data(), networkKey.data(), macs[i].data());
    paintsPerDevice.push_back(recorder.paints - paintsBefore);
    ticksPerDevice.push_back(ticks - ticksBefore);
    EXPECT_EQ(ok, 0);
    progress.Result(i + 1, ok != 0);
  }
  const std::vector<std::string> headlines = recorder.headlines;
  const QStringList results = progress.Results();
  progress.End();
  // A device failed: the window stays with the summary and a Close button.
  EXPECT_TRUE(progress.isVisible());
  EXPECT_EQ(progress.Summary().toStdString(),
            "0 of 2 devices use the network password now. Not reached: 00:b0:52:00:00:01, "
            "00:b0:52:00:00:02 — check that it is plugged in, then press Set All again.");
  auto* close = progress.findChild<QPushButton*>(QLatin1String(id::progress::kClose));
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(close->isVisible());
  close->click();
  EXPECT_FALSE(progress.isVisible());

  // Each silent device keeps the transaction waiting for three reply windows:
  // the window paints all along, and no timer runs meanwhile.
  for (size_t i = 0; i < paintsPerDevice.size(); ++i) {
    EXPECT_GE(paintsPerDevice[i], 5) << "device " << i + 1;
    EXPECT_EQ(ticksPerDevice[i], 0) << "device " << i + 1;
  }
  EXPECT_EQ(headlines, (std::vector<std::string>{
                           "Setting the network password, please wait...",
                           "Setting the network password on device 1 of 2: 00:b0:52:00:00:01",
                           "Setting the network password on device 2 of 2: 00:b0:52:00:00:02",
                       }));
  EXPECT_EQ(results.join(QLatin1Char(',')).toStdString(),
            "00:b0:52:00:00:01|FAIL,00:b0:52:00:00:02|FAIL");
  // The transactions sent their frames as they do without the window.
  EXPECT_FALSE(SentSince(sentBefore, frame::kTypeKeyEntry).empty());

  // Once it has gone, timers run again.
  EXPECT_TRUE(WaitFor([&] { return ticks > 0; }, 2000));
}

TEST_F(TransactionWindowTest, TheLocalDeviceAndResultsAsTheyCome) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  TransactionWindow progress(window_.get());
  const frame::MacAddress local = {0x02, 0x50, 0x4c, 0x00, 0x00, 0x01};
  const frame::MacAddress remote = {0x00, 0xb0, 0x52, 0xaa, 0xbb, 0xcc};
  progress.Begin(1);
  progress.Device(0, local);
  EXPECT_EQ(progress.Headline().toStdString(),
            "Setting the network password on the local device: 02:50:4c:00:00:01");
  EXPECT_TRUE(progress.Results().isEmpty());
  progress.Result(0, true);
  progress.Device(1, remote);
  EXPECT_EQ(progress.Headline().toStdString(),
            "Setting the network password on device 1 of 1: 00:b0:52:aa:bb:cc");
  progress.Result(1, true);
  EXPECT_EQ(progress.Results().join(QLatin1Char(',')).toStdString(),
            "02:50:4c:00:00:01 (local device)|OK,00:b0:52:aa:bb:cc|OK");
  // The user cannot close it.
  progress.close();
  EXPECT_TRUE(progress.isVisible());
  progress.End();
  // Every device took it: gone at once, no summary.
  EXPECT_FALSE(progress.isVisible());
  EXPECT_TRUE(progress.Summary().isEmpty());
}

TEST_F(TransactionWindowTest, TheSummaryCountsTheDevicesThatTookThePasswordAndEscCloses) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  TransactionWindow progress(window_.get());
  const frame::MacAddress macs[3] = {
      {0x00, 0xb0, 0x52, 0, 0, 1}, {0x00, 0xb0, 0x52, 0, 0, 2}, {0x00, 0xb0, 0x52, 0, 0, 3}};
  progress.Begin(3);
  for (int i = 0; i < 3; ++i) {
    progress.Device(i + 1, macs[i]);
    progress.Result(i + 1, i != 1);
  }
  progress.End();
  EXPECT_TRUE(progress.isVisible());
  EXPECT_EQ(progress.Summary().toStdString(),
            "2 of 3 devices use the network password now. Not reached: 00:b0:52:00:00:02 — check "
            "that it is plugged in, then press Set All again.");
  QTest::keyClick(&progress, Qt::Key_Escape);
  EXPECT_FALSE(progress.isVisible());
}

}  // namespace
}  // namespace corva::ui::testing
