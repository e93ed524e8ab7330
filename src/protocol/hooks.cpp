/*
 * Collects the engine's changes in pending_ and hands them on in one batch. The Note methods only
 * set bits and counters; DeliverNotes empties the batch, passes it to the registered hooks and
 * then to the observer, if one is set.
 */
#include "protocol/hooks.h"

#include <utility>

#include "protocol/engine.h"

namespace corva::protocol {

namespace {
WindowHooks g_none;
WindowHooks* g_hooks = nullptr;
}  // namespace

// The pointer is kept but not owned, so the object must stay alive until it is unregistered or
// replaced.
void RegisterWindowHooks(WindowHooks* hooks) {
  g_hooks = hooks;
}
WindowHooks& Hooks() {
  return g_hooks ? *g_hooks : g_none;
}

void WindowHooks::Deliver(const Notes& notes) {
  // The page check guards the link quality alone; the list refills below are called regardless.
  if ((notes.changes & kChangeLinkQuality) && DevicePageExists()) {
    DeviceProgressSetPosition(notes.quality.position);
    DeviceProgressSetColour(notes.quality.colour);
    DeviceStatusText(notes.quality.text);
  }
  if (notes.changes & kChangeStations) FillNetworkList();
  if (notes.changes & kChangeDeviceList) FillDeviceList();
  if (notes.changes & kChangeRemoteList) FillRemoteList();
}

void Engine::NoteChange(unsigned changes) {
  pending_.changes |= changes;
}

void Engine::NoteScanEnded(bool answered) {
  ++pending_.scansEnded;
  pending_.lastScanAnswered = answered;
  pending_.changes |= kChangeStations | kChangeLinkQuality;
}

void Engine::NoteCycleEnded() {
  pending_.cycleEnded = true;
  pending_.changes |= kChangeStations;
}

void Engine::DeliverNotes() {
  if (pending_.Empty()) return;
  // Taken first: a hook may note new changes (they wait for the next delivery).
  Notes notes = std::exchange(pending_, Notes{});
  // Computed at delivery rather than when noted, so it reflects the station table after all of the
  // tick's frames.
  if (notes.changes & kChangeLinkQuality) notes.quality = ComputeLinkQuality(CurrentProfile());
  Hooks().Deliver(notes);
  if (observer_) observer_(notes);
}

void Engine::SetNotesObserver(std::function<void(const Notes&)> observer) {
  observer_ = std::move(observer);
}

}  // namespace corva::protocol
