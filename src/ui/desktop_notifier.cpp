#include "ui/desktop_notifier.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "ui/page.h"

namespace corva::ui {

namespace {

QString LevelName(app::LinkLevel level) {
  switch (level) {
    case app::LinkLevel::kPoor:
      //: A link-quality band, as in "The link quality fell from Fair to Poor."
      return DesktopNotifier::tr("Poor");
    case app::LinkLevel::kFair:
      //: A link-quality band (not an average), as in "... fell from Fair to Poor."
      return DesktopNotifier::tr("Fair");
    case app::LinkLevel::kExcellent:
      //: A link-quality band, as in "... fell from Excellent to Fair."
      return DesktopNotifier::tr("Excellent");
  }
  return QString();
}

}  // namespace

DesktopNotifier::DesktopNotifier(app::Engine& engine, QWidget* window, bool enabled)
    : QObject(window), engine_(engine), window_(window), enabled_(enabled) {
  auto elapsed = std::make_shared<QElapsedTimer>();
  elapsed->start();
  clock_ = [elapsed] { return elapsed->elapsed(); };
  engine_.AddObserver(*this);
}

DesktopNotifier::~DesktopNotifier() {
  engine_.RemoveObserver(*this);
}

bool DesktopNotifier::Quiet() const {
  if (!enabled_) return true;
  // The user looks at the window, or at one of its dialogs and boxes: it
  // shows the change itself.
  for (const QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget()) {
    if (w == window_) return true;
  }
  return false;
}

void DesktopNotifier::Changed(const app::Notes& notes) {
  const std::optional<app::LocalDevice> device = engine_.CurrentDevice();
  if (!device) return;  // before the start-up
  const QString deviceMac = MacText(device->deviceMac);

  // The local device went away (its adapter's interface went down or away),
  // left its statistics requests unanswered, or answers again.
  const bool silent = device->present && engine_.DeviceSilent();
  DeviceAnswering(device->present && !silent, device->present, deviceMac);

  // Stations and the link quality are compared where a scan or a cycle has
  // ended: in between, a scan's cleared table fills again station by station.
  if (notes.scansEnded == 0 && !notes.cycleEnded) return;
  if (!device->present || silent) return;

  std::set<frame::MacAddress> now;
  for (const app::StationSnapshot& station : engine_.Stations()) now.insert(station.mac);
  if (stations_) {
    const int64_t at = clock_();
    const auto tell = [&](const frame::MacAddress& mac, const QString& text) {
      const auto last = lastToldMs_.find(mac);
      // A station that comes and goes is told of once a minute at most.
      if (last != lastToldMs_.end() && at - last->second < kStationNoticeGapMs) return;
      if (Quiet()) return;
      lastToldMs_[mac] = at;
      Notify(text.arg(MacText(mac)));
    };
    for (const frame::MacAddress& mac : *stations_) {
      //: %1 is the station's MAC address.
      if (!now.count(mac)) tell(mac, tr("Station %1 has left the powerline network."));
    }
    for (const frame::MacAddress& mac : now) {
      //: %1 is the station's MAC address.
      if (!stations_->count(mac)) tell(mac, tr("Station %1 is back on the powerline network."));
    }
  }
  stations_ = std::move(now);

  // The link quality of a scan that measured it.
  if (notes.scansEnded > 0 && notes.lastScanAnswered) {
    const app::QualityView quality = engine_.Quality();
    if (quality.stationsSummed > 0) {
      if (level_ && quality.level < *level_ && !Quiet()) {
        //: %1 and %2 are link-quality bands: Poor, Fair, Excellent.
        Notify(tr("The link quality fell from %1 to %2.")
                   .arg(LevelName(*level_), LevelName(quality.level)));
      }
      level_ = quality.level;
    }
  }
}

void DesktopNotifier::DeviceAnswering(bool answering, bool present, const QString& device) {
  if (answering_ && *answering_ != answering && !Quiet()) {
    //: %1 is the local device's MAC address.
    Notify(answering ? tr("The local powerline device %1 answers again.").arg(device)
           : present
               //: %1 is the local device's MAC address.
               ? tr("The local powerline device %1 does not answer.").arg(device)
               //: %1 is the local device's MAC address.
               : tr("The local powerline device %1 does not answer: its adapter is down "
                    "or unplugged.")
                     .arg(device));
  }
  answering_ = answering;
}

void DesktopNotifier::Notify(const QString& body) {
  // No session bus named: none is looked for (nor started through X11).
  if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Nothing when no notification service runs (and none is started for us).
  const QDBusConnectionInterface* names = bus.interface();
  if (!names || !names->isServiceRegistered(QLatin1String(kNotificationsService))) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QLatin1String(kNotificationsService), QLatin1String(kNotificationsPath),
      QLatin1String(kNotificationsInterface), QStringLiteral("Notify"));
  call.setAutoStartService(false);
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(CORVA_APP_ID));
  call << QStringLiteral("Corvalink") << 0u << QStringLiteral(CORVA_APP_ID)
       << QStringLiteral("Corvalink") << body << QStringList() << hints << kNotificationTimeoutMs;
  if (bus.send(call)) ++sent_;
}

}  // namespace corva::ui
