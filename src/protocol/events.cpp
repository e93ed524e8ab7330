#include "protocol/events.h"

#include <utility>

#include "protocol/monitor.h"

namespace corva::protocol {

namespace {
Events g_none;
Events* g_events = nullptr;
Notes g_pending;
std::function<void(const Notes&)> g_observer;
}  // namespace

void RegisterEvents(Events* events) {
  g_events = events;
}
Events& CurrentEvents() {
  return g_events ? *g_events : g_none;
}

void NoteChange(unsigned changes) {
  g_pending.changes |= changes;
}

void NoteScanEnded(bool answered) {
  ++g_pending.scansEnded;
  g_pending.lastScanAnswered = answered;
  g_pending.changes |= kChangeStations | kChangeLinkQuality;
}

void NoteCycleEnded() {
  g_pending.cycleEnded = true;
  g_pending.changes |= kChangeStations;
}

void DeliverNotes() {
  if (g_pending.Empty()) return;
  // Taken first: a front end may note new changes (they wait for the next delivery).
  const Notes notes = std::exchange(g_pending, Notes{});
  if (notes.changes & kChangeLinkQuality) ShowLinkQuality();
  CurrentEvents().Changed(notes);
  if (g_observer) g_observer(notes);
}

void SetNotesObserver(std::function<void(const Notes&)> observer) {
  g_observer = std::move(observer);
}

}  // namespace corva::protocol
