// A monitor tick's station queries through the real packet path: the link
// layer on one end of a veth pair in a private network namespace, through
// corvalink-wire (the helper backend), as corvactl and corvatool send them.
// 100 queries (a profile's whole station table), one frame each:
//   BM_StationTick/0  each query its own request to the helper, one after
//                     the other (what a tick did before bursts);
//   BM_StationTick/1  the tick's queries gathered into one burst
//                     (link::SendBurst), as protocol::Engine sends them.
// Goal: a tick of 100 queries in at most 1 ms.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "frame/layout.h"
#include "link/adapters.h"
#include "support/netns.h"
#include "wirepkt/backend.h"

namespace {

using namespace corva;

constexpr int kStations = 100;

void BM_StationTick(benchmark::State& state) {
  std::string error;
  if (!testsupport::EnterPrivateNetns(&error)) {
    state.SkipWithError(("no private network namespace: " + error).c_str());
    return;
  }
  testsupport::VethPair veth("tickA", "tickB");
  if (!veth.Create(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  setenv("WIREPKT_INTERFACES", "tickA", 1);
  wirepkt::UseBackend(&wirepkt::HelperBackendInstance());
  {
    auto link = std::make_unique<link::Link>();
    if (link->OpenAdapters() != 1 || link->AdapterCount != 1) {
      state.SkipWithError("cannot open tickA through the helper");
    } else {
      const bool burst = state.range(0) != 0;
      uint8_t stations[kStations][frame::kMacLength];
      for (int i = 0; i < kStations; ++i) {
        const uint8_t mac[frame::kMacLength] = {0x02, 0x50, 0x4C,
                                                0x00, 0x01, static_cast<uint8_t>(i)};
        std::copy(mac, mac + frame::kMacLength, stations[i]);
      }
      const uint8_t* source = link->Adapters[0].adapterMac;
      for (auto _ : state) {
        if (burst) link->BeginBurst();
        for (const auto& station : stations) link->SendStationQuery(0, source, station);
        if (burst) link->EndBurst();
      }
      if (link->SendsFailed != 0) state.SkipWithError("sends failed");
      state.counters["queries"] = kStations;
    }
    link->CloseAdapters();
  }
  wirepkt::UseBackend(nullptr);
  unsetenv("WIREPKT_INTERFACES");
}

BENCHMARK(BM_StationTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
