// The places in the window that the engine writes to.
//
// The GUI (or the command-line front end) registers one WindowHooks object.
// While none is registered every call does nothing; an implementation does
// nothing for a window that does not exist (yet), just as a step that
// addresses a missing window is skipped.
#pragma once

#include <cstdint>
#include <functional>

namespace corva::protocol {

// What changed since the engine last told the front end. The monitor and the
// operations note changes in the engine (protocol/engine.h) as they happen; they are delivered
// once, at the end of each MonitorTick (and of a scan's timeout and of each operation), so a front
// end redraws at most once per tick however many frames the tick took.
enum Change : unsigned {
  kChangeStations = 1u << 0,     // the station table (rates, stations learned or aged out)
  kChangeLinkQuality = 1u << 1,  // the link quality of the last scan
  kChangeDeviceList = 1u << 2,   // the local devices found behind the adapters
  kChangeRemoteList = 1u << 3,   // the remote device table
};

// The link quality of a station table, as the Device page shows it.
struct LinkQuality {
  double mean;
  int stationsSummed;
  int position;      // progress-bar position (not clamped; the bar clamps)
  const char* text;  // "Link Quality: Poor" / "Fair" / "Excellent"
  uint32_t colour;
};

struct Notes {
  unsigned changes = 0;
  LinkQuality quality{};          // of the current profile, with kChangeLinkQuality
  int scansEnded = 0;             // scans that ended since the last delivery
  bool lastScanAnswered = false;  // the last of them ended by the statistics reply
  bool cycleEnded = false;        // the monitor's 60-second cycle ended (stations aged)
  bool Empty() const { return changes == 0 && scansEnded == 0 && !cycleEnded; }
};

// A bar colour: 0x00RRGGBB, or kDefaultColour for the style's own colour.
inline constexpr uint32_t kDefaultColour = 0xFF000000;
inline constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

class WindowHooks {
 public:
  virtual ~WindowHooks() = default;
  // Device page: does the page exist, its progress bar 1018 and status text 1083.
  virtual bool DevicePageExists() { return false; }
  virtual void DeviceProgressStep() {}
  virtual void DeviceProgressSetPosition(int /*position*/) {}
  virtual void DeviceProgressSetColour(uint32_t /*colour*/) {}
  virtual void DeviceStatusText(const char* /*text*/) {}
  // Scan dialog: step its bar 1018; end it with a result.
  virtual void ScanDialogStep() {}
  virtual void EndScanDialog(int /*result*/) {}
  // List refills.
  virtual void FillDeviceList() {}
  virtual void FillNetworkList() {}
  virtual void FillRemoteList() {}
  // The changes of one tick or operation, once: by default the link quality
  // is shown and the lists that changed are refilled.
  virtual void Deliver(const Notes& notes);
};

void RegisterWindowHooks(WindowHooks* hooks);  // nullptr unregisters
WindowHooks& Hooks();                          // a do-nothing object while none is registered

}  // namespace corva::protocol
