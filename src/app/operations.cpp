#include "app/operations.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "keys/passwords.h"
#include "link/adapters.h"
#include "link/startup.h"
#include "platform/timers.h"
#include "protocol/events.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "store/config.h"
#include "store/settings.h"
#include "wirepkt/wirepkt.h"

namespace corva::app {
namespace {

constexpr int kNetworkKeyNumber = 1;
constexpr int kModeValueSet = 1;
// A wait for the parameter block lasts at most one scan, and a little more.
constexpr uint64_t kParameterWaitMs = protocol::kScanTimeoutMs + 1000;

std::optional<protocol::BusyScope> g_startupBusy;
bool g_saveFailed = false;
bool g_unsaved = false;  // the profile changed after the last save

link::AdapterSlot& CurrentSlot() {
  return link::Adapters[store::CurrentAdapter];
}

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

// The local device's keys back: key 0 as its parameter block reports it, key 1
// the network key of the stored network password.
void RestoreLocalKeys() {
  uint8_t key0[frame::kKeySize];
  std::memcpy(key0, protocol::LocalParameters + frame::kBlockKey0, sizeof key0);
  const keys::DeviceKey key1 = KeyOfField(store::CurrentProfile().networkPassword);
  protocol::RestoreKeys(key0, key1.data());
}

// A network key to the local device, as "Set Local" (with the mode entry)
// and "Set All" (without) send it.
bool SendKey(const keys::DeviceKey& key, bool withMode) {
  return protocol::SetKey(store::CurrentAdapter, CurrentSlot().adapterMac, frame::kBroadcast,
                          kNetworkKeyNumber, key.data(), kModeValueSet, withMode,
                          /*temporary=*/false) != 0;
}

// The network key of the stored password to the local device.
bool SendNetworkKey(bool withMode) {
  return SendKey(KeyOfField(store::CurrentProfile().networkPassword), withMode);
}

// A scan with clearing after new keys: the stations seen so far belong to the
// old key. No progress is shown.
void RescanAfterKeys() {
  protocol::StartScan(1);
  protocol::NoteChange(protocol::kChangeStations);
}

// Probe progress from the link layer to the caller's callback.
struct ProbeRelay {
  const ProbeCallback* callback = nullptr;
  bool anyProbed = false;
};

std::vector<std::string>& ProbedNames() {
  static std::vector<std::string> names;
  return names;
}

void OnProbe(void* context, int adapter, const char* name, int attempt, int tries) {
  auto* relay = static_cast<ProbeRelay*>(context);
  relay->anyProbed = true;
  std::vector<std::string>& names = ProbedNames();
  if (name != nullptr && std::find(names.begin(), names.end(), name) == names.end()) {
    names.emplace_back(name);
  }
  if (relay->callback && *relay->callback) (*relay->callback)({adapter, name, attempt, tries});
}

}  // namespace

// --- Adapter choice and start-up --------------------------------------------

void HoldMonitor() {
  if (!g_startupBusy) g_startupBusy.emplace();
}

const std::vector<std::string>& ProbedInterfaces() {
  return ProbedNames();
}

StartOutcome StartUp(const ProbeCallback& progress) {
  ProbedNames().clear();
  ProbeRelay relay{&progress, false};
  link::SetProbeProgress(&OnProbe, &relay);
  const int started = link::StartUp();
  link::SetProbeProgress(nullptr, nullptr);
  if (started) return StartOutcome::kStarted;
  link::CloseAdapters();
  // No adapter could be opened at all, and for want of privileges or of the
  // helper that holds them.
  if (!relay.anyProbed) {
    const wirepkt::OpenFailure failure = wirepkt::LastOpenFailure();
    if (failure == wirepkt::OpenFailure::kPermission) return StartOutcome::kNoPrivilege;
    if (failure == wirepkt::OpenFailure::kNoHelper) return StartOutcome::kNoHelper;
  }
  return StartOutcome::kNoDevice;
}

bool SelectAdapter(int adapter) {
  if (adapter < 0) {
    link::ChooseFirstAdapter();
  } else {
    if (adapter >= link::AdapterCount || !link::Adapters[adapter].deviceFound) return false;
    store::CurrentAdapter = adapter;
  }
  link::StoreAdapterFacts();
  protocol::NoteChange(protocol::kChangeDeviceList);
  return true;
}

void StartMonitor(std::function<void()> tick) {
  g_startupBusy.reset();
  platform::TimerService* timers = platform::Timers();
  if (!timers) return;
  if (tick) {
    timers->StartTimer(protocol::kMonitorPeriodMs, std::move(tick));
  } else {
    timers->StartTimer(protocol::kMonitorPeriodMs, &protocol::MonitorTick);
  }
}

void Connect(int adapter) {
  if (adapter >= 0 && adapter < link::AdapterCount) store::CurrentAdapter = adapter;
  protocol::ScanInProgress = 1;
  protocol::StartScan(1);
  protocol::NoteChange(protocol::kChangeRemoteList);
  protocol::DeliverNotes();
}

StartOutcome Refresh(const ProbeCallback& progress) {
  link::CloseAdapters();
  const StartOutcome outcome = StartUp(progress);
  if (outcome != StartOutcome::kStarted) return outcome;
  protocol::ScanInProgress = 0;
  SelectAdapter(-1);
  protocol::NoteChange(protocol::kChangeRemoteList);
  protocol::StartScan(0);
  protocol::ScanInProgress = 1;
  protocol::DeliverNotes();
  return outcome;
}

void CloseLink() {
  if (!link::LinkOpen) return;
  link::CloseAdapters();
  link::LinkOpen = 0;
}

// --- Scans --------------------------------------------------------------------

void StartScan(bool clearStations) {
  protocol::StartScan(clearStations ? 1 : 0);
  protocol::ScanInProgress = 1;
}

bool ScanRunning() {
  return protocol::ScanInProgress != 0;
}

bool ParametersKnown() {
  const uint8_t* head = protocol::LocalParameters + frame::kBlockHead;
  for (size_t i = 1; i < frame::kBlockHeadSize; ++i) {
    if (head[i] != head[0]) return true;
  }
  return false;
}

bool AwaitParameters(const RunUntil& run, const std::function<bool()>& stop) {
  if (ParametersKnown()) return true;
  if (!ScanRunning()) StartScan(/*clearStations=*/false);
  run([&] { return ParametersKnown() || !ScanRunning() || (stop && stop()); }, kParameterWaitMs);
  return ParametersKnown();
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

std::string DefaultNetworkPassword() {
  const store::FactoryDefault& factory = store::GetFactoryDefault();
  return factory.isKey ? std::string() : factory.password;
}

SetLocalResult SetLocal(std::string_view typed) {
  SetLocalResult result;
  const Checked password = Check(typed);
  if (!password.accepted) return result;
  result.accepted = true;
  std::memcpy(result.device.data(), CurrentSlot().deviceMac, result.device.size());

  store::StoreFieldText(store::CurrentProfile().networkPassword, password.text);
  result.sent = SendNetworkKey(/*withMode=*/true);
  result.saveFailed = !Save();
  RescanAfterKeys();
  protocol::DeliverNotes();
  return result;
}

SetLocalResult RestoreDefault() {
  store::AdapterProfile& profile = store::CurrentProfile();
  std::memset(profile.networkPassword, 0, sizeof profile.networkPassword);
  const store::FactoryDefault& factory = store::GetFactoryDefault();
  if (!factory.isKey) {
    store::StoreFieldText(profile.networkPassword, factory.password);
    return SetLocal(factory.password);
  }
  // corvalink.conf gives the factory network key itself: it goes out as it
  // is, and no password is stored.
  SetLocalResult result;
  result.accepted = true;
  std::memcpy(result.device.data(), CurrentSlot().deviceMac, result.device.size());
  result.sent = SendKey(factory.key, /*withMode=*/true);
  result.saveFailed = !Save();
  RescanAfterKeys();
  protocol::DeliverNotes();
  return result;
}

SetAllResult SetAll(std::string_view typedNetworkPassword, const KeyProgress& progress) {
  SetAllResult result;
  const protocol::BusyScope busy;
  const Checked password = Check(typedNetworkPassword);
  if (!password.accepted) return result;
  result.accepted = true;

  store::AdapterProfile& profile = store::CurrentProfile();
  store::StoreFieldText(profile.networkPassword, password.text);
  g_unsaved = true;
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

  result.localSent = SendNetworkKey(/*withMode=*/false);
  const keys::DeviceKey networkKey = KeyOfField(profile.networkPassword);

  bool stopped = false;
  for (int index = 0; index < total; ++index) {
    store::RemoteDeviceEntry& entry = profile.remoteDevices[entries[index]];
    DeviceOutcome outcome;
    outcome.entry = entries[index];
    std::copy(std::begin(entry.mac), std::end(entry.mac), outcome.mac.begin());
    if (!stopped && progress.stop && progress.stop()) stopped = true;
    if (stopped) {
      result.devices.push_back(outcome);  // kSkipped
      continue;
    }
    if (progress.device) progress.device(index, total, outcome.entry, outcome.mac);
    entry.networkPasswordSet = 0;
    g_unsaved = true;
    const keys::DeviceKey deviceKey = KeyOfField(entry.devicePassword);
    if (protocol::SetRemoteKey(deviceKey.data(), networkKey.data(), entry.mac)) {
      outcome.result = DeviceResult::kOk;
      entry.networkPasswordSet = 1;
      if (!Save()) result.saveFailed = true;
    } else {
      outcome.result = DeviceResult::kFail;
    }
    result.devices.push_back(outcome);
    if (progress.result) progress.result(index, outcome);
  }

  RestoreLocalKeys();
  RescanAfterKeys();
  protocol::NoteChange(protocol::kChangeRemoteList);
  protocol::DeliverNotes();
  result.unsaved = g_unsaved;
  return result;
}

AddResult Add(std::string_view typedDevicePassword, std::optional<std::string_view> networkPassword,
              const KeyProgress& progress) {
  AddResult result;
  {
    const protocol::BusyScope busy;
    const Checked password = Check(typedDevicePassword);
    if (!password.accepted) {
      result.outcome = AddOutcome::kInvalid;
      return result;
    }
    if (store::IsRemotePasswordKnown(password.text)) {
      result.outcome = AddOutcome::kDuplicate;
      return result;
    }
    // A device found now could not be kept: refuse before any key is touched.
    const int free = store::FirstFreeRemoteEntry();
    if (free < 0) {
      result.outcome = AddOutcome::kTableFull;
      return result;
    }

    if (progress.detecting) progress.detecting();
    const keys::DeviceKey deviceKey = keys::DeriveDeviceKey(password.text);
    uint8_t temporaryKey[frame::kKeySize];
    keys::MakeTemporaryKey(temporaryKey);
    uint8_t mac[frame::kMacLength] = {};
    if (!protocol::DetectDevice(deviceKey.data(), temporaryKey, mac)) {
      // DetectDevice left the temporary key in the local device.
      RestoreLocalKeys();
      result.outcome = AddOutcome::kNotFound;
      return result;
    }
    store::RemoteDeviceEntry& entry = store::CurrentProfile().remoteDevices[free];
    store::StoreFieldText(entry.devicePassword, password.text);
    std::memcpy(entry.mac, mac, sizeof entry.mac);
    g_unsaved = true;
    result.outcome = AddOutcome::kAdded;
    result.entry = free;
    std::copy(std::begin(mac), std::end(mac), result.mac.begin());
    protocol::NoteChange(protocol::kChangeRemoteList);
    protocol::DeliverNotes();
  }
  if (networkPassword) result.setAll = SetAll(*networkPassword, progress);
  return result;
}

RemoveResult Remove(std::span<const int> entries) {
  RemoveResult result;
  const protocol::BusyScope busy;
  store::AdapterProfile& profile = store::CurrentProfile();
  for (const int i : entries) {
    if (i < 0 || i >= store::kRemoteDevices) continue;
    store::RemoteDeviceEntry& entry = profile.remoteDevices[i];
    if (store::FieldText(entry.devicePassword).empty()) continue;
    DeviceOutcome removed;
    removed.entry = i;
    std::copy(std::begin(entry.mac), std::end(entry.mac), removed.mac.begin());
    result.removed.push_back(removed);
    std::memset(entry.devicePassword, 0, store::kPasswordField);
  }
  result.saveFailed = !Save();
  protocol::NoteChange(protocol::kChangeRemoteList);
  protocol::DeliverNotes();
  return result;
}

// --- Saves ----------------------------------------------------------------------

bool Save() {
  const bool saved = store::SaveSettings() != 0;
  if (saved) {
    g_unsaved = false;
  } else {
    g_saveFailed = true;
  }
  return saved;
}

bool SaveFailed() {
  return g_saveFailed;
}

bool FinishSession() {
  return g_unsaved ? Save() : true;
}

void ResetSession() {
  g_startupBusy.reset();
  g_saveFailed = false;
  g_unsaved = false;
}

}  // namespace corva::app
