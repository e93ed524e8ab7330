// Key transactions: install 8-byte keys on the local device and, through it,
// on remote devices. Each runs to its end on the calling thread with fixed
// waits and polling. Their code is in transactions.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "frame/layout.h"
#include "protocol/state.h"

namespace corva::protocol {

inline constexpr uint32_t kVerifyDelayMs = 100;
inline constexpr uint32_t kReplyWindowMs = 500;
inline constexpr int kAttempts = 3;
// Before the local device's keys are put back and confirmed at the end of a
// remote operation, frames are taken and dropped for this long, so that what
// the link held back of the operation's frames has arrived (and cannot undo
// the keys put back) and late replies cannot pass for answers to the
// confirming queries. A frame held back longer than this may still mislead.
inline constexpr uint32_t kLateFrameMs = 3000;
// A transaction's wait wakes at least this often to call the idle hook
// (Transactions::Idle) while one is given.
inline constexpr uint64_t kIdleSliceMs = 20;
// Block bytes 14 to 25: key number, key 1 and the three mode bytes.
inline constexpr size_t kKeyStateSize = 1 + frame::kKeySize + frame::kModeEntryLength;

// What the read-back of the local device's stored block found after the last
// SetKey to it.
enum class KeyCheck {
  kNotRun,     // nothing to verify (key number 0, a remote device) or no stored copy seen
  kConfirmed,  // the stored block is what the keys should have produced
  kDiffered,   // only differing blocks came back
  kNoReply,    // no stored block came back
};

// The transactions' state and code, on the engine's shared state.
class Transactions : public virtual EngineState {
 public:
  Transactions() = default;
  ~Transactions() = default;
  Transactions(const Transactions&) = delete;
  Transactions& operator=(const Transactions&) = delete;

  // The verification of the last SetKey addressed to the local device.
  KeyCheck LastKeyCheck = KeyCheck::kNotRun;

  int SetKey(int adapter, const uint8_t* source, const uint8_t* destination, int keyNumber,
             const uint8_t* key, int modeValue, bool withMode, bool temporary);
  int SetRemoteKey(const uint8_t* deviceKey, const uint8_t* networkKey, const uint8_t* mac);
  int DetectDevice(const uint8_t* deviceKey, const uint8_t* temporaryKey, uint8_t* outMac);
  int RestoreKeys(const uint8_t* key0, const uint8_t* key1);
  int ParametersMatch(const uint8_t* frame) const;
  // RestoreKeys until the local device confirms it (at most three times): its
  // stored block verified, and its working block carrying the network key
  // under which it now sends. True when confirmed.
  bool RestoreKeysConfirmed(const uint8_t* key0, const uint8_t* key1);
  // Asks the remote device `mac` whether it answers under the local device's
  // keys as they are now: up to three station queries, each with its own
  // window; a reply counts only from that address, on the current adapter,
  // inside the window of the query just sent. 1 when it answered.
  int ConfirmStation(const uint8_t* mac);
  // Takes and drops every frame for `ms` (replies to earlier requests).
  void Settle(uint32_t ms);
  // Takes and drops every frame until kLateFrameMs after the last station
  // query on the current adapter (at once when it was longer ago): no late
  // answer to a query sent before can then pass for an answer to the next.
  void SettleAfterQueries();
  // Asked before every attempt after the first of SetRemoteKey and
  // DetectDevice: true ends the transaction at once with 0 (an interrupt: the
  // caller puts the local keys back). Empty: never.
  std::function<bool()> StopAttempts;
  // Called on the engine's thread while a transaction waits (a reply window,
  // the verification's delay), at least every kIdleSliceMs: a window repaints
  // its progress here. Empty: the waits sleep through.
  std::function<void()> Idle;

 private:
  // Link::AwaitFrames, and a plain sleep, that call Idle while they wait.
  bool AwaitFrames(uint64_t deadline);
  void Pause(uint32_t ms);
  int TakeReply();
  uint8_t ModeByte1() const;
  uint8_t ModeByte2Temporary() const;
  KeyCheck VerifyStoredBlock(int adapter, const uint8_t* source, const uint8_t* expected);
  // Reads the working block of the local device (up to three requests) until
  // its bytes 14 to 25 (key number, key 1, mode bytes) equal `expected`.
  bool ConfirmWorking(int adapter, const uint8_t* source, const uint8_t* expected);
  // Takes and drops every frame waiting now.
  void DrainReplies();
  template <typename Accept>
  bool AwaitStationReply(int adapter, Accept accept);
  // Key number, key 1 and mode bytes as the working block shows them (see
  // transactions.cpp), into `out` (kKeyStateSize bytes).
  void KeyState(uint8_t number, const uint8_t* key1, bool temporary, uint8_t* out) const;

  // The transactions' one receive buffer.
  uint8_t ReplyBuffer[frame::kMaxReceived]{};
};

}  // namespace corva::protocol
