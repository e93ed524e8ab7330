// The history's three readings: the records of a span, the span cut into
// buckets, and the table of stations.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/history.h"
#include "store/history_internal.h"

namespace corva::store {

using history_detail::DeviceClause;
using history_detail::HourOf;
using history_detail::IntMac;
using history_detail::Wanted;

namespace {

// The comparison with this is strict: a span whose ends lie exactly two days apart is already
// answered from the summaries.
constexpr int64_t kShortSpan = 2 * kDaySeconds;  // Stations() counts records below this

// Merges groups of rates that each arrive as count, minimum, sum and maximum. Keeping the sum
// rather than a mean weights every group by its count: Add(2, 10, 30, 20) and then Add(1, 40, 40,
// 40) give rated 3, min 10, max 40, sum 70 and a mean of 23.3. The caller raises `present` itself,
// because a station can be present without a rate.
struct Accumulator {
  int scans = 0, present = 0, rated = 0;
  double min = 0.0, sum = 0.0, max = 0.0;
  void Add(int n, double lo, double total, double hi) {
    // A group without rates has no real minimum or maximum, so it must not reach the comparisons
    // below.
    if (n <= 0) return;
    // The first group sets both limits. Compared with the initial 0.0 instead, a positive minimum
    // would be lost.
    if (rated == 0) {
      min = lo;
      max = hi;
    } else {
      min = std::min(min, lo);
      max = std::max(max, hi);
    }
    rated += n;
    sum += total;
  }
  double mean() const { return rated > 0 ? sum / rated : 0.0; }
};

}  // namespace

// Raw records fill `records`, and hourly summaries fill `hours` for the time before the oldest raw
// record. Both ends of the span are inclusive for the records. When this returns false, the
// vectors may already hold part of the answer.
bool HistoryStore::Records(const HistoryQuery& q, std::vector<HistoryRecord>* records,
                           std::vector<HistoryHour>* hours, std::string* error) {
  records->clear();
  hours->clear();
  Impl& s = *impl_;
  // An empty store is a valid answer with no rows, so this is tested before the missing database
  // handle, which is an error.
  if (s.empty) return true;
  if (!s.db) {
    *error = "history: not open";
    return false;
  }
  const std::string span = " BETWEEN " + std::to_string(q.from) + " AND " + std::to_string(q.to);
  {
    Query scans(s.db,
                "SELECT id, time, event, interface, adapter_mac, device_mac, quality_position, "
                "quality_text, mean_rate FROM scan WHERE time" +
                    span + DeviceClause(q, "device_mac") + " ORDER BY time, id");
    // Uses the same span and device as the scan query, so that the samples find their scans. The
    // order by station also fixes the order inside each record's station list.
    Query samples(s.db,
                  "SELECT p.scan_id, p.station, p.rate FROM sample p JOIN scan s ON s.id = "
                  "p.scan_id WHERE s.time" +
                      span + DeviceClause(q, "s.device_mac") + " ORDER BY p.scan_id, p.station");
    // Scan id to position in `records`. A position stays right while the vector grows, where a
    // pointer would not.
    std::map<int64_t, size_t> byId;
    while (scans.Step()) {
      HistoryRecord r;
      r.time = scans.I(1);
      r.event = scans.S(2);
      r.interface = scans.S(3);
      r.adapterMac = IntMac(scans.I(4));
      r.deviceMac = IntMac(scans.I(5));
      r.qualityPosition = static_cast<int>(scans.I(6));
      r.qualityText = scans.S(7);
      r.meanRate = scans.D(8);
      // Taken before the push, so the current size is the index the new record is about to get.
      byId[scans.I(0)] = records->size();
      records->push_back(std::move(r));
    }
    // The loop ends on the last row and on an error alike; the result code tells the two apart.
    if (!scans.ok() && scans.rc() != SQLITE_DONE) {
      *error = s.Fail(scans.rc());
      return false;
    }
    while (samples.Step()) {
      const auto it = byId.find(samples.I(0));
      // The station filter works on samples only: a scan in which no wanted station was heard
      // keeps its record, with an empty station list.
      if (it == byId.end() || !Wanted(q, samples.I(1))) continue;
      HistoryStation st;
      st.mac = IntMac(samples.I(1));
      // A null rate means the station was heard without one; the field then keeps its default
      // instead of reading as a measured value.
      if (!samples.IsNull(2)) st.rate = samples.D(2);
      (*records)[it->second].stations.push_back(st);
    }
    if (!samples.ok() && samples.rc() != SQLITE_DONE) {
      *error = s.Fail(samples.rc());
      return false;
    }
  }
  int64_t oldest = 0;
  if (!s.OldestRecord(&oldest, error)) return false;
  // The limit is exclusive, so the hour that holds the oldest record is left to the records. With
  // the oldest at 7300, the hour starting at 7200 is not read as a summary.
  const int64_t hoursEnd = std::min(HourOf(oldest), q.to);  // hours before the oldest record
  // The scan count belongs to an hour and device, not to a station, so it comes from the join and
  // repeats on each station's row. An hour row without its hour_scans row drops out.
  Query h(s.db,
          "SELECT h.hour, h.device_mac, h.station, c.scans, h.present, h.rated, h.rate_min, "
          "h.rate_sum, h.rate_max FROM hour h JOIN hour_scans c ON c.hour = h.hour AND "
          "c.device_mac = h.device_mac WHERE h.hour >= ?1 AND h.hour < ?2" +
              DeviceClause(q, "h.device_mac") + " ORDER BY h.hour, h.device_mac, h.station");
  // Rounding down brings in the hour in which the span begins: from 9000 starts at hour 7200. The
  // lowest int64 stands for an open start and is passed unrounded, since rounding it down could
  // overflow.
  h.Int(1, q.from == std::numeric_limits<int64_t>::min() ? q.from : HourOf(q.from));
  h.Int(2, hoursEnd);
  while (h.Step()) {
    if (!Wanted(q, h.I(2))) continue;
    HistoryHour hour;
    hour.hour = h.I(0);
    hour.deviceMac = IntMac(h.I(1));
    hour.station = IntMac(h.I(2));
    hour.scans = static_cast<int>(h.I(3));
    hour.present = static_cast<int>(h.I(4));
    hour.rated = static_cast<int>(h.I(5));
    // Without rates the three values keep their defaults, and the division by zero is avoided.
    if (hour.rated > 0) {
      hour.min = h.D(6);
      hour.mean = h.D(7) / hour.rated;
      hour.max = h.D(8);
    }
    hours->push_back(hour);
  }
  if (!h.ok() && h.rc() != SQLITE_DONE) {
    *error = s.Fail(h.rc());
    return false;
  }
  return true;
}

// Settles open ends first, then cuts the span into equal buckets and fills them from records,
// hours or days, depending on the bucket width. The span really used comes back in `out`, so a
// caller who left an end open can label the axis.
bool HistoryStore::Downsample(const HistoryQuery& q, int points, HistoryDownsampled* out,
                              std::string* error) {
  *out = HistoryDownsampled{};
  Impl& s = *impl_;
  // The count divides the length and sets the last bucket index, so it has to be at least 1.
  if (points < 1) points = 1;
  int64_t from = q.from;
  int64_t to = q.to;
  // An empty store still returns a span and zeroed scan counts; if both ends are open, that is the
  // single second 0.
  if (s.empty) {
    if (from == std::numeric_limits<int64_t>::min()) from = 0;
    if (to == std::numeric_limits<int64_t>::max()) to = from;
  } else {
    if (!s.db) {
      *error = "history: not open";
      return false;
    }
    // The int64 limits mark open ends. When both ends are given, the extra query is skipped.
    if (from == std::numeric_limits<int64_t>::min() || to == std::numeric_limits<int64_t>::max()) {
      // The bounds come from raw scans and hourly counts together, for all devices, so two devices
      // asked with open ends get the same span. The 3599 extends the newest hour to its last
      // second. min and max ignore the nulls of an empty table; if both are empty, the result is
      // null and the bounds stay 0.
      Query b(s.db,
              "SELECT min(t), max(t) FROM (SELECT min(time) AS t FROM scan UNION ALL SELECT "
              "max(time) FROM scan UNION ALL SELECT min(hour) FROM hour_scans UNION ALL SELECT "
              "max(hour) + 3599 FROM hour_scans)");
      int64_t lo = 0, hi = 0;
      if (b.Step() && !b.IsNull(0)) {
        lo = b.I(0);
        hi = b.I(1);
      }
      if (from == std::numeric_limits<int64_t>::min()) from = lo;
      // A start later than all the data gives a span of one second rather than a reversed one.
      if (to == std::numeric_limits<int64_t>::max()) to = std::max(hi, from);
    }
  }
  if (to < from) to = from;
  out->from = from;
  out->to = to;
  // Both ends are inclusive, hence the added second. From 0 to 99 in 10 buckets has length 100 and
  // width 10, and second 99 falls into bucket 9. Without the addition the width would be 9.9 and
  // second 99 would land on 10, past the end.
  const double length = static_cast<double>(to - from) + 1.0;
  out->width = length / points;
  out->scans.assign(static_cast<size_t>(points), 0);
  if (s.empty) return true;

  // The clamp matters for summaries, whose start can lie before the span: with `from` at 9000, the
  // hour 7200 gives a negative position and goes to bucket 0.
  auto bucketOf = [&](int64_t t) {
    const double b = std::floor(static_cast<double>(t - from) / out->width);
    return static_cast<size_t>(std::clamp(b, 0.0, static_cast<double>(points - 1)));
  };
  struct Cell {
    int rated = 0;
    double min = 0, sum = 0, max = 0;
  };
  // The device is not part of the key, so when several devices match, their values for one station
  // merge into one series.
  std::map<int64_t, std::vector<Cell>> series;  // by station
  auto add = [&](int64_t station, size_t b, int n, double lo, double total, double hi) {
    auto& cells = series[station];
    // Done before the count is looked at, so a station heard without any rate still gets a full
    // series of empty buckets.
    if (cells.empty()) cells.resize(static_cast<size_t>(points));
    Cell& c = cells[b];
    if (n <= 0) return;
    if (c.rated == 0) {
      c.min = lo;
      c.max = hi;
    } else {
      c.min = std::min(c.min, lo);
      c.max = std::max(c.max, hi);
    }
    c.rated += n;
    c.sum += total;
  };

  int64_t oldest = 0;
  if (!s.OldestRecord(&oldest, error)) return false;
  // In buckets narrower than an hour, an hourly row would fill one bucket and leave its neighbours
  // empty. Six hours in 100 buckets are 216 seconds each and use records; thirty days in 100
  // buckets are 25920 seconds each and use summaries. In the second case recordsFrom lies past
  // `to`, which skips the record queries.
  const bool fine = out->width < static_cast<double>(kHourSeconds);
  // Records where they are fine enough and kept; hours for the rest.
  const int64_t recordsFrom = fine ? std::max(from, HourOf(oldest)) : to + 1;
  if (recordsFrom <= to) {
    const std::string span =
        " BETWEEN " + std::to_string(recordsFrom) + " AND " + std::to_string(to);
    Query sc(s.db, "SELECT time FROM scan WHERE time" + span + DeviceClause(q, "device_mac"));
    while (sc.Step()) ++out->scans[bucketOf(sc.I(0))];
    Query sm(s.db,
             "SELECT s.time, p.station, p.rate FROM sample p JOIN scan s ON s.id = p.scan_id "
             "WHERE s.time" +
                 span + DeviceClause(q, "s.device_mac"));
    while (sm.Step()) {
      const int64_t station = sm.I(1);
      if (!Wanted(q, station)) continue;
      const size_t b = bucketOf(sm.I(0));
      // A count of 0 registers the station without adding a value.
      if (sm.IsNull(2)) {
        add(station, b, 0, 0, 0, 0);
      } else {
        const double r = sm.D(2);
        add(station, b, 1, r, r, r);
      }
    }
    if (!sm.ok() && sm.rc() != SQLITE_DONE) {
      *error = s.Fail(sm.rc());
      return false;
    }
  }
  const int64_t hoursTo = std::min(to, recordsFrom - 1);
  // Summary rows of `table` ("hour" or "day") whose start lies in [lo, hi];
  // an hour goes to the bucket of its start, a day to that of its middle.
  auto readSummaries = [&](const std::string& table, int64_t lo, int64_t hi) -> bool {
    if (lo > hi) return true;
    const std::string span = " BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
    // A day's start can lie in the bucket before the one that holds most of the day. If a bucket
    // border falls six hours into a day, the start belongs to the earlier bucket, but the middle,
    // at twelve hours, to the later one, which covers eighteen of its hours.
    const int64_t middle = table == "day" ? kDaySeconds / 2 : 0;
    // The table name also names the time column and the prefix of the counts table, so the hour
    // and day tables must keep matching layouts.
    Query c(s.db, "SELECT " + table + ", scans FROM " + table + "_scans WHERE " + table + span +
                      DeviceClause(q, "device_mac"));
    while (c.Step()) out->scans[bucketOf(c.I(0) + middle)] += static_cast<int>(c.I(1));
    Query h(s.db, "SELECT " + table + ", station, rated, rate_min, rate_sum, rate_max FROM " +
                      table + " WHERE " + table + span + DeviceClause(q, "device_mac"));
    while (h.Step()) {
      const int64_t station = h.I(1);
      if (!Wanted(q, station)) continue;
      add(station, bucketOf(h.I(0) + middle), static_cast<int>(h.I(2)), h.D(3), h.D(4), h.D(5));
    }
    for (const Query* done : {&c, &h}) {
      if (!done->ok() && done->rc() != SQLITE_DONE) {
        *error = s.Fail(done->rc());
        return false;
      }
    }
    return true;
  };
  if (HourOf(from) <= hoursTo) {
    // Buckets of a day or more draw whole days from the daily summaries.
    const Impl::Days days = out->width >= static_cast<double>(kDaySeconds)
                                ? s.DaysWithin(HourOf(from), HourOf(hoursTo))
                                : Impl::Days{};
    // The callback has already set the error text when it fails, so false is simply passed on.
    if (!Impl::ReadSummaries(HourOf(from), hoursTo, days, readSummaries)) return false;
  }
  // The map yields stations in ascending order of their integer address. Each series has as many
  // buckets as `out->scans`, with matching indexes.
  for (auto& [station, cells] : series) {
    HistorySeries hs;
    hs.station = IntMac(station);
    hs.buckets.resize(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
      const Cell& c = cells[i];
      HistoryBucket& b = hs.buckets[i];
      b.rated = c.rated;
      if (c.rated > 0) {
        b.min = c.min;
        b.mean = c.sum / c.rated;
        b.max = c.max;
      }
    }
    out->stations.push_back(std::move(hs));
  }
  return true;
}

// The station table decides which rows appear, and the span only fills in their counts. A station
// not heard in the span is still listed, with zero counts, and its first and last sighting are
// those of the whole history.
bool HistoryStore::Stations(const HistoryQuery& q, std::vector<HistoryStationSummary>* out,
                            std::string* error) {
  out->clear();
  Impl& s = *impl_;
  if (s.empty) return true;
  if (!s.db) {
    *error = "history: not open";
    return false;
  }
  struct Key {
    int64_t device, station;
    // Also the order of the output: by device, then by station.
    bool operator<(const Key& o) const {
      return device != o.device ? device < o.device : station < o.station;
    }
  };
  std::map<Key, HistoryStationSummary> rows;
  {
    // WHERE 1 gives the device condition something to attach to, as it is written to follow
    // another condition.
    Query st(s.db, "SELECT device_mac, station, first_seen, last_seen FROM station WHERE 1" +
                       DeviceClause(q, "device_mac"));
    while (st.Step()) {
      if (!Wanted(q, st.I(1))) continue;
      HistoryStationSummary r;
      r.deviceMac = IntMac(st.I(0));
      r.station = IntMac(st.I(1));
      r.firstSeen = st.I(2);
      r.lastSeen = st.I(3);
      rows[Key{st.I(0), st.I(1)}] = r;
    }
    if (!st.ok() && st.rc() != SQLITE_DONE) {
      *error = s.Fail(st.rc());
      return false;
    }
  }
  int64_t oldest = 0;
  if (!s.OldestRecord(&oldest, error)) return false;
  // The order of the tests matters: the first two rule out open ends before the subtraction, which
  // could overflow at the int64 limits. A start before the oldest record needs the summaries,
  // however short the span is.
  const bool fromRecords =
      q.from >= oldest && q.to != std::numeric_limits<int64_t>::max() && q.to - q.from < kShortSpan;
  std::map<Key, Accumulator> acc;
  std::map<int64_t, int> scansOfDevice;
  if (fromRecords) {
    const std::string span = " BETWEEN " + std::to_string(q.from) + " AND " + std::to_string(q.to);
    Query sc(s.db, "SELECT device_mac, count(*) FROM scan WHERE time" + span +
                       DeviceClause(q, "device_mac") + " GROUP BY device_mac");
    while (sc.Step()) scansOfDevice[sc.I(0)] = static_cast<int>(sc.I(1));
    // count(*) takes every sample and count(p.rate) only those with a rate: five samples, two of
    // them null, give present 5 and rated 3. total() yields 0.0 where sum() would yield null.
    Query sm(s.db,
             "SELECT s.device_mac, p.station, count(*), count(p.rate), min(p.rate), "
             "total(p.rate), max(p.rate) FROM sample p JOIN scan s ON s.id = p.scan_id WHERE "
             "s.time" +
                 span + DeviceClause(q, "s.device_mac") + " GROUP BY s.device_mac, p.station");
    while (sm.Step()) {
      Accumulator& a = acc[Key{sm.I(0), sm.I(1)}];
      a.present += static_cast<int>(sm.I(2));
      a.Add(static_cast<int>(sm.I(3)), sm.D(4), sm.D(5), sm.D(6));
    }
    if (!sm.ok() && sm.rc() != SQLITE_DONE) {
      *error = s.Fail(sm.rc());
      return false;
    }
  } else {
    const int64_t lo = q.from == std::numeric_limits<int64_t>::min() ? q.from : HourOf(q.from);
    // Summed here rather than grouped in SQL: the rows come in time order and
    // a GROUP BY would sort a year of them.
    auto readSummaries = [&](const std::string& table, int64_t from, int64_t to) -> bool {
      if (from > to) return true;
      const std::string span = " BETWEEN " + std::to_string(from) + " AND " + std::to_string(to);
      Query sc(s.db, "SELECT device_mac, scans FROM " + table + "_scans WHERE " + table + span +
                         DeviceClause(q, "device_mac"));
      while (sc.Step()) scansOfDevice[sc.I(0)] += static_cast<int>(sc.I(1));
      Query h(s.db,
              "SELECT device_mac, station, present, rated, rate_min, rate_sum, rate_max FROM " +
                  table + " WHERE " + table + span + DeviceClause(q, "device_mac"));
      // Neighbouring rows of the same device and station reuse the pointer and save a map lookup.
      // It stays valid while other keys are inserted, because std::map does not move its elements.
      Key last{-1, -1};
      Accumulator* a = nullptr;
      while (h.Step()) {
        const Key key{h.I(0), h.I(1)};
        if (a == nullptr || key.device != last.device || key.station != last.station) {
          a = &acc[key];
          last = key;
        }
        a->present += static_cast<int>(h.I(2));
        a->Add(static_cast<int>(h.I(3)), h.D(4), h.D(5), h.D(6));
      }
      // Both statements are checked only once their loops have ended, before the sums count as
      // complete.
      for (const Query* done : {&sc, &h}) {
        if (!done->ok()) {
          *error = s.Fail(done->rc());
          return false;
        }
      }
      return true;
    };
    // Whole days from the daily summaries, the hours at either end.
    const int64_t hourTo = q.to == std::numeric_limits<int64_t>::max() ? q.to : HourOf(q.to);
    const Impl::Days days = s.DaysWithin(lo, hourTo);
    if (!Impl::ReadSummaries(lo, q.to, days, readSummaries)) return false;
  }
  // The scan count is per device and repeats on each of its stations, so it can be set against
  // `present`: 10 scans with a station heard in 7 give scans 10 and present 7.
  for (auto& [key, r] : rows) {
    r.scans = scansOfDevice.count(key.device) ? scansOfDevice[key.device] : 0;
    if (const auto it = acc.find(key); it != acc.end()) {
      r.present = it->second.present;
      r.rated = it->second.rated;
      if (r.rated > 0) {
        r.min = it->second.min;
        r.mean = it->second.mean();
        r.max = it->second.max;
      }
    }
    out->push_back(r);
  }
  return true;
}

}  // namespace corva::store
