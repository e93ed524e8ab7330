// The state the monitor and the key transactions share, below the
// application layer: the link, the settings image and the adapter everything
// works on, the local device's parameter block, the busy flag, and the change
// notes with the owner's events. The monitor (protocol/monitor.h) and the
// transactions (protocol/transactions.h) each add their own state and code;
// protocol::Engine (protocol/engine.h) is the one object made of them.
#pragma once

#include <cstdint>

#include "frame/layout.h"
#include "link/adapters.h"
#include "protocol/events.h"
#include "store/paths.h"
#include "store/settings.h"

namespace corva::protocol {

class EngineState {
 public:
  EngineState() = default;
  ~EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  link::Link link;

  // Where this engine's files live (plc.log and the others): the working
  // directory's plain names until the front end gives the directories set up.
  store::Paths Files;

  // The settings image (wizard.data) and the index (0 to 15) of the adapter
  // whose slot and profile everything works on.
  store::SettingsImage Settings{};
  int CurrentAdapter = 0;
  // The profile each adapter works with: the one that carries the adapter's
  // own MAC address, whatever the adapter's number is today (AssignProfiles).
  int ProfileOf[link::kMaxAdapters] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  store::AdapterProfile& CurrentProfile() { return Settings.profiles[ProfileOf[CurrentAdapter]]; }
  const store::AdapterProfile& CurrentProfile() const {
    return Settings.profiles[ProfileOf[CurrentAdapter]];
  }
  // Gives every open adapter its profile: the one whose adapterMac is the
  // adapter's; an adapter no profile knows takes a free one (no address yet,
  // no remote devices), lowest first. The file keeps its layout; which
  // interface an adapter is opened under, and in which order, changes no
  // profile.
  void AssignProfiles();
  link::AdapterSlot& CurrentSlot() { return link.Adapters[CurrentAdapter]; }
  const link::AdapterSlot& CurrentSlot() const { return link.Adapters[CurrentAdapter]; }

  // The local device's parameter block as the monitor last took it (the
  // transactions put key 0 back from it).
  uint8_t LocalParameters[frame::kBlockSize]{};
  // 1 + the adapter whose local device sent the block in LocalParameters; 0
  // while none came.
  int ParametersOf = 0;
  // Set while a transaction or a page's list edit is in progress; MonitorTick
  // does nothing while it is set. Only BusyScope writes it.
  int TransactionBusy = 0;

  // --- Events and change notes (protocol/events.cpp) ---

  // The owner's events object; nullptr (the start) tells nothing. It
  // must outlive its use by the engine.
  void SetEvents(Events* events);
  // The owner's events, or a do-nothing object while none is given.
  Events& CurrentEvents();
  // Tells the events the link quality of the current adapter's station table.
  void ShowLinkQuality();
  void NoteChange(unsigned changes);
  void NoteScanEnded(bool answered);
  void NoteCycleEnded();
  // Hands what was noted to the events (the link quality when it changed,
  // then Changed), once, and starts a new set. Does nothing when nothing was
  // noted.
  void DeliverNotes();
  void NoteDevices(uint32_t gone, uint32_t came, uint32_t incompatible = 0);

 private:
  Events* events_ = nullptr;
  Events none_;
  Notes pending_;
};

// Raises the engine's TransactionBusy for its lifetime and puts back what it
// found, so an operation made of several transactions stays busy from its
// first step to its last: a transaction inside it leaves the flag raised.
class BusyScope {
 public:
  explicit BusyScope(EngineState& engine) : busy_(engine.TransactionBusy), previous_(busy_) {
    busy_ = 1;
  }
  ~BusyScope() { busy_ = previous_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  int& busy_;
  int previous_;
};

}  // namespace corva::protocol
