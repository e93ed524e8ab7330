/*
 * Carries out the commands that change passwords or the remote device table, on the adapter that
 * store::CurrentAdapter selects, which has to be chosen first. Passwords go into the profile in
 * memory, and network keys are derived from what the profile then holds. SetLocalPassword and
 * RemoveRemoteDevices save once, SetAllDevices after each device that took the key, and
 * AddRemoteDevice leaves saving to the set-all after it. The operations that deal with remote
 * devices hold TransactionBusy from start to return, so each way out has to clear it.
 */
#include "cli/operations.h"

#include <cstring>

#include "frame/layout.h"
#include "keys/passwords.h"
#include "link/adapters.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "store/settings.h"

namespace corva::cli {
namespace {

// Set by a failed save and not cleared by a later good one, so a command can ask once at its end.
bool g_saveFailed = false;

constexpr int kNetworkKeyNumber = 1;
constexpr int kModeValueSet = 1;

link::AdapterSlot& CurrentSlot() {
  return link::Adapters[store::CurrentAdapter];
}

// The key derived from a stored 25-byte password field.
keys::DeviceKey KeyOfField(const char (&field)[store::kPasswordField]) {
  const std::string text(store::FieldText(field));
  return keys::DeriveDeviceKey(text.c_str());
}

// The local device's keys back: key 0 as its parameter block reports it, key 1
// the network key of the stored network password.
void RestoreLocalKeys() {
  uint8_t key0[frame::kKeySize];
  std::memcpy(key0, protocol::LocalParameters + frame::kBlockKey0, sizeof key0);
  // Reads the profile as it is now. SetAllDevices stores the new password before it gets here, so
  // the key put back is the new one.
  const keys::DeviceKey key1 = KeyOfField(store::CurrentProfile().networkPassword);
  protocol::RestoreKeys(key0, key1.data());
}

}  // namespace

bool Save() {
  const bool saved = store::SaveSettings() != 0;
  if (!saved) g_saveFailed = true;
  return saved;
}

bool SaveFailed() {
  return g_saveFailed;
}

int SetLocalPassword(const std::string& password, bool restoreDefault) {
  store::AdapterProfile& profile = store::CurrentProfile();
  // The password argument is stored in either case, so for a restore the caller passes the default
  // password itself. Zeroing first leaves no bytes of a longer old password behind the new text.
  if (restoreDefault) std::memset(profile.networkPassword, 0, sizeof profile.networkPassword);
  store::StoreFieldText(profile.networkPassword, password);
  // Derived from the stored field and not from the argument, so the key sent is the one
  // RestoreLocalKeys will derive later.
  const keys::DeviceKey key = KeyOfField(profile.networkPassword);
  const int sent = protocol::SetKey(store::CurrentAdapter, CurrentSlot().adapterMac,
                                    frame::kBroadcast, kNetworkKeyNumber, key.data(), kModeValueSet,
                                    /*withMode=*/true, /*temporary=*/false);
  // Runs whatever the send returned. The result is not passed on here; SaveFailed() tells of a
  // failure.
  Save();
  protocol::StartScan(1);
  return sent;
}

AddResult AddRemoteDevice(const std::string& devicePassword) {
  AddResult result;
  protocol::TransactionBusy = 1;
  // Comes before the check for room, so a password already registered in a full table is reported
  // as a duplicate.
  if (store::IsRemotePasswordKnown(devicePassword.c_str())) {
    result.outcome = AddOutcome::kDuplicate;
    protocol::TransactionBusy = 0;
    return result;
  }
  // A device found now could not be kept: refuse before any key is touched.
  if (store::FirstFreeRemoteEntry() < 0) {
    result.outcome = AddOutcome::kTableFull;
    protocol::TransactionBusy = 0;
    return result;
  }

  const keys::DeviceKey deviceKey = keys::DeriveDeviceKey(devicePassword.c_str());
  uint8_t temporaryKey[frame::kKeySize];
  keys::MakeTemporaryKey(temporaryKey);
  uint8_t mac[frame::kMacLength] = {};
  if (protocol::DetectDevice(deviceKey.data(), temporaryKey, mac)) {
    const int i = store::FirstFreeRemoteEntry();
    store::RemoteDeviceEntry& entry = store::CurrentProfile().remoteDevices[i];
    // The new entry's networkPasswordSet is not touched; the set-all that follows writes it, and
    // also puts the local device's keys back.
    store::StoreFieldText(entry.devicePassword, devicePassword);
    std::memcpy(entry.mac, mac, sizeof entry.mac);
    result.outcome = AddOutcome::kAdded;
    result.entry = i;
    std::memcpy(result.mac, mac, sizeof result.mac);
  } else {
    // DetectDevice left the temporary key in the local device.
    RestoreLocalKeys();
    result.outcome = AddOutcome::kNotFound;
  }
  protocol::TransactionBusy = 0;
  return result;
}

SetAllReport SetAllDevices(const std::string& networkPassword, const SetAllHooks& hooks,
                           bool* unsaved) {
  SetAllReport report;
  report.ran = true;
  bool dirty = true;  // the password is stored below
  protocol::TransactionBusy = 1;

  store::AdapterProfile& profile = store::CurrentProfile();
  store::StoreFieldText(profile.networkPassword, networkPassword);
  const keys::DeviceKey networkKey = KeyOfField(profile.networkPassword);
  // A failed send to the local device is only reported; the remote devices are still tried.
  report.localSent =
      protocol::SetKey(store::CurrentAdapter, CurrentSlot().adapterMac, frame::kBroadcast,
                       kNetworkKeyNumber, networkKey.data(), kModeValueSet,
                       /*withMode=*/false, /*temporary=*/false) != 0;

  // The rows, taken once: every entry in use, in entry order.
  std::vector<int> rows;
  for (int i = 0; i < store::kRemoteDevices; ++i) {
    if (!store::FieldText(profile.remoteDevices[i].devicePassword).empty()) rows.push_back(i);
  }
  // Once true, the hook is not asked again and the remaining rows are recorded as skipped, so the
  // report has one row per entry in use.
  bool stopped = false;
  for (const int i : rows) {
    store::RemoteDeviceEntry& entry = profile.remoteDevices[i];
    SetAllRow row;
    row.entry = i;
    std::memcpy(row.mac, entry.mac, sizeof row.mac);
    if (!stopped && hooks.stop && hooks.stop()) stopped = true;
    if (stopped) {
      row.result = SetAllRow::kSkipped;
      report.devices.push_back(row);
      continue;
    }
    if (hooks.before) hooks.before(i, entry.mac);
    entry.networkPasswordSet = 0;
    const keys::DeviceKey deviceKey = KeyOfField(entry.devicePassword);
    if (protocol::SetRemoteKey(deviceKey.data(), networkKey.data(), entry.mac)) {
      row.result = SetAllRow::kOk;
      entry.networkPasswordSet = 1;
      // Saving after each success keeps the results so far if the run is cut short. It writes the
      // new password and earlier FAIL marks too, so FAIL then OK ends with dirty false, and OK
      // then FAIL with dirty true.
      Save();
      dirty = false;
    } else {
      row.result = SetAllRow::kFail;
      dirty = true;
    }
    report.devices.push_back(row);
  }

  RestoreLocalKeys();
  protocol::StartScan(1);
  protocol::TransactionBusy = 0;
  if (unsaved) *unsaved = dirty;
  return report;
}

void RemoveRemoteDevices(const std::vector<int>& entries) {
  protocol::TransactionBusy = 1;
  for (const int i : entries) {
    // Numbers outside the table are passed over without a report.
    if (i < 0 || i >= store::kRemoteDevices) continue;
    // An empty password is what marks an entry as free, so this is enough to drop it, and the
    // other entries keep their numbers.
    std::memset(store::CurrentProfile().remoteDevices[i].devicePassword, 0, store::kPasswordField);
  }
  Save();
  protocol::TransactionBusy = 0;
}

}  // namespace corva::cli
