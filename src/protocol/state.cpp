// The engine's shared state: the link it closes at its end, and the profile
// each open adapter works with.
#include "protocol/state.h"

#include <cstring>

#include "frame/layout.h"
#include "frame/mac.h"
#include "link/adapters.h"
#include "store/settings.h"

namespace corva::protocol {

EngineState::~EngineState() {
  if (link.LinkOpen) link.CloseAdapters();
}

void EngineState::AssignProfiles() {
  static_assert(link::kMaxAdapters == store::kProfiles);
  auto zero = [](const uint8_t* mac) {
    for (size_t i = 0; i < frame::kMacLength; ++i) {
      if (mac[i] != 0) return false;
    }
    return true;
  };
  auto hasDevices = [](const store::AdapterProfile& p) {
    for (const store::RemoteDeviceEntry& e : p.remoteDevices) {
      if (e.devicePassword[0] != 0) return true;
    }
    return false;
  };
  bool taken[store::kProfiles] = {};
  bool assigned[link::kMaxAdapters] = {};
  // Profiles that belong to an adapter open now, by its address.
  for (int k = 0; k < link.AdapterCount; ++k) {
    const uint8_t* mac = link.Adapters[k].adapterMac;
    if (zero(mac)) continue;
    for (int p = 0; p < store::kProfiles; ++p) {
      if (frame::SameMac(Settings.profiles[p].adapterMac, mac)) {
        ProfileOf[k] = p;
        taken[p] = assigned[k] = true;
        break;
      }
    }
  }
  // The others: the profile of the same number while no adapter was ever
  // stored in it (the layout of files written before profiles followed
  // addresses), else a free profile, else one of an adapter that is not here
  // and has no devices, else whatever profile is left; never one an open
  // adapter has.
  for (int k = 0; k < link.AdapterCount; ++k) {
    if (assigned[k]) continue;
    int chosen = !taken[k] && zero(Settings.profiles[k].adapterMac) ? k : -1;
    for (int pass = 0; pass < 3 && chosen < 0; ++pass) {
      for (int p = 0; p < store::kProfiles && chosen < 0; ++p) {
        if (taken[p]) continue;
        const store::AdapterProfile& profile = Settings.profiles[p];
        const bool free = zero(profile.adapterMac) && !hasDevices(profile);
        if (pass == 0 ? free : pass == 1 ? !hasDevices(profile) : true) chosen = p;
      }
    }
    if (chosen < 0) chosen = k;
    ProfileOf[k] = chosen;
    taken[chosen] = true;
  }
}

}  // namespace corva::protocol
