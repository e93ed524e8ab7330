// Adapters that come and go while the program runs (see adapters.h).
#include <cstring>

#include "frame/layout.h"
#include "link/adapters.h"
#include "link/requests.h"
#include "link/startup.h"
#include "platform/clock.h"

namespace corva::link {

using wirepkt::InterfaceEvent;
using wirepkt::kInvalidHandle;

namespace {

uint32_t Bit(int adapter) {
  return 1u << static_cast<unsigned>(adapter);
}

}  // namespace

void Link::WatchInterfaces() {
  follow_ = wirepkt::WatchInterfaces();
}

bool Link::IsPresent(int adapter) const {
  return adapter >= 0 && adapter < AdapterCount && Adapters[adapter].handle != kInvalidHandle;
}

bool Link::EnsureEvents() {
  if (!requestEvent.Exists()) {
    if (!requestEvent.Create()) return false;
    requestOverlapped.event = &requestEvent;
  }
  if (!sendEvents[0].Exists() || !sendEvents[1].Exists()) return CreateSendEvents() != 0;
  return true;
}

int Link::OpenInterface(const char* name, int index, bool* renamed) {
  // The same interface back takes the slot it had (by index: renamed while it
  // was down; else by name: made anew); a new one the next free.
  int slot = -1;
  for (int i = 0; i < AdapterCount; ++i) {
    const bool sameName = std::strncmp(Adapters[i].name, name, kNameLength) == 0;
    const bool sameIndex = index != 0 && ifIndex_[i] == index;
    if (IsPresent(i)) {
      if (sameName || sameIndex) return -1;  // open already
      continue;
    }
    if (sameIndex) {
      slot = i;
      break;
    }
    if (sameName && slot < 0) slot = i;
  }
  if (slot < 0 && AdapterCount == kMaxAdapters) return -1;
  if (!EnsureEvents()) return -1;
  const wirepkt::Handle h = wirepkt::W32N_OpenAdapterA(name);
  if (h == kInvalidHandle) return -1;
  if (renamed) *renamed = slot >= 0 && std::strncmp(Adapters[slot].name, name, kNameLength) != 0;
  if (slot < 0) {
    slot = AdapterCount++;
    Adapters[slot] = AdapterSlot{};
  }
  AdapterSlot& a = Adapters[slot];
  a.handle = h;
  ifIndex_[slot] = index;
  SetName(slot, name);
  a.deviceFound = 0;
  a.paramSeen = 0;
  a.missCount = 0;
  PrepareAdapter(slot);
  StartProbe(slot);
  LinkOpen = 1;  // closed with the others at the end
  return slot;
}

void Link::DropAdapter(int adapter) {
  if (!IsPresent(adapter)) return;
  ReleaseAdapter(adapter);
  AdapterSlot& a = Adapters[adapter];
  a.handle = kInvalidHandle;
  a.deviceFound = 0;
  a.paramSeen = 0;
  a.missCount = 0;
  probes_[adapter] = RunProbe{};
}

void Link::StartProbe(int adapter) {
  probes_[adapter] = RunProbe{true, 0, platform::TickMs()};
  BeginLearning(adapter);
}

// One step of a run-time probe: the start-up's tries and waits (try n waits
// kProbeBaseMs + n·kProbeStepMs), each try sent when the one before has had
// its wait, the answer taken by the monitor's receive like every frame.
void Link::MoveProbe(int adapter, AdapterTurns* turns) {
  RunProbe& probe = probes_[adapter];
  AdapterSlot& slot = Adapters[adapter];
  if (slot.deviceFound && IsCompatibleKind(slot.deviceKind)) {
    probe.active = false;
    learning_[adapter] = false;
    turns->came |= Bit(adapter);
    // As the start-up's presence check: the stored copy of its parameters.
    SendParameterRequest(adapter, slot.adapterMac, frame::kBroadcast, frame::kSelectorStored);
    return;
  }
  if (slot.deviceFound && slot.deviceKind != 0) {  // a kind the program cannot use
    probe.active = false;
    learning_[adapter] = false;
    slot.deviceFound = 0;
    return;
  }
  const uint64_t now = platform::TickMs();
  if (now < probe.due) return;
  if (probe.tries == kProbeTries) {  // no compatible device behind it
    probe.active = false;
    learning_[adapter] = false;
    slot.deviceFound = 0;
    return;
  }
  // A device learned before speaks for the probe; when the helper does not
  // know it on this interface (renamed meanwhile) the adapter's own address does.
  if (!SendProbe(adapter)) SendProbeFrom(adapter, slot.adapterMac);
  probe.due = now + kProbeBaseMs + uint64_t{kProbeStepMs} * static_cast<uint64_t>(probe.tries);
  probe.answersUntil = probe.due + kLateAnswerMs;
  ++probe.tries;
}

// An interface that comes up is opened only when the start-up's rule would
// have opened it: a container started meanwhile brings its link up, and that
// link reaches no powerline device.
bool Link::Admits(const std::string& name) const {
  const InterfaceChoice now = SurveyInterfaces();
  if (!now.known) return true;
  for (const InterfaceReport& r : now.interfaces) {
    if (r.name == name) return IsProbed(r.verdict) || r.verdict == Verdict::kTooMany;
  }
  return true;  // not told of yet: as before
}

AdapterTurns Link::FollowInterfaces() {
  AdapterTurns turns;
  // Devices that turned to a kind the program cannot use are gone for it.
  turns.incompatible = incompatible_;
  turns.gone = incompatible_;
  incompatible_ = 0;
  if (!follow_) return turns;
  announced_.clear();
  wirepkt::TakeInterfaceEvents(&announced_);
  for (const InterfaceEvent& e : announced_) {
    switch (e.kind) {
      case InterfaceEvent::Kind::kUp: {
        bool renamed = false;
        const int slot = Admits(e.name) ? OpenInterface(e.name.c_str(), e.index, &renamed) : -1;
        if (slot >= 0 && renamed) turns.renamed |= Bit(slot);
        // Open already (since the start-up, without a carrier then): it is
        // probed again unless its device is known.
        for (int i = 0; slot < 0 && i < AdapterCount; ++i) {
          if (IsPresent(i) && !Adapters[i].deviceFound && !probes_[i].active &&
              std::strncmp(Adapters[i].name, e.name.c_str(), kNameLength) == 0) {
            StartProbe(i);
          }
        }
        break;
      }
      case InterfaceEvent::Kind::kDown:
        for (int i = 0; i < AdapterCount; ++i) {
          if (!IsPresent(i) || std::strncmp(Adapters[i].name, e.name.c_str(), kNameLength) != 0) {
            continue;
          }
          if (Adapters[i].deviceFound) turns.gone |= Bit(i);
          turns.came &= ~Bit(i);
          DropAdapter(i);
        }
        break;
      case InterfaceEvent::Kind::kRenamed: {
        bool kept = false;
        for (int i = 0; i < AdapterCount; ++i) {
          const bool same =
              e.index != 0 ? ifIndex_[i] == e.index
                           : std::strncmp(Adapters[i].name, e.oldName.c_str(), kNameLength) == 0;
          if (!IsPresent(i) || !same) continue;
          SetName(i, e.name.c_str());
          turns.renamed |= Bit(i);
          kept = true;
        }
        // Renamed before it could be opened: it is new to us.
        if (!kept && Admits(e.name)) OpenInterface(e.name.c_str(), e.index);
        break;
      }
    }
  }
  for (int i = 0; i < AdapterCount; ++i) {
    if (probes_[i].active && IsPresent(i)) MoveProbe(i, &turns);
  }
  return turns;
}

bool Link::AnswersProbe(int adapter, const uint8_t* f) {
  RunProbe& probe = probes_[adapter];
  if (!probe.active) {
    if (probe.answersUntil == 0) return false;  // the common case: no clock read
    if (platform::TickMs() >= probe.answersUntil) {
      probe.answersUntil = 0;
      return false;
    }
  }
  return f[frame::kEntryType] == frame::kTypeStatistics &&
         f[frame::kKindByte] != frame::kStatisticsRequestKind;
}

}  // namespace corva::link
