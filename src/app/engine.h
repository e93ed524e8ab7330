// Every operation a user starts, once, for every front end: choosing and
// connecting the adapter, refreshing, scanning, "Set Local", "Restore
// Default", "Add", "Set All" and "Remove". No window and no terminal in here:
// each operation reports a result value and its progress through callbacks;
// the front end asks for input and shows results.
//
// Rules both front ends follow:
//
// The operations apply these rules themselves; a front end never raises the
// busy flag or waits for the parameter block on its own:
//
// * Busy. An operation keeps the monitor out (the protocol engine's
//   BusyScope) for its whole length, including the transactions inside it,
//   so the monitor stays out of a "Set All" from its first key frame to its
//   last, and of the message boxes its front end shows for the result (the
//   `report` hook of Add and Set All runs inside the operation).
//
// * Parameters first. The key transactions read the local device's parameter
//   block (key 0 is put back from it). A key operation started while no block
//   has come yet (and whose password passed the rules) waits for one first
//   (AwaitParameters, at most until one scan ended), turning the front end's
//   loop given once with SetParameterWait. Without a real block of the current
//   adapter's own local device (a blank one does not count) a key operation
//   stops at once with noParameters: nothing is sent or stored.
//
// * Confirmed or not. A key operation reports success only for what a device
//   confirmed: "Set Local" when the stored block read back is what the keys
//   should have produced; a remote device OK only when it answered a station
//   query after the local device's keys were put back (and confirmed so).
//   "Set Local" stores the new password in wizard.data whether or not the
//   device confirmed it: it is the password the user means the network to
//   use, and the one the next "Set Local" or "Set All" sends again.
//
// * Saves. "Set Local" and "Remove" save at their end; "Set All" saves after
//   each device that took the key. What an operation leaves unsaved (a new
//   network password with no device set, a FAIL after the last OK, a device
//   just added) stays in memory until the next save; a session that ends
//   without a next save (a command) calls FinishSession, which makes it.
//
// * Failed saves. wizard.data then keeps its earlier contents; the result of
//   the operation says so (saveFailed) and the front end tells the user, and
//   SaveFailed() stays true for the rest of the run.
//
// * Set All walks the remote device table by entry, in entry order, over the
//   entries in use when it starts. The window's rows mirror those entries in
//   the same order (the n-th row is the n-th entry in use), so results are
//   reported by entry and placed on rows by entry.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/read_model.h"
#include "frame/layout.h"
#include "keys/passwords.h"
#include "platform/timers.h"
#include "protocol/engine.h"
#include "store/config.h"
#include "store/paths.h"

namespace corva::app {

// What the engine tells a front end, as it happens: the one way news reaches
// the front ends (the window, corvactl, the history page, the desktop
// notices) and the application layer's own listeners. Each event has a
// do-nothing default, so an observer implements only those it uses. Told on
// the engine's thread, in the order the observers were added.
class Observer {
 public:
  virtual ~Observer() = default;
  // Once per monitor tick while a scan runs.
  virtual void ScanStep() {}
  // A scan ended: by the local device's statistics reply (answered) or by its
  // time-out. Told at once; its link quality and stations follow with the
  // tick's changes.
  virtual void ScanEnded(bool /*answered*/) {}
  // The link quality of the last scan, when the changes are delivered (before
  // Changed): the read model's view of it, as Engine::Quality gives it then.
  virtual void LinkQualityChanged(const QualityView& /*quality*/) {}
  // The changes of one tick or operation, once (at most once per tick).
  virtual void Changed(const Notes& /*notes*/) {}
};

enum class StartOutcome {
  kStarted,      // at least one compatible local device was found
  kNoDevice,     // adapters opened, none had a compatible device
  kNoPrivilege,  // no adapter could be opened for want of privileges
  kNoHelper,     // the network helper is not installed
};

struct ProbeStep {
  int adapter = 0;
  const char* name = "";
  int attempt = 0;  // from 0
  int tries = 0;
};
using ProbeCallback = std::function<void(const ProbeStep&)>;

enum class DeviceResult { kOk, kFail, kSkipped };
struct DeviceOutcome {
  int entry = -1;
  frame::MacAddress mac{};
  DeviceResult result = DeviceResult::kSkipped;
};

// Progress of Add and Set All; every member is optional.
struct KeyProgress {
  // Set All starts: the local device, then `total` devices.
  std::function<void(int total)> begin;
  // Before device `index` (0-based) of `total`.
  std::function<void(int index, int total, int entry, const frame::MacAddress& mac)> device;
  // Device `index` answered (OK) or not (FAIL).
  std::function<void(int index, const DeviceOutcome& outcome)> result;
  // Asked before each device: true stops the loop (the rest are skipped; the
  // local keys are still put back).
  std::function<bool()> stop;
  // Add is looking for the device.
  std::function<void()> detecting;
  // Set All has given every device the key and now puts the local device's
  // keys back and asks each device under them (a few seconds).
  std::function<void()> confirming;
  // The local device's keys are being put back (the end of Set All, a failed
  // or interrupted Add).
  std::function<void()> restoring;
};

// Runs the front end's loop until `done()` or `timeoutMs` passed.
using RunUntil = std::function<void(const std::function<bool()>& done, uint64_t timeoutMs)>;

// Told an operation's result before the operation ends, while the monitor
// still stays out: a front end shows its message boxes for the result here.
template <typename Result>
using ResultHook = std::function<void(const Result&)>;

enum class PasswordVerdict { kAccepted, kRefused };

struct SetLocalResult {
  bool accepted = false;      // the password passed the rules (else nothing changed)
  bool noParameters = false;  // no real parameter block of the local device: nothing sent
  bool sent = false;          // the key frame was sent
  // The local device's stored block, read back, holds the new key: set. Sent
  // but not confirmed: the device may or may not hold it.
  bool confirmed = false;
  bool saveFailed = false;
  frame::MacAddress device{};  // the local device it was meant for
  // Stopped while it waited for the parameter block (SetParameterWait's
  // `stop`): nothing sent or stored.
  bool interrupted = false;
};

struct SetAllResult {
  bool accepted = false;        // the network password passed the rules (else nothing changed)
  bool noParameters = false;    // no real parameter block of the local device: nothing sent
  bool localSent = false;       // the key frame to the local device was sent
  bool localConfirmed = false;  // ... and its stored block read back holds it
  // The local device's own keys were put back at the end and it confirmed
  // them; without that no remote device can be confirmed (all FAIL).
  bool localRestored = false;
  std::vector<DeviceOutcome> devices;
  bool unsaved = false;  // the profile changed after the last save it made
  bool saveFailed = false;
  bool stopped = false;   // `stop` ended the loop before every device was tried
  bool keysBack = false;  // the frames that put the local keys back were all sent
  // Stopped while it waited for the parameter block (with noParameters):
  // nothing sent or stored.
  bool interrupted = false;
};

enum class AddOutcome {
  kInvalid,    // the device password failed the rules; nothing sent
  kDuplicate,  // an entry already holds this device password; nothing sent
  kTableFull,  // all 32 entries are in use; nothing sent
  kNotFound,   // no device answered; the local device's keys were put back
  kAdded,
  kNoParameters,  // no real parameter block of the local device; nothing sent
};

struct AddResult {
  AddOutcome outcome = AddOutcome::kInvalid;
  int entry = -1;
  frame::MacAddress mac{};
  // kNotFound, or kAdded without a "Set All": the local device confirmed its
  // keys put back.
  bool localRestored = false;
  // "Set All" that follows a successful Add.
  std::optional<SetAllResult> setAll;
  bool stopped = false;  // `stop` ended the search early (kNotFound)
  // kNotFound: the frames that put the local keys back were all sent.
  bool keysBack = false;
  // Stopped while it waited for the parameter block (kNoParameters):
  // nothing sent or stored.
  bool interrupted = false;
};

struct RemoveResult {
  std::vector<DeviceOutcome> removed;  // the entries freed (result unused)
  bool saveFailed = false;
};

// The password rules for typed text: more than 24 characters is refused at
// once, then the rules decide. (The operations apply the same rules
// themselves; the front end shows TypedRule's text.)
PasswordVerdict CheckTyped(std::string_view typed);

// Which password rule typed text breaks (kOk when none): more than 24
// characters breaks the length rule whatever follows.
keys::PasswordRule TypedRule(std::string_view typed);

// Names the interfaces to probe: those of the command line (-i) when given,
// else WIREPKT_INTERFACES when set, else the `interfaces =` line of
// corvalink.conf (`config`, from store::LoadConfig); none named leaves the
// choice to the interface rule (link/interfaces.h).
void NameInterfaces(const std::vector<std::string>& commandLine, const store::Config& config);

// The factory default network password of corvalink.conf; "" when the
// factory default is given there as a key.
std::string DefaultNetworkPassword(const store::Config& config);

// The engine: the state of protocol::Engine (held privately: no front end
// reaches the monitor, the transactions or the link) plus what the
// application layer keeps (start-up hold, save state, probed names,
// observers, history), and every operation a user starts. Each front end owns
// one (on the heap: it is large) and calls the operations on it, on one
// thread; what it shows it reads from the queries below, and what happens it
// hears through its Observer. Tests reach the protocol engine through
// EngineTestAccess (tests/support).
class Engine : private protocol::Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Where the files live (store::SetUpDataDirs) and what corvalink.conf says
  // (store::LoadConfig): the front end gives both before LoadSettings. Until
  // then, the working directory's plain names and corvalink.conf's defaults.
  void SetFilePaths(const store::Paths& paths) { Files = paths; }
  const store::Paths& FilePaths() const { return Files; }
  void SetConfiguration(const store::Config& config) { config_ = config; }
  const store::Config& Configuration() const { return config_; }

  // --- Adapter choice and start-up --------------------------------------------

  // Reads wizard.data into the settings image (store::LoadSettings): "" when
  // it was read or there is none, else one line that names the file, the
  // reason and what to do.
  std::string LoadSettings();

  // Keeps the monitor idle from program start until StartMonitor.
  void HoldMonitor();

  // The loop a key operation turns while it waits for the local device's
  // parameter block (the window shows that it reads them). Given once by the
  // front end; none: no wait. `stop`, asked when such a wait ended, true: the
  // operation ends there, nothing sent (`interrupted` in its result).
  void SetParameterWait(RunUntil wait, std::function<bool()> stop = {});

  // Called on the engine's thread while an operation waits for a device's
  // replies, every few milliseconds: a window repaints its progress here.
  // Given once by the front end; none: the waits sleep through.
  void SetIdleHook(std::function<void()> idle);

  // Loads wizard.data, opens the adapters and probes them; told before every
  // probe try. On failure everything opened has been closed again.
  StartOutcome StartUp(const ProbeCallback& progress = {});

  // The interfaces the last start-up (or Refresh) probed, in adapter order; empty
  // when no adapter could be opened.
  const std::vector<std::string>& ProbedInterfaces() const;

  // Every interface the last start-up looked at and why it was (not) probed;
  // before any start-up, the interfaces as they are now.
  link::InterfaceChoice Interfaces() const;

  // The current adapter := `adapter`, or the first adapter with a device for
  // -1; then the adapter facts go into the profiles and the device list is
  // told. False (and nothing changed) when `adapter` has no compatible device.
  bool SelectAdapter(int adapter = -1);

  // The index of the adapter everything works on.
  int SelectedAdapter() const { return CurrentAdapter; }

  // Starts the monitor's tick every 100 ms and lets it work. `around`, when
  // given, is called each period with the tick to run, and runs it (a front
  // end that measures ticks).
  using TickWrapper = std::function<void(const std::function<void()>& tick)>;
  void StartMonitor(TickWrapper around = {});

  // "Connect": works with `adapter` from now on (-1: keep the current one),
  // scans it afresh with progress shown.
  void Connect(int adapter);

  // "Refresh": closes every adapter and runs the start-up again; on success the
  // first adapter is chosen and its first scan starts with progress shown.
  StartOutcome Refresh(const ProbeCallback& progress = {});

  // Closes the adapters when they are open (Cancel).
  void CloseLink();

  // --- Scans --------------------------------------------------------------------

  // Starts a scan with progress shown. Ends by the statistics reply or after
  // 10 s; the end is delivered with the tick's notes.
  void BeginScan(bool clearStations);

  bool ScanRunning() const;

  // Scans ended since the start (by the reply or the time-out).
  uint64_t ScanCount() const { return ScansEnded; }

  // The user cancelled the scan that BeginScan started: it stops, and a
  // station table it cleared is put back as it was (the list shows what it
  // showed before). Nothing when no scan runs.
  void CancelScan();

  // True once a parameter block has been taken from the current adapter's local
  // device since the start (a blank block is never taken), unless that device
  // now answers as a kind the program cannot use.
  bool ParametersKnown() const;

  // Waits for the local device's parameter block: at once when known; else a
  // scan is started when none runs, and `run` turns the loop until the block
  // came or the scan ended. True when the block is known.
  bool AwaitParameters(const RunUntil& run, const std::function<bool()>& stop = {});

  // --- Key operations -----------------------------------------------------------

  // "Set Local": stores the password, sends the network key to the local device
  // (verified when it can be), saves, and starts a scan with clearing.
  SetLocalResult SetLocal(std::string_view typed);

  // "Restore Default": the password field is zeroed, the factory password
  // stored, and "Set Local" goes on with it. A factory key (corvalink.conf) is
  // sent as it is and leaves the field empty.
  SetLocalResult RestoreDefault();

  // "Set All" with the typed network password: stores it, sends the network key
  // to the local device, then to every device in the table (OK: its
  // networkPasswordSet 1 and a save; FAIL: 0), puts the local device's keys
  // back and starts a scan with clearing.
  SetAllResult SetAll(std::string_view typedNetworkPassword, const KeyProgress& progress = {},
                      const ResultHook<SetAllResult>& report = {});

  // "Add": finds the device that answers under the typed device password, puts
  // it into the first free entry (in memory) and, found, runs "Set All" with the
  // given network password at once (none given: the caller has no password
  // to push, the device just stays listed and the local device's keys are put
  // back).
  AddResult Add(std::string_view typedDevicePassword,
                std::optional<std::string_view> networkPassword, const KeyProgress& progress = {},
                const ResultHook<AddResult>& report = {});

  // "Remove": frees the given entries (password zeroed; MAC and status kept) and
  // saves, also when there was nothing to remove. Entries not in use are left.
  RemoveResult Remove(std::span<const int> entries);

  // True when the network helper ended (killed, crashed) since the last
  // start-up: nothing can be sent or received until a Refresh.
  bool HelperLost() const;

  // True while an interrupted key operation could not put the local keys
  // back: the local device may still be on a temporary or remote device's
  // key. The keys are put back first when its adapter comes back.
  bool KeysOwed() const { return keysOwed_; }

  // Keys owed to the current local device from an earlier run (keys-owed
  // beside plc.log names it), or in this one: puts them back now (key 0 as
  // its block reports it, key 1 of the stored password). A front end calls it
  // after the start-up, once the parameter block is known, before anything
  // else (it waits for the block first). kNone when none were owed.
  enum class OwedKeys { kNone, kPutBack, kNotPutBack };
  bool KeysOwedFromEarlierRun() const;
  OwedKeys PutOwedKeysBack();

  // True while Set Local, Restore Default, Add or Set All runs: a front end
  // that is asked to end (closed, a logout) waits for it, since it puts the
  // local device's keys back before it returns.
  bool KeyOperationRunning() const { return keyOperations_ > 0; }

  // --- Saves ----------------------------------------------------------------------

  // Saves wizard.data; false when it could not be written.
  bool Save();

  // True once a save of this run has failed.
  bool SaveFailed() const;

  // Makes the save that keeps what operations left in memory, if any; false
  // when it failed.
  bool FinishSession();

  // Forgets the run's save state and lets the monitor work: a new session in the
  // same process (the tests run many).
  void ResetSession();

  // --- The read model and the observers (app/read_model.h) ---

  // What the front ends show, read from the engine as it is now, on the
  // engine's thread. The current adapter's device, stations and quality:
  MonitorSnapshot Snapshot() const;
  // The adapters with a local device, in adapter order (the Device page's
  // rows, `corvactl devices`).
  std::vector<LocalDevice> LocalDevices() const;
  // The current profile's stations in use, in display order: descending MAC text.
  std::vector<StationSnapshot> Stations() const;
  // The current profile's remote device entries in use, in entry order.
  std::vector<RemoteEntry> RemoteEntries() const;
  // The link quality of the current profile's stations.
  QualityView Quality() const;
  // The current adapter's local device, also while its interface is gone
  // (present false); nothing when the current adapter never had one.
  std::optional<LocalDevice> CurrentDevice() const;
  // The current adapter's dropped frames; nothing while it is not open or the
  // packet library cannot tell (asks the helper: monitor thread only).
  std::optional<DroppedFrames> CurrentDroppedFrames() const;
  // The local device the current profile remembers, if any.
  std::optional<frame::MacAddress> StoredDeviceMac() const;
  // The current profile's network password as stored.
  std::string NetworkPassword() const;
  // After the last key operation ("Set Local", "Restore Default", "Set All"),
  // once a statistics reply of the local device has rated the station table
  // afresh: no other station answers under the network password now in use
  // (the table is empty), so the other devices need the same password. False
  // until that reply came, while the device does not answer, and on another
  // adapter than the operation's.
  bool NoOtherStationAnswers() const;
  // True while the current adapter's interface is open and its device known.
  using protocol::Engine::CurrentDevicePresent;
  // The current adapter's device left its last statistics request unanswered.
  using protocol::Engine::DeviceSilent;

  // `observer` is told everything from now on, after the observers added
  // before it, until RemoveObserver. It must outlive its use by the engine.
  void AddObserver(Observer& observer);
  void RemoveObserver(Observer& observer);

  // --- The rate history (app/history.cpp) ---

  // Starts recording into FilePaths().history with the retention of
  // corvalink.conf. Returns false when the history is off: switched off by the
  // settings file (`*message` empty) or the database cannot be used (`*message`
  // says why, in one sentence). `onOff` is told, on the writer's thread, when
  // writes start to fail later (locked, full) and recording stops; the records
  // are kept and written when it can, and `onResumed` is told then.
  bool StartHistory(std::string* message, std::function<void(const std::string&)> onOff,
                    std::function<void(const std::string&)> onResumed = {});
  // Writes what is queued and stops recording.
  void StopHistory();
  // "" while the history records (or was never started); why it is off otherwise.
  std::string HistoryOffReason() const;

 private:
  struct HistoryFeed;
  friend struct EngineTestAccess;

  // A device answered on an adapter that came up: when the current adapter
  // has lost its device, that device becomes the current one (the one the
  // profile knew first, else the lowest adapter).
  void OnDevicesCame(uint32_t adapters);
  // Each observer, in the order they were added; one removed meanwhile is
  // left out.
  template <typename Call>
  void TellObservers(const Call& call);
  // A key operation's wait for the parameter block (SetParameterWait); false
  // when it waited and was stopped.
  bool AwaitParametersForKeys();

  // The local device's keys back. `sent`: every frame went out; `confirmed`:
  // the local device confirmed them.
  struct KeysBack {
    bool sent = false;
    bool confirmed = false;
  };
  KeysBack RestoreLocalKeys();
  void OweKeys();
  bool SendKey(const keys::DeviceKey& key, bool withMode);
  bool SendNetworkKey(bool withMode);
  void RescanAfterKeys();
  void OnHistoryNotes(const protocol::Notes& notes);
  SetAllResult SetAllDevices(std::string_view typedNetworkPassword, const KeyProgress& progress);
  AddResult AddDevice(std::string_view typedDevicePassword,
                      std::optional<std::string_view> networkPassword, const KeyProgress& progress);

  store::Config config_;
  store::SettingsFile settingsFile_;  // wizard.data: the last load, and saves over it
  std::optional<protocol::BusyScope> startupBusy_;
  bool saveFailed_ = false;
  bool unsaved_ = false;                             // the profile changed after the last save
  bool keysOwed_ = false;                            // see KeysOwed
  std::array<uint8_t, frame::kKeySize> owedKey0_{};  // key 0 when they became owed
  int keyOperations_ = 0;                            // see KeyOperationRunning
  friend class KeyOperation;
  uint64_t helperLossesAtStart_ = 0;
  std::vector<std::string> probedNames_;
  std::vector<platform::TimerId> monitorTimers_;  // started by StartMonitor
  // The protocol engine's events, handed on to the observers.
  class Relay final : public protocol::Events {
   public:
    explicit Relay(Engine& engine) : engine_(engine) {}
    void ScanStep() override;
    void ScanEnded(bool answered) override;
    void LinkQualityChanged(const protocol::LinkQuality& quality) override;
    void Changed(const Notes& notes) override;
    void DevicesCame(uint32_t adapters) override;

   private:
    Engine& engine_;
  };
  Relay relay_{*this};
  std::vector<Observer*> observers_;
  RunUntil parameterWait_;
  std::function<bool()> parameterStop_;
  std::unique_ptr<HistoryFeed> history_;
  // The adapter of the last key operation's rescan (RescanAfterKeys).
  struct KeysScan {
    int adapter = 0;
  };
  std::optional<KeysScan> keysScan_;
  // The station table a scan cleared, and its adapter, for CancelScan.
  std::optional<std::array<store::StationEntry, store::kStations>> stationsBeforeScan_;
  int stationsBeforeScanAdapter_ = -1;
};

}  // namespace corva::app
