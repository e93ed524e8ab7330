// A sequence of received frames through the whole receive side.
//
// Each input sets up a start-up-like state: one to three virtual adapters are
// opened, the current one has a local device (or not), a kind and paramSeen.
// Its frames are then injected: the first group before the monitor runs a few
// ticks (classification, station learning, rate estimates, parameter blocks,
// blank-block logging to plc.log, ageing and the cycle's requests), the second
// group with delays while a key transaction waits for replies (SetKey's
// verification, SetRemoteKey or DetectDevice). Time is virtual, so the waits
// cost no real time. Afterwards the monitor drains what is left.
//
// Input layout (bytes past the end read as zero):
//   0  bits 0-1: adapters - 1 (modulo 3); bits 2-3: current adapter (modulo the
//      count); bit 4: paramSeen; bit 5: deviceFound; bits 6-7: transaction
//      (none, SetKey to the local device, SetRemoteKey, DetectDevice)
//   1  bits 0-6: deviceKind; bit 7: ScanInProgress
//   2  CycleSecond (modulo 60)
//   3  bits 0-3: TickCount (modulo 10); bits 4-5: monitor ticks before the
//      transaction, minus one
//   then frames, each: a selector byte (bits 0-1: adapter, modulo the count;
//   bit 2: arrives during the transaction; bits 3-7: its delay in 50 ms steps),
//   a 16-bit little-endian length (modulo 1515, cut to what is left) and the bytes.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "frame/layout.h"
#include "fuzz_support.h"
#include "link/adapters.h"
#include "link/startup.h"
#include "platform/clock.h"
#include "protocol/engine.h"
#include "protocol/events.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "store/eventlog.h"
#include "store/settings.h"
#include "wirepkt/virtual_wire.h"

namespace corva::fuzz {
namespace {

constexpr int kMaxUsedAdapters = 3;
constexpr uint64_t kDelayStepMs = 50;
// Each read of the virtual clock moves it on this far, so that a 500 ms reply
// window polls the rings 20 times instead of 500.
constexpr uint32_t kClockReadStepMs = 25;
constexpr uint64_t kSettleMs = 2000;  // beyond the longest delay an input can ask for

constexpr uint8_t kLocalDevice[6] = {0x00, 0x1F, 0x2E, 0x3D, 0x4C, 0x5B};
constexpr uint8_t kRemoteDevice[6] = {0x00, 0x1F, 0x2E, 0x3D, 0x4C, 0x99};
constexpr uint8_t kDeviceKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr uint8_t kNetworkKey[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

enum Transaction { kNone = 0, kSetKey = 1, kSetRemoteKey = 2, kDetectDevice = 3 };

// Every scan end tells the link quality; its level must agree with its mean.
class QualityCheck : public protocol::Events {
 public:
  const char* broken = nullptr;
  void LinkQualityChanged(const protocol::LinkQuality& q) override {
    const protocol::LinkLevel expected = q.mean < protocol::kFairFrom ? protocol::LinkLevel::kPoor
                                         : q.mean <= protocol::kExcellentAbove
                                             ? protocol::LinkLevel::kFair
                                             : protocol::LinkLevel::kExcellent;
    if (q.level != expected || q.text == nullptr)
      broken = "link quality level disagrees with its mean";
  }
};

struct Injection {
  int adapter;
  bool late;
  uint64_t delayMs;
  const uint8_t* bytes;
  size_t length;
};

// Invariants of the monitor's state after any sequence of frames.
const char* CheckState(const protocol::Engine& engine) {
  if (engine.TransactionBusy != 0) return "TransactionBusy left set";
  if (engine.TickCount < 0 || engine.TickCount >= protocol::kTicksPerSecond)
    return "TickCount out of range";
  if (engine.CycleSecond < 0 || engine.CycleSecond >= protocol::kCycleSeconds)
    return "CycleSecond out of range";
  const store::StationEntry* stations = engine.CurrentProfile().stations;
  for (int i = 0; i < store::kStations; ++i) {
    if (!stations[i].inUse) continue;
    for (int j = i + 1; j < store::kStations; ++j) {
      if (stations[j].inUse && std::memcmp(stations[i].mac, stations[j].mac, 6) == 0)
        return "one station in two entries";
    }
  }
  return nullptr;
}

}  // namespace

const char* RunReceive(const uint8_t* data, size_t size) {
  EnterWorkDir("receive");
  unlink(store::kLogFile);

  InputReader in(data, size);
  const uint8_t setup = in.Byte();
  const uint8_t kindByte = in.Byte();
  const uint8_t secondByte = in.Byte();
  const uint8_t tickByte = in.Byte();
  const int adapters = 1 + (setup & 3) % kMaxUsedAdapters;
  const int current = ((setup >> 2) & 3) % adapters;
  const int transaction = setup >> 6;
  const int ticks = 1 + ((tickByte >> 4) & 3);

  platform::ScopedVirtualClock clock;  // before the wire, which listens to it
  clock.clock().SetReadStep(kClockReadStepMs);
  wirepkt::ScopedVirtualWire wire;
  for (int a = 0; a < adapters; ++a) {
    wire->AddAdapter("veth" + std::to_string(a),
                     {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(0x10 + a)});
  }
  QualityCheck events;
  // A fresh engine per input, after the wire: it goes first.
  const auto owned = std::make_unique<protocol::Engine>();
  protocol::Engine& engine = *owned;
  engine.SetEvents(&events);

  // Start-up: settings defaults (there is no file here), adapters open, the
  // current adapter's facts as the probe would have left them.
  store::LoadSettings(engine.Settings, store::Paths{}, store::kDefaultNetworkPassword);
  if (engine.link.OpenAdapters() != 1 || engine.link.AdapterCount != adapters) {
    return "virtual adapters did not open";
  }
  engine.link.LinkOpen = 1;
  engine.CurrentAdapter = current;
  link::AdapterSlot& slot = engine.link.Adapters[current];
  slot.deviceFound = (setup >> 5) & 1;
  slot.deviceKind = kindByte & 0x7F;
  slot.paramSeen = (setup >> 4) & 1;
  if (slot.deviceFound) std::memcpy(slot.deviceMac, kLocalDevice, sizeof kLocalDevice);
  for (int a = 0; a < adapters; ++a) {
    std::memcpy(engine.Settings.profiles[a].adapterMac, engine.link.Adapters[a].adapterMac, 6);
  }
  engine.StartScan(0);
  engine.CycleSecond = secondByte % protocol::kCycleSeconds;
  engine.TickCount = (tickByte & 0x0F) % protocol::kTicksPerSecond;
  engine.ScanInProgress = kindByte >> 7;

  // Frames before the monitor land at once; frames of the transaction wait
  // for their delay.
  Injection late[1024];
  int lateCount = 0;
  while (!in.Empty()) {
    const uint8_t selector = in.Byte();
    const size_t wanted = in.Le16() % (frame::kMaxFrame + 1);
    size_t got = 0;
    const uint8_t* bytes = in.Take(wanted, got);
    const Injection inj{(selector & 3) % adapters, (selector & 4) != 0,
                        kDelayStepMs * (selector >> 3), bytes, got};
    if (!inj.late) {
      wire->Inject(inj.adapter, inj.bytes, inj.length);
    } else if (lateCount < static_cast<int>(sizeof late / sizeof late[0])) {
      late[lateCount++] = inj;
    }
  }

  for (int t = 0; t < ticks; ++t) engine.MonitorTick();
  const char* broken = CheckState(engine);

  if (broken == nullptr) {
    for (int i = 0; i < lateCount; ++i) {
      wire->Inject(late[i].adapter, late[i].bytes, late[i].length, late[i].delayMs);
    }
    const uint8_t* source = slot.adapterMac;
    uint8_t detected[6] = {};
    switch (transaction) {
      case kSetKey:
        engine.SetKey(current, source, frame::kBroadcast, 1, kNetworkKey, 1, true, false);
        break;
      case kSetRemoteKey:
        engine.SetRemoteKey(kDeviceKey, kNetworkKey, kRemoteDevice);
        break;
      case kDetectDevice:
        if (engine.DetectDevice(kDeviceKey, kNetworkKey, detected) == 1 &&
            std::memcmp(detected, slot.deviceMac, 6) == 0) {
          broken = "DetectDevice took the local device's own reply";
        }
        break;
      default:
        break;
    }
    // Whatever is still on its way arrives, and the monitor takes it.
    clock.clock().Advance(kSettleMs);
    engine.MonitorTick();
    if (broken == nullptr) broken = CheckState(engine);
  }

  engine.link.CloseAdapters();
  engine.link.LinkOpen = 0;
  return broken != nullptr ? broken : events.broken;
}

}  // namespace corva::fuzz

#ifdef CORVA_LIBFUZZER
CORVA_FUZZ_ENTRY(corva::fuzz::RunReceive)
#endif
