// What the monitor knows, for every front end and observer: a snapshot of the
// current adapter's device, stations and link quality, and listeners told
// once per tick (and per operation) what changed, scans and cycles that ended
// among it. The history and the metrics endpoint are fed from here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/layout.h"
#include "protocol/events.h"
#include "protocol/monitor.h"

namespace corva::app {

// The engine's own terms, as a front end meets them: the events it implements,
// the notes each tick delivers, the link-quality levels, and the monitor's
// timing and thresholds it shows.
using Events = protocol::Events;
using Notes = protocol::Notes;
using LinkQuality = protocol::LinkQuality;
using LinkLevel = protocol::LinkLevel;
using protocol::kChangeDeviceList;
using protocol::kChangeLinkQuality;
using protocol::kChangeRemoteList;
using protocol::kChangeStations;
using protocol::kExcellentAbove;
using protocol::kFairFrom;
using protocol::kScanTimeoutMs;
using protocol::kTicksPerSecond;

struct StationSnapshot {
  std::array<uint8_t, frame::kMacLength> mac{};
  double rate = 0.0;       // Mbit/s; 0.0 while not rated ("*")
  uint32_t seenCount = 0;  // station replies counted since the last ageing
};

// An adapter behind which a local device was found.
struct LocalDevice {
  int adapter = 0;
  std::string interface;
  std::array<uint8_t, frame::kMacLength> adapterMac{};
  std::array<uint8_t, frame::kMacLength> deviceMac{};
  int kind = 0;
  bool current = false;  // the adapter everything works on
  bool present = true;   // false: the adapter's interface went down or away
  // It answers as a kind the program cannot use (`kind`): no longer used.
  bool incompatible = false;
};

// A remote device entry in use (its device password is not empty).
struct RemoteEntry {
  int entry = 0;
  std::array<uint8_t, frame::kMacLength> mac{};
  bool networkPasswordSet = false;  // the last "Set All" reached it
  std::string password;             // the device password
};

// The link quality of the current adapter's stations, as the Device page shows it.
struct QualityView {
  std::string text;  // "Link Quality: Poor" / "Fair" / "Excellent"
  int position = 0;  // as computed (not clamped to 0..100)
  double mean = 0.0;
  int stationsSummed = 0;
  protocol::LinkLevel level = protocol::LinkLevel::kPoor;
};

struct MonitorSnapshot {
  int adapter = 0;
  std::string interface;
  std::array<uint8_t, frame::kMacLength> adapterMac{};
  std::array<uint8_t, frame::kMacLength> deviceMac{};
  int deviceKind = 0;
  bool deviceFound = false;
  // The adapter's interface is open and its device known; false from the
  // moment the interface went down or away until the device answers again.
  bool devicePresent = false;
  // The stations in use, in the order the Network page lists them
  // (descending MAC text).
  std::vector<StationSnapshot> stations;
  QualityView quality;
};

// The snapshot, the read model and the listeners are the engine's
// (app/engine.h: Snapshot, LocalDevices, Stations, RemoteEntries, Quality,
// AddListener, RemoveListener).
using Listener = std::function<void(const protocol::Notes&)>;

}  // namespace corva::app
