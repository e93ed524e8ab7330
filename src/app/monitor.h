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

namespace corva::app {

struct StationSnapshot {
  std::array<uint8_t, frame::kMacLength> mac{};
  double rate = 0.0;  // Mbit/s; 0.0 while not rated ("*")
};

struct MonitorSnapshot {
  int adapter = 0;
  std::string interface;
  std::array<uint8_t, frame::kMacLength> adapterMac{};
  std::array<uint8_t, frame::kMacLength> deviceMac{};
  int deviceKind = 0;
  bool deviceFound = false;
  // The stations in use, in the order the Network page lists them
  // (descending MAC text).
  std::vector<StationSnapshot> stations;
  struct {
    std::string text;  // "Link Quality: Poor" / "Fair" / "Excellent"
    int position = 0;  // as computed (not clamped to 0..100)
    double mean = 0.0;
    int stationsSummed = 0;
  } quality;
};

// The current adapter as the engine holds it now. Call on the engine's thread.
MonitorSnapshot Snapshot();

// Told on the engine's thread after each delivery of notes (at most once per
// tick). Returns an id for RemoveListener.
using Listener = std::function<void(const protocol::Notes&)>;
int AddListener(Listener listener);
void RemoveListener(int id);

}  // namespace corva::app
