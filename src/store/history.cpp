// The rate history in SQLite: the schema, opening (and upgrading) the
// database, adding records and pruning. The readings are in
// history_queries.cpp, the writer thread in history_writer.cpp.
#include "store/history.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "store/history_internal.h"
#include "store/safe_file.h"

namespace corva::store {
namespace {

// Keeps every record twice: as full detail rows, and at once as running hourly and daily
// summaries. Open must succeed in write mode before Append, AppendAll or Prune will do anything;
// it checks the schema number, creates or upgrades the tables, and prepares the statements that
// the later writes reuse. Each record passes from AppendAll to InsertRecord inside one
// transaction, so detail and summaries cannot disagree after a failure. The connection, statements
// and state flags live in Impl, and Close resets them, also on each failed path of Open that has a
// connection.
constexpr int kBusyTimeoutMs = 500;

// A NULL rate in sample means the station was listed without a rate. The index on time serves the
// range deletes in Prune and the search for the oldest record.
constexpr const char* kRecordTables = R"sql(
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
)sql";
constexpr const char* kStationTable = R"sql(CREATE TABLE IF NOT EXISTS station (
  device_mac INTEGER NOT NULL,
  station INTEGER NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  PRIMARY KEY (device_mac, station)) WITHOUT ROWID;
)sql";
// The hourly and the daily summaries ("hour" or "day", each with
// "<table>_scans") have the same columns, keyed by the start of their hour or
// day.
std::string SummaryTablesSql(const std::string& table) {
  // rate_min and rate_max may be NULL, for a period in which the station was listed but never
  // rated. The sum is stored instead of a mean because sums can be added up across records and
  // hours; the mean is rate_sum / rated.
  return "CREATE TABLE IF NOT EXISTS " + table + " (\n  " + table +
         " INTEGER NOT NULL,\n"
         "  device_mac INTEGER NOT NULL,\n"
         "  station INTEGER NOT NULL,\n"
         "  present INTEGER NOT NULL,\n"
         "  rated INTEGER NOT NULL,\n"
         "  rate_min REAL,\n"
         "  rate_sum REAL NOT NULL,\n"
         "  rate_max REAL,\n"
         "  PRIMARY KEY (" +
         table + ", device_mac, station)) WITHOUT ROWID;\nCREATE TABLE IF NOT EXISTS " + table +
         "_scans (\n  " + table +
         " INTEGER NOT NULL,\n"
         "  device_mac INTEGER NOT NULL,\n"
         "  scans INTEGER NOT NULL,\n"
         "  PRIMARY KEY (" +
         table + ", device_mac)) WITHOUT ROWID;\n";
}
std::string SchemaSql() {
  return kRecordTables + SummaryTablesSql("hour") + SummaryTablesSql("day") + kStationTable;
}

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
  // SQLite's two-argument min and max give NULL if either argument is NULL, so each side falls
  // back on the other. A stored NULL and a new 40 give min(40, 40) = 40; a stored 50 and a new
  // NULL give min(50, 50) = 50. Only when both are NULL does the result stay NULL.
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
// Taking min and max of the times keeps the range right even when records arrive out of time
// order.
constexpr const char* kUpsertStation =
    "INSERT INTO station (device_mac, station, first_seen, last_seen) VALUES (?1, ?2, ?3, ?3) "
    "ON CONFLICT (device_mac, station) DO UPDATE SET "
    "first_seen = min(first_seen, excluded.first_seen), "
    "last_seen = max(last_seen, excluded.last_seen)";

}  // namespace

namespace history_detail {

std::string Describe(sqlite3* db, int rc, const std::string& path) {
  // Extended codes carry the primary code in their low byte: SQLITE_IOERR_READ is 266, and 266 &
  // 0xFF is 10, SQLITE_IOERR. Without the mask such codes would miss their case.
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
      // sqlite3_errmsg describes the latest call on the connection, so callers must build this
      // text before they roll back or close. Without a connection only the general text for the
      // code is available.
      why = "it cannot be opened or written (" +
            std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ")";
      break;
    default:
      why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  }
  return "history " + path + ": " + why;
}

}  // namespace history_detail

using history_detail::DayOf;
using history_detail::HourOf;
using history_detail::MacInt;

HistoryStore::HistoryStore() : impl_(std::make_unique<Impl>()) {}
HistoryStore::~HistoryStore() {
  Close();
}

bool HistoryStore::IsOpen() const {
  // A read of a missing file counts as open although there is no connection, so a true result does
  // not mean that db can be used.
  return impl_->db != nullptr || impl_->empty;
}

void HistoryStore::Close() {
  Impl& s = *impl_;
  for (Statement* st :
       {&s.begin, &s.commit, &s.rollback, &s.insertScan, &s.insertSample, &s.upsertHour,
        &s.upsertHourScans, &s.upsertDay, &s.upsertDayScans, &s.upsertStation}) {
    st->Prepare(nullptr, nullptr);
  }
  // close_v2 accepts a connection that still has unfinalized statements and releases it when the
  // last of them goes, where sqlite3_close would refuse with SQLITE_BUSY.
  if (s.db) sqlite3_close_v2(s.db);
  s.db = nullptr;
  s.empty = false;
  s.writable = false;
  s.days = false;
}

bool HistoryStore::Open(const std::string& path, Mode mode, std::string* error) {
  // Starting from the closed state lets one store be opened again, on another path or in another
  // mode, without flags left from before.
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
    // O_EXCL makes success mean that this call created the file. With EEXIST the existing file is
    // used and its mode is left alone.
    const int made =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (made >= 0) {
      // The umask can take bits away from the mode given to open, so the mode is set again on the
      // descriptor. errno is saved next, because close and unlink may overwrite it.
      const bool owned = fchmod(made, S_IRUSR | S_IWUSR) == 0;
      const int why = errno;
      close(made);
      if (!owned) {
        // Only a file created just above is removed here, so a later Open does not take it for an
        // existing history.
        unlink(path.c_str());
        return refuse(std::string("cannot make it owner-only: ") + std::strerror(why));
      }
    } else if (errno != EEXIST) {
      return refuse(OpenErrorReason(errno));
    }
  }
  // There is no SQLITE_OPEN_CREATE: a new file was already made above, empty, which SQLite accepts
  // as a database with user_version 0. NOMUTEX leaves out the connection's own locking, so two
  // threads must not use it at the same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(path.c_str(), &s.db, flags, nullptr);
  if (rc != SQLITE_OK) {
    *error = s.Fail(rc);
    // SQLite usually hands back a connection even when opening fails, and it must still be closed.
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
    // A reader never creates or upgrades tables. Version 0 is treated as no history, and schema 1
    // leaves `days` false so that summaries are read from the hours alone.
    if (version == 0) s.empty = true;
    s.days = version >= 2;
    return true;
  }

  // The journal mode cannot be switched to WAL inside a transaction, so this comes before BEGIN.
  // WAL lets readers go on while a record is written; with NORMAL a power cut may lose the latest
  // commits but does not damage the database.
  if ((rc = s.Exec("PRAGMA journal_mode=WAL")) != SQLITE_OK ||
      (rc = s.Exec("PRAGMA synchronous=NORMAL")) != SQLITE_OK) {
    *error = s.Fail(rc);
    Close();
    return false;
  }
  if (version == 0) {
    // The schema number is set in the same transaction as the tables, so an interrupted creation
    // leaves version 0 and is done afresh at the next Open.
    const std::string create = "BEGIN IMMEDIATE;" + SchemaSql() +
                               "PRAGMA user_version=" + std::to_string(kHistorySchema) + ";COMMIT;";
    rc = s.Exec(create.c_str());
    if (rc != SQLITE_OK) {
      *error = s.Fail(rc);
      // sqlite3_exec stops at the first failing statement and can leave the transaction open. If
      // BEGIN itself failed, this does nothing and its result is ignored.
      s.Exec("ROLLBACK");
      Close();
      return false;
    }
  } else if (version < kHistorySchema) {
    // Schema 1 had no daily summaries: they are made from the hours, once.
    const std::string upgrade = "BEGIN IMMEDIATE;" + SchemaSql() + kDaysFromHours +
                                "PRAGMA user_version=" + std::to_string(kHistorySchema) +
                                ";COMMIT;";
    // The schema is run again before the copy: IF NOT EXISTS passes over the old tables and adds
    // the daily ones. An hour starting at 90000 then goes to day 90000 - 3600 = 86400.
    rc = s.Exec(upgrade.c_str());
    if (rc != SQLITE_OK) {
      *error = s.Fail(rc);
      s.Exec("ROLLBACK");
      Close();
      return false;
    }
  }
  s.days = true;
  // Preparing compiles against the existing tables, so it has to follow creation and upgrade. The
  // chain stops at the first failure, which leaves that statement's error for the message below.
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
  // BEGIN IMMEDIATE takes the write lock at once, so a competing writer shows up here, after the
  // busy timeout, before any row is inserted.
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
    // A commit that fails, for example as busy, can leave the transaction open, and the next BEGIN
    // would then fail.
    s.rollback.Run();
    return false;
  }
  return true;
}

// Returns at the first error with the earlier rows still pending, so the caller must hold a
// transaction and roll it back.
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
  // Read straight after the scan insert, since this id ties the sample rows to their record.
  const int64_t id = sqlite3_last_insert_rowid(s.db);

  // Counted once per record, even one that lists no station, so that absence can be measured:
  // three records of which two list a station give scans 3 and present 2.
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
      // NULL keeps a station without a rate apart from one rated 0.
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
  // Both edges are rounded down to a full hour, so no hour loses only part of its records. With
  // now = 100000 and detailDays = 1 the difference is 13600 and the cut is 10800.
  const int64_t detailCut = HourOf(now - detailDays * kDaySeconds);
  const int64_t keepCut = HourOf(now - keepDays * kDaySeconds);
  // Samples go before scans because they are found through the scan rows; the other way round they
  // would be left behind. With a keep edge of 90000, day 0 ends at 86400 and goes, while day 86400
  // ends at 172800 and stays whole.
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
  // Exec reports success as SQLITE_OK, unlike the prepared statements' Run, which is checked
  // against SQLITE_DONE.
  const int rc = s.Exec(sql.c_str());
  if (rc != SQLITE_OK) {
    *error = s.Fail(rc);
    s.Exec("ROLLBACK");
    return false;
  }
  return true;
}

}  // namespace corva::store
