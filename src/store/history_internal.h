// What the history store's files share inside the store: the connection and
// its prepared statements, the MAC and time keys of the tables, the query
// filters. Not for use outside src/store.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <string>

#include "store/history.h"
#include "store/sqlite_statement.h"

namespace corva::store {
namespace history_detail {

// MACs are kept as integers: the bytes in order, most significant first.
inline int64_t MacInt(const frame::MacAddress& mac) {
  int64_t v = 0;
  for (const uint8_t b : mac) v = v << 8 | b;
  return v;
}

inline frame::MacAddress IntMac(int64_t v) {
  frame::MacAddress mac{};
  for (int i = 5; i >= 0; --i, v >>= 8) mac[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
  return mac;
}

inline int64_t HourOf(int64_t t) {
  return t - (((t % kHourSeconds) + kHourSeconds) % kHourSeconds);
}

inline int64_t DayOf(int64_t t) {
  return t - (((t % kDaySeconds) + kDaySeconds) % kDaySeconds);
}

// "history <path>: <why>", with what the user can do where there is something.
std::string Describe(sqlite3* db, int rc, const std::string& path);

inline bool Wanted(const HistoryQuery& q, int64_t station) {
  if (q.stations.empty()) return true;
  for (const frame::MacAddress& m : q.stations) {
    if (MacInt(m) == station) return true;
  }
  return false;
}

inline std::string DeviceClause(const HistoryQuery& q, const char* column) {
  if (!q.device) return "";
  return std::string(" AND ") + column + " = " + std::to_string(MacInt(*q.device));
}

}  // namespace history_detail

struct HistoryStore::Impl {
  sqlite3* db = nullptr;
  std::string path;
  Statement begin, commit, rollback, insertScan, insertSample, upsertHour, upsertHourScans,
      upsertDay, upsertDayScans, upsertStation;
  bool writable = false;
  bool days = false;   // the daily summaries are there (schema 2 on)
  bool empty = false;  // kRead of a missing file or of a database without the tables

  std::string Fail(int rc) const { return history_detail::Describe(db, rc, path); }
  // The rows of one record, inside a transaction; SQLITE_DONE or the error.
  int InsertRecord(const HistoryRecord& r);
  int Exec(const char* sql) const { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

  // The whole days inside the hours [hourFrom, hourTo] (hour starts), as
  // [first, end): read from the daily summaries, the hours at either end from
  // the hourly ones. Empty (first == end) without daily summaries.
  struct Days {
    int64_t first = 0, end = 0;
    bool any() const { return first < end; }
  };
  Days DaysWithin(int64_t hourFrom, int64_t hourTo) const {
    if (!days || hourFrom > hourTo || hourFrom < std::numeric_limits<int64_t>::min() / 2 ||
        hourTo > std::numeric_limits<int64_t>::max() / 2) {
      return {};
    }
    const Days d{history_detail::DayOf(hourFrom + kDaySeconds - 1),
                 history_detail::DayOf(hourTo + kHourSeconds)};
    return d.any() ? d : Days{};
  }

  // Reads the summaries of the hours [lo, hi]: the whole days inside from the
  // daily summaries and the hours at either end from the hourly ones when
  // `days` holds any, else all of them from the hourly ones. `read(table,
  // from, to)` reads one table's rows whose start lies in [from, to].
  template <typename Read>
  static bool ReadSummaries(int64_t lo, int64_t hi, Days days, Read read) {
    if (!days.any()) return read("hour", lo, hi);
    return read("hour", lo, days.first - 1) && read("day", days.first, days.end - 1) &&
           read("hour", days.end, hi);
  }

  // The start of the oldest record kept; max when there is none.
  bool OldestRecord(int64_t* oldest, std::string* error) const {
    Query q(db, "SELECT min(time) FROM scan");
    *oldest = std::numeric_limits<int64_t>::max();
    if (q.Step() && !q.IsNull(0)) *oldest = q.I(0);
    if (!q.ok() && q.rc() != SQLITE_DONE) {
      *error = Fail(q.rc());
      return false;
    }
    return true;
  }
};

}  // namespace corva::store
