// The window's side of the engine's events: which bar steps, which colour and
// which status line show the link quality, which lists are refilled. It also
// holds the handles of the pages and the scan dialog; a handle is null while
// its window does not exist, and an event for a missing window changes nothing
// there.
#pragma once

#include <QPointer>

#include "app/engine.h"

namespace corva::ui {

class AdvancedPage;
class DevicePage;
class NetworkPage;
class ScanDialog;
class SecurityPage;

class WindowEvents final : public app::Observer {
 public:
  // Published by the pages when they are built, and by the scan dialog while
  // it is open. QPointer: a window that goes away leaves a null handle.
  QPointer<DevicePage> devicePage;
  QPointer<NetworkPage> networkPage;
  QPointer<AdvancedPage> advancedPage;
  QPointer<SecurityPage> securityPage;
  QPointer<ScanDialog> scanDialog;

  // Steps the Device page's bar and the scan dialog's.
  void ScanStep() override;
  // Closes the scan dialog.
  void ScanEnded(bool answered) override;
  // The Device page's bar: position and the level's colour; its status line:
  // the text. All from the read model's view (app::Engine::Quality): while the
  // current device is gone, that it is not connected; while it does not
  // answer, that it does not; before anything was measured, no quality.
  void LinkQualityChanged(const app::QualityView& quality) override;
  // Refills the lists that changed. When the current device's adapter goes
  // the pages say so; when the device answers again the Device page connects
  // to it after the tick, as its "Connect" does.
  void Changed(const app::Notes& notes) override;
};

// Makes the window's events an observer of the engine for the lifetime of
// the object.
class ScopedEventsRegistration {
 public:
  ScopedEventsRegistration(app::Engine& engine, WindowEvents& events);
  ~ScopedEventsRegistration();
  ScopedEventsRegistration(const ScopedEventsRegistration&) = delete;
  ScopedEventsRegistration& operator=(const ScopedEventsRegistration&) = delete;

 private:
  app::Engine& engine_;
  WindowEvents& events_;
};

}  // namespace corva::ui
