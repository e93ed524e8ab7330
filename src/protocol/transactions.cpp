// Key transactions. Each blocks the calling (user-interface) thread: SetKey's
// verification sleeps its delay, and every reply window sleeps on the rings
// (Link::AwaitFrames) whenever nothing is waiting; with an idle hook given the
// sleeps wake every kIdleSliceMs to call it.
#include "protocol/transactions.h"

#include <algorithm>
#include <cstring>

#include "frame/layout.h"
#include "frame/mac.h"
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

using frame::SameMac;

bool IsStoredParameterReply(const uint8_t* f) {
  return frame::IsManagement(f) && f[frame::kEntryType] == frame::kTypeParameter &&
         f[frame::kEntryLength] == frame::kParameterReplyLength &&
         f[frame::kCopy] == frame::kCopyStored;
}

bool IsStationReply(const uint8_t* f) {
  return frame::IsManagement(f) && f[frame::kEntryType] == frame::kTypeStationReply;
}

}  // namespace

bool Transactions::AwaitFrames(uint64_t deadline) {
  if (!Idle) return link.AwaitFrames(deadline);
  for (;;) {
    Idle();
    const uint64_t now = platform::TickMs();
    if (now >= deadline) return false;
    if (link.AwaitFrames(std::min(deadline, now + kIdleSliceMs))) return true;
  }
}

void Transactions::Pause(uint32_t ms) {
  if (!Idle) {
    link::SpinWait(ms);
    return;
  }
  const uint64_t end = platform::TickMs() + ms;
  for (uint64_t now = platform::TickMs(); now < end; now = platform::TickMs()) {
    Idle();
    link::SpinWait(static_cast<uint32_t>(std::min<uint64_t>(end - now, kIdleSliceMs)));
  }
}

// Takes the next frame into ReplyBuffer. A completed read that is not a
// management frame is not copied; clearing the type first keeps it from
// passing for the previous reply again.
int Transactions::TakeReply() {
  ReplyBuffer[frame::kEtherTypeAt] = 0;
  ReplyBuffer[frame::kEntryType] = 0;
  return link.ReceiveFrame(ReplyBuffer);
}

uint8_t Transactions::ModeByte1() const {
  return LocalParameters[frame::kBlockMode] | kModeKeySet;
}
uint8_t Transactions::ModeByte2Temporary() const {
  return LocalParameters[frame::kBlockMode + 1] | kModeTemporary;
}

// Reads the stored block back up to three times after a key setting; logs
// every stored-copy reply of the local device that differs from what the keys
// should have produced (`expected`). Only the local device's replies on the
// adapter count.
KeyCheck Transactions::VerifyStoredBlock(int adapter, const uint8_t* source,
                                         const uint8_t* expected) {
  Pause(kVerifyDelayMs);
  KeyCheck found = KeyCheck::kNoReply;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    link.SendParameterRequest(adapter, source, frame::kBroadcast, frame::kSelectorStored);
    const uint64_t deadline = platform::TickMs() + kReplyWindowMs;
    while (AwaitFrames(deadline)) {
      if (!TakeReply() || !IsStoredParameterReply(ReplyBuffer)) continue;
      if (!link.FromLocalDevice(adapter, ReplyBuffer)) continue;
      if (std::memcmp(ReplyBuffer + frame::kBlock, expected, frame::kBlockSize) == 0) {
        return KeyCheck::kConfirmed;
      }
      found = KeyCheck::kDiffered;
      store::LogKeyEvent(Files, store::KeyCheckFailed, attempt, ReplyBuffer);
    }
  }
  return found;
}

bool Transactions::ConfirmWorking(int adapter, const uint8_t* source, const uint8_t* expected) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    DrainReplies();
    link.SendParameterRequest(adapter, source, frame::kBroadcast, frame::kSelectorWorking);
    const uint64_t deadline = platform::TickMs() + kReplyWindowMs;
    while (AwaitFrames(deadline)) {
      if (!TakeReply()) continue;
      const uint8_t* f = ReplyBuffer;
      if (!frame::IsManagement(f) || f[frame::kEntryType] != frame::kTypeParameter ||
          f[frame::kEntryLength] != frame::kParameterReplyLength ||
          f[frame::kCopy] != frame::kCopyWorking || !link.FromLocalDevice(adapter, f)) {
        continue;
      }
      if (std::memcmp(f + frame::kBlock + frame::kBlockKeyNumber, expected, kKeyStateSize) == 0) {
        return true;
      }
    }
  }
  return false;
}

void Transactions::DrainReplies() {
  const int limit = link::kRingSlots * (link.AdapterCount > 0 ? link.AdapterCount : 1);
  for (int taken = 0; taken < limit && TakeReply(); ++taken) {
  }
}

void Transactions::SettleAfterQueries() {
  const uint64_t last = link.LastQueryMs(CurrentAdapter);
  const uint64_t now = platform::TickMs();
  if (last == 0 || now >= last + kLateFrameMs) return;
  Settle(static_cast<uint32_t>(last + kLateFrameMs - now));
}

void Transactions::Settle(uint32_t ms) {
  const uint64_t deadline = platform::TickMs() + ms;
  while (AwaitFrames(deadline)) TakeReply();
}

// Waits 500 ms for a station reply on `adapter` that `accept` takes; sleeps on
// the rings while nothing is waiting. Every other frame is dropped.
template <typename Accept>
bool Transactions::AwaitStationReply(int adapter, Accept accept) {
  const uint64_t deadline = platform::TickMs() + kReplyWindowMs;
  while (AwaitFrames(deadline)) {
    if (!TakeReply()) continue;
    if (IsStationReply(ReplyBuffer) && link.ReceivedAdapter == adapter &&
        accept(ReplyBuffer + frame::kSource)) {
      return true;
    }
  }
  return false;
}

int Transactions::ParametersMatch(const uint8_t* f) const {
  return std::memcmp(f + frame::kBlock, LocalParameters, frame::kBlockSize) == 0 ? 1 : 0;
}

int Transactions::SetKey(int adapter, const uint8_t* source, const uint8_t* destination,
                         int keyNumber, const uint8_t* key, int modeValue, bool withMode,
                         bool temporary) {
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

  // What the device's stored block should read afterwards: a frame whose mode
  // entry marks the setting temporary leaves the stored copy alone, and mode
  // bytes are stored only when the frame carries them.
  uint8_t expected[frame::kBlockSize];
  std::memcpy(expected, LocalParameters, sizeof expected);
  const bool stored = !(withMode && temporary);
  if (withMode && stored) std::memcpy(expected + frame::kBlockMode, mode, sizeof mode);

  if (!temporary) std::memcpy(LocalParameters + frame::kBlockMode, mode, sizeof mode);
  const bool toLocalDevice = SameMac(destination, frame::kBroadcast);
  LastKeyCheck = KeyCheck::kNotRun;
  if (number != 0 && toLocalDevice) {
    LocalParameters[frame::kBlockKeyNumber] = number;
    // From the frame's copy: the caller's key may lie inside LocalParameters.
    std::memcpy(LocalParameters + frame::kBlockKey1, f + frame::kKey, frame::kKeySize);
    if (stored) {
      expected[frame::kBlockKeyNumber] = number;
      std::memcpy(expected + frame::kBlockKey1, f + frame::kKey, frame::kKeySize);
    }
    if (link.Adapters[adapter].paramSeen) {
      LastKeyCheck = VerifyStoredBlock(adapter, source, expected);
    }
  }
  return result;
}

// The key state (block bytes 14 to 25) that the local device's working block
// shows once it holds `key1` under key number `number` and sends under it,
// after the mode bytes of a temporary setting or of a lasting one.
void Transactions::KeyState(uint8_t number, const uint8_t* key1, bool temporary,
                            uint8_t* out) const {
  out[0] = number;
  std::memcpy(out + 1, key1, frame::kKeySize);
  out[1 + frame::kKeySize] = ModeByte1();
  out[2 + frame::kKeySize] =
      temporary ? ModeByte2Temporary() : LocalParameters[frame::kBlockMode + 1];
  out[3 + frame::kKeySize] = static_cast<uint8_t>(kModeValueSet);
}

int Transactions::SetRemoteKey(const uint8_t* deviceKey, const uint8_t* networkKey,
                               const uint8_t* mac) {
  const int a = CurrentAdapter;
  const uint8_t* s = link.Adapters[a].adapterMac;
  uint8_t remote[frame::kMacLength];
  frame::CopyMac(remote, mac);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0 && StopAttempts && StopAttempts()) break;
    // A reply proves the new key only when both key frames went out: after a
    // refused send the device answers under the keys it already had.
    const int key0Sent =
        SetKey(a, s, frame::kBroadcast, kDeviceKeyNumber, deviceKey, kModeValueNone, true, true);
    const int keysSent =
        SetKey(a, s, remote, kNetworkKeyNumber, networkKey, kModeValueSet, false, true) && key0Sent;
    link.SendModeFrame(a, s, frame::kBroadcast, ModeByte1(), ModeByte2Temporary(), kModeValueSet);
    // The query must go under the network key: while the local device still
    // sends under the remote's device key (mode frame lost), the remote
    // answers whatever network key it holds.
    uint8_t state[kKeyStateSize];
    KeyState(LocalParameters[frame::kBlockKeyNumber], LocalParameters + frame::kBlockKey1,
             /*temporary=*/true, state);
    if (!keysSent || !ConfirmWorking(a, s, state)) continue;
    DrainReplies();
    link.SendStationQuery(a, s, remote);
    if (AwaitStationReply(a, [&](const uint8_t* from) { return SameMac(from, remote); })) {
      return 1;
    }
  }
  return 0;
}

int Transactions::DetectDevice(const uint8_t* deviceKey, const uint8_t* temporaryKey,
                               uint8_t* outMac) {
  const int a = CurrentAdapter;
  const uint8_t* s = link.Adapters[a].adapterMac;
  const uint8_t* local = link.Adapters[a].deviceMac;
  uint8_t temporary[frame::kKeySize];
  std::memcpy(temporary, temporaryKey, sizeof temporary);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0 && StopAttempts && StopAttempts()) break;
    // As in SetRemoteKey: without both key frames sent, whoever answers does
    // so under the old keys and is not the device of this device key.
    const int key0Sent =
        SetKey(a, s, frame::kBroadcast, kDeviceKeyNumber, deviceKey, kModeValueNone, true, true);
    const int keysSent =
        SetKey(a, s, frame::kBroadcast, kNetworkKeyNumber, temporary, kModeValueSet, false, true) &&
        key0Sent;
    link.SendModeFrame(a, s, frame::kBroadcast, ModeByte1(), ModeByte2Temporary(), kModeValueSet);
    // Only when the local device holds the temporary key and sends under it
    // can nobody but the device of this device key answer the search.
    uint8_t state[kKeyStateSize];
    KeyState(kNetworkKeyNumber, temporary, /*temporary=*/true, state);
    if (!keysSent || !ConfirmWorking(a, s, state)) continue;
    DrainReplies();
    link.SendStationQuery(a, s, frame::kBroadcast);
    uint8_t from[frame::kMacLength];
    if (AwaitStationReply(a, [&](const uint8_t* source) {
          if (SameMac(source, local)) return false;  // the local device's own reply
          frame::CopyMac(from, source);
          return true;
        })) {
      frame::CopyMac(outMac, from);
      return 1;
    }
  }
  return 0;
}

int Transactions::RestoreKeys(const uint8_t* key0, const uint8_t* key1) {
  const int a = CurrentAdapter;
  const uint8_t* s = link.Adapters[a].adapterMac;
  SetKey(a, s, frame::kBroadcast, kDeviceKeyNumber, key0, kModeValueSet, true, true);
  SetKey(a, s, frame::kBroadcast, kNetworkKeyNumber, key1, kModeValueSet, true, false);
  return 1;
}

bool Transactions::RestoreKeysConfirmed(const uint8_t* key0, const uint8_t* key1) {
  const int a = CurrentAdapter;
  uint8_t keys[2][frame::kKeySize];
  std::memcpy(keys[0], key0, frame::kKeySize);
  std::memcpy(keys[1], key1, frame::kKeySize);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const uint64_t failedBefore = link.SendsFailed;
    RestoreKeys(keys[0], keys[1]);
    // A frame that could not be sent (the adapter or the helper went away)
    // will not go out on the next attempt either.
    if (link.SendsFailed != failedBefore) return false;
    // Without a stored copy to read, the working block alone tells.
    const bool stored = LastKeyCheck == KeyCheck::kConfirmed || !link.Adapters[a].paramSeen;
    uint8_t state[kKeyStateSize];
    KeyState(kNetworkKeyNumber, keys[1], /*temporary=*/false, state);
    if (stored && ConfirmWorking(a, link.Adapters[a].adapterMac, state)) return true;
  }
  return false;
}

int Transactions::ConfirmStation(const uint8_t* mac) {
  const int a = CurrentAdapter;
  const uint8_t* s = link.Adapters[a].adapterMac;
  uint8_t remote[frame::kMacLength];
  frame::CopyMac(remote, mac);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    DrainReplies();
    link.SendStationQuery(a, s, remote);
    if (AwaitStationReply(a, [&](const uint8_t* from) { return SameMac(from, remote); })) {
      return 1;
    }
  }
  return 0;
}

}  // namespace corva::protocol
