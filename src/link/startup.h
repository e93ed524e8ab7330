// Local device discovery and start-up.
//
// The start-up loads the settings, opens every adapter, probes each one for a
// local powerline device, accepts kinds 1, 2 and 3, checks once more that each
// accepted device is present, and resets the station data and the monitor's
// counters.
#pragma once

#include <cstdint>

namespace corva::link {

inline constexpr int kProbeTries = 5;
inline constexpr uint32_t kProbeBaseMs = 50;
inline constexpr uint32_t kProbeStepMs = 400;  // try n waits 50 + 400·n ms
inline constexpr int kPresenceTries = 3;
inline constexpr uint32_t kPresenceBaseMs = 50;
inline constexpr uint32_t kPresenceStepMs = 4;  // try n waits 50 + 4·n ms

int StartUp();
int DiscoverDevices();
int ProbeLocalDevices();
int SendProbe(int adapter);
int CheckPresence(int adapter);
int WaitLocalAnswer(int adapter, uint32_t timeoutMs);

// After a successful start-up: CurrentAdapter := the lowest adapter whose local
// device was found, else 0.
void ChooseFirstAdapter();
// Copies each opened adapter's address, and where a device was found its kind
// and address, into that adapter's profile.
void StoreAdapterFacts();

// Told before every probe try, so a front end can show which adapter is being
// probed. Called on the start-up's own thread; must not re-enter the link layer.
using ProbeProgress = void (*)(void* context, int adapter, const char* name, int attempt,
                               int tries);
void SetProbeProgress(ProbeProgress callback, void* context);

// Zeroed by the start-up, set by StartScan and advanced by MonitorTick.
extern int TickCount;
extern int CycleSecond;

}  // namespace corva::link
