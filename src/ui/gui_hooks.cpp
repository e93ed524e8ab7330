/*
 * Passes each engine call straight on to the page or dialog that shows it. Nothing is stored, so
 * an update for a window not yet built is dropped, not replayed later.
 */
#include "ui/gui_hooks.h"

#include "ui/advanced_page.h"
#include "ui/device_page.h"
#include "ui/network_page.h"
#include "ui/progress_bar.h"
#include "ui/scan_dialog.h"

namespace corva::ui {

bool GuiHooks::DevicePageExists() {
  return !devicePage.isNull();
}

void GuiHooks::DeviceProgressStep() {
  if (devicePage) devicePage->Progress()->StepIt();
}

void GuiHooks::DeviceProgressSetPosition(int position) {
  if (devicePage) devicePage->Progress()->SetPosition(position);
}

void GuiHooks::DeviceProgressSetColour(uint32_t colour) {
  if (devicePage) devicePage->Progress()->SetBarColour(colour);
}

// Pass the untranslated message: SetStatusText translates it for both the label and the bar's
// caption.
void GuiHooks::DeviceStatusText(const char* text) {
  if (devicePage) devicePage->SetStatusText(QString::fromLatin1(text));
}

void GuiHooks::ScanDialogStep() {
  if (scanDialog) scanDialog->Progress()->StepIt();
}

void GuiHooks::EndScanDialog(int result) {
  if (scanDialog) scanDialog->End(result);
}

void GuiHooks::FillDeviceList() {
  if (devicePage) devicePage->FillDeviceList();
}

void GuiHooks::FillNetworkList() {
  if (networkPage) networkPage->FillNetworkList();
}

void GuiHooks::FillRemoteList() {
  if (advancedPage) advancedPage->FillRemoteList();
}

// Hands over the address of `hooks`, which must therefore outlive this object.
ScopedHookRegistration::ScopedHookRegistration(GuiHooks& hooks) {
  protocol::RegisterWindowHooks(&hooks);
}
// Registers null, not an earlier set of hooks, so registrations do not nest.
ScopedHookRegistration::~ScopedHookRegistration() {
  protocol::RegisterWindowHooks(nullptr);
}

}  // namespace corva::ui
