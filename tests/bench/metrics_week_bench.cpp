// A week of `corvactl monitor --listen` in one process: the monitor on the
// virtual clock and wire against the simulated network, stations coming and
// going on schedules of hours, a snapshot published after every tick and the
// endpoint scraped over 127.0.0.1 once per simulated minute. Prints resident
// memory and open file descriptors after the first simulated hour and at the
// end (goal: growth under 1 MB and no descriptor more), and exits 1 when a
// goal is missed or a scrape failed.
//
//   bench_metrics_week [--days N] [--hours N]     (default: 7 days)
#include <dirent.h>
#include <unistd.h>
#include <memory>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/engine.h"
#include "cli/http_endpoint.h"
#include "cli/metrics.h"
#include "link/adapters.h"
#include "link/startup.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "protocol/events.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "sim/network.h"
#include "sim/scenario.h"
#include "sim/wire.h"
#include "store/settings.h"
#include "support/engine_access.h"
#include "support/http_get.h"
#include "wirepkt/virtual_wire.h"

namespace {

using namespace corva;

constexpr uint64_t kHourMs = uint64_t{3600} * 1000;
constexpr uint64_t kMinuteMs = uint64_t{60} * 1000;
constexpr double kStartUnixTime = 1.8e9;  // the simulated wall clock at time zero
constexpr int kStations = 10;

// Counts scan ends as corvactl does, from the notes delivered after a tick.
class ScanCount : public protocol::Events {
 public:
  void Changed(const protocol::Notes& notes) override {
    scans += static_cast<uint64_t>(notes.scansEnded);
    answered += notes.scansEnded > 0 && notes.lastScanAnswered ? 1 : 0;
  }
  uint64_t scans = 0;
  uint64_t answered = 0;
};

// A home network whose stations come and go: station i is on the wiring for
// (2 + i) hours, then off for (1 + i % 3) hours, over and over; the first two
// never leave.
sim::Scenario WeekScenario(uint64_t spanMs) {
  sim::Scenario s;
  s.seed = 7;
  sim::LocalDeviceConfig local;
  local.name = "local";
  local.mac = {0x02, 0x50, 0x4c, 0, 0, 1};
  local.devicePassword = "LOCL-0000-0000-0001";
  local.notice = sim::NoticeConfig{0, 30000, 0};
  s.localDevices.push_back(local);
  for (int i = 0; i < kStations; ++i) {
    sim::RemoteDeviceConfig r;
    r.name = "station " + std::to_string(i);
    r.mac = {0x02, 0x50, 0x4c, 0, 1, static_cast<uint8_t>(i + 1)};
    r.devicePassword = "STAT-0000-0000-000" + std::to_string(i);
    r.rate = sim::RateConfig{static_cast<uint16_t>(80 + 40 * i), static_cast<uint16_t>(i * 3),
                             i % 4 == 3};
    if (i >= 2) {
      const auto u = static_cast<uint64_t>(i);
      const uint64_t on = (2 + u) * kHourMs;
      const uint64_t off = (1 + u % 3) * kHourMs;
      for (uint64_t t = (u % 3) * kHourMs / 2; t < spanMs; t += on + off) {
        r.online.push_back({t, t + on});
      }
    }
    s.remoteDevices.push_back(r);
  }
  return s;
}

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

int OpenDescriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n - 1;  // the iterator's own
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t spanMs = uint64_t{7} * 24 * kHourMs;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--days") == 0)
      spanMs = std::strtoull(argv[i + 1], nullptr, 10) * 24 * kHourMs;
    if (std::strcmp(argv[i], "--hours") == 0)
      spanMs = std::strtoull(argv[i + 1], nullptr, 10) * kHourMs;
  }
  if (spanMs < 2 * kHourMs) spanMs = 2 * kHourMs;

  // plc.log and wizard.data would land in the working directory.
  char dir[] = "/tmp/corva-week-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 2;

  platform::ScopedVirtualClock clock;
  wirepkt::ScopedVirtualWire wire;
  sim::Network network(WeekScenario(spanMs));
  sim::AddAdapters(network, wire.wire());
  auto attached = sim::AttachToWire(network, wire.wire());
  platform::LoopTimerService timers;
  platform::InstallTimerService(&timers);
  ScanCount events;

  // The engine, after the wire: it goes first.
  const auto owned = std::make_unique<app::Engine>();
  app::Engine& engine = *owned;
  CoreOf(engine).SetEvents(&events);
  CoreOf(engine).TransactionBusy = 1;
  engine.LoadSettings();
  if (!CoreOf(engine).link.StartUp()) {
    std::fprintf(stderr, "bench_metrics_week: the start-up found no device\n");
    return 2;
  }
  CoreOf(engine).CurrentAdapter = 0;
  std::memcpy(CoreOf(engine).CurrentProfile().adapterMac,
              CoreOf(engine).link.Adapters[0].adapterMac, 6);
  CoreOf(engine).TransactionBusy = 0;

  const uint64_t zero = clock.clock().Peek();
  const auto unixNow = [&] {
    return kStartUnixTime + static_cast<double>(clock.clock().Peek() - zero) / 1000.0;
  };
  cli::MetricsService metrics("bench");
  std::string error;
  if (!metrics.Listen("127.0.0.1", 0, &error)) {
    std::fprintf(stderr, "bench_metrics_week: %s\n", error.c_str());
    return 2;
  }
  timers.StartTimer(protocol::kMonitorPeriodMs, [&] {
    CoreOf(engine).MonitorTick();
    metrics.Publish(engine.Snapshot(), unixNow());
  });
  CoreOf(engine).StartScan(0);
  CoreOf(engine).ScanInProgress = 1;

  long rssHour = 0;
  int fdsHour = 0;
  uint64_t scrapes = 0;
  uint64_t failed = 0;
  int minStations = kStations;
  int maxStations = 0;
  uint64_t downMinutes = 0;
  size_t bodyBytes = 0;
  for (uint64_t t = kMinuteMs; t <= spanMs; t += kMinuteMs) {
    timers.RunFor(kMinuteMs);
    wire->ClearSent();  // the wire's record of sent frames is the bench's, not the monitor's
    const testsupport::HttpReply r = testsupport::HttpGet(metrics.port(), "/metrics", 10000);
    ++scrapes;
    if (!r.ok || r.status != 200) {
      ++failed;
    } else {
      bodyBytes = r.body.size();
      if (r.body.find("kind=\"PLC Device\"} 0\n") != std::string::npos) ++downMinutes;
    }
    const std::shared_ptr<const cli::Snapshot> s = metrics.box().Latest();
    const int n = static_cast<int>(s->monitor.stations.size());
    if (t > kHourMs) {
      minStations = std::min(minStations, n);
      maxStations = std::max(maxStations, n);
    }
    if (t == kHourMs) {
      rssHour = ResidentKb();
      fdsHour = OpenDescriptors();
      std::printf("after 1 h: resident %ld kB, %d open descriptors, %d stations\n", rssHour,
                  fdsHour, n);
      std::fflush(stdout);
    }
  }
  const long rssEnd = ResidentKb();
  const int fdsEnd = OpenDescriptors();
  const std::shared_ptr<const cli::Snapshot> s = metrics.box().Latest();
  const double hours = static_cast<double>(spanMs) / kHourMs;
  std::printf("after %.0f h: resident %ld kB, %d open descriptors, %zu stations\n", hours, rssEnd,
              fdsEnd, s->monitor.stations.size());
  std::printf(
      "growth since the first hour: %+ld kB resident (goal < 1024), %+d descriptors "
      "(goal 0)\n",
      rssEnd - rssHour, fdsEnd - fdsHour);
  std::printf(
      "scans %llu (%llu unanswered), stations between %d and %d after the first hour, "
      "scrapes %llu (%llu failed, %llu with the device down), last body %zu bytes\n",
      static_cast<unsigned long long>(s->monitor.scansEnded),
      static_cast<unsigned long long>(s->monitor.ScansUnanswered()), minStations, maxStations,
      static_cast<unsigned long long>(scrapes), static_cast<unsigned long long>(failed),
      static_cast<unsigned long long>(downMinutes), bodyBytes);

  attached.reset();
  CoreOf(engine).SetEvents(nullptr);
  platform::InstallTimerService(nullptr);
  std::filesystem::remove_all(dir);
  const bool ok =
      failed == 0 && rssEnd - rssHour < 1024 && fdsEnd == fdsHour && minStations < maxStations;
  if (!ok) std::fprintf(stderr, "bench_metrics_week: a goal was missed\n");
  return ok ? 0 : 1;
}
