// The operations behind the window's buttons, without the window: choosing
// the adapter, "Set Local", "Add", "Set All" and "Remove". They work on
// CurrentAdapter's slot and profile, make the same key transactions and the
// same saves as the pages, and report what happened instead of showing
// message boxes. Passwords reach them only after the password rules passed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/output.h"
#include "link/startup.h"

namespace corva::cli {

// Saves wizard.data; false when it could not be written (the file then keeps
// its earlier contents). Every save of the commands goes through here.
bool Save();
// True once a save of this run has failed.
bool SaveFailed();

using link::ChooseFirstAdapter;
using link::StoreAdapterFacts;

// "Set Local" (and "Restore Default" when `restoreDefault`: the field is
// zeroed first). Stores the password, sends the network key to the local
// device, saves wizard.data and starts a scan with clearing. Returns the
// key frame's send result.
int SetLocalPassword(const std::string& password, bool restoreDefault);

enum class AddOutcome {
  kAdded,
  kDuplicate,  // an entry already holds this device password; nothing sent
  kTableFull,  // all 32 entries are in use; nothing sent
  kNotFound,   // no device answered; the local device's keys were put back
};
struct AddResult {
  AddOutcome outcome = AddOutcome::kNotFound;
  int entry = -1;
  uint8_t mac[6] = {};
};
// "Add": finds the device that answers under the device password and puts it
// in the first free entry (in memory; the "Set All" that follows saves).
AddResult AddRemoteDevice(const std::string& devicePassword);

struct SetAllHooks {
  // Asked before each device; true stops the loop (the devices left are
  // reported as skipped, the local keys are still put back).
  std::function<bool()> stop;
  // Told before each device.
  std::function<void(int entry, const uint8_t* mac)> before;
};
// "Set All" with a network password that passed the rules: stores it, sends
// the network key to the local device, then to every listed device in entry
// order (OK: networkPasswordSet 1 and a save; FAIL: 0), restores the local
// keys and starts a scan with clearing. *unsaved tells whether the profile
// changed after the last save it made (a new password with no device set, a
// FAIL after the last OK): the window keeps such changes for its next save.
SetAllReport SetAllDevices(const std::string& networkPassword, const SetAllHooks& hooks,
                           bool* unsaved);

// "Remove": frees the given entries (their passwords zeroed; MAC and status
// kept) and saves wizard.data.
void RemoveRemoteDevices(const std::vector<int>& entries);

}  // namespace corva::cli
