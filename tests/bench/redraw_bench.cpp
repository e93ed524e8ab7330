// How often the engine asks the window to redraw its station list under a
// flood: every adapter's ring full of statistics replies (512 each) drained by
// one MonitorTick, as a tick meets the flood of scripts/bench_flood.sh. Prints
// the refills per tick beside the frames the tick took; the window redraws at
// most once per tick whatever that number.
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
#include "protocol/events.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "store/settings.h"
#include "wirepkt/virtual_wire.h"

namespace {

using namespace corva;

// Counts what a window redraws: its station list, once per delivery that
// changed the stations.
class CountingEvents : public protocol::Events {
 public:
  void Changed(const protocol::Notes& notes) override {
    if (notes.changes & protocol::kChangeStations) ++refills;
  }
  int64_t refills = 0;
};

std::vector<uint8_t> StatisticsReply() {
  std::vector<uint8_t> f(frame::kStatisticsReplySize, 0);
  const uint8_t to[6] = {0x02, 0, 0, 0, 0x0A, 0};
  const uint8_t device[6] = {0x00, 0x0B, 0x3B, 0x00, 0x00, 0x01};
  frame::WriteHeader(f.data(), device, to, 1, frame::kTypeStatistics, 187);
  f[frame::kKindByte] = 2;
  return f;
}

void BM_FloodTickRedraws(benchmark::State& state) {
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
  CountingEvents events;
  engine.SetEvents(&events);
  const std::vector<uint8_t> reply = StatisticsReply();
  int64_t ticks = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int a = 0; a < adapters; ++a) {
      for (int i = 0; i < link::kRingSlots; ++i) wire->Inject(a, reply);
    }
    engine.TickCount = 0;
    engine.CycleSecond = 0;
    // A statistics request waits: the first reply answers it, the rest of
    // the flood is dropped and counted.
    engine.StatisticsAdapter = engine.CurrentAdapter;
    engine.StatisticsTicksLeft = protocol::kStatisticsWindowTicks;
    state.ResumeTiming();
    engine.MonitorTick();
    ++ticks;
    frames += int64_t{adapters} * link::kRingSlots;
  }
  engine.SetEvents(nullptr);
  state.counters["frames/tick"] = static_cast<double>(frames) / static_cast<double>(ticks);
  state.counters["refills/tick"] = static_cast<double>(events.refills) / static_cast<double>(ticks);
  engine.link.CloseAdapters();
}
BENCHMARK(BM_FloodTickRedraws)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
