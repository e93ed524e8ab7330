#include "app/monitor.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "link/adapters.h"
#include "protocol/monitor.h"
#include "store/settings.h"

namespace corva::app {
namespace {

std::map<int, Listener>& Listeners() {
  static std::map<int, Listener> listeners;
  return listeners;
}
int g_nextId = 1;

void Tell(const protocol::Notes& notes) {
  // Copied: a listener may remove itself.
  const std::map<int, Listener> listeners = Listeners();
  for (const auto& [id, listener] : listeners) listener(notes);
}

std::string MacKey(const std::array<uint8_t, frame::kMacLength>& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

}  // namespace

MonitorSnapshot Snapshot() {
  MonitorSnapshot s;
  s.adapter = store::CurrentAdapter;
  const link::AdapterSlot& slot = link::Adapters[s.adapter];
  s.interface = slot.name;
  std::copy(std::begin(slot.adapterMac), std::end(slot.adapterMac), s.adapterMac.begin());
  std::copy(std::begin(slot.deviceMac), std::end(slot.deviceMac), s.deviceMac.begin());
  s.deviceKind = slot.deviceKind;
  s.deviceFound = slot.deviceFound != 0;

  const store::AdapterProfile& profile = store::CurrentProfile();
  for (const store::StationEntry& entry : profile.stations) {
    if (!entry.inUse) continue;
    StationSnapshot station;
    std::copy(std::begin(entry.mac), std::end(entry.mac), station.mac.begin());
    station.rate = entry.rate;
    s.stations.push_back(station);
  }
  std::stable_sort(s.stations.begin(), s.stations.end(),
                   [](const StationSnapshot& a, const StationSnapshot& b) {
                     return MacKey(a.mac) > MacKey(b.mac);
                   });

  const protocol::LinkQuality q = protocol::ComputeLinkQuality(profile);
  s.quality.text = q.text;
  s.quality.position = q.position;
  s.quality.mean = q.mean;
  s.quality.stationsSummed = q.stationsSummed;
  return s;
}

int AddListener(Listener listener) {
  if (Listeners().empty()) protocol::SetNotesObserver(Tell);
  const int id = g_nextId++;
  Listeners().emplace(id, std::move(listener));
  return id;
}

void RemoveListener(int id) {
  Listeners().erase(id);
  if (Listeners().empty()) protocol::SetNotesObserver(nullptr);
}

}  // namespace corva::app
