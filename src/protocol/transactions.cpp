// Key transactions. Each blocks the calling (user-interface) thread: SetKey's
// verification busy-waits and polls the rings without pausing; the windows of
// the remote transactions sleep 10 ms whenever nothing is waiting.
#include "protocol/transactions.h"

#include "protocol/engine.h"

#include <cstring>

#include "frame/layout.h"
#include "link/adapters.h"
#include "link/requests.h"
#include "platform/clock.h"
#include "protocol/monitor.h"
#include "store/eventlog.h"

namespace corva::protocol {

namespace {

constexpr uint8_t kModeKeySet = 0x40;     // set in mode byte 1 by every key setting
constexpr uint8_t kModeTemporary = 0x01;  // set in mode byte 2 by a temporary setting
constexpr uint8_t kNetworkKeyNumber = 1;
constexpr uint8_t kDeviceKeyNumber = 0;
constexpr int kModeValueNone = 0;
constexpr int kModeValueSet = 1;

bool SameMac(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, frame::kMacLength) == 0;
}

bool IsStoredParameterReply(const uint8_t* f) {
  return frame::IsManagement(f) && f[frame::kEntryType] == frame::kTypeParameter &&
         f[frame::kEntryLength] == frame::kParameterReplyLength &&
         f[frame::kCopy] == frame::kCopyStored;
}

bool IsStationReply(const uint8_t* f) {
  return frame::IsManagement(f) && f[frame::kEntryType] == frame::kTypeStationReply;
}

}  // namespace

// Takes the next frame into ReplyBuffer. A completed read that is not a
// management frame is not copied; clearing the type first keeps it from
// passing for the previous reply again.
int Engine::TakeReply() {
  ReplyBuffer[frame::kEtherTypeAt] = 0;
  ReplyBuffer[frame::kEntryType] = 0;
  return link.ReceiveFrame(ReplyBuffer);
}

uint8_t Engine::ModeByte1() const {
  return LocalParameters[frame::kBlockMode] | kModeKeySet;
}
uint8_t Engine::ModeByte2Temporary() const {
  return LocalParameters[frame::kBlockMode + 1] | kModeTemporary;
}

// Reads the stored block back up to three times after a key setting; logs
// every stored-copy reply that differs from LocalParameters. Decides nothing.
void Engine::VerifyStoredBlock(int adapter, const uint8_t* source) {
  link::SpinWait(kVerifyDelayMs);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    link.SendParameterRequest(adapter, source, frame::kBroadcast, frame::kSelectorStored);
    const uint64_t deadline = platform::TickMs() + kReplyWindowMs;
    while (platform::TickMs() < deadline) {
      if (!TakeReply() || !IsStoredParameterReply(ReplyBuffer)) continue;
      if (ParametersMatch(ReplyBuffer)) return;
      store::LogKeyEvent(store::KeyCheckFailed, attempt, ReplyBuffer);
    }
  }
}

// Waits 500 ms for a station reply that `accept` takes; sleeps 10 ms while
// nothing is waiting. Every other frame is dropped.
template <typename Accept>
bool Engine::AwaitStationReply(Accept accept) {
  const uint64_t deadline = platform::TickMs() + kReplyWindowMs;
  while (platform::TickMs() < deadline) {
    if (!TakeReply()) {
      platform::SleepMs(kIdleSleepMs);
      continue;
    }
    if (IsStationReply(ReplyBuffer) && accept(ReplyBuffer + frame::kSource)) return true;
  }
  return false;
}

int Engine::ParametersMatch(const uint8_t* f) const {
  return std::memcmp(f + frame::kBlock, LocalParameters, frame::kBlockSize) == 0 ? 1 : 0;
}

int Engine::SetKey(int adapter, const uint8_t* source, const uint8_t* destination, int keyNumber,
                   const uint8_t* key, int modeValue, bool withMode, bool temporary) {
  const BusyScope busy(*this);

  const uint8_t mode[frame::kModeEntryLength] = {
      ModeByte1(),
      static_cast<uint8_t>(LocalParameters[frame::kBlockMode + 1] |
                           (temporary ? kModeTemporary : 0)),
      static_cast<uint8_t>(modeValue)};
  const uint8_t number = static_cast<uint8_t>(keyNumber);

  uint8_t f[frame::kKeyFrameSize] = {};
  frame::WriteHeader(f, source, destination, withMode ? 2 : 1, frame::kTypeKeyEntry,
                     frame::kKeyEntryLength);
  f[frame::kKeyNumber] = number;
  std::memcpy(f + frame::kKey, key, frame::kKeySize);
  if (withMode) {
    f[frame::kSecondEntryType] = frame::kTypeModeEntry;
    f[frame::kSecondEntryLength] = frame::kModeEntryLength;
    std::memcpy(f + frame::kKeyFrameMode, mode, sizeof mode);
  }
  const int result = link.SendFrame(adapter, f, sizeof f);

  if (!temporary) std::memcpy(LocalParameters + frame::kBlockMode, mode, sizeof mode);
  const bool toLocalDevice = SameMac(destination, frame::kBroadcast);
  if (number != 0 && toLocalDevice) {
    LocalParameters[frame::kBlockKeyNumber] = number;
    // From the frame's copy: the caller's key may lie inside LocalParameters.
    std::memcpy(LocalParameters + frame::kBlockKey1, f + frame::kKey, frame::kKeySize);
    if (link.Adapters[adapter].paramSeen) VerifyStoredBlock(adapter, source);
  }
  return result;
}

int Engine::SetRemoteKey(const uint8_t* deviceKey, const uint8_t* networkKey, const uint8_t* mac) {
  const int a = CurrentAdapter;
  const uint8_t* s = link.Adapters[a].adapterMac;
  uint8_t remote[frame::kMacLength];
  std::memcpy(remote, mac, sizeof remote);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0 && StopAttempts && StopAttempts()) break;
    // A reply proves the new key only when both key frames went out: after a
    // refused send the device answers under the keys it already had.
    const int key0Sent =
        SetKey(a, s, frame::kBroadcast, kDeviceKeyNumber, deviceKey, kModeValueNone, true, true);
    const int keysSent =
        SetKey(a, s, remote, kNetworkKeyNumber, networkKey, kModeValueSet, false, true) && key0Sent;
    link.SendModeFrame(a, s, frame::kBroadcast, ModeByte1(), ModeByte2Temporary(), kModeValueSet);
    link.SendStationQuery(a, s, remote);
    if (AwaitStationReply([&](const uint8_t* from) { return SameMac(from, remote); }) && keysSent) {
      return 1;
    }
  }
  return 0;
}

int Engine::DetectDevice(const uint8_t* deviceKey, const uint8_t* temporaryKey, uint8_t* outMac) {
  const int a = CurrentAdapter;
  const uint8_t* s = link.Adapters[a].adapterMac;
  const uint8_t* local = link.Adapters[a].deviceMac;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0 && StopAttempts && StopAttempts()) break;
    // As in SetRemoteKey: without both key frames sent, whoever answers does
    // so under the old keys and is not the device of this device key.
    const int key0Sent =
        SetKey(a, s, frame::kBroadcast, kDeviceKeyNumber, deviceKey, kModeValueNone, true, true);
    const int keysSent = SetKey(a, s, frame::kBroadcast, kNetworkKeyNumber, temporaryKey,
                                kModeValueSet, false, true) &&
                         key0Sent;
    link.SendModeFrame(a, s, frame::kBroadcast, ModeByte1(), ModeByte2Temporary(), kModeValueSet);
    link.SendStationQuery(a, s, frame::kBroadcast);
    uint8_t from[frame::kMacLength];
    if (AwaitStationReply([&](const uint8_t* source) {
          if (SameMac(source, local)) return false;  // the local device's own reply
          std::memcpy(from, source, frame::kMacLength);
          return true;
        }) &&
        keysSent) {
      std::memcpy(outMac, from, frame::kMacLength);
      return 1;
    }
  }
  return 0;
}

int Engine::RestoreKeys(const uint8_t* key0, const uint8_t* key1) {
  const int a = CurrentAdapter;
  const uint8_t* s = link.Adapters[a].adapterMac;
  SetKey(a, s, frame::kBroadcast, kDeviceKeyNumber, key0, kModeValueSet, true, true);
  SetKey(a, s, frame::kBroadcast, kNetworkKeyNumber, key1, kModeValueSet, true, false);
  return 1;
}

}  // namespace corva::protocol
