// The history records the benchmarks fill their databases with: one monitor
// cycle of a home network of `stations` stations on one local device, with
// rates as the monitor gives them (a few hundred distinct values, some
// stations unrated now and then).
#pragma once

#include <cstdint>

#include "store/history.h"

namespace corva::bench {

struct RecordShape {
  int stations = 16;
  double meanRate = 187.25;
  double lowestRate = 40.0;   // of station 0; each next one 12.5 Mbit/s faster
  bool stationsAway = false;  // every station absent for a while now and then
};

// The record at `time`, the `n`-th of the run.
inline store::HistoryRecord BenchRecord(int64_t time, int64_t n, const RecordShape& shape) {
  store::HistoryRecord r;
  r.time = time;
  r.event = "cycle";
  r.interface = "enp3s0";
  r.adapterMac = {0x02, 0, 0, 0, 0xad, 0};
  r.deviceMac = {0x02, 0x50, 0x4c, 0, 0, 1};
  r.qualityPosition = 73;
  r.qualityText = "Link Quality: Excellent";
  r.meanRate = shape.meanRate;
  for (int s = 0; s < shape.stations; ++s) {
    if (shape.stationsAway && (n / 97 + s) % 11 == 0) continue;
    store::HistoryStation st;
    st.mac = {0x02, 0x50, 0x4c, 0, 1, static_cast<uint8_t>(s)};
    if ((n + s) % 23 != 0) {
      st.rate = shape.lowestRate + 12.5 * s + 0.25 * static_cast<double>((n * 7 + s) % 40);
    }
    r.stations.push_back(st);
  }
  return r;
}

}  // namespace corva::bench
