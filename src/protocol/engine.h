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
#include "store/paths.h"
#include "store/settings.h"

namespace corva::protocol {

// What the read-back of the local device's stored block found after the last
// SetKey to it.
enum class KeyCheck {
  kNotRun,     // nothing to verify (key number 0, a remote device) or no stored copy seen
  kConfirmed,  // the stored block is what the keys should have produced
  kDiffered,   // only differing blocks came back
  kNoReply,    // no stored block came back
};

class Engine {
 public:
  Engine() = default;
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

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

  // The local device's parameter block as last taken.
  uint8_t LocalParameters[frame::kBlockSize]{};
  // 1 + the adapter whose local device sent the block in LocalParameters; 0
  // while none came.
  int ParametersOf = 0;
  // The verification of the last SetKey addressed to the local device.
  KeyCheck LastKeyCheck = KeyCheck::kNotRun;
  int ScanInProgress = 0;
  platform::TimerId ScanTimer = 0;
  // Zeroed by the start-up, set by StartScan and advanced by MonitorTick.
  int TickCount = 0;
  int CycleSecond = 0;
  // Set while a transaction or a page's list edit is in progress; MonitorTick
  // does nothing while it is set. Only BusyScope writes it.
  int TransactionBusy = 0;

  // What the monitor measured of the current adapter's local device.
  // The statistics request that waits for its reply: the adapter it went out
  // on (-1: none waits) and the ticks its window still lasts.
  int StatisticsAdapter = -1;
  int StatisticsTicksLeft = 0;
  // The adapter whose local device left its last statistics request
  // unanswered (-1: none); cleared by that device's next reply.
  int SilentAdapter = -1;
  // A reply of the current device has rated the station table since the table
  // was last emptied (start-up, a scan with clearing, the device gone): until
  // then the link quality is not known.
  int QualityMeasured = 0;
  // Since the start: scans ended (by a reply or the time-out), those ended by
  // the reply, and statistics replies dropped, by reason (StatisticsDrop).
  uint64_t ScansEnded = 0;
  uint64_t ScansAnswered = 0;
  uint64_t StatisticsDropped[kStatisticsDrops]{};
  // The current adapter's device left its last statistics request unanswered.
  bool DeviceSilent() const { return SilentAdapter == CurrentAdapter; }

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
  // RestoreKeys until the local device confirms it (at most three times): its
  // stored block verified, and its working block carrying the network key
  // under which it now sends. True when confirmed.
  bool RestoreKeysConfirmed(const uint8_t* key0, const uint8_t* key1);
  // Asks the remote device `mac` whether it answers under the local device's
  // keys as they are now: up to three station queries, each with its own
  // window; a reply counts only from that address, on the current adapter,
  // inside the window of the query just sent. 1 when it answered.
  int ConfirmStation(const uint8_t* mac);
  // Takes and drops every frame for `ms` (replies to earlier requests).
  void Settle(uint32_t ms);
  // Takes and drops every frame until kLateFrameMs after the last station
  // query on the current adapter (at once when it was longer ago): no late
  // answer to a query sent before can then pass for an answer to the next.
  void SettleAfterQueries();
  // Asked before every attempt after the first of SetRemoteKey and
  // DetectDevice: true ends the transaction at once with 0 (an interrupt: the
  // caller puts the local keys back). Empty: never.
  std::function<bool()> StopAttempts;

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
  void NoteDevices(uint32_t gone, uint32_t came, uint32_t incompatible = 0);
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
  void TakeStatistics(const uint8_t* frame);
  void CountStatisticsWindow();
  void Dispatch(const uint8_t* frame);
  bool RunAction(int second);
  void RunTick();
  uint8_t ModeByte1() const;
  uint8_t ModeByte2Temporary() const;
  KeyCheck VerifyStoredBlock(int adapter, const uint8_t* source, const uint8_t* expected);
  // Reads the working block of the local device (up to three requests) until
  // its bytes 14 to 25 (key number, key 1, mode bytes) equal `expected`.
  bool ConfirmWorking(int adapter, const uint8_t* source, const uint8_t* expected);
  // Takes and drops every frame waiting now.
  void DrainReplies();
  template <typename Accept>
  bool AwaitStationReply(int adapter, Accept accept);
  // Key number, key 1 and mode bytes as the working block shows them (see
  // transactions.cpp), into `out` (kKeyStateSize bytes).
  void KeyState(uint8_t number, const uint8_t* key1, bool temporary, uint8_t* out) const;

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
