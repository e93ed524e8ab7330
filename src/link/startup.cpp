#include "link/startup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "frame/layout.h"
#include "frame/mac.h"
#include "link/adapters.h"
#include "link/requests.h"
#include "platform/clock.h"

namespace corva::link {

namespace {

uint32_t Bit(int adapter) {
  return 1u << static_cast<unsigned>(adapter);
}

bool AnyNonZero(const uint8_t* mac) {
  for (size_t i = 0; i < frame::kMacLength; ++i) {
    if (mac[i] != 0) return true;
  }
  return false;
}

}  // namespace

void Link::Report(int adapter, int attempt, int tries) {
  if (progress) progress(progressContext, adapter, Adapters[adapter].name, attempt, tries);
}

void Link::SetProbeProgress(ProbeProgress callback, void* context) {
  progress = callback;
  progressContext = context;
}

int Link::WaitLocalAnswer(int adapter, uint32_t timeoutMs) {
  const uint64_t deadline = platform::TickMs() + timeoutMs;
  for (;;) {
    if (DrainLocalAnswer(adapter)) return 1;
    if (!AwaitFrames(deadline, Bit(adapter))) return 0;
  }
}

bool Link::DrainLocalAnswer(int adapter) {
  bool seen = false;
  // At most a ring's worth per call, so a flood cannot hold a wait past its
  // deadline.
  for (int n = 0; n < kRingSlots && !seen; ++n) {
    LocalAnswerSeen = 0;
    wirepkt::ReadRecord* record = ClassifyFrame(adapter);
    if (record == nullptr) break;
    if (LocalAnswerSeen) seen = true;
    LocalAnswerSeen = 0;
    RepostRead(record);  // the frame is dropped
  }
  return seen;
}

uint32_t Link::TryAll(uint32_t adapters, int tries, uint32_t baseMs, uint32_t stepMs,
                      const std::function<void(int adapter, int attempt)>& send) {
  struct Turn {
    int tries = 0;
    uint64_t deadline = 0;
  };
  Turn turns[kMaxAdapters]{};
  uint32_t waiting = 0;
  uint32_t answered = 0;
  for (int i = 0; i < AdapterCount; ++i) {
    if ((adapters & Bit(i)) == 0) continue;
    send(i, 0);
    turns[i] = {1, platform::TickMs() + baseMs};
    waiting |= Bit(i);
  }
  while (waiting != 0) {
    uint64_t next = UINT64_MAX;
    for (int i = 0; i < AdapterCount; ++i) {
      if ((waiting & Bit(i)) == 0) continue;
      if (DrainLocalAnswer(i)) {
        answered |= Bit(i);
        waiting &= ~Bit(i);
        continue;
      }
      Turn& t = turns[i];
      if (platform::TickMs() >= t.deadline) {
        if (t.tries == tries) {
          waiting &= ~Bit(i);
          continue;
        }
        send(i, t.tries);
        t.deadline =
            platform::TickMs() + baseMs + uint64_t{stepMs} * static_cast<uint64_t>(t.tries);
        ++t.tries;
      }
      next = std::min(next, t.deadline);
    }
    if (waiting != 0) AwaitFrames(next, waiting);
  }
  return answered;
}

int Link::SendProbe(int adapter) {
  const AdapterSlot& slot = Adapters[adapter];
  return SendProbeFrom(adapter, AnyNonZero(slot.deviceMac) ? slot.deviceMac : slot.adapterMac);
}

int Link::SendProbeFrom(int adapter, const uint8_t* source) {
  uint8_t f[frame::kProbeSize] = {};
  // Its answer is addressed to `source`: that is how the answer is known.
  frame::CopyMac(learnFrom_[adapter], source);
  learning_[adapter] = true;
  statsAsked_[adapter] = false;
  frame::WriteHeader(f, source, frame::kBroadcast, 1, frame::kTypeStatistics,
                     frame::kStatisticsRequestLength);
  f[frame::kKindByte] = frame::kStatisticsRequestKind;
  return SendFrame(adapter, f, frame::kProbeSize);
}

// Every adapter is probed at the same time, each with its own tries and
// waits; the frames of one adapter go out as they would alone.
int Link::ProbeLocalDevices() {
  uint32_t all = 0;
  for (int i = 0; i < AdapterCount; ++i) {
    all |= Bit(i);
    BeginLearning(i);
  }
  const uint32_t answered =
      TryAll(all, kProbeTries, kProbeBaseMs, kProbeStepMs, [this](int adapter, int attempt) {
        Report(adapter, attempt, kProbeTries);
        // A device learned before speaks for the probe; when the library
        // refuses that source (the helper learns the device anew on every
        // opening, from an answer to a probe of the adapter's own) the
        // adapter's own address does.
        if (!SendProbe(adapter)) SendProbeFrom(adapter, Adapters[adapter].adapterMac);
      });
  for (int i = 0; i < AdapterCount; ++i) {
    AdapterSlot& slot = Adapters[i];
    learning_[i] = false;
    if ((answered & Bit(i)) != 0) {
      slot.missCount = 1;  // reset by the answer, then counted for this pass
    } else if (slot.missCount == kProbeTries) {
      slot.missCount = 0;
      slot.deviceFound = 0;
    } else {
      ++slot.missCount;  // unsigned 8-bit: counts modulo 256
    }
  }
  return 1;
}

int Link::CheckPresence(int adapter) {
  CheckPresenceAll(Bit(adapter));
  return 1;
}

void Link::CheckPresenceAll(uint32_t adapters) {
  const uint32_t answered =
      TryAll(adapters, kPresenceTries, kPresenceBaseMs, kPresenceStepMs, [this](int adapter, int) {
        SendParameterRequest(adapter, Adapters[adapter].adapterMac, frame::kBroadcast,
                             frame::kSelectorStored);
      });
  for (int i = 0; i < AdapterCount; ++i) {
    if ((adapters & Bit(i)) == 0) continue;
    AdapterSlot& slot = Adapters[i];
    if ((answered & Bit(i)) != 0) {
      slot.missCount = 1;
    } else if (slot.missCount == kPresenceTries) {
      slot.missCount = 0;
      slot.paramSeen = 0;
    } else {
      ++slot.missCount;
    }
  }
}

int Link::DiscoverDevices() {
  if (!OpenAdapters()) return 0;
  ProbeLocalDevices();
  ListEachDeviceOnce();
  uint32_t accepted = 0;
  for (int i = 0; i < AdapterCount; ++i) {
    AdapterSlot& slot = Adapters[i];
    if (slot.deviceFound != 1) continue;
    if (IsCompatibleKind(slot.deviceKind)) {
      accepted |= Bit(i);
    } else {
      slot.deviceFound = 0;
    }
  }
  if (accepted != 0) CheckPresenceAll(accepted);
  DropLateAnswers();
  return accepted != 0 ? 1 : 0;
}

// Every adapter is probed at once, and one device may be reached through
// several of them (a bridge floods its answers to every port): answers to
// another adapter's tries wait in the rings when the start-up ends. They are
// the start-up's, not the monitor's: a statistics reply among them would end
// the first scan before any station had answered. What is waiting is taken
// and dropped now (teaching the adapters as every frame does); a statistics
// reply still on its way is not handed on for a moment more, as after a
// run-time probe.
void Link::DropLateAnswers() {
  const uint64_t until = platform::TickMs() + kLateAnswerMs;
  for (int i = 0; i < AdapterCount; ++i) {
    if (!IsPresent(i)) continue;
    DrainLocalAnswer(i);
    probes_[i].answersUntil = until;
  }
}

// One local device seen behind several adapters (a bridge and its port, two
// ports of one switch) stays with the adapter that reaches it most directly:
// the best-ranked interface, the first of equal rank. The others are closed:
// they would hand the monitor copies of the device's frames (a bridge floods
// them to every port), and a late copy of a statistics reply would end the
// next scan before a station had answered. Their slots keep their numbers.
void Link::ListEachDeviceOnce() {
  for (int i = 0; i < AdapterCount; ++i) {
    if (Adapters[i].deviceFound != 1) continue;
    for (int j = 0; j < AdapterCount; ++j) {
      if (j == i || Adapters[j].deviceFound != 1 ||
          !frame::SameMac(Adapters[i].deviceMac, Adapters[j].deviceMac)) {
        continue;
      }
      const bool jBetter = rank_[j] < rank_[i] || (rank_[j] == rank_[i] && j < i);
      if (jBetter) {
        DropAdapter(i);
        break;
      }
    }
  }
}

int Link::StartUp() {
  for (auto& slot : Adapters) slot.deviceFound = 0;
  // Listening before the adapters are listed: an interface that comes up in
  // between is announced, and is open already when the announcement is read.
  WatchInterfaces();
  if (!DiscoverDevices()) {
    CloseAdapters();
    return 0;
  }
  LinkOpen = 1;
  return 1;
}

// A result of 0 means either the first slot or no device at all; that slot's deviceFound tells
// which.
int Link::FirstAdapterWithDevice() const {
  for (int i = 0; i < kMaxAdapters; ++i) {
    if (Adapters[i].deviceFound) return i;
  }
  return 0;
}

}  // namespace corva::link
