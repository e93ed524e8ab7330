#include "ui/window_events.h"

#include <optional>

#include "app/engine.h"

#include "ui/advanced_page.h"
#include "ui/device_page.h"
#include "ui/network_page.h"
#include "ui/progress_bar.h"
#include "ui/scan_dialog.h"
#include "ui/security_page.h"

namespace corva::ui {

namespace {

uint32_t LevelColour(app::LinkLevel level) {
  switch (level) {
    case app::LinkLevel::kPoor:
      return kColourPoor;
    case app::LinkLevel::kFair:
      return kColourFair;
    case app::LinkLevel::kExcellent:
      return kColourExcellent;
  }
  // Reached only by a value outside the three levels.
  return kDefaultColour;
}

}  // namespace

void WindowEvents::ScanStep() {
  if (devicePage) devicePage->Progress()->StepIt();
  if (scanDialog) scanDialog->Progress()->StepIt();
}

void WindowEvents::ScanEnded(bool /*answered*/) {
  if (scanDialog) scanDialog->End(0);
}

void WindowEvents::LinkQualityChanged(const app::QualityView& quality) {
  if (!devicePage) return;
  // The quality of a device that cannot be reached is not known.
  if (CurrentDeviceGone(devicePage->Engine())) {
    devicePage->ShowDeviceGone();
    return;
  }
  if (!quality.known) {
    devicePage->ShowQualityUnknown(quality);
    return;
  }
  devicePage->ShowConnected();
  devicePage->Progress()->SetPosition(quality.position);
  devicePage->Progress()->SetBarColour(LevelColour(quality.level));
  devicePage->SetStatusText(QString::fromStdString(quality.text));
}

void WindowEvents::Changed(const app::Notes& notes) {
  const bool turned = notes.devicesGone != 0 || notes.devicesCame != 0;
  if ((notes.changes & app::kChangeStations || turned) && networkPage) {
    networkPage->FillNetworkList();
  }
  if ((notes.changes & app::kChangeDeviceList) && devicePage) devicePage->FillDeviceList();
  if ((notes.changes & app::kChangeRemoteList) && advancedPage) {
    advancedPage->FillRemoteList();
  }
  if ((notes.changes & app::kChangeStations || notes.scansEnded > 0) && securityPage) {
    securityPage->ShowOtherStations();
  }
  if (!turned || !devicePage) return;
  // The current device went, or answered again (the engine has made a device
  // that came the current one when its own had gone).
  const std::optional<app::LocalDevice> current = devicePage->Engine().CurrentDevice();
  if (!current) return;
  const uint32_t bit = 1u << static_cast<unsigned>(current->adapter);
  if (!current->present) {
    if (notes.devicesGone & bit) devicePage->ShowDeviceGone();
  } else if (notes.devicesCame & bit) {
    devicePage->ConnectWhenBack();
  }
}

ScopedEventsRegistration::ScopedEventsRegistration(app::Engine& engine, WindowEvents& events)
    : engine_(engine), events_(events) {
  engine_.AddObserver(events_);
}
ScopedEventsRegistration::~ScopedEventsRegistration() {
  engine_.RemoveObserver(events_);
}

}  // namespace corva::ui
