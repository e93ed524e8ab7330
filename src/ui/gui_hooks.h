// The places in the window that the engine writes to, and the window handles
// of the pages and the scan dialog. A handle is null while its window does not
// exist, and every call that addresses a missing window does nothing.
#pragma once

#include <QPointer>
#include <cstdint>

#include "protocol/hooks.h"

namespace corva::ui {

class AdvancedPage;
class DevicePage;
class NetworkPage;
class ScanDialog;

class GuiHooks final : public protocol::WindowHooks {
 public:
  // Published by the pages when they are built, and by the scan dialog while
  // it is open. QPointer: a window that goes away leaves a null handle.
  QPointer<DevicePage> devicePage;
  QPointer<NetworkPage> networkPage;
  QPointer<AdvancedPage> advancedPage;
  QPointer<ScanDialog> scanDialog;

  bool DevicePageExists() override;
  void DeviceProgressStep() override;
  void DeviceProgressSetPosition(int position) override;
  void DeviceProgressSetColour(uint32_t colour) override;
  void DeviceStatusText(const char* text) override;
  void ScanDialogStep() override;
  void EndScanDialog(int result) override;
  void FillDeviceList() override;
  void FillNetworkList() override;
  void FillRemoteList() override;
};

// Registers the hooks with the engine for the lifetime of the object.
class ScopedHookRegistration {
 public:
  explicit ScopedHookRegistration(GuiHooks& hooks);
  ~ScopedHookRegistration();
  ScopedHookRegistration(const ScopedHookRegistration&) = delete;
  ScopedHookRegistration& operator=(const ScopedHookRegistration&) = delete;
};

}  // namespace corva::ui
