// Desktop notifications over a private session bus (the test runs under
// dbus-run-session; see CMakeLists.txt): a stand-in for the desktop's
// notification service records every Notify call it gets.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QVariantMap>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <vector>

#include "store/config.h"
#include "ui/desktop_notifier.h"
#include "ui/translations.h"
#include "window_fixture.h"

namespace corva::ui::testing {

// The notification service: what org.freedesktop.Notifications.Notify was
// called with, on a connection of its own, so that the calls go through the
// bus as a desktop's would.
class NotificationStandIn : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Call {
    QString app;
    QString summary;
    QString body;
    QVariantMap hints;
  };
  std::vector<Call> calls;

 public slots:
  uint Notify(const QString& app, uint /*replaces*/, const QString& /*icon*/,
              const QString& summary, const QString& body, const QStringList& /*actions*/,
              const QVariantMap& hints, int /*timeout*/) {
    calls.push_back({app, summary, body, hints});
    return static_cast<uint>(calls.size());
  }
};

namespace {

class NotificationsTest : public WindowTest {
 protected:
  void SetUp() override {
    // Only on the private bus that CMakeLists.txt gives the test: never on a
    // desktop's own.
    if (std::getenv("CORVA_TEST_PRIVATE_BUS") == nullptr) {
      GTEST_SKIP() << "runs as ui_notifications, under dbus-run-session";
    }
    WindowTest::SetUp();
    set_up_ = true;
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standIn")));
    ASSERT_TRUE(bus_->isConnected());
    ASSERT_TRUE(bus_->registerObject(QLatin1String(kNotificationsPath), &service_,
                                     QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus_->registerService(QLatin1String(kNotificationsService)));
  }
  void TearDown() override {
    if (bus_) {
      bus_->unregisterService(QLatin1String(kNotificationsService));
      bus_->unregisterObject(QLatin1String(kNotificationsPath));
      bus_.reset();
      QDBusConnection::disconnectFromBus(QStringLiteral("standIn"));
    }
    RemoveTranslations();
    if (set_up_) WindowTest::TearDown();
  }
  // The simulated network from now on.
  void Rewire(const sim::Scenario& scenario) {
    attachment_.reset();
    network_ = std::make_unique<sim::Network>(scenario);
    attachment_ = sim::AttachToWire(*network_, wire());
  }
  void Scan() {
    engine().BeginScan(/*clearStations=*/true);
    ASSERT_TRUE(WaitFor([this] { return core().ScanInProgress == 0; }, 20000));
    Pump(200);  // the calls reach the stand-in
  }

  bool set_up_ = false;
  std::unique_ptr<QDBusConnection> bus_;
  NotificationStandIn service_;
};

// A station leaving while the window is not in front: one notification, in
// the user's language. Its coming back within the minute is not told again;
// a notifier switched off in corvalink.conf sends nothing.
TEST_F(NotificationsTest, AStationLeavingWhileTheWindowIsInactiveIsToldOnce) {
  ASSERT_TRUE(InstallTranslations(QLocale(QLocale::German, QLocale::Germany)));
  UseNetwork(HomeNetwork());
  OpenWindow();
  ASSERT_TRUE(WaitFor([this] { return core().ScanInProgress == 0; }, 20000));
  Pump(100);
  ASSERT_EQ(engine().Stations().size(), 2u);
  DesktopNotifier off(engine(), window_.get(), /*enabled=*/false);
  // Another program's window comes to the front.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  ASSERT_FALSE(window_->isActiveWindow());
  EXPECT_TRUE(service_.calls.empty());

  sim::Scenario without = HomeNetwork();
  without.remoteDevices.pop_back();  // the office station is unplugged
  Rewire(without);
  Scan();
  ASSERT_EQ(service_.calls.size(), 1u);
  EXPECT_EQ(service_.calls[0].app, "Corvalink");
  EXPECT_EQ(service_.calls[0].summary, "Corvalink");
  EXPECT_EQ(service_.calls[0].body.toStdString(),
            "Station 02:50:4c:00:01:02 hat das Powerline-Netzwerk verlassen.");
  EXPECT_EQ(service_.calls[0].hints.value(QStringLiteral("desktop-entry")).toString(),
            QStringLiteral(CORVA_TEST_APP_ID));
  EXPECT_EQ(window_->Notifier()->Sent(), 1);
  EXPECT_EQ(off.Sent(), 0);

  // Back within the minute: a flapping station is not told again.
  Rewire(HomeNetwork());
  Scan();
  ASSERT_EQ(engine().Stations().size(), 2u);
  EXPECT_EQ(service_.calls.size(), 1u);

  // With no notification service running nothing is sent (and nothing breaks).
  ASSERT_TRUE(bus_->unregisterService(QLatin1String(kNotificationsService)));
  sim::Scenario withoutLivingRoom = HomeNetwork();
  withoutLivingRoom.remoteDevices.erase(withoutLivingRoom.remoteDevices.begin());
  Rewire(withoutLivingRoom);
  Scan();
  ASSERT_EQ(engine().Stations().size(), 1u);
  EXPECT_EQ(service_.calls.size(), 1u);
  EXPECT_EQ(window_->Notifier()->Sent(), 1);
}

// The local device leaving its statistics requests unanswered while the
// window is not in front: one notification, and one when it answers again.
TEST_F(NotificationsTest, ASilentLocalDeviceAndItsReturnAreToldOnceEach) {
  ASSERT_TRUE(InstallTranslations(QLocale(QLocale::German, QLocale::Germany)));
  UseNetwork(HomeNetwork());
  OpenWindow();
  ASSERT_TRUE(WaitFor([this] { return engine().Quality().known; }, 20000));
  Pump(100);
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  ASSERT_TRUE(service_.calls.empty());

  // The device falls silent: the window of the request that waits closes
  // unanswered on the next tick.
  SilenceNetwork();
  core().StatisticsAdapter = core().CurrentAdapter;
  core().StatisticsTicksLeft = 1;
  ASSERT_TRUE(WaitFor([this] { return engine().DeviceSilent(); }, 5000));
  Pump(300);
  ASSERT_EQ(service_.calls.size(), 1u);
  EXPECT_EQ(service_.calls[0].body.toStdString(),
            "Das lokale Powerline-Gerät 02:50:4c:00:00:01 antwortet nicht.");

  Rewire(HomeNetwork());
  Scan();
  ASSERT_FALSE(engine().DeviceSilent());
  ASSERT_EQ(service_.calls.size(), 2u);
  EXPECT_EQ(service_.calls[1].body.toStdString(),
            "Das lokale Powerline-Gerät 02:50:4c:00:00:01 antwortet wieder.");
}

// In front, the window shows the change itself: nothing is sent.
TEST_F(NotificationsTest, NothingWhileTheWindowIsActive) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  ASSERT_TRUE(WaitFor([this] { return core().ScanInProgress == 0; }, 20000));
  sim::Scenario without = HomeNetwork();
  without.remoteDevices.pop_back();
  Rewire(without);
  Scan();
  EXPECT_EQ(engine().Stations().size(), 1u);
  EXPECT_TRUE(service_.calls.empty());
}

}  // namespace
}  // namespace corva::ui::testing

#include "notifications_test.moc"
