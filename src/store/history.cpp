// The rate history in SQLite.
#include "store/history.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "store/safe_file.h"

namespace corva::store {
namespace {

constexpr int kBusyTimeoutMs = 500;
constexpr int64_t kShortSpan = 2 * kDaySeconds;  // Stations() counts records below this
constexpr int64_t kPruneEvery = kHourSeconds;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS scan (
  id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  event TEXT NOT NULL,
  interface TEXT NOT NULL,
  adapter_mac INTEGER NOT NULL,
  device_mac INTEGER NOT NULL,
  quality_position INTEGER NOT NULL,
  quality_text TEXT NOT NULL,
  mean_rate REAL NOT NULL);
CREATE INDEX IF NOT EXISTS scan_time ON scan(time);
CREATE TABLE IF NOT EXISTS sample (
  scan_id INTEGER NOT NULL,
  station INTEGER NOT NULL,
  rate REAL,
  PRIMARY KEY (scan_id, station)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS hour (
  hour INTEGER NOT NULL,
  device_mac INTEGER NOT NULL,
  station INTEGER NOT NULL,
  present INTEGER NOT NULL,
  rated INTEGER NOT NULL,
  rate_min REAL,
  rate_sum REAL NOT NULL,
  rate_max REAL,
  PRIMARY KEY (hour, device_mac, station)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS hour_scans (
  hour INTEGER NOT NULL,
  device_mac INTEGER NOT NULL,
  scans INTEGER NOT NULL,
  PRIMARY KEY (hour, device_mac)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS day (
  day INTEGER NOT NULL,
  device_mac INTEGER NOT NULL,
  station INTEGER NOT NULL,
  present INTEGER NOT NULL,
  rated INTEGER NOT NULL,
  rate_min REAL,
  rate_sum REAL NOT NULL,
  rate_max REAL,
  PRIMARY KEY (day, device_mac, station)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS day_scans (
  day INTEGER NOT NULL,
  device_mac INTEGER NOT NULL,
  scans INTEGER NOT NULL,
  PRIMARY KEY (day, device_mac)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS station (
  device_mac INTEGER NOT NULL,
  station INTEGER NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  PRIMARY KEY (device_mac, station)) WITHOUT ROWID;
)sql";

constexpr const char* kInsertScan =
    "INSERT INTO scan (time, event, interface, adapter_mac, device_mac, quality_position, "
    "quality_text, mean_rate) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr const char* kInsertSample =
    "INSERT OR REPLACE INTO sample (scan_id, station, rate) VALUES (?1, ?2, ?3)";
// A database of the first schema gets its daily summaries from its hours.
constexpr const char* kDaysFromHours =
    "INSERT INTO day (day, device_mac, station, present, rated, rate_min, rate_sum, rate_max) "
    "SELECT hour - hour % 86400, device_mac, station, sum(present), sum(rated), min(rate_min), "
    "sum(rate_sum), max(rate_max) FROM hour GROUP BY 1, 2, 3;"
    "INSERT INTO day_scans (day, device_mac, scans) "
    "SELECT hour - hour % 86400, device_mac, sum(scans) FROM hour_scans GROUP BY 1, 2;";
// The hourly and daily summaries ("hour" or "day", with "<table>_scans") take
// a record the same way.
std::string UpsertSummarySql(const std::string& table) {
  return "INSERT INTO " + table + " (" + table +
         ", device_mac, station, present, rated, rate_min, rate_sum, rate_max) "
         "VALUES (?1, ?2, ?3, 1, ?4, ?5, coalesce(?5, 0), ?5) "
         "ON CONFLICT (" +
         table +
         ", device_mac, station) DO UPDATE SET "
         "present = present + 1, rated = rated + excluded.rated, "
         "rate_min = min(coalesce(rate_min, excluded.rate_min), "
         "coalesce(excluded.rate_min, rate_min)), "
         "rate_sum = rate_sum + excluded.rate_sum, "
         "rate_max = max(coalesce(rate_max, excluded.rate_max), "
         "coalesce(excluded.rate_max, rate_max))";
}
std::string UpsertSummaryScansSql(const std::string& table) {
  return "INSERT INTO " + table + "_scans (" + table +
         ", device_mac, scans) VALUES (?1, ?2, 1) "
         "ON CONFLICT (" +
         table + ", device_mac) DO UPDATE SET scans = scans + 1";
}
constexpr const char* kUpsertStation =
    "INSERT INTO station (device_mac, station, first_seen, last_seen) VALUES (?1, ?2, ?3, ?3) "
    "ON CONFLICT (device_mac, station) DO UPDATE SET "
    "first_seen = min(first_seen, excluded.first_seen), "
    "last_seen = max(last_seen, excluded.last_seen)";

int64_t MacInt(const Mac& mac) {
  int64_t v = 0;
  for (const uint8_t b : mac) v = v << 8 | b;
  return v;
}

Mac IntMac(int64_t v) {
  Mac mac{};
  for (int i = 5; i >= 0; --i, v >>= 8) mac[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
  return mac;
}

int64_t HourOf(int64_t t) {
  return t - (((t % kHourSeconds) + kHourSeconds) % kHourSeconds);
}

int64_t DayOf(int64_t t) {
  return t - (((t % kDaySeconds) + kDaySeconds) % kDaySeconds);
}

// One prepared statement, kept for the life of the connection.
class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Prepare(sqlite3* db, const char* sql) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) == SQLITE_OK;
  }
  sqlite3_stmt* get() const { return stmt_; }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  void Int(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Real(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
  void Null(int i) { sqlite3_bind_null(stmt_, i); }
  void Text(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  // Runs a statement that returns no rows.
  int Run() {
    const int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    return rc == SQLITE_ROW ? SQLITE_DONE : rc;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A one-off query.
class Query {
 public:
  Query(sqlite3* db, const std::string& sql) {
    rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
  }
  ~Query() { sqlite3_finalize(stmt_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  bool ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }
  int rc() const { return rc_; }
  void Int(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  // True while there is a row; afterwards ok() tells whether the end was reached cleanly.
  bool Step() {
    if (!ok() || stmt_ == nullptr) return false;
    rc_ = sqlite3_step(stmt_);
    return rc_ == SQLITE_ROW;
  }
  int64_t I(int c) const { return sqlite3_column_int64(stmt_, c); }
  double D(int c) const { return sqlite3_column_double(stmt_, c); }
  bool IsNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
  std::string S(int c) const {
    const auto* p = sqlite3_column_text(stmt_, c);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

std::string Describe(sqlite3* db, int rc, const std::string& path) {
  const int primary = rc & 0xFF;
  std::string why;
  switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      why = "it is locked by another program";
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      why = "it is damaged (" + std::string(sqlite3_errstr(rc)) +
            "); move it away to start a new history";
      break;
    case SQLITE_FULL:
      why = "the disk is full";
      break;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
      why = "it cannot be opened or written (" +
            std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ")";
      break;
    default:
      why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  }
  return "history " + path + ": " + why;
}

bool Wanted(const HistoryQuery& q, int64_t station) {
  if (q.stations.empty()) return true;
  for (const Mac& m : q.stations) {
    if (MacInt(m) == station) return true;
  }
  return false;
}

std::string DeviceClause(const HistoryQuery& q, const char* column) {
  if (!q.device) return "";
  return std::string(" AND ") + column + " = " + std::to_string(MacInt(*q.device));
}

struct Accumulator {
  int scans = 0, present = 0, rated = 0;
  double min = 0.0, sum = 0.0, max = 0.0;
  void Add(int n, double lo, double total, double hi) {
    if (n <= 0) return;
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

struct HistoryStore::Impl {
  sqlite3* db = nullptr;
  std::string path;
  Statement begin, commit, rollback, insertScan, insertSample, upsertHour, upsertHourScans,
      upsertDay, upsertDayScans, upsertStation;
  bool writable = false;
  bool days = false;   // the daily summaries are there (schema 2 on)
  bool empty = false;  // kRead of a missing file or of a database without the tables

  std::string Fail(int rc) const { return Describe(db, rc, path); }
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
    const Days d{DayOf(hourFrom + kDaySeconds - 1), DayOf(hourTo + kHourSeconds)};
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

HistoryStore::HistoryStore() : impl_(std::make_unique<Impl>()) {}
HistoryStore::~HistoryStore() {
  Close();
}

bool HistoryStore::IsOpen() const {
  return impl_->db != nullptr || impl_->empty;
}

void HistoryStore::Close() {
  Impl& s = *impl_;
  for (Statement* st :
       {&s.begin, &s.commit, &s.rollback, &s.insertScan, &s.insertSample, &s.upsertHour,
        &s.upsertHourScans, &s.upsertDay, &s.upsertDayScans, &s.upsertStation}) {
    st->Prepare(nullptr, nullptr);
  }
  if (s.db) sqlite3_close_v2(s.db);
  s.db = nullptr;
  s.empty = false;
  s.writable = false;
  s.days = false;
}

bool HistoryStore::Open(const std::string& path, Mode mode, std::string* error) {
  Close();
  Impl& s = *impl_;
  s.path = path;
  struct stat st {};
  if (mode == Mode::kRead && stat(path.c_str(), &st) != 0) {
    s.empty = true;  // no history yet
    return true;
  }
  // A new history is made owner-only here, whatever the umask, and never at
  // the end of a symbolic link; SQLite gives its -wal and -shm files the mode
  // of this one, and opens nothing through a link.
  const auto refuse = [&](const std::string& why) {
    *error = "history " + path + ": it cannot be opened or written (" + why + ")";
    return false;
  };
  struct stat link {};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    return refuse(OpenErrorReason(ELOOP));
  }
  if (mode == Mode::kWrite) {
    const int made =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (made >= 0) {
      const bool owned = fchmod(made, S_IRUSR | S_IWUSR) == 0;
      const int why = errno;
      close(made);
      if (!owned) {
        unlink(path.c_str());
        return refuse(std::string("cannot make it owner-only: ") + std::strerror(why));
      }
    } else if (errno != EEXIST) {
      return refuse(OpenErrorReason(errno));
    }
  }
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(path.c_str(), &s.db, flags, nullptr);
  if (rc != SQLITE_OK) {
    *error = s.Fail(rc);
    Close();
    return false;
  }
  sqlite3_extended_result_codes(s.db, 1);
  sqlite3_busy_timeout(s.db, kBusyTimeoutMs);

  // The first read of the file tells whether it is a database at all.
  int version = 0;
  {
    Query q(s.db, "PRAGMA user_version");
    if (q.Step()) version = static_cast<int>(q.I(0));
    if (!q.ok() && q.rc() != SQLITE_DONE) {
      *error = s.Fail(q.rc());
      Close();
      return false;
    }
  }
  if (version > kHistorySchema) {
    *error = "history " + path + ": written by a newer version of the program (schema " +
             std::to_string(version) + ")";
    Close();
    return false;
  }
  if (mode == Mode::kRead) {
    if (version == 0) s.empty = true;
    s.days = version >= 2;
    return true;
  }

  if ((rc = s.Exec("PRAGMA journal_mode=WAL")) != SQLITE_OK ||
      (rc = s.Exec("PRAGMA synchronous=NORMAL")) != SQLITE_OK) {
    *error = s.Fail(rc);
    Close();
    return false;
  }
  if (version == 0) {
    const std::string create = std::string("BEGIN IMMEDIATE;") + kSchema +
                               "PRAGMA user_version=" + std::to_string(kHistorySchema) + ";COMMIT;";
    rc = s.Exec(create.c_str());
    if (rc != SQLITE_OK) {
      *error = s.Fail(rc);
      s.Exec("ROLLBACK");
      Close();
      return false;
    }
  } else if (version < kHistorySchema) {
    // Schema 1 had no daily summaries: they are made from the hours, once.
    const std::string upgrade = std::string("BEGIN IMMEDIATE;") + kSchema + kDaysFromHours +
                                "PRAGMA user_version=" + std::to_string(kHistorySchema) +
                                ";COMMIT;";
    rc = s.Exec(upgrade.c_str());
    if (rc != SQLITE_OK) {
      *error = s.Fail(rc);
      s.Exec("ROLLBACK");
      Close();
      return false;
    }
  }
  s.days = true;
  const bool prepared = s.begin.Prepare(s.db, "BEGIN IMMEDIATE") &&
                        s.commit.Prepare(s.db, "COMMIT") && s.rollback.Prepare(s.db, "ROLLBACK") &&
                        s.insertScan.Prepare(s.db, kInsertScan) &&
                        s.insertSample.Prepare(s.db, kInsertSample) &&
                        s.upsertHour.Prepare(s.db, UpsertSummarySql("hour").c_str()) &&
                        s.upsertHourScans.Prepare(s.db, UpsertSummaryScansSql("hour").c_str()) &&
                        s.upsertDay.Prepare(s.db, UpsertSummarySql("day").c_str()) &&
                        s.upsertDayScans.Prepare(s.db, UpsertSummaryScansSql("day").c_str()) &&
                        s.upsertStation.Prepare(s.db, kUpsertStation);
  if (!prepared) {
    *error = s.Fail(sqlite3_errcode(s.db));
    Close();
    return false;
  }
  s.writable = true;
  return true;
}

bool HistoryStore::Append(const HistoryRecord& record, std::string* error) {
  return AppendAll({record}, error);
}

bool HistoryStore::AppendAll(const std::vector<HistoryRecord>& records, std::string* error) {
  Impl& s = *impl_;
  if (!s.writable) {
    *error = "history: not open for writing";
    return false;
  }
  int rc = s.begin.Run();
  if (rc != SQLITE_DONE) {
    *error = s.Fail(rc);
    return false;
  }
  for (const HistoryRecord& r : records) {
    rc = s.InsertRecord(r);
    if (rc != SQLITE_DONE) {
      *error = s.Fail(rc);
      s.rollback.Run();
      return false;
    }
  }
  if ((rc = s.commit.Run()) != SQLITE_DONE) {
    *error = s.Fail(rc);
    s.rollback.Run();
    return false;
  }
  return true;
}

int HistoryStore::Impl::InsertRecord(const HistoryRecord& r) {
  Impl& s = *this;
  int rc;
  const int64_t device = MacInt(r.deviceMac);
  const int64_t hour = HourOf(r.time);
  const int64_t day = DayOf(r.time);
  Statement& scan = s.insertScan;
  scan.Int(1, r.time);
  scan.Text(2, r.event);
  scan.Text(3, r.interface);
  scan.Int(4, MacInt(r.adapterMac));
  scan.Int(5, device);
  scan.Int(6, r.qualityPosition);
  scan.Text(7, r.qualityText);
  scan.Real(8, r.meanRate);
  if ((rc = scan.Run()) != SQLITE_DONE) return rc;
  const int64_t id = sqlite3_last_insert_rowid(s.db);

  for (auto [statement, start] : {std::pair{&s.upsertHourScans, hour}, {&s.upsertDayScans, day}}) {
    statement->Int(1, start);
    statement->Int(2, device);
    if ((rc = statement->Run()) != SQLITE_DONE) return rc;
  }

  for (const HistoryStation& st : r.stations) {
    const int64_t mac = MacInt(st.mac);
    s.insertSample.Int(1, id);
    s.insertSample.Int(2, mac);
    if (st.rate) {
      s.insertSample.Real(3, *st.rate);
    } else {
      s.insertSample.Null(3);
    }
    if ((rc = s.insertSample.Run()) != SQLITE_DONE) return rc;

    for (auto [statement, start] : {std::pair{&s.upsertHour, hour}, {&s.upsertDay, day}}) {
      statement->Int(1, start);
      statement->Int(2, device);
      statement->Int(3, mac);
      statement->Int(4, st.rate ? 1 : 0);
      if (st.rate) {
        statement->Real(5, *st.rate);
      } else {
        statement->Null(5);
      }
      if ((rc = statement->Run()) != SQLITE_DONE) return rc;
    }

    s.upsertStation.Int(1, device);
    s.upsertStation.Int(2, mac);
    s.upsertStation.Int(3, r.time);
    if ((rc = s.upsertStation.Run()) != SQLITE_DONE) return rc;
  }
  return SQLITE_DONE;
}

bool HistoryStore::Prune(int64_t now, int detailDays, int keepDays, std::string* error) {
  Impl& s = *impl_;
  if (!s.writable) {
    *error = "history: not open for writing";
    return false;
  }
  const int64_t detailCut = HourOf(now - detailDays * kDaySeconds);
  const int64_t keepCut = HourOf(now - keepDays * kDaySeconds);
  const std::string sql =
      "BEGIN IMMEDIATE;"
      "DELETE FROM sample WHERE scan_id IN (SELECT id FROM scan WHERE time < " +
      std::to_string(detailCut) +
      ");"
      "DELETE FROM scan WHERE time < " +
      std::to_string(detailCut) +
      ";"
      "DELETE FROM hour WHERE hour < " +
      std::to_string(keepCut) +
      ";"
      "DELETE FROM hour_scans WHERE hour < " +
      std::to_string(keepCut) +
      ";"
      // A day goes once all of it is past the keep edge.
      "DELETE FROM day WHERE day + 86400 <= " +
      std::to_string(keepCut) +
      ";"
      "DELETE FROM day_scans WHERE day + 86400 <= " +
      std::to_string(keepCut) +
      ";"
      "DELETE FROM station WHERE last_seen < " +
      std::to_string(keepCut) + ";COMMIT;";
  const int rc = s.Exec(sql.c_str());
  if (rc != SQLITE_OK) {
    *error = s.Fail(rc);
    s.Exec("ROLLBACK");
    return false;
  }
  return true;
}

bool HistoryStore::Records(const HistoryQuery& q, std::vector<HistoryRecord>* records,
                           std::vector<HistoryHour>* hours, std::string* error) {
  records->clear();
  hours->clear();
  Impl& s = *impl_;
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
    Query samples(s.db,
                  "SELECT p.scan_id, p.station, p.rate FROM sample p JOIN scan s ON s.id = "
                  "p.scan_id WHERE s.time" +
                      span + DeviceClause(q, "s.device_mac") + " ORDER BY p.scan_id, p.station");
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
      byId[scans.I(0)] = records->size();
      records->push_back(std::move(r));
    }
    if (!scans.ok() && scans.rc() != SQLITE_DONE) {
      *error = s.Fail(scans.rc());
      return false;
    }
    while (samples.Step()) {
      const auto it = byId.find(samples.I(0));
      if (it == byId.end() || !Wanted(q, samples.I(1))) continue;
      HistoryStation st;
      st.mac = IntMac(samples.I(1));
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
  const int64_t hoursEnd = std::min(HourOf(oldest), q.to);  // hours before the oldest record
  Query h(s.db,
          "SELECT h.hour, h.device_mac, h.station, c.scans, h.present, h.rated, h.rate_min, "
          "h.rate_sum, h.rate_max FROM hour h JOIN hour_scans c ON c.hour = h.hour AND "
          "c.device_mac = h.device_mac WHERE h.hour >= ?1 AND h.hour < ?2" +
              DeviceClause(q, "h.device_mac") + " ORDER BY h.hour, h.device_mac, h.station");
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

bool HistoryStore::Downsample(const HistoryQuery& q, int points, HistoryDownsampled* out,
                              std::string* error) {
  *out = HistoryDownsampled{};
  Impl& s = *impl_;
  if (points < 1) points = 1;
  int64_t from = q.from;
  int64_t to = q.to;
  if (s.empty) {
    if (from == std::numeric_limits<int64_t>::min()) from = 0;
    if (to == std::numeric_limits<int64_t>::max()) to = from;
  } else {
    if (!s.db) {
      *error = "history: not open";
      return false;
    }
    if (from == std::numeric_limits<int64_t>::min() || to == std::numeric_limits<int64_t>::max()) {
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
      if (to == std::numeric_limits<int64_t>::max()) to = std::max(hi, from);
    }
  }
  if (to < from) to = from;
  out->from = from;
  out->to = to;
  const double length = static_cast<double>(to - from) + 1.0;
  out->width = length / points;
  out->scans.assign(static_cast<size_t>(points), 0);
  if (s.empty) return true;

  auto bucketOf = [&](int64_t t) {
    const double b = std::floor(static_cast<double>(t - from) / out->width);
    return static_cast<size_t>(std::clamp(b, 0.0, static_cast<double>(points - 1)));
  };
  struct Cell {
    int rated = 0;
    double min = 0, sum = 0, max = 0;
  };
  std::map<int64_t, std::vector<Cell>> series;  // by station
  auto add = [&](int64_t station, size_t b, int n, double lo, double total, double hi) {
    auto& cells = series[station];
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
    const int64_t middle = table == "day" ? kDaySeconds / 2 : 0;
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
    if (!Impl::ReadSummaries(HourOf(from), hoursTo, days, readSummaries)) return false;
  }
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
    bool operator<(const Key& o) const {
      return device != o.device ? device < o.device : station < o.station;
    }
  };
  std::map<Key, HistoryStationSummary> rows;
  {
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
  const bool fromRecords =
      q.from >= oldest && q.to != std::numeric_limits<int64_t>::max() && q.to - q.from < kShortSpan;
  std::map<Key, Accumulator> acc;
  std::map<int64_t, int> scansOfDevice;
  if (fromRecords) {
    const std::string span = " BETWEEN " + std::to_string(q.from) + " AND " + std::to_string(q.to);
    Query sc(s.db, "SELECT device_mac, count(*) FROM scan WHERE time" + span +
                       DeviceClause(q, "device_mac") + " GROUP BY device_mac");
    while (sc.Step()) scansOfDevice[sc.I(0)] = static_cast<int>(sc.I(1));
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

// --- The writer thread -------------------------------------------------------

HistoryWriter::~HistoryWriter() {
  Stop();
}

bool HistoryWriter::Start(const std::string& path, Retention retention, std::string* error) {
  Stop();
  retention_ = retention;
  store_ = std::make_unique<HistoryStore>();
  std::string why;
  if (!store_->Open(path, HistoryStore::Mode::kWrite, &why)) {
    store_.reset();
    SwitchOff(why, false);
    *error = why;
    return false;
  }
  if (!now) {
    now = [] {
      return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    };
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    off_.clear();
    stopping_ = false;
    running_ = true;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void HistoryWriter::Append(HistoryRecord record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_) return;
    queue_.push_back(std::move(record));
  }
  wake_.notify_one();
}

void HistoryWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || !running_; });
}

void HistoryWriter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  queue_.clear();
  store_.reset();
}

bool HistoryWriter::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

std::string HistoryWriter::OffReason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return off_;
}

void HistoryWriter::SwitchOff(const std::string& reason, bool tell) {
  const std::string text = reason + "; the history is off for this run";
  // Told before anyone waiting in Flush goes on.
  if (tell && onOff) onOff(text);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    off_ = text;
    running_ = false;
    queue_.clear();
  }
  idle_.notify_all();
}

void HistoryWriter::Run() {
  int64_t lastPrune = std::numeric_limits<int64_t>::min();
  for (;;) {
    std::vector<HistoryRecord> records;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything written
      // Usually one record; a backlog goes in one transaction.
      records.assign(std::make_move_iterator(queue_.begin()),
                     std::make_move_iterator(queue_.end()));
      queue_.clear();
      busy_ = true;
    }
    std::string why;
    bool ok = store_->AppendAll(records, &why);
    const int64_t t = now();
    if (ok && (lastPrune == std::numeric_limits<int64_t>::min() || t - lastPrune >= kPruneEvery)) {
      ok = store_->Prune(t, retention_.detailDays, retention_.keepDays, &why);
      lastPrune = t;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    if (!ok) {
      SwitchOff(why, true);
      return;
    }
    idle_.notify_all();
  }
}

std::vector<HistoryRecord> ScanRecordThrottle::Offer(HistoryRecord record, int64_t nowMs) {
  std::vector<HistoryRecord> keep = Due(nowMs);
  auto [it, fresh] = devices_.try_emplace({record.interface, record.adapterMac});
  Device& device = it->second;
  if (fresh || nowMs - device.keptMs >= kScanRecordWindowMs) {
    device.keptMs = nowMs;
    device.held.reset();
    keep.push_back(std::move(record));
  } else {
    device.held = std::move(record);
  }
  return keep;
}

std::vector<HistoryRecord> ScanRecordThrottle::Due(int64_t nowMs) {
  std::vector<HistoryRecord> keep;
  for (auto& [key, device] : devices_) {
    if (device.held && nowMs - device.keptMs >= kScanRecordWindowMs) {
      device.keptMs = nowMs;
      keep.push_back(std::move(*device.held));
      device.held.reset();
    }
  }
  return keep;
}

std::vector<HistoryRecord> ScanRecordThrottle::Drain() {
  std::vector<HistoryRecord> keep;
  for (auto& [key, device] : devices_) {
    if (device.held) keep.push_back(std::move(*device.held));
    device.held.reset();
  }
  return keep;
}

std::string MacText(const Mac& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

bool ParseMac(const std::string& text, Mac* mac) {
  if (text.size() != 17) return false;
  Mac m{};
  for (size_t i = 0; i < 6; ++i) {
    int v = 0;
    for (size_t k = 0; k < 2; ++k) {
      const char c = text[3 * i + k];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return false;
      }
      v = v * 16 + d;
    }
    if (i < 5 && text[3 * i + 2] != ':' && text[3 * i + 2] != '-') return false;
    m[i] = static_cast<uint8_t>(v);
  }
  *mac = m;
  return true;
}

}  // namespace corva::store
