#include "ui/window_events.h"

#include "app/engine.h"

#include "ui/advanced_page.h"
#include "ui/device_page.h"
#include "ui/network_page.h"
#include "ui/progress_bar.h"
#include "ui/scan_dialog.h"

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

void WindowEvents::LinkQualityChanged(const app::LinkQuality& quality) {
  if (!devicePage) return;
  devicePage->Progress()->SetPosition(quality.position);
  devicePage->Progress()->SetBarColour(LevelColour(quality.level));
  devicePage->SetStatusText(QString::fromLatin1(quality.text));
}

void WindowEvents::Changed(const app::Notes& notes) {
  if ((notes.changes & app::kChangeStations) && networkPage) networkPage->FillNetworkList();
  if ((notes.changes & app::kChangeDeviceList) && devicePage) devicePage->FillDeviceList();
  if ((notes.changes & app::kChangeRemoteList) && advancedPage) {
    advancedPage->FillRemoteList();
  }
}

ScopedEventsRegistration::ScopedEventsRegistration(app::Engine& engine, WindowEvents& events)
    : engine_(engine) {
  engine_.SetEvents(&events);
}
ScopedEventsRegistration::~ScopedEventsRegistration() {
  engine_.SetEvents(nullptr);
}

}  // namespace corva::ui
