// The engine's change notes and the front end's events object.
#include "protocol/events.h"

#include <utility>

#include "protocol/monitor.h"
#include "protocol/state.h"

namespace corva::protocol {

void EngineState::SetEvents(Events* events) {
  events_ = events;
}

Events& EngineState::CurrentEvents() {
  return events_ ? *events_ : none_;
}

void EngineState::NoteChange(unsigned changes) {
  pending_.changes |= changes;
}

void EngineState::NoteScanEnded(bool answered) {
  ++pending_.scansEnded;
  pending_.lastScanAnswered = answered;
  pending_.changes |= kChangeStations | kChangeLinkQuality;
}

void EngineState::NoteCycleEnded() {
  pending_.cycleEnded = true;
  pending_.changes |= kChangeStations;
}

void EngineState::NoteDevices(uint32_t gone, uint32_t came, uint32_t incompatible) {
  pending_.devicesGone |= gone;
  pending_.devicesCame |= came;
  pending_.devicesIncompatible |= incompatible;
  pending_.changes |= kChangeDeviceList;
}

void EngineState::ShowLinkQuality() {
  CurrentEvents().LinkQualityChanged(ComputeLinkQuality(CurrentProfile()));
}

void EngineState::DeliverNotes() {
  if (pending_.Empty()) return;
  // Taken first: a front end may note new changes (they wait for the next delivery).
  const Notes notes = std::exchange(pending_, Notes{});
  if (notes.changes & kChangeLinkQuality) ShowLinkQuality();
  CurrentEvents().Changed(notes);
}

}  // namespace corva::protocol
