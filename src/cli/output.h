// What corvactl prints: the engine's read model (app/read_model.h) as it is,
// the results of its operations, and the text and JSON forms of each. Pure
// functions, so the forms are tested apart from the network. The JSON shapes
// are documented in corvactl(1); fields are only ever added to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine.h"
#include "app/read_model.h"
#include "frame/reader.h"
#include "link/interfaces.h"

namespace corva::cli {

// "%.2f", or "*" when the rate is exactly 0.0 (not rated).
std::string FormatRate(double rate);

// A small JSON writer: commas and escaping are its business.
class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Int(int64_t value);
  JsonWriter& Number(double value);  // shortest form that reads back exactly; null if not finite
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  const std::string& str() const { return out_; }

 private:
  void Separate();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool afterKey_ = false;
};

// --- devices ---------------------------------------------------------------
// The display name of a device kind.
std::string_view DeviceKindName(int kind);
// The engine's local devices (app::Engine::LocalDevices), in its order.
std::string DevicesText(const std::vector<app::LocalDevice>& devices);
std::string DevicesJson(const std::vector<app::LocalDevice>& devices, int currentAdapter);

// --- interfaces -----------------------------------------------------------
struct InterfaceRow {
  std::string name;
  std::string kind;
  bool up = false;
  bool carrier = false;
  bool probed = false;
  bool named = false;
  std::string why;  // why it is (not) probed
};
std::vector<InterfaceRow> InterfaceRows(const link::InterfaceChoice& choice);
std::string InterfacesText(const std::vector<InterfaceRow>& rows);
// One line for a failed start-up: which interfaces were looked at and why
// none had a device ("interfaces looked at: eth1 (probed: no compatible
// powerline device answered), docker0 (bridge master; its ports are probed)").
std::string LookedAtText(const link::InterfaceChoice& choice);
std::string InterfacesJson(const std::vector<InterfaceRow>& rows, const std::string& namedBy);

// --- stations and link quality --------------------------------------------
// The bar shows positions 0..100; a larger position shows a full bar.
inline constexpr int kBarMaximum = 100;
int BarPosition(int position);

// The monitor's reports of a device whose interface went, and of one that answers
// again after that (or for the first time, when the monitor started without one).
inline constexpr char kEventGone[] = "gone";
inline constexpr char kEventBack[] = "back";
// The monitor's report at the end of each cycle.
inline constexpr char kEventCycle[] = "cycle";

struct ScanReport {
  // The read model as the report shows it: the adapter, its device (its
  // interface as named now, whether it can be reached and answers), the
  // stations in their order (none in a "gone" report) and the link quality.
  // The interface and whether the device can be reached are told by the
  // monitor's reports only.
  app::MonitorSnapshot monitor;
  bool answered = false;  // the local device's statistics reply ended the scan
  // Monitor only: "scan", "cycle", "gone" (the device's interface went down
  // or away) or "back" (the device answers again, or for the first time).
  std::string event;
  std::string time;  // monitor only: UTC, ISO 8601
};
std::string ScanText(const ScanReport& report);
std::string ScanJson(const ScanReport& report);

// --- remote devices --------------------------------------------------------
// The engine's entries in use (app::Engine::RemoteEntries); the passwords are
// shown only when asked for.
std::string RemoteListText(const std::vector<app::RemoteEntry>& entries, bool showPasswords);
std::string RemoteListJson(int adapter, const std::vector<app::RemoteEntry>& entries,
                           bool showPasswords);

struct SetAllReport {
  bool ran = false;                         // false: the network password was refused
  bool localSent = false;                   // the key frame to the local device was sent
  bool localConfirmed = false;              // ... and the local device's stored block holds it
  bool localRestored = false;               // the local device confirmed its own keys put back
  bool localKeysSent = true;                // the frames that put its own keys back all went out
  std::vector<app::DeviceOutcome> devices;  // as the operation reported them
};
std::string_view SetAllResultText(app::DeviceResult result);
std::string SetAllText(const SetAllReport& report);
std::string SetAllJson(int adapter, const SetAllReport& report);

struct AddReport {
  bool added = false;
  int entry = -1;
  frame::MacAddress mac{};
  SetAllReport setAll;
};
std::string AddText(const AddReport& report);
std::string AddJson(int adapter, const AddReport& report);

// The entries removed, as they were before (their passwords are not shown).
std::string RemoveText(const std::vector<app::RemoteEntry>& removed);
std::string RemoveJson(int adapter, const std::vector<app::RemoteEntry>& removed);

// `otherStations`: whether other stations answered the scan after the key
// (null: that scan brought no reply of the local device).
std::string SetPasswordJson(int adapter, bool keySent, bool confirmed,
                            std::optional<bool> otherStations = {});

// After "Set Local" (set-password), once the scan that followed it was
// answered with no other station: they need the same network password.
inline constexpr char kNoOtherStationText[] =
    "No other device answers with this network password; give them the same password "
    "('corvactl remote add', then 'corvactl remote set-all').";

}  // namespace corva::cli
