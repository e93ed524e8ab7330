// Key transactions: install 8-byte keys on the local device and, through it,
// on remote devices. Each runs to its end on the calling thread with fixed
// waits and polling.
#pragma once

#include <cstdint>

namespace corva::protocol {

inline constexpr uint32_t kVerifyDelayMs = 100;
inline constexpr uint32_t kReplyWindowMs = 500;
inline constexpr uint32_t kIdleSleepMs = 10;
inline constexpr int kAttempts = 3;

// Set while a transaction or a page's list edit is in progress; MonitorTick
// does nothing while it is set. Set at program start.
extern int TransactionBusy;

int SetKey(int adapter, const uint8_t* source, const uint8_t* destination, int keyNumber,
           const uint8_t* key, int modeValue, bool withMode, bool temporary);
int SetRemoteKey(const uint8_t* deviceKey, const uint8_t* networkKey, const uint8_t* mac);
int DetectDevice(const uint8_t* deviceKey, const uint8_t* temporaryKey, uint8_t* outMac);
int RestoreKeys(const uint8_t* key0, const uint8_t* key1);
int ParametersMatch(const uint8_t* frame);

}  // namespace corva::protocol
