// The engine's state below the application layer, as one object: the link,
// the settings image and the adapter everything works on, and the monitor's
// and the transactions' state. The monitor, the key transactions and the
// change notes act on it; nothing of it lives at namespace scope. Large (the
// link's rings take about 13 MB): its owner keeps it on the heap. Every member
// starts at zero, as in a fresh process.
#pragma once

#include <cstdint>
#include <functional>

#include "frame/layout.h"
#include "link/adapters.h"
#include "platform/timers.h"
#include "protocol/events.h"
#include "protocol/monitor.h"
#include "store/settings.h"

namespace corva::protocol {

class Engine {
 public:
  Engine() = default;
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  link::Link link;

  // The settings image (wizard.data) and the index (0 to 15) of the adapter
  // whose slot and profile everything works on.
  store::SettingsImage Settings{};
  int CurrentAdapter = 0;
  store::AdapterProfile& CurrentProfile() { return Settings.profiles[CurrentAdapter]; }
  const store::AdapterProfile& CurrentProfile() const { return Settings.profiles[CurrentAdapter]; }
  link::AdapterSlot& CurrentSlot() { return link.Adapters[CurrentAdapter]; }
  const link::AdapterSlot& CurrentSlot() const { return link.Adapters[CurrentAdapter]; }

  // The local device's parameter block as last taken.
  uint8_t LocalParameters[frame::kBlockSize]{};
  int ScanInProgress = 0;
  platform::TimerId ScanTimer = 0;
  // Zeroed by the start-up, set by StartScan and advanced by MonitorTick.
  int TickCount = 0;
  int CycleSecond = 0;
  // Set while a transaction or a page's list edit is in progress; MonitorTick
  // does nothing while it is set. Only BusyScope writes it.
  int TransactionBusy = 0;

  // --- The monitor (protocol/monitor.h) ---
  void MonitorTick();
  void ScanTimeout();
  void StartScan(int clearStations);
  // Stops a running scan without ending it: no scan end is told, and the
  // monitor's cycle goes on.
  void CancelScan();
  // Used inside the monitor; visible for tests.
  void QueryAllStations();
  void QueryKnownStations();
  void RequestParameters(int selector);
  void LearnStation(const uint8_t* frame);
  void AgeStations();
  void EstimateRates(const uint8_t* frame);
  void TakeParameters(const uint8_t* frame);
  // The station data and the monitor's counters as a fresh start-up leaves them.
  void ResetStations();
  // True while the current adapter's interface is open and its device known.
  bool CurrentDevicePresent() const;

  // --- Key transactions (protocol/transactions.h) ---
  int SetKey(int adapter, const uint8_t* source, const uint8_t* destination, int keyNumber,
             const uint8_t* key, int modeValue, bool withMode, bool temporary);
  int SetRemoteKey(const uint8_t* deviceKey, const uint8_t* networkKey, const uint8_t* mac);
  int DetectDevice(const uint8_t* deviceKey, const uint8_t* temporaryKey, uint8_t* outMac);
  int RestoreKeys(const uint8_t* key0, const uint8_t* key1);
  int ParametersMatch(const uint8_t* frame) const;

  // --- Events and change notes (protocol/events.h) ---

  // The front end's events object; nullptr (the start) tells nothing. It
  // must outlive its use by the engine.
  void SetEvents(Events* events);
  // The front end's events, or a do-nothing object while none is given.
  Events& CurrentEvents();
  // Tells the events the link quality of the current adapter's station table.
  void ShowLinkQuality();
  void NoteChange(unsigned changes);
  void NoteScanEnded(bool answered);
  void NoteCycleEnded();
  // Hands what was noted to the events (the link quality when it changed,
  // then Changed) and then to the notes observer, once, and starts a new set.
  // Does nothing when nothing was noted.
  void DeliverNotes();
  void NoteDevices(uint32_t gone, uint32_t came);
  // One observer beside the events: the application layer's listeners
  // (history, metrics). nullptr removes it.
  void SetNotesObserver(std::function<void(const Notes&)> observer);

 protected:
  // Told, inside the tick, of devices that answered on adapters that came up
  // (one bit per adapter), after they were noted. The application layer
  // connects to one of them when the current adapter has lost its device.
  virtual void DevicesCame(uint32_t /*adapters*/) {}

 private:
  void FollowAdapters();
  int TakeFrame();
  int TakeReply();
  void StopScanTimer();
  void EndScan(bool answered);
  void Dispatch(const uint8_t* frame);
  bool RunAction(int second);
  void RunTick();
  uint8_t ModeByte1() const;
  uint8_t ModeByte2Temporary() const;
  void VerifyStoredBlock(int adapter, const uint8_t* source);
  template <typename Accept>
  bool AwaitStationReply(Accept accept);

  // The monitor's one receive buffer, and the transactions' one.
  uint8_t FrameBuffer[frame::kMaxReceived]{};
  uint8_t ReplyBuffer[frame::kMaxReceived]{};
  // Ticks left before a blank block of the stored copy [0] or the working copy
  // [1] is logged again.
  int BlankLogPause[2]{};
  Events* events_ = nullptr;
  Events none_;
  Notes pending_;
  std::function<void(const Notes&)> observer_;
};

// Raises the engine's TransactionBusy for its lifetime and puts back what it
// found, so an operation made of several transactions stays busy from its
// first step to its last: a transaction inside it leaves the flag raised.
class BusyScope {
 public:
  explicit BusyScope(Engine& engine) : busy_(engine.TransactionBusy), previous_(busy_) {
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
