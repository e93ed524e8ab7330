// The places in the window that the engine writes to.
//
// The GUI (or the command-line front end) registers one WindowHooks object.
// While none is registered every call does nothing; an implementation does
// nothing for a window that does not exist (yet), just as a step that
// addresses a missing window is skipped.
#pragma once

#include <cstdint>

namespace corva::protocol {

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
};

void RegisterWindowHooks(WindowHooks* hooks);  // nullptr unregisters
WindowHooks& Hooks();                          // a do-nothing object while none is registered

}  // namespace corva::protocol
