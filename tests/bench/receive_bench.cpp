// The receive path: frames per second through ReceiveFrame and the monitor's
// dispatch, on the virtual wire with full rings on several adapters.
//
// Each iteration fills every adapter's ring (512 frames each, outside the
// timing) and lets one MonitorTick drain them all, as a tick does under load.
#include <benchmark/benchmark.h>
#include <memory>

#include <cstring>
#include <string>
#include <vector>

#include "frame/build.h"
#include "frame/layout.h"
#include "link/adapters.h"
#include "link/startup.h"
#include "platform/clock.h"
#include "protocol/engine.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "store/settings.h"
#include "wirepkt/virtual_wire.h"

namespace {

using namespace corva;
using Bytes = std::vector<uint8_t>;

Bytes Header(const uint8_t* source, uint8_t type, uint8_t length, size_t size) {
  const uint8_t destination[6] = {0x02, 0x02, 0x02, 0x02, 0x02, 0x02};
  Bytes f(size, 0);
  frame::WriteHeader(f.data(), source, destination, 1, type, length);
  return f;
}

// What a busy segment delivers: station replies from known stations, mixed
// with working-copy parameter replies.
std::vector<Bytes> TrafficMix(int stations) {
  std::vector<Bytes> mix;
  for (int i = 0; i < stations; ++i) {
    const uint8_t mac[6] = {0x00, 0x0B, 0x3B, 0x10, 0x00, static_cast<uint8_t>(i)};
    mix.push_back(Header(mac, frame::kTypeStationReply, 4, 60));
  }
  const uint8_t device[6] = {0x00, 0x0B, 0x3B, 0x00, 0x00, 0x01};
  const uint8_t destination[6] = {0x02, 0x02, 0x02, 0x02, 0x02, 0x02};
  uint8_t block[frame::kBlockSize];
  for (size_t i = 0; i < frame::kBlockSize; ++i) block[i] = uint8_t(i + 1);
  Bytes parameters(frame::kParameterReplySize, 0);
  frame::BuildParameterReply(parameters, device, destination, frame::kCopyWorking, block);
  mix.push_back(parameters);
  return mix;
}

void BM_ReceiveAndDispatch(benchmark::State& state) {
  const int adapters = static_cast<int>(state.range(0));
  platform::ScopedVirtualClock clock;
  wirepkt::ScopedVirtualWire wire;
  for (int i = 0; i < adapters; ++i) {
    frame::MacAddress mac = {0x02, 0, 0, 0, 0x0A, static_cast<uint8_t>(i)};
    wire->AddAdapter("veth" + std::to_string(i), mac);
  }
  // A fresh engine, after the wire: it goes first.
  const auto owned = std::make_unique<protocol::Engine>();
  protocol::Engine& engine = *owned;
  if (engine.link.OpenAdapters() != 1 || engine.link.AdapterCount != adapters) {
    state.SkipWithError("adapters did not open");
    return;
  }
  engine.link.Adapters[0].paramSeen = 1;  // working copies are dispatched and passed over

  const std::vector<Bytes> mix = TrafficMix(20);
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int a = 0; a < adapters; ++a) {
      for (int i = 0; i < link::kRingSlots; ++i) wire->Inject(a, mix[size_t(i) % mix.size()]);
    }
    engine.TickCount = 0;
    engine.CycleSecond = 0;
    state.ResumeTiming();
    engine.MonitorTick();
    frames += int64_t{adapters} * link::kRingSlots;
  }
  if (engine.CurrentProfile().stations[19].inUse != 1) state.SkipWithError("frames not dispatched");
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  engine.link.CloseAdapters();
}
BENCHMARK(BM_ReceiveAndDispatch)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
