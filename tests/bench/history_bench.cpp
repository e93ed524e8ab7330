// The rate history: what a record of 16 stations costs the monitor's tick, what
// writing it costs the writer, how big a year of 16 stations gets, and how long
// the year view of it takes to read.
//
//   build/tests/bench/bench_history
//
// The database lives in $TMPDIR (default /tmp).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_records.h"
#include "store/history.h"

namespace corva::store {
namespace {

constexpr int kStations = 16;
constexpr int64_t kRecordEvery = 50;  // seconds: a monitor cycle, a little faster than real
constexpr int64_t kStart = 1'800'000'000 / kHourSeconds * kHourSeconds;

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/corva-bench-" +
                     std::to_string(getpid()) + "-" + name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  return path;
}

void RemoveDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

HistoryRecord Record(int64_t time, int64_t n) {
  return bench::BenchRecord(time, n, {kStations, 187.25, 40.0, false});
}

void ReportTail(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  state.counters["max_ms"] = ms.back();
}

// The writer's own cost per record (one transaction, WAL, synchronous=NORMAL),
// with the database's detail of 30 days already in it.
void BM_StoreAppend16(benchmark::State& state) {
  const std::string path = TempPath("append.sqlite");
  HistoryStore store;
  std::string error;
  if (!store.Open(path, HistoryStore::Mode::kWrite, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<HistoryRecord> batch;
  int64_t n = 0;
  for (; n < 30 * kDaySeconds / kRecordEvery; ++n) {
    batch.push_back(Record(kStart + n * kRecordEvery, n));
    if (batch.size() == 2000) {
      store.AppendAll(batch, &error);
      batch.clear();
    }
  }
  store.AppendAll(batch, &error);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!store.Append(Record(kStart + n * kRecordEvery, n), &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ++n;
  }
  ReportTail(state, ms);
  store.Close();
  RemoveDatabase(path);
}
BENCHMARK(BM_StoreAppend16)->Unit(benchmark::kMicrosecond)->Iterations(3000);

// What the monitor's tick pays: queueing the record for the writer's thread.
void BM_TickAppend16(benchmark::State& state) {
  const std::string path = TempPath("tick.sqlite");
  HistoryWriter writer;
  std::string error;
  if (!writer.Start(path, {}, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<double> ms;
  int64_t n = 0;
  for (auto _ : state) {
    HistoryRecord r = Record(kStart + n * kRecordEvery, n);  // built by the report anyway
    const auto t0 = std::chrono::steady_clock::now();
    writer.Append(std::move(r));
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ++n;
    // One record per tick at the most: let the writer keep up as it would.
    state.PauseTiming();
    writer.Flush();
    state.ResumeTiming();
  }
  ReportTail(state, ms);
  writer.Stop();
  RemoveDatabase(path);
}
BENCHMARK(BM_TickAppend16)->Unit(benchmark::kMicrosecond)->Iterations(3000);

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// A year of 16 stations, a record every 50 s, pruned every simulated hour as
// the writer prunes: the size of the file at the end.
void BM_YearOf16Stations(benchmark::State& state) {
  const std::string path = TempPath("year.sqlite");
  for (auto _ : state) {
    RemoveDatabase(path);
    HistoryStore store;
    std::string error;
    if (!store.Open(path, HistoryStore::Mode::kWrite, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    const int64_t records = 365 * kDaySeconds / kRecordEvery;
    std::vector<HistoryRecord> batch;
    int64_t lastPrune = kStart;
    for (int64_t n = 0; n < records; ++n) {
      const int64_t t = kStart + n * kRecordEvery;
      batch.push_back(Record(t, n));
      if (t - lastPrune >= kHourSeconds) {
        store.AppendAll(batch, &error);
        batch.clear();
        store.Prune(t, 30, 730, &error);
        lastPrune = t;
      }
    }
    store.AppendAll(batch, &error);
    store.Close();
    // The size at rest: the write-ahead log folded into the file.
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const double mb = static_cast<double>(FileSize(path)) / (1024.0 * 1024.0);
    state.counters["records"] = static_cast<double>(records);
    state.counters["file_MiB"] = mb;
    std::printf("A year of %d stations, a record every %lld s: %lld records, %.1f MiB\n", kStations,
                static_cast<long long>(kRecordEvery), static_cast<long long>(records), mb);
  }
  // Kept for the next benchmark, which reads it.
}
BENCHMARK(BM_YearOf16Stations)->Unit(benchmark::kSecond)->Iterations(1);

// The year view of that database: 16 series of 1000 points and the station table.
void BM_YearView(benchmark::State& state) {
  const char* dir = std::getenv("TMPDIR");
  const std::string year = std::string(dir && *dir ? dir : "/tmp") + "/corva-bench-" +
                           std::to_string(getpid()) + "-year.sqlite";
  HistoryStore store;
  std::string error;
  if (!store.Open(year, HistoryStore::Mode::kRead, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int64_t end = kStart + 365 * kDaySeconds;
  HistoryQuery q;
  q.from = end - 365 * kDaySeconds;
  q.to = end;
  for (auto _ : state) {
    HistoryDownsampled d;
    std::vector<HistoryStationSummary> rows;
    if (!store.Downsample(q, 1000, &d, &error) || !store.Stations(q, &rows, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(rows);
  }
  store.Close();
  RemoveDatabase(year);
}
BENCHMARK(BM_YearView)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace corva::store

BENCHMARK_MAIN();
