#include "ui/window_events.h"

#include "app/engine.h"

#include "protocol/monitor.h"
#include "ui/advanced_page.h"
#include "ui/device_page.h"
#include "ui/network_page.h"
#include "ui/progress_bar.h"
#include "ui/scan_dialog.h"

namespace corva::ui {

namespace {

uint32_t LevelColour(protocol::LinkLevel level) {
  switch (level) {
    case protocol::LinkLevel::kPoor:
      return kColourPoor;
    case protocol::LinkLevel::kFair:
      return kColourFair;
    case protocol::LinkLevel::kExcellent:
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

void WindowEvents::LinkQualityChanged(const protocol::LinkQuality& quality) {
  if (!devicePage) return;
  devicePage->Progress()->SetPosition(quality.position);
  devicePage->Progress()->SetBarColour(LevelColour(quality.level));
  devicePage->SetStatusText(QString::fromLatin1(quality.text));
}

void WindowEvents::Changed(const protocol::Notes& notes) {
  if ((notes.changes & protocol::kChangeStations) && networkPage) networkPage->FillNetworkList();
  if ((notes.changes & protocol::kChangeDeviceList) && devicePage) devicePage->FillDeviceList();
  if ((notes.changes & protocol::kChangeRemoteList) && advancedPage) {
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
