// The read model: what the monitor knows, for every front end and observer:
// a snapshot of the current adapter's device, stations and link quality, and
// observers told once per tick (and per operation) what changed, scans and
// cycles that ended among it. The window's pages, corvactl's reports, the
// metrics endpoint and the history take these types as they are.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame/mac.h"
#include "protocol/events.h"
#include "protocol/monitor.h"

namespace corva::app {

// The engine's own terms, as a front end meets them: the notes each tick
// delivers, the link-quality levels, and the monitor's timing and thresholds
// it shows.
using Notes = protocol::Notes;
using LinkLevel = protocol::LinkLevel;
using protocol::kChangeDeviceList;
using protocol::kChangeLinkQuality;
using protocol::kChangeRemoteList;
using protocol::kChangeStations;
using protocol::kExcellentAbove;
using protocol::kFairFrom;
using protocol::kScanTimeoutMs;
using protocol::kTicksPerSecond;

// The texts of a link quality that is not known (QualityView::text).
inline constexpr char kDeviceSilentText[] = "The local powerline device does not answer";
inline constexpr char kQualityUnknownText[] = "Link Quality: not measured yet";

struct StationSnapshot {
  frame::MacAddress mac{};
  // Mbit/s; 0.0 while not rated ("*"), and while the local device does not
  // answer (no rate of it is current).
  double rate = 0.0;
  uint32_t seenCount = 0;  // station replies counted since the last ageing
};

// An adapter behind which a local device was found.
struct LocalDevice {
  int adapter = 0;
  std::string interface;
  frame::MacAddress adapterMac{};
  frame::MacAddress deviceMac{};
  int kind = 0;
  bool current = false;  // the adapter everything works on
  bool present = true;   // false: the adapter's interface went down or away
  // It answers as a kind the program cannot use (`kind`): no longer used.
  bool incompatible = false;
};

// A remote device entry in use (its device password is not empty).
struct RemoteEntry {
  int entry = 0;
  frame::MacAddress mac{};
  bool networkPasswordSet = false;  // the last "Set All" reached it
  std::string password;             // the device password
};

// The link quality of the current adapter's stations, as every front end
// shows it (the Device page, corvactl's reports, the metrics).
// Known only once a statistics reply of the local device rated the table, and
// while the device answers: otherwise `text` says why (kDeviceSilentText,
// kQualityUnknownText; empty while the device's interface is gone) and the
// numbers are 0.
struct QualityView {
  bool known = false;
  std::string text;  // "Link Quality: Poor" / "Fair" / "Excellent" when known
  int position = 0;  // as computed (not clamped to 0..100)
  double mean = 0.0;
  int stationsSummed = 0;
  LinkLevel level = LinkLevel::kPoor;
};

// Statistics replies the monitor dropped since the start, by reason.
struct DroppedReplies {
  uint64_t otherAdapter = 0;  // arrived on another adapter than the current one
  uint64_t otherSender = 0;   // not from the current adapter's local device
  uint64_t unasked = 0;       // no request waited (early, late or a second reply)
};

// Frames of the current adapter dropped before they reached a read, since it
// was opened (wirepkt::FrameDrops): for want of a posted read (in the helper,
// before they crossed its socket), because the kernel's ring was full, and
// handed over with no read posted.
struct DroppedFrames {
  uint64_t noReadPosted = 0;
  uint64_t ringFull = 0;
  uint64_t unread = 0;
};

struct MonitorSnapshot {
  int adapter = 0;
  std::string interface;
  frame::MacAddress adapterMac{};
  frame::MacAddress deviceMac{};
  int deviceKind = 0;
  bool deviceFound = false;
  // The current adapter has a local device, also while its interface is gone
  // (Engine::CurrentDevice has one).
  bool deviceKnown = false;
  // The adapter's interface is open and its device known; false from the
  // moment the interface went down or away until the device answers again.
  bool devicePresent = false;
  // Present, and its last statistics request did not go unanswered.
  bool deviceAnswers = false;
  // The stations in use, in the order the Network page lists them
  // (descending MAC text).
  std::vector<StationSnapshot> stations;
  QualityView quality;
  // Scans ended since the start (each once), those the local device's reply
  // ended, and the replies dropped.
  uint64_t scansEnded = 0;
  uint64_t scansAnswered = 0;
  DroppedReplies dropped;
  // The current adapter's frames dropped before they reached a read. Asking
  // costs a request to the network helper, so Snapshot leaves it empty and
  // the metrics, which show it, fill it from CurrentDroppedFrames.
  std::optional<DroppedFrames> frames;

  // Scans that ended by the time-out, without the local device's reply.
  uint64_t ScansUnanswered() const { return scansEnded - std::min(scansEnded, scansAnswered); }
};

// The snapshot, the read model and the observers are the engine's
// (app/engine.h: Snapshot, LocalDevices, Stations, RemoteEntries, Quality,
// Observer, AddObserver).

}  // namespace corva::app
