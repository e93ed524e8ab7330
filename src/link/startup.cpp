#include "link/startup.h"

#include <cstdlib>
#include <cstring>

#include "frame/layout.h"
#include "link/adapters.h"
#include "link/requests.h"
#include "platform/clock.h"

namespace corva::link {

namespace {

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
  int seen = 0;
  while (!seen && platform::TickMs() < deadline) {
    LocalAnswerSeen = 0;
    wirepkt::ReadRecord* record = ClassifyFrame(adapter);
    if (LocalAnswerSeen) {
      LocalAnswerSeen = 0;
      seen = 1;
    }
    if (record) RepostRead(record);  // the frame is dropped
    platform::YieldCpu();
  }
  return seen;
}

int Link::SendProbe(int adapter) {
  const AdapterSlot& slot = Adapters[adapter];
  return SendProbeFrom(adapter, AnyNonZero(slot.deviceMac) ? slot.deviceMac : slot.adapterMac);
}

int Link::SendProbeFrom(int adapter, const uint8_t* source) {
  uint8_t* f = static_cast<uint8_t*>(std::calloc(frame::kMaxFrame, 1));
  if (f == nullptr) return 0;
  // Its answer is addressed to `source`: that is how the answer is known.
  std::memcpy(learnFrom_[adapter], source, frame::kMacLength);
  learning_[adapter] = true;
  statsAsked_[adapter] = false;
  frame::WriteHeader(f, source, frame::kBroadcast, 1, frame::kTypeStatistics,
                     frame::kStatisticsRequestLength);
  f[frame::kKindByte] = frame::kStatisticsRequestKind;
  int result = SendFrame(adapter, f, frame::kProbeSize);
  std::free(f);
  return result;
}

int Link::ProbeLocalDevices() {
  for (int i = 0; i < AdapterCount; ++i) {
    AdapterSlot& slot = Adapters[i];
    bool answered = false;
    BeginLearning(i);
    for (int n = 0; n < kProbeTries; ++n) {
      Report(i, n, kProbeTries);
      SendProbe(i);
      if (WaitLocalAnswer(i, kProbeBaseMs + kProbeStepMs * static_cast<uint32_t>(n))) {
        slot.missCount = 0;
        answered = true;
        break;
      }
    }
    learning_[i] = false;
    if (!answered && slot.missCount == kProbeTries) {
      slot.missCount = 0;
      slot.deviceFound = 0;
    } else {
      ++slot.missCount;  // unsigned 8-bit: counts modulo 256
    }
  }
  return 1;
}

int Link::CheckPresence(int adapter) {
  AdapterSlot& slot = Adapters[adapter];
  bool answered = false;
  for (int n = 0; n < kPresenceTries; ++n) {
    SendParameterRequest(adapter, Adapters[adapter].adapterMac, frame::kBroadcast,
                         frame::kSelectorStored);
    if (WaitLocalAnswer(adapter, kPresenceBaseMs + kPresenceStepMs * static_cast<uint32_t>(n))) {
      slot.missCount = 0;
      answered = true;
      break;
    }
  }
  if (!answered && slot.missCount == kPresenceTries) {
    slot.missCount = 0;
    slot.paramSeen = 0;
  } else {
    ++slot.missCount;
  }
  return 1;
}

int Link::DiscoverDevices() {
  if (!OpenAdapters()) return 0;
  ProbeLocalDevices();
  int accepted = 0;
  for (int i = 0; i < AdapterCount; ++i) {
    AdapterSlot& slot = Adapters[i];
    if (slot.deviceFound != 1) continue;
    if (IsCompatibleKind(slot.deviceKind)) {
      CheckPresence(i);
      ++accepted;
    } else {
      slot.deviceFound = 0;
    }
  }
  return accepted > 0 ? 1 : 0;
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

int Link::FirstAdapterWithDevice() const {
  for (int i = 0; i < kMaxAdapters; ++i) {
    if (Adapters[i].deviceFound) return i;
  }
  return 0;
}

}  // namespace corva::link
