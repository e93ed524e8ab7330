// The process_* metrics every Prometheus exporter serves, read from
// /proc/self (which the service's ProcSubset=pid leaves visible) and the
// process's own limits, as the client libraries' process collector reads them.
#pragma once

#include <cstdint>
#include <string>

namespace corva::cli {

struct ProcessStats {
  bool ok = false;  // /proc/self/stat could be read
  double cpuSeconds = 0;
  double startTime = 0;  // Unix time
  uint64_t residentBytes = 0;
  uint64_t virtualBytes = 0;
  int openFds = -1;  // -1: unknown
  double maxFds = 0;
};

// Reads the figures of this process now.
ProcessStats ReadProcessStats();

// Their families in the text exposition format; nothing when !stats.ok.
std::string RenderProcessMetrics(const ProcessStats& stats);

}  // namespace corva::cli
