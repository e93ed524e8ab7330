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
// does nothing while it is set. Raised at program start until the monitor
// starts. Only BusyScope writes it.
extern int TransactionBusy;

// Raises TransactionBusy for its lifetime and puts back what it found, so an
// operation made of several transactions stays busy from its first step to
// its last: a transaction inside it leaves the flag raised.
class BusyScope {
 public:
  BusyScope() : previous_(TransactionBusy) { TransactionBusy = 1; }
  ~BusyScope() { TransactionBusy = previous_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  int previous_;
};

int SetKey(int adapter, const uint8_t* source, const uint8_t* destination, int keyNumber,
           const uint8_t* key, int modeValue, bool withMode, bool temporary);
int SetRemoteKey(const uint8_t* deviceKey, const uint8_t* networkKey, const uint8_t* mac);
int DetectDevice(const uint8_t* deviceKey, const uint8_t* temporaryKey, uint8_t* outMac);
int RestoreKeys(const uint8_t* key0, const uint8_t* key1);
int ParametersMatch(const uint8_t* frame);

}  // namespace corva::protocol
