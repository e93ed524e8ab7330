// The rate history: one record per scan end and per monitor cycle end, kept in
// an SQLite database (history.sqlite in the state directory, store/paths.h).
//
// Every record is kept in full for the detail days (30 by default); every
// record also counts at once into hourly summaries per station (minimum,
// mean, maximum, how many records listed and rated it), which are kept for
// the keep days (two years by default). Pruning drops the records older than
// the detail days, so what is older lives on only as hours.
//
// Times are Unix seconds (UTC). No Qt here: the window and corvactl both read
// through this header.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame/mac.h"

namespace corva::store {

inline constexpr int kHistorySchema = 2;  // PRAGMA user_version (2: daily summaries)
inline constexpr int64_t kHourSeconds = 3600;
inline constexpr int64_t kDaySeconds = 86400;

struct HistoryStation {
  frame::MacAddress mac{};
  std::optional<double> rate;  // Mbit/s; empty while the station is not rated ("*")
  bool operator==(const HistoryStation&) const = default;
};

// One scan end or monitor cycle end.
struct HistoryRecord {
  int64_t time = 0;
  std::string event;  // "scan" or "cycle"
  std::string interface;
  frame::MacAddress adapterMac{};
  frame::MacAddress deviceMac{};  // the local powerline device
  int qualityPosition = 0;
  std::string qualityText;
  double meanRate = 0.0;
  std::vector<HistoryStation> stations;  // a station absent from the scan is not listed
};

// One station in one hour, over the records of its local device in that hour.
struct HistoryHour {
  int64_t hour = 0;  // start of the hour
  frame::MacAddress deviceMac{};
  frame::MacAddress station{};
  int scans = 0;                            // records of the device in the hour
  int present = 0;                          // of them, those that listed the station
  int rated = 0;                            // of them, those that gave it a rate
  double min = 0.0, mean = 0.0, max = 0.0;  // over the rated ones (0 when rated == 0)
};

struct HistoryQuery {
  int64_t from = std::numeric_limits<int64_t>::min();  // inclusive
  int64_t to = std::numeric_limits<int64_t>::max();    // inclusive
  std::vector<frame::MacAddress> stations;             // empty: every station
  std::optional<frame::MacAddress> device;             // only this local device
};

// Rates of one station in one bucket of a downsampled span.
struct HistoryBucket {
  int rated = 0;  // rates that fell in the bucket; 0: no rate (absent, "*", or no scan)
  double min = 0.0, mean = 0.0, max = 0.0;
};
struct HistorySeries {
  frame::MacAddress station{};
  std::vector<HistoryBucket> buckets;  // `points` of them
};
// A span cut into `points` equal buckets: bucket i covers
// [from + i·width, from + (i+1)·width). A bucket where `scans` is above 0 but
// a station has no rate is a gap for that station (absent or not rated); a
// bucket with no scan at all is time when nothing was recording.
struct HistoryDownsampled {
  int64_t from = 0;
  int64_t to = 0;
  double width = 0.0;                   // seconds per bucket
  std::vector<int> scans;               // records per bucket (for hours: the records they count)
  std::vector<HistorySeries> stations;  // ordered by MAC
};

// A station ever seen, with its rates over the query's span.
struct HistoryStationSummary {
  frame::MacAddress station{};
  frame::MacAddress deviceMac{};
  int64_t firstSeen = 0;  // ever (as long as the history keeps it)
  int64_t lastSeen = 0;
  int scans = 0;                            // records of its device in the span
  int present = 0;                          // of them, listing it
  int rated = 0;                            // of them, rating it
  double min = 0.0, mean = 0.0, max = 0.0;  // over the rated ones (0 when rated == 0)
  double answeredPercent() const { return scans > 0 ? 100.0 * present / scans : 0.0; }
};

class HistoryStore {
 public:
  enum class Mode { kWrite, kRead };
  HistoryStore();
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Opens the database; kWrite creates it and its tables when missing. False
  // with one sentence when it cannot be used (cannot be opened, locked by
  // another program, damaged, of a newer schema). kRead of a missing file is
  // not an error: the store is then empty.
  bool Open(const std::string& path, Mode mode, std::string* error);
  void Close();
  bool IsOpen() const;

  // Adds a record in one transaction.
  bool Append(const HistoryRecord& record, std::string* error);
  // Adds records in one transaction: all or none.
  bool AppendAll(const std::vector<HistoryRecord>& records, std::string* error);
  // Drops the records older than `detailDays` before `now` (from the start of
  // that hour) and the hours older than `keepDays`.
  bool Prune(int64_t now, int detailDays, int keepDays, std::string* error);

  // The records of the span, oldest first, and the hours of the part of the
  // span that is older than the oldest record kept (whole hours only).
  bool Records(const HistoryQuery& query, std::vector<HistoryRecord>* records,
               std::vector<HistoryHour>* hours, std::string* error);
  // Every station's rates over the span in `points` buckets. From records
  // where buckets are shorter than an hour and records are kept, else from
  // the hourly summaries. A span with an open end is cut to the data there is.
  bool Downsample(const HistoryQuery& query, int points, HistoryDownsampled* out,
                  std::string* error);
  // The table of every station ever seen (of the query's device and
  // stations), with minimum / mean / maximum and how often it answered over
  // the span. Spans under two days that records cover are counted from
  // records; longer ones from whole hours.
  bool Stations(const HistoryQuery& query, std::vector<HistoryStationSummary>* out,
                std::string* error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Feeds the store from the monitor without ever making it wait for the disk:
// records are queued and written, and pruned once an hour, on a thread of
// its own. The first failure switches the history off for the rest of the
// run, with one message.
class HistoryWriter {
 public:
  struct Retention {
    int detailDays = 30;
    int keepDays = 730;
  };
  HistoryWriter() = default;
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Opens the database and starts the thread. False, with the message that
  // OffReason then also gives, when the database cannot be used.
  bool Start(const std::string& path, Retention retention, std::string* error);
  // Queues a record; never waits for the disk. Ignored once off.
  void Append(HistoryRecord record);
  // Waits until every queued record is written (or the history is off).
  void Flush();
  // Writes what is queued, then stops the thread and closes the database.
  void Stop();

  bool running() const;
  // "" while the history works; the reason while it cannot record (it could
  // not be opened, or writes fail and are being retried).
  std::string OffReason() const;
  // A write that fails (the database locked by another program, a full disk)
  // stops recording: onOff is told once, on the writer's thread; the records
  // are kept in memory (at most maxKept, the oldest dropped first) and written
  // again after 1 s, 2 s, 4 s ... at most retryMaxMs apart; the first write
  // that goes through writes them all and tells onResumed once. A reader never
  // sees part of a record: each batch is one transaction. Set before Start.
  std::function<void(const std::string&)> onOff;
  std::function<void(const std::string&)> onResumed;
  int64_t retryFirstMs = 1000;
  int64_t retryMaxMs = 60000;
  size_t maxKept = 10000;
  // The clock pruning uses (Unix seconds); tests set it before Start.
  std::function<int64_t()> now;

 private:
  void Run();
  void SwitchOff(const std::string& reason, bool tell);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<HistoryRecord> queue_;
  bool stopping_ = false;
  bool busy_ = false;  // the thread is writing a record taken from the queue
  bool running_ = false;
  bool failing_ = false;  // writes fail; the queue holds what is kept
  uint64_t dropped_ = 0;  // records dropped beyond maxKept while failing
  std::string off_;
  Retention retention_;
  std::unique_ptr<HistoryStore> store_;
  std::thread thread_;
};

// At most one scan record per local device in every kScanRecordWindowMs, so
// that the history grows with time, not with the statistics replies anyone on
// the network can send: a scan record that comes within the window of the last
// one kept for its device is held, replacing the one held before it, and is
// kept once that window has passed. Cycle records are not its business. The
// device is told by its adapter (interface and adapter MAC), which forged
// frames cannot vary, as they can vary the device MAC a reply names.
//
// The window is half the monitor's 60 s cycle: a quiet network ends one scan
// per cycle and is never held back, and a flood that ends a scan on every tick
// adds at most one scan record more per cycle, so that the history of a flood
// stays within twice that of a quiet network (scripts/bench_flood.sh).
inline constexpr int64_t kScanRecordWindowMs = 30000;
class ScanRecordThrottle {
 public:
  // A new scan record at `nowMs` (a steady clock); the records to keep now
  // (none, or this one).
  std::vector<HistoryRecord> Offer(HistoryRecord record, int64_t nowMs);
  // The held records whose window has passed by `nowMs`, now to be kept.
  std::vector<HistoryRecord> Due(int64_t nowMs);
  // Every held record (the history is stopping).
  std::vector<HistoryRecord> Drain();

  // At most one kept record of a device in every windowMs (tests shorten it).
  int64_t windowMs = kScanRecordWindowMs;

 private:
  struct Device {
    int64_t keptMs = 0;  // when the last record of the device was kept
    std::optional<HistoryRecord> held;
  };
  std::map<std::pair<std::string, frame::MacAddress>, Device>
      devices_;  // by interface and adapter MAC
};

}  // namespace corva::store
