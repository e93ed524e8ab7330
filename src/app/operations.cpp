#include "app/engine.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "frame/mac.h"
#include "keys/passwords.h"
#include "link/interfaces.h"
#include "platform/timers.h"
#include "protocol/events.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "store/config.h"
#include "store/eventlog.h"
#include "store/owed_keys.h"
#include "store/settings.h"
#include "wirepkt/backend.h"
#include "wirepkt/interface_watch.h"
#include "wirepkt/wirepkt.h"

namespace corva::app {
namespace {

constexpr int kNetworkKeyNumber = 1;
constexpr int kModeValueSet = 1;
// A wait for the parameter block lasts at most one scan, and a little more.
constexpr uint64_t kParameterWaitMs = protocol::kScanTimeoutMs + 1000;

// The key derived from a stored 25-byte password field.
keys::DeviceKey KeyOfField(const char (&field)[store::kPasswordField]) {
  const std::string text(store::FieldText(field));
  return keys::DeriveDeviceKey(text.c_str());
}

// A typed password in a zero-filled 25-byte buffer, once it passed the rules.
struct Checked {
  bool accepted = false;
  char text[store::kPasswordField] = {};
};

Checked Check(std::string_view typed) {
  Checked c;
  if (typed.size() > static_cast<size_t>(keys::kMaxPassword)) return c;
  std::memcpy(c.text, typed.data(), typed.size());
  c.accepted = keys::CheckPassword(c.text) == 1;
  return c;
}

// Copies each opened adapter's address, and where a device was found its kind
// and address, into that adapter's profile.
void StoreAdapterFacts(protocol::Engine& engine) {
  engine.AssignProfiles();
  const link::Link& link = engine.link;
  for (int k = 0; k < link.AdapterCount; ++k) {
    const link::AdapterSlot& slot = link.Adapters[k];
    store::AdapterProfile& profile = engine.Settings.profiles[engine.ProfileOf[k]];
    frame::CopyMac(profile.adapterMac, slot.adapterMac);
    if (slot.deviceFound) {
      profile.deviceFound = 1;
      profile.deviceKind = static_cast<uint32_t>(slot.deviceKind);
      frame::CopyMac(profile.deviceMac, slot.deviceMac);
    }
  }
}

// Probe progress from the link layer to the caller's callback.
struct ProbeRelay {
  const ProbeCallback* callback = nullptr;
  std::vector<std::string>* names = nullptr;
  bool anyProbed = false;
};

void OnProbe(void* context, int adapter, const char* name, int attempt, int tries) {
  auto* relay = static_cast<ProbeRelay*>(context);
  relay->anyProbed = true;
  std::vector<std::string>& names = *relay->names;
  if (name != nullptr && std::find(names.begin(), names.end(), name) == names.end()) {
    names.emplace_back(name);
  }
  if (relay->callback && *relay->callback) (*relay->callback)({adapter, name, attempt, tries});
}

}  // namespace

// --- The observers ------------------------------------------------------------

template <typename Call>
void Engine::TellObservers(const Call& call) {
  // Copied: an observer may remove itself or another one.
  const std::vector<Observer*> observers = observers_;
  for (Observer* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
      call(*observer);
    }
  }
}

void Engine::AddObserver(Observer& observer) {
  observers_.push_back(&observer);
}

void Engine::RemoveObserver(Observer& observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), &observer), observers_.end());
}

void Engine::Relay::ScanStep() {
  engine_.TellObservers([](Observer& o) { o.ScanStep(); });
}

void Engine::Relay::ScanEnded(bool answered) {
  engine_.TellObservers([answered](Observer& o) { o.ScanEnded(answered); });
}

// The protocol engine's computation ignores a device that is silent or gone;
// the observers hear the read model's view, which does not.
void Engine::Relay::LinkQualityChanged(const protocol::LinkQuality& /*quality*/) {
  if (engine_.observers_.empty()) return;
  const QualityView view = engine_.Quality();
  engine_.TellObservers([&view](Observer& o) { o.LinkQualityChanged(view); });
}

void Engine::Relay::Changed(const Notes& notes) {
  engine_.TellObservers([&notes](Observer& o) { o.Changed(notes); });
}

void Engine::Relay::DevicesCame(uint32_t adapters) {
  engine_.OnDevicesCame(adapters);
}

// Marks a key operation for its lifetime (KeyOperationRunning).
class KeyOperation {
 public:
  explicit KeyOperation(Engine& engine) : engine_(engine) { ++engine_.keyOperations_; }
  ~KeyOperation() { --engine_.keyOperations_; }
  KeyOperation(const KeyOperation&) = delete;
  KeyOperation& operator=(const KeyOperation&) = delete;

 private:
  Engine& engine_;
};

// The local device's keys back: key 0 as its parameter block reports it, key 1
// the network key of the stored network password. `sent`: every frame of it
// went out (otherwise the keys are owed, OweKeys); `confirmed`: the local
// device confirmed them.
Engine::KeysBack Engine::RestoreLocalKeys() {
  // Owed keys go back as they were when the operation began: a block the
  // monitor took since (after a reconnect) reports the key the device was
  // left on.
  uint8_t key0[frame::kKeySize];
  std::memcpy(key0, keysOwed_ ? owedKey0_.data() : LocalParameters + frame::kBlockKey0,
              sizeof key0);
  const keys::DeviceKey key1 = KeyOfField(CurrentProfile().networkPassword);
  // Without the helper nothing can be sent: owed at once, without the waits.
  KeysBack back;
  if (HelperLost()) {
    OweKeys();
    return back;
  }
  const uint64_t failedBefore = link.SendsFailed;
  back.confirmed = RestoreKeysConfirmed(key0, key1.data());
  back.sent = link.SendsFailed == failedBefore && !HelperLost();
  if (back.sent) {
    if (keysOwed_ || store::KeysOwedTo(Files, CurrentSlot().deviceMac)) store::ClearOwedKeys(Files);
    keysOwed_ = false;
  } else {
    OweKeys();
    back.confirmed = false;
  }
  return back;
}

// The local keys could not be put back: plc.log records it with the block the
// device should hold, and the keys go out again once its adapter is back.
void Engine::OweKeys() {
  if (!keysOwed_) {
    std::memcpy(owedKey0_.data(), LocalParameters + frame::kBlockKey0, owedKey0_.size());
  }
  keysOwed_ = true;
  // A later run puts them back when this one cannot (it ends first).
  store::MarkKeysOwed(Files, CurrentSlot().deviceMac);
  uint8_t f[frame::kBlock + frame::kBlockSize] = {};
  std::memcpy(f + frame::kBlock, LocalParameters, frame::kBlockSize);
  store::LogKeyEvent(Files, store::KeysNotRestored, 0, f);
}

bool Engine::KeysOwedFromEarlierRun() const {
  return !keysOwed_ && store::KeysOwedTo(Files, CurrentSlot().deviceMac);
}

Engine::OwedKeys Engine::PutOwedKeysBack() {
  if (!keysOwed_ && !store::KeysOwedTo(Files, CurrentSlot().deviceMac)) return OwedKeys::kNone;
  AwaitParametersForKeys();
  const protocol::BusyScope busy(*this);
  // Owed from an earlier run, key 0 is known only as the device reports it.
  return RestoreLocalKeys().sent ? OwedKeys::kPutBack : OwedKeys::kNotPutBack;
}

bool Engine::HelperLost() const {
  return wirepkt::HelperLosses() != helperLossesAtStart_;
}

// A network key to the local device, as "Set Local" (with the mode entry)
// and "Set All" (without) send it.
bool Engine::SendKey(const keys::DeviceKey& key, bool withMode) {
  return SetKey(CurrentAdapter, CurrentSlot().adapterMac, frame::kBroadcast, kNetworkKeyNumber,
                key.data(), kModeValueSet, withMode,
                /*temporary=*/false) != 0;
}

// The network key of the stored password to the local device.
bool Engine::SendNetworkKey(bool withMode) {
  return SendKey(KeyOfField(CurrentProfile().networkPassword), withMode);
}

// A scan with clearing after new keys: the stations seen so far belong to the
// old key. No progress is shown.
void Engine::RescanAfterKeys() {
  protocol::Engine::StartScan(1);
  NoteChange(protocol::kChangeStations);
  keysScan_ = KeysScan{CurrentAdapter};
}

// --- Adapter choice and start-up --------------------------------------------

std::string Engine::LoadSettings() {
  settingsFile_.Load(Settings, Files, store::DefaultPasswordField(config_.factory));
  return settingsFile_.LoadError();
}

void Engine::HoldMonitor() {
  if (!startupBusy_) startupBusy_.emplace(static_cast<protocol::Engine&>(*this));
}

void Engine::SetParameterWait(RunUntil wait, std::function<bool()> stop) {
  parameterWait_ = std::move(wait);
  parameterStop_ = std::move(stop);
}

void Engine::SetIdleHook(std::function<void()> idle) {
  Idle = std::move(idle);
}

const std::vector<std::string>& Engine::ProbedInterfaces() const {
  return probedNames_;
}

link::InterfaceChoice Engine::Interfaces() const {
  return link.Interfaces().known || !link.Interfaces().interfaces.empty()
             ? link.Interfaces()
             : link::SurveyInterfaces();
}

StartOutcome Engine::StartUp(const ProbeCallback& progress) {
  probedNames_.clear();
  helperLossesAtStart_ = wirepkt::HelperLosses();
  settingsFile_.Load(Settings, Files, store::DefaultPasswordField(config_.factory));
  ProbeRelay relay{&progress, &probedNames_, false};
  link.SetProbeProgress(&OnProbe, &relay);
  const int started = link.StartUp();
  link.SetProbeProgress(nullptr, nullptr);
  if (started) {
    AssignProfiles();
    ResetStations();
    keysScan_.reset();
    return StartOutcome::kStarted;
  }
  link.CloseAdapters();
  // No adapter could be opened at all, and for want of privileges or of the
  // helper that holds them.
  if (!relay.anyProbed) {
    const wirepkt::OpenFailure failure = wirepkt::LastOpenFailure();
    if (failure == wirepkt::OpenFailure::kPermission) return StartOutcome::kNoPrivilege;
    if (failure == wirepkt::OpenFailure::kNoHelper || failure == wirepkt::OpenFailure::kNoBackend) {
      return StartOutcome::kNoHelper;
    }
  }
  return StartOutcome::kNoDevice;
}

bool Engine::SelectAdapter(int adapter) {
  if (adapter < 0) {
    CurrentAdapter = link.FirstAdapterWithDevice();
  } else {
    if (adapter >= link.AdapterCount || !link.Adapters[adapter].deviceFound) return false;
    CurrentAdapter = adapter;
  }
  StoreAdapterFacts(*this);
  NoteChange(protocol::kChangeDeviceList);
  return true;
}

void Engine::StartMonitor(TickWrapper around) {
  startupBusy_.reset();
  // What was noted before (the device list of the start-up) is told now.
  DeliverNotes();
  platform::TimerService* timers = platform::Timers();
  if (!timers) return;
  std::function<void()> tick = [this] { MonitorTick(); };
  if (around) tick = [around = std::move(around), tick] { around(tick); };
  monitorTimers_.push_back(timers->StartTimer(protocol::kMonitorPeriodMs, std::move(tick)));
}

void Engine::Connect(int adapter) {
  if (adapter >= 0 && adapter < link.AdapterCount) CurrentAdapter = adapter;
  ScanInProgress = 1;
  protocol::Engine::StartScan(1);
  NoteChange(protocol::kChangeRemoteList);
  DeliverNotes();
}

StartOutcome Engine::Refresh(const ProbeCallback& progress) {
  link.CloseAdapters();
  const StartOutcome outcome = StartUp(progress);
  if (outcome != StartOutcome::kStarted) return outcome;
  ScanInProgress = 0;
  SelectAdapter(-1);
  // Keys an interrupted operation could not put back (the helper ended) go
  // out before the first scan.
  if (keysOwed_) {
    const protocol::BusyScope busy(*this);
    RestoreLocalKeys();
  }
  NoteChange(protocol::kChangeRemoteList);
  protocol::Engine::StartScan(0);
  ScanInProgress = 1;
  DeliverNotes();
  return outcome;
}

void Engine::CloseLink() {
  link.StopFollowing();
  if (!link.LinkOpen) return;
  link.CloseAdapters();
}

void Engine::OnDevicesCame(uint32_t adapters) {
  StoreAdapterFacts(*this);
  // Keys an interrupted operation could not put back go out before anything
  // else is sent to that device.
  if (keysOwed_ && (adapters & (1u << static_cast<unsigned>(CurrentAdapter))) != 0 &&
      CurrentDevicePresent()) {
    const protocol::BusyScope busy(*this);
    RestoreLocalKeys();
  }
  if (CurrentDevicePresent()) return;
  int chosen = -1;
  for (int i = 0; i < link.AdapterCount && chosen < 0; ++i) {
    if ((adapters & (1u << static_cast<unsigned>(i))) != 0 &&
        std::memcmp(link.Adapters[i].deviceMac, CurrentProfile().deviceMac, frame::kMacLength) ==
            0) {
      chosen = i;
    }
  }
  for (int i = 0; i < link.AdapterCount && chosen < 0; ++i) {
    if ((adapters & (1u << static_cast<unsigned>(i))) != 0) chosen = i;
  }
  if (chosen < 0) return;
  CurrentAdapter = chosen;
  NoteChange(protocol::kChangeStations | protocol::kChangeLinkQuality |
             protocol::kChangeRemoteList);
}

// --- Scans --------------------------------------------------------------------

void Engine::BeginScan(bool clearStations) {
  stationsBeforeScan_.reset();
  if (clearStations) {
    stationsBeforeScan_.emplace();
    std::copy(std::begin(CurrentProfile().stations), std::end(CurrentProfile().stations),
              stationsBeforeScan_->begin());
    stationsBeforeScanAdapter_ = CurrentAdapter;
  }
  protocol::Engine::StartScan(clearStations ? 1 : 0);
  ScanInProgress = 1;
}

void Engine::CancelScan() {
  if (ScanInProgress == 0) return;
  protocol::Engine::CancelScan();
  if (stationsBeforeScan_ && stationsBeforeScanAdapter_ == CurrentAdapter) {
    std::copy(stationsBeforeScan_->begin(), stationsBeforeScan_->end(),
              std::begin(CurrentProfile().stations));
  }
  stationsBeforeScan_.reset();
  NoteChange(protocol::kChangeStations | protocol::kChangeLinkQuality);
  DeliverNotes();
}

bool Engine::ScanRunning() const {
  return ScanInProgress != 0;
}

bool Engine::ParametersKnown() const {
  // The block counts only while its device is of a usable kind. (A device
  // whose adapter went away keeps it: its sends fail, and say so.)
  if (ParametersOf != CurrentAdapter + 1) return false;
  if (link.IsPresent(CurrentAdapter) && CurrentSlot().deviceFound == 0) return false;
  return !frame::IsBlankBlockHead(LocalParameters + frame::kBlockHead);
}

bool Engine::AwaitParameters(const RunUntil& run, const std::function<bool()>& stop) {
  if (ParametersKnown()) return true;
  if (!ScanRunning()) BeginScan(/*clearStations=*/false);
  run([&] { return ParametersKnown() || !ScanRunning() || (stop && stop()); }, kParameterWaitMs);
  return ParametersKnown();
}

bool Engine::AwaitParametersForKeys() {
  if (!parameterWait_ || ParametersKnown()) return true;
  AwaitParameters(parameterWait_, parameterStop_);
  return !parameterStop_ || !parameterStop_();
}

// --- Key operations -----------------------------------------------------------

keys::PasswordRule TypedRule(std::string_view typed) {
  if (typed.size() > static_cast<size_t>(keys::kMaxPassword)) return keys::PasswordRule::kLength;
  const std::string text(typed);
  return keys::PasswordRuleOf(text.c_str());
}

PasswordVerdict CheckTyped(std::string_view typed) {
  return TypedRule(typed) == keys::PasswordRule::kOk ? PasswordVerdict::kAccepted
                                                     : PasswordVerdict::kRefused;
}

void NameInterfaces(const std::vector<std::string>& commandLine, const store::Config& config) {
  if (!commandLine.empty()) {
    wirepkt::NameInterfaces(commandLine, "-i");
  } else if (wirepkt::NamedSource().empty()) {
    wirepkt::NameInterfaces(config.interfaces, "corvalink.conf");
  }
}

std::string DefaultNetworkPassword(const store::Config& config) {
  return std::string(store::DefaultPasswordField(config.factory));
}

SetLocalResult Engine::SetLocal(std::string_view typed) {
  const KeyOperation running(*this);
  SetLocalResult result;
  const Checked password = Check(typed);
  if (!password.accepted) return result;
  result.accepted = true;
  result.interrupted = !AwaitParametersForKeys();
  result.device = frame::MacAt(CurrentSlot().deviceMac);
  if (result.interrupted || !ParametersKnown()) {
    result.noParameters = true;
    return result;
  }

  store::StoreFieldText(CurrentProfile().networkPassword, password.text);
  result.sent = SendNetworkKey(/*withMode=*/true);
  result.confirmed = result.sent && LastKeyCheck == protocol::KeyCheck::kConfirmed;
  result.saveFailed = !Save();
  RescanAfterKeys();
  DeliverNotes();
  return result;
}

SetLocalResult Engine::RestoreDefault() {
  const KeyOperation running(*this);
  const bool interrupted = !AwaitParametersForKeys();
  if (interrupted || !ParametersKnown()) {
    SetLocalResult result;
    result.accepted = true;
    result.noParameters = true;
    result.interrupted = interrupted;
    result.device = frame::MacAt(CurrentSlot().deviceMac);
    return result;
  }
  store::AdapterProfile& profile = CurrentProfile();
  std::memset(profile.networkPassword, 0, sizeof profile.networkPassword);
  const store::FactoryDefault& factory = config_.factory;
  if (!factory.isKey) {
    store::StoreFieldText(profile.networkPassword, factory.password);
    return SetLocal(factory.password);
  }
  // corvalink.conf gives the factory network key itself: it goes out as it
  // is, and no password is stored.
  SetLocalResult result;
  result.accepted = true;
  result.device = frame::MacAt(CurrentSlot().deviceMac);
  result.sent = SendKey(factory.key, /*withMode=*/true);
  result.confirmed = result.sent && LastKeyCheck == protocol::KeyCheck::kConfirmed;
  result.saveFailed = !Save();
  RescanAfterKeys();
  DeliverNotes();
  return result;
}

SetAllResult Engine::SetAll(std::string_view typedNetworkPassword, const KeyProgress& progress,
                            const ResultHook<SetAllResult>& report) {
  const KeyOperation running(*this);
  SetAllResult result;
  const bool accepted = Check(typedNetworkPassword).accepted;
  if (accepted && !AwaitParametersForKeys()) {
    result.accepted = true;
    result.noParameters = true;
    result.interrupted = true;
    if (report) report(result);
    return result;
  }
  const protocol::BusyScope busy(*this);
  result = SetAllDevices(typedNetworkPassword, progress);
  if (report) report(result);
  return result;
}

SetAllResult Engine::SetAllDevices(std::string_view typedNetworkPassword,
                                   const KeyProgress& progress) {
  SetAllResult result;
  const Checked password = Check(typedNetworkPassword);
  if (!password.accepted) return result;
  result.accepted = true;
  if (!ParametersKnown()) {
    result.noParameters = true;
    return result;
  }

  store::AdapterProfile& profile = CurrentProfile();
  store::StoreFieldText(profile.networkPassword, password.text);
  unsaved_ = true;
  // The entries, taken once: every entry in use, in entry order.
  std::vector<int> entries;
  for (int i = 0; i < store::kRemoteDevices; ++i) {
    if (!store::FieldText(profile.remoteDevices[i].devicePassword).empty()) entries.push_back(i);
  }
  const int total = static_cast<int>(entries.size());
  // Every entry about to be tried loses its mark first: the save after an OK
  // must not keep a mark of the old network password for a device whose turn
  // has not come (or that fails), should that save be the last one.
  for (const int i : entries) profile.remoteDevices[i].networkPasswordSet = 0;
  if (progress.begin) progress.begin(total);

  // The network key to the local device, sent again (at most three times in
  // all) until its stored block holds it.
  for (int attempt = 0; attempt < protocol::kAttempts && !result.localConfirmed; ++attempt) {
    const bool sent = SendNetworkKey(/*withMode=*/false);
    result.localSent = result.localSent || sent;
    result.localConfirmed =
        sent && (LastKeyCheck == protocol::KeyCheck::kConfirmed ||
                 (LastKeyCheck == protocol::KeyCheck::kNotRun && !CurrentSlot().paramSeen));
  }
  const keys::DeviceKey networkKey = KeyOfField(profile.networkPassword);
  // A device's further attempts are of no use once the helper is gone.
  StopAttempts = [this] { return HelperLost(); };

  // First every device is given the key; whether it holds it is asked once the
  // local device's own keys are back, under exactly those keys.
  bool stopped = false;
  std::vector<DeviceOutcome> outcomes;
  for (int index = 0; index < total; ++index) {
    store::RemoteDeviceEntry& entry = profile.remoteDevices[entries[static_cast<size_t>(index)]];
    DeviceOutcome outcome;
    outcome.entry = entries[static_cast<size_t>(index)];
    outcome.mac = frame::MacAt(entry.mac);
    if (!stopped && ((progress.stop && progress.stop()) || HelperLost())) stopped = true;
    if (!stopped) {
      if (progress.device) progress.device(index, total, outcome.entry, outcome.mac);
      entry.networkPasswordSet = 0;
      unsaved_ = true;
      const keys::DeviceKey deviceKey = KeyOfField(entry.devicePassword);
      SetRemoteKey(deviceKey.data(), networkKey.data(), entry.mac);
      outcome.result = DeviceResult::kFail;  // until it answers under the final keys
    }
    outcomes.push_back(outcome);
  }

  StopAttempts = nullptr;
  result.stopped = stopped;
  if (progress.confirming) progress.confirming();
  if (progress.restoring) progress.restoring();
  // What the link still holds of the frames above lands first: a late key
  // frame must not undo the keys put back, nor a late reply pass for an
  // answer to a confirming query. Without the helper nothing would land.
  if (!HelperLost()) Settle(protocol::kLateFrameMs);
  const KeysBack back = RestoreLocalKeys();
  result.localRestored = back.confirmed;
  result.keysBack = back.sent;
  for (size_t index = 0; index < outcomes.size(); ++index) {
    DeviceOutcome& outcome = outcomes[index];
    if (outcome.result == DeviceResult::kSkipped) {
      result.devices.push_back(outcome);
      continue;
    }
    if (result.localRestored && ConfirmStation(outcome.mac.data())) {
      outcome.result = DeviceResult::kOk;
      profile.remoteDevices[outcome.entry].networkPasswordSet = 1;
      if (!Save()) result.saveFailed = true;
    }
    result.devices.push_back(outcome);
    if (progress.result) progress.result(static_cast<int>(index), outcome);
  }

  RescanAfterKeys();
  NoteChange(protocol::kChangeRemoteList);
  DeliverNotes();
  result.unsaved = unsaved_;
  return result;
}

AddResult Engine::Add(std::string_view typedDevicePassword,
                      std::optional<std::string_view> networkPassword, const KeyProgress& progress,
                      const ResultHook<AddResult>& report) {
  const KeyOperation running(*this);
  AddResult result;
  if (Check(typedDevicePassword).accepted && !AwaitParametersForKeys()) {
    result.outcome = AddOutcome::kNoParameters;
    result.interrupted = true;
    if (report) report(result);
    return result;
  }
  const protocol::BusyScope busy(*this);
  result = AddDevice(typedDevicePassword, networkPassword, progress);
  if (report) report(result);
  return result;
}

AddResult Engine::AddDevice(std::string_view typedDevicePassword,
                            std::optional<std::string_view> networkPassword,
                            const KeyProgress& progress) {
  AddResult result;
  {
    const Checked password = Check(typedDevicePassword);
    if (!password.accepted) {
      result.outcome = AddOutcome::kInvalid;
      return result;
    }
    if (store::IsRemotePasswordKnown(CurrentProfile(), password.text)) {
      result.outcome = AddOutcome::kDuplicate;
      return result;
    }
    // A device found now could not be kept: refuse before any key is touched.
    const int free = store::FirstFreeRemoteEntry(CurrentProfile());
    if (free < 0) {
      result.outcome = AddOutcome::kTableFull;
      return result;
    }
    if (!ParametersKnown()) {
      result.outcome = AddOutcome::kNoParameters;
      return result;
    }

    if (progress.detecting) progress.detecting();
    // Answers to the monitor's queries still on their way are dropped first:
    // one of them could pass for the answer to the search.
    SettleAfterQueries();
    const keys::DeviceKey deviceKey = keys::DeriveDeviceKey(password.text);
    uint8_t temporaryKey[frame::kKeySize];
    keys::MakeTemporaryKey(temporaryKey);
    uint8_t mac[frame::kMacLength] = {};
    // An interrupt ends the search after the attempt under way, a lost
    // helper at once.
    StopAttempts = [this, &progress] { return (progress.stop && progress.stop()) || HelperLost(); };
    const int found = DetectDevice(deviceKey.data(), temporaryKey, mac);
    StopAttempts = nullptr;
    if (!found) {
      // DetectDevice left the temporary key in the local device.
      result.stopped = progress.stop && progress.stop();
      if (progress.restoring) progress.restoring();
      if (!HelperLost()) Settle(protocol::kLateFrameMs);
      const KeysBack back = RestoreLocalKeys();
      result.localRestored = back.confirmed;
      result.keysBack = back.sent;
      result.outcome = AddOutcome::kNotFound;
      return result;
    }
    store::RemoteDeviceEntry& entry = CurrentProfile().remoteDevices[free];
    store::StoreFieldText(entry.devicePassword, password.text);
    frame::CopyMac(entry.mac, mac);
    unsaved_ = true;
    result.outcome = AddOutcome::kAdded;
    result.entry = free;
    result.mac = frame::MacAt(mac);
    NoteChange(protocol::kChangeRemoteList);
    DeliverNotes();
  }
  if (networkPassword) {
    result.setAll = SetAllDevices(*networkPassword, progress);
  } else {
    // No "Set All" follows to put the local device's keys back: the
    // temporary key and the found device's key must not stay in it.
    if (!HelperLost()) Settle(protocol::kLateFrameMs);
    const KeysBack back = RestoreLocalKeys();
    result.localRestored = back.confirmed;
    result.keysBack = back.sent;
  }
  return result;
}

RemoveResult Engine::Remove(std::span<const int> entries) {
  RemoveResult result;
  const protocol::BusyScope busy(*this);
  store::AdapterProfile& profile = CurrentProfile();
  for (const int i : entries) {
    if (i < 0 || i >= store::kRemoteDevices) continue;
    store::RemoteDeviceEntry& entry = profile.remoteDevices[i];
    if (store::FieldText(entry.devicePassword).empty()) continue;
    DeviceOutcome removed;
    removed.entry = i;
    removed.mac = frame::MacAt(entry.mac);
    result.removed.push_back(removed);
    std::memset(entry.devicePassword, 0, store::kPasswordField);
  }
  result.saveFailed = !Save();
  NoteChange(protocol::kChangeRemoteList);
  DeliverNotes();
  return result;
}

// --- Saves ----------------------------------------------------------------------

bool Engine::Save() {
  const bool saved = settingsFile_.Save(Settings) != 0;
  if (saved) {
    unsaved_ = false;
  } else {
    saveFailed_ = true;
  }
  return saved;
}

bool Engine::SaveFailed() const {
  return saveFailed_;
}

bool Engine::FinishSession() {
  return unsaved_ ? Save() : true;
}

void Engine::ResetSession() {
  startupBusy_.reset();
  saveFailed_ = false;
  unsaved_ = false;
}

}  // namespace corva::app
