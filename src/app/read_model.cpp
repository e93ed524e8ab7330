#include "app/read_model.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "app/engine.h"
#include "link/startup.h"
#include "protocol/monitor.h"
#include "store/settings.h"
#include "wirepkt/wirepkt.h"

namespace corva::app {
namespace {

// What the read model shows of the device behind adapter `adapter`.
LocalDevice DeviceOf(const link::Link& link, int adapter, int current) {
  const link::AdapterSlot& slot = link.Adapters[adapter];
  LocalDevice device;
  device.adapter = adapter;
  device.interface.assign(slot.name, strnlen(slot.name, sizeof slot.name));
  device.adapterMac = frame::MacAt(slot.adapterMac);
  device.deviceMac = frame::MacAt(slot.deviceMac);
  device.kind = slot.deviceKind;
  device.current = adapter == current;
  device.incompatible = slot.deviceKind != 0 && !link::IsCompatibleKind(slot.deviceKind);
  return device;
}

}  // namespace

std::vector<LocalDevice> Engine::LocalDevices() const {
  std::vector<LocalDevice> devices;
  for (int i = 0; i < link.AdapterCount; ++i) {
    if (link.Adapters[i].deviceFound) devices.push_back(DeviceOf(link, i, CurrentAdapter));
  }
  return devices;
}

std::vector<StationSnapshot> Engine::Stations() const {
  std::vector<StationSnapshot> stations;
  const bool ratesCurrent = !DeviceSilent();
  for (const store::StationEntry& entry : CurrentProfile().stations) {
    if (!entry.inUse) continue;
    StationSnapshot station;
    station.mac = frame::MacAt(entry.mac);
    station.rate = ratesCurrent ? entry.rate : 0.0;
    station.seenCount = entry.seenCount;
    stations.push_back(station);
  }
  // Descending MAC text: the text is fixed-width lower-case hex, so it orders
  // exactly as the bytes do, and the bytes are compared without writing it.
  std::stable_sort(
      stations.begin(), stations.end(),
      [](const StationSnapshot& a, const StationSnapshot& b) { return a.mac > b.mac; });
  return stations;
}

std::vector<RemoteEntry> Engine::RemoteEntries() const {
  std::vector<RemoteEntry> entries;
  const store::AdapterProfile& profile = CurrentProfile();
  for (int i = 0; i < store::kRemoteDevices; ++i) {
    const store::RemoteDeviceEntry& entry = profile.remoteDevices[i];
    const std::string_view password = store::FieldText(entry.devicePassword);
    if (password.empty()) continue;
    RemoteEntry row;
    row.entry = i;
    row.mac = frame::MacAt(entry.mac);
    row.networkPasswordSet = entry.networkPasswordSet != 0;
    row.password = std::string(password);
    entries.push_back(std::move(row));
  }
  return entries;
}

QualityView Engine::Quality() const {
  QualityView view;
  if (!CurrentDevicePresent()) return view;
  if (DeviceSilent()) {
    view.text = kDeviceSilentText;
    return view;
  }
  if (!QualityMeasured) {
    view.text = kQualityUnknownText;
    return view;
  }
  const protocol::LinkQuality q = protocol::ComputeLinkQuality(CurrentProfile());
  view.known = true;
  view.text = q.text;
  view.position = q.position;
  view.mean = q.mean;
  view.stationsSummed = q.stationsSummed;
  view.level = q.level;
  return view;
}

std::optional<DroppedFrames> Engine::CurrentDroppedFrames() const {
  if (CurrentAdapter < 0 || CurrentAdapter >= link.AdapterCount ||
      !link.IsPresent(CurrentAdapter)) {
    return std::nullopt;
  }
  wirepkt::FrameDrops drops;
  if (!wirepkt::DroppedFrames(link.Adapters[CurrentAdapter].handle, &drops)) return std::nullopt;
  return DroppedFrames{drops.noReadPosted, drops.ringFull, drops.unread};
}

std::optional<LocalDevice> Engine::CurrentDevice() const {
  const link::AdapterSlot& slot = CurrentSlot();
  const bool present = CurrentDevicePresent();
  if (!present && (CurrentAdapter >= link.AdapterCount ||
                   frame::MacAt(slot.deviceMac) == frame::MacAddress{})) {
    return std::nullopt;
  }
  LocalDevice device = DeviceOf(link, CurrentAdapter, CurrentAdapter);
  device.present = present;
  return device;
}

std::optional<frame::MacAddress> Engine::StoredDeviceMac() const {
  const store::AdapterProfile& profile = CurrentProfile();
  if (profile.deviceFound == 0) return std::nullopt;
  return frame::MacAt(profile.deviceMac);
}

std::string Engine::NetworkPassword() const {
  return std::string(store::FieldText(CurrentProfile().networkPassword));
}

bool Engine::NoOtherStationAnswers() const {
  // The rescan cleared the table and the measurement: a reply since then has
  // rated what answered under the new key.
  if (!keysScan_ || keysScan_->adapter != CurrentAdapter) return false;
  if (!CurrentDevicePresent() || DeviceSilent() || !QualityMeasured) return false;
  return std::none_of(std::begin(CurrentProfile().stations), std::end(CurrentProfile().stations),
                      [](const store::StationEntry& e) { return e.inUse != 0; });
}

MonitorSnapshot Engine::Snapshot() const {
  MonitorSnapshot s;
  s.adapter = CurrentAdapter;
  const link::AdapterSlot& slot = link.Adapters[s.adapter];
  s.interface.assign(slot.name, strnlen(slot.name, sizeof slot.name));
  s.adapterMac = frame::MacAt(slot.adapterMac);
  s.deviceMac = frame::MacAt(slot.deviceMac);
  s.deviceKind = slot.deviceKind;
  s.deviceFound = slot.deviceFound != 0;
  s.deviceKnown = CurrentDevice().has_value();
  s.devicePresent = CurrentDevicePresent();
  s.deviceAnswers = s.devicePresent && !DeviceSilent();
  s.stations = Stations();
  s.quality = Quality();
  s.scansEnded = ScansEnded;
  s.scansAnswered = ScansAnswered;
  s.dropped.otherAdapter = StatisticsDropped[protocol::kDropOtherAdapter];
  s.dropped.otherSender = StatisticsDropped[protocol::kDropOtherSender];
  s.dropped.unasked = StatisticsDropped[protocol::kDropUnasked];
  return s;
}

}  // namespace corva::app
