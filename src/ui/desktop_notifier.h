// Desktop notifications (the freedesktop Notifications service on the session
// bus) of what changes on the network while the window is not in front: a
// station that leaves or comes back, the link quality falling a band, and the
// local device going away or answering again. Nothing is sent while the window
// is active, when corvalink.conf says "notifications = off", or when no
// notification service runs; a station that comes and goes is told at most
// once a minute.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "app/engine.h"

class QWidget;

namespace corva::ui {

// The bus name, object and interface of the notification service.
inline constexpr char kNotificationsService[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
inline constexpr char kNotificationsInterface[] = "org.freedesktop.Notifications";
// A station is told of at most once in this time.
inline constexpr int64_t kStationNoticeGapMs = 60'000;
// How long the desktop shows a notification (ms).
inline constexpr int kNotificationTimeoutMs = 10'000;

class DesktopNotifier : public QObject, private app::Observer {
  Q_OBJECT
 public:
  // Watches `engine` for the lifetime of the object and tells of changes while
  // `window` is not the active window. `enabled` false: nothing is ever sent.
  DesktopNotifier(app::Engine& engine, QWidget* window, bool enabled);
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // The notifications sent so far (calls made to a running service).
  int Sent() const { return sent_; }

  // The local device stopped answering (answering = false) or answers again;
  // `present`: its adapter's interface is there (else it went down or away).
  void DeviceAnswering(bool answering, bool present, const QString& device);

  // The clock, in ms; tests give their own.
  void SetClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

 private:
  void Changed(const app::Notes& notes) override;
  void Notify(const QString& body);
  bool Quiet() const;

  app::Engine& engine_;
  QWidget* window_;
  bool enabled_;
  int sent_ = 0;
  std::function<int64_t()> clock_;
  // What was last seen: the stations, the link level of the last measured
  // scan, whether the local device answered.
  std::optional<std::set<frame::MacAddress>> stations_;
  std::optional<app::LinkLevel> level_;
  std::optional<bool> answering_;
  std::map<frame::MacAddress, int64_t> lastToldMs_;
};

}  // namespace corva::ui
