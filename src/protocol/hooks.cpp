#include "protocol/hooks.h"

#include <utility>

#include "protocol/monitor.h"

namespace corva::protocol {

namespace {
WindowHooks g_none;
WindowHooks* g_hooks = nullptr;
Notes g_pending;
std::function<void(const Notes&)> g_observer;
}  // namespace

void RegisterWindowHooks(WindowHooks* hooks) {
  g_hooks = hooks;
}
WindowHooks& Hooks() {
  return g_hooks ? *g_hooks : g_none;
}

void WindowHooks::Deliver(const Notes& notes) {
  if (notes.changes & kChangeLinkQuality) ShowLinkQuality();
  if (notes.changes & kChangeStations) FillNetworkList();
  if (notes.changes & kChangeDeviceList) FillDeviceList();
  if (notes.changes & kChangeRemoteList) FillRemoteList();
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
  // Taken first: a hook may note new changes (they wait for the next delivery).
  const Notes notes = std::exchange(g_pending, Notes{});
  Hooks().Deliver(notes);
  if (g_observer) g_observer(notes);
}

void SetNotesObserver(std::function<void(const Notes&)> observer) {
  g_observer = std::move(observer);
}

}  // namespace corva::protocol
