// The engine's events: scan steps and ends, the link quality, and the notes
// of what changed, delivered once per tick or operation.
#pragma once

#include <cstdint>

namespace corva::protocol {

// What changed since the engine last told the front end. The monitor and the
// operations note changes as they happen; they are delivered once, at the end
// of each MonitorTick (and of a scan's timeout and of each operation), so a
// front end redraws at most once per tick however many frames the tick took.
enum Change : unsigned {
  kChangeStations = 1u << 0,     // the station table (rates, stations learned or aged out)
  kChangeLinkQuality = 1u << 1,  // the link quality of the last scan
  kChangeDeviceList = 1u << 2,   // the local devices found behind the adapters (and their names)
  kChangeRemoteList = 1u << 3,   // the remote device table
};

struct Notes {
  unsigned changes = 0;
  int scansEnded = 0;             // scans that ended since the last delivery
  bool lastScanAnswered = false;  // the last of them ended by the statistics reply
  bool cycleEnded = false;        // the monitor's 60-second cycle ended (stations aged)
  // Local devices whose adapter's interface went down or away, and those that
  // answered on an adapter that came up, one bit per adapter (1u << index).
  // A device that went and came within one delivery is in both.
  uint32_t devicesGone = 0;
  uint32_t devicesCame = 0;
  // Of the devices gone: those that now answer as a kind the program cannot
  // use; they are no longer used.
  uint32_t devicesIncompatible = 0;
  bool Empty() const {
    return changes == 0 && scansEnded == 0 && !cycleEnded && devicesGone == 0 && devicesCame == 0;
  }
};

// The engine notes changes and delivers them (protocol/engine.h: NoteChange,
// DeliverNotes).

struct LinkQuality;  // protocol/monitor.h

// What the engine tells its owner, as it happens: the one way news leaves
// the engine. The application layer gives its engine one Events object
// (Engine::SetEvents) and hands the news on to the front ends' observers;
// while none is given nothing is told. Each event has a do-nothing default,
// so an owner implements only those it uses.
class Events {
 public:
  virtual ~Events() = default;
  // Once per monitor tick while a scan runs.
  virtual void ScanStep() {}
  // A scan ended: by the local device's statistics reply (answered) or by its
  // time-out. Told at once; its link quality and stations follow with the
  // tick's changes.
  virtual void ScanEnded(bool /*answered*/) {}
  // The link quality of the last scan, when the changes are delivered (before
  // Changed).
  virtual void LinkQualityChanged(const LinkQuality& /*quality*/) {}
  // The changes of one tick or operation, once.
  virtual void Changed(const Notes& /*notes*/) {}
  // Told, inside the tick, of devices that answered on adapters that came up
  // (one bit per adapter), after they were noted and before the tick goes
  // on. The application layer connects to one of them when the current
  // adapter has lost its device.
  virtual void DevicesCame(uint32_t /*adapters*/) {}
};

}  // namespace corva::protocol
