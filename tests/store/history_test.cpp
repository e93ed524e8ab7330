// The rate history: records in and out, hourly summaries, retention across
// the detail and keep edges, downsampling, the station table, and a database
// that is damaged, locked or cannot be opened.
#include "store/history.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <chrono>
#include <mutex>
#include <thread>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace corva::store {
namespace {

constexpr int64_t kNow = 1'800'000'000 / kHourSeconds * kHourSeconds;  // on an hour
constexpr frame::MacAddress kAdapter = {0x02, 0, 0, 0, 0, 0x01};
constexpr frame::MacAddress kDevice = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr frame::MacAddress kA = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0a};
constexpr frame::MacAddress kB = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0b};

// Everything but the time and the stations is fixed, so all these records belong to one adapter
// and one local device and differ only in what a test sets.
HistoryRecord Record(int64_t time, std::vector<HistoryStation> stations) {
  HistoryRecord r;
  r.time = time;
  r.event = "cycle";
  r.interface = "corva0";
  r.adapterMac = kAdapter;
  r.deviceMac = kDevice;
  r.qualityPosition = 57;
  r.qualityText = "Link Quality: Fair";
  r.meanRate = 42.5;
  r.stations = std::move(stations);
  return r;
}

// Each test gets its own database file in a fresh scratch directory. store_ stays closed until a
// test opens it, because some tests need a reader, or a store of their own on another file.
class HistoryTest : public testing::TempDirTest {
 protected:
  std::string Path() const { return (dir_ / "history.sqlite").string(); }
  void OpenForWriting() {
    std::string error;
    ASSERT_TRUE(store_.Open(Path(), HistoryStore::Mode::kWrite, &error)) << error;
  }
  void Append(const HistoryRecord& r) {
    std::string error;
    ASSERT_TRUE(store_.Append(r, &error)) << error;
  }
  HistoryStore store_;
};

// Covers the round trip first, then the filters, which work at different levels: the span and the
// device choose records, the station list only thins out the stations inside them.
TEST_F(HistoryTest, RecordsComeBackAsWritten) {
  OpenForWriting();
  // B is listed before A so that the order on return shows sorting and not insertion. A station
  // without a rate is still part of the record, unlike one that is absent.
  const std::vector<HistoryRecord> written = {
      Record(kNow - 100, {{kB, 80.25}, {kA, 12.5}}),
      Record(kNow - 50, {{kB, std::nullopt}}),  // A absent, B not rated
      Record(kNow, {{kB, 81.0}, {kA, 13.0}}),
  };
  for (const HistoryRecord& r : written) Append(r);

  std::vector<HistoryRecord> records;
  std::vector<HistoryHour> hours;
  std::string error;
  // A default query has no limits and returns every record.
  ASSERT_TRUE(store_.Records(HistoryQuery{}, &records, &hours, &error)) << error;
  EXPECT_TRUE(hours.empty()) << "nothing folded yet";
  // Stops on a mismatch, since the loop indexes both lists.
  ASSERT_EQ(records.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(i);
    const HistoryRecord& a = records[i];
    const HistoryRecord& b = written[i];
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.event, b.event);
    EXPECT_EQ(a.interface, b.interface);
    EXPECT_EQ(a.adapterMac, b.adapterMac);
    EXPECT_EQ(a.deviceMac, b.deviceMac);
    EXPECT_EQ(a.qualityPosition, b.qualityPosition);
    EXPECT_EQ(a.qualityText, b.qualityText);
    // Exact comparison is fine here: the rates and the mean are fractions such as 42.5 and 80.25,
    // which a double holds exactly.
    EXPECT_EQ(a.meanRate, b.meanRate);
    // Stations come back in MAC order.
    std::vector<HistoryStation> expected = b.stations;
    std::sort(expected.begin(), expected.end(),
              [](const HistoryStation& x, const HistoryStation& y) { return x.mac < y.mac; });
    EXPECT_EQ(a.stations, expected);
  }

  // Span and station filters.
  HistoryQuery q;
  // Leaves out the record at kNow - 100 and keeps those at kNow - 50 and kNow. The first of them
  // has no A, yet it is returned with an empty station list, so a scan without the station can be
  // told from no scan.
  q.from = kNow - 60;
  q.stations = {kA};
  ASSERT_TRUE(store_.Records(q, &records, &hours, &error)) << error;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].stations.empty()) << "A was absent from that scan";
  ASSERT_EQ(records[1].stations.size(), 1u);
  EXPECT_EQ(records[1].stations[0].rate, 13.0);

  // Another local device has none of these records.
  q = HistoryQuery{};
  // kA is a station in these records and never the local device, so the filter matches none. The
  // two records of the previous query must be gone too: results replace what the vector held.
  q.device = kA;
  ASSERT_TRUE(store_.Records(q, &records, &hours, &error)) << error;
  EXPECT_TRUE(records.empty());
}

TEST_F(HistoryTest, StationTableCountsFirstLastSeenRatesAndAnswers) {
  OpenForWriting();
  // Four scans in all. A is in three of them with rates 10, 30 and 20, so its mean is 20. B is in
  // two but rated once, so its mean is the single 50.
  Append(Record(kNow - 300, {{kA, 10.0}}));
  Append(Record(kNow - 200, {{kA, 30.0}, {kB, std::nullopt}}));
  Append(Record(kNow - 100, {{kB, 50.0}}));
  Append(Record(kNow, {{kA, 20.0}}));

  std::vector<HistoryStationSummary> rows;
  std::string error;
  HistoryQuery q;
  q.from = kNow - 3600;
  q.to = kNow;
  ASSERT_TRUE(store_.Stations(q, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  const HistoryStationSummary& a = rows[0];
  EXPECT_EQ(a.station, kA);
  EXPECT_EQ(a.deviceMac, kDevice);
  EXPECT_EQ(a.firstSeen, kNow - 300);
  EXPECT_EQ(a.lastSeen, kNow);
  EXPECT_EQ(a.scans, 4);
  EXPECT_EQ(a.present, 3);
  EXPECT_EQ(a.rated, 3);
  EXPECT_EQ(a.min, 10.0);
  EXPECT_EQ(a.mean, 20.0);
  EXPECT_EQ(a.max, 30.0);
  // Presence over all scans in the span: 3 of 4 for A. B gets 2 of 4, although the first of the
  // four came before B was first seen.
  EXPECT_DOUBLE_EQ(a.answeredPercent(), 75.0);
  const HistoryStationSummary& b = rows[1];
  EXPECT_EQ(b.station, kB);
  EXPECT_EQ(b.firstSeen, kNow - 200);
  EXPECT_EQ(b.lastSeen, kNow - 100);
  EXPECT_EQ(b.present, 2);
  EXPECT_EQ(b.rated, 1);
  EXPECT_EQ(b.mean, 50.0);
  EXPECT_DOUBLE_EQ(b.answeredPercent(), 50.0);

  // A span without records still lists every station ever seen, with no rates.
  q.from = kNow + 10;
  q.to = kNow + 20;
  ASSERT_TRUE(store_.Stations(q, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].scans, 0);
  EXPECT_EQ(rows[0].rated, 0);
  EXPECT_EQ(rows[0].lastSeen, kNow);

  // Long spans count whole hours: the same figures.
  q.from = kNow - 10 * kDaySeconds;
  q.to = kNow;
  ASSERT_TRUE(store_.Stations(q, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].scans, 4);
  EXPECT_EQ(rows[0].present, 3);
  EXPECT_EQ(rows[0].mean, 20.0);
  EXPECT_EQ(rows[1].rated, 1);
}

// Records are put on both sides of each edge, pruned, and then looked for in each place they can
// live: as full records, in the hours that Records returns, through Downsample and in the station
// table.
TEST_F(HistoryTest, RetentionKeepsDetailThirtyDaysAndHoursTwoYears) {
  OpenForWriting();
  // Both edges lie whole days before kNow and so on an hour. A record one second older than an
  // edge therefore falls into the hour before it.
  const int64_t detailEdge = kNow - 30 * kDaySeconds;
  const int64_t keepEdge = kNow - 730 * kDaySeconds;
  struct Case {
    const char* what;
    int64_t time;
    double rate;
    bool record;  // still a full record after pruning
    bool hour;    // still in an hourly summary
  };
  const Case cases[] = {
      {"now", kNow, 1.0, true, true},
      {"on the 30-day edge", detailEdge, 2.0, true, true},
      {"a second past the 30-day edge", detailEdge - 1, 3.0, false, true},
      {"a year ago", kNow - 365 * kDaySeconds, 4.0, false, true},
      {"on the two-year edge", keepEdge, 5.0, false, true},
      {"a second past the two-year edge", keepEdge - 1, 6.0, false, false},
      {"three years ago", kNow - 3 * 365 * kDaySeconds, 7.0, false, false},
  };
  // Each case has its own rate, so a record can be recognised by time and rate together.
  for (const Case& c : cases) Append(Record(c.time, {{kA, c.rate}}));
  // Two more records in the folded hour before the 30-day edge: their
  // minimum, mean and maximum must survive the folding.
  Append(Record(detailEdge - 1800, {{kA, 9.0}, {kB, std::nullopt}}));
  // The hour before the edge now holds records at 1800, 1200 and 1 seconds before it. A is rated 9
  // and 3 there, which gives minimum 3, mean 6 and maximum 9; B is listed twice and rated 4 once.
  Append(Record(detailEdge - 1200, {{kB, 4.0}}));

  std::string error;
  // Thirty days of detail, 730 days of hours, counted back from the time given and not from the
  // clock.
  ASSERT_TRUE(store_.Prune(kNow, 30, 730, &error)) << error;
  // A second run that added the same hour again would raise its count of 3 scans, which is checked
  // below.
  ASSERT_TRUE(store_.Prune(kNow, 30, 730, &error)) << "pruning twice changes nothing";

  std::vector<HistoryRecord> records;
  std::vector<HistoryHour> hours;
  ASSERT_TRUE(store_.Records(HistoryQuery{}, &records, &hours, &error)) << error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool isRecord = std::any_of(records.begin(), records.end(), [&](const HistoryRecord& r) {
      return r.time == c.time && r.stations.size() == 1 && r.stations[0].rate == c.rate;
    });
    EXPECT_EQ(isRecord, c.record);
    // Hours older than the oldest record; the ones still recorded are in the
    // store's hours too, which Downsample shows.
    HistoryDownsampled d;
    HistoryQuery q;
    // Rounds down to the hour and ends on its last second, so that the single bucket asked for
    // covers exactly the hour of this case.
    q.from = c.time - c.time % kHourSeconds;
    q.to = q.from + kHourSeconds - 1;
    q.stations = {kA};
    ASSERT_TRUE(store_.Downsample(q, 1, &d, &error)) << error;
    // The station list is checked first, because there may be no series to index for an hour
    // without data.
    const bool inHour = !d.stations.empty() && d.stations[0].buckets[0].rated > 0;
    EXPECT_EQ(inHour, c.hour);
  }
  // Only the records at kNow and exactly on the 30-day edge remain; the edge itself still counts
  // as detail.
  ASSERT_EQ(records.size(), 2u);

  // The folded hour before the 30-day edge: three records, A rated in two
  // (3 and 9), B listed twice and rated once.
  const int64_t foldedHour = detailEdge - kHourSeconds;
  std::vector<HistoryHour> folded;
  // Records returns one entry for each hour and station, so the folded hour gives two, A before B.
  for (const HistoryHour& h : hours) {
    if (h.hour == foldedHour) folded.push_back(h);
  }
  ASSERT_EQ(folded.size(), 2u);
  EXPECT_EQ(folded[0].station, kA);
  EXPECT_EQ(folded[0].scans, 3);
  EXPECT_EQ(folded[0].present, 2);
  EXPECT_EQ(folded[0].rated, 2);
  EXPECT_EQ(folded[0].min, 3.0);
  EXPECT_EQ(folded[0].mean, 6.0);
  EXPECT_EQ(folded[0].max, 9.0);
  EXPECT_EQ(folded[1].station, kB);
  EXPECT_EQ(folded[1].present, 2);
  EXPECT_EQ(folded[1].rated, 1);
  EXPECT_EQ(folded[1].mean, 4.0);
  // Nothing from before the two-year edge, in any table.
  for (const HistoryHour& h : hours) EXPECT_GE(h.hour, keepEdge);
  std::vector<HistoryStationSummary> rows;
  ASSERT_TRUE(store_.Stations(HistoryQuery{}, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].firstSeen, kNow - 3 * 365 * kDaySeconds)
      << "first seen is kept while the station is";
}

TEST_F(HistoryTest, DownsamplingLeavesGapsWhereAStationWasAbsent) {
  OpenForWriting();
  // Ten records a minute apart; B is absent from records 4 to 6.
  for (int i = 0; i < 10; ++i) {
    std::vector<HistoryStation> stations = {{kA, 10.0 + i}};
    if (i < 4 || i > 6) stations.push_back({kB, 50.0});
    Append(Record(kNow + 60 * i, stations));
  }
  HistoryQuery q;
  q.from = kNow;
  q.to = kNow + 600 - 1;
  HistoryDownsampled d;
  std::string error;
  ASSERT_TRUE(store_.Downsample(q, 5, &d, &error)) << error;
  EXPECT_EQ(d.width, 120.0);
  EXPECT_EQ(d.scans, (std::vector<int>{2, 2, 2, 2, 2}));
  ASSERT_EQ(d.stations.size(), 2u);
  const HistorySeries& a = d.stations[0];
  EXPECT_EQ(a.station, kA);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(a.buckets[i].rated, 2);
    const double step = 2.0 * static_cast<double>(i);
    EXPECT_EQ(a.buckets[i].min, 10.0 + step);
    EXPECT_EQ(a.buckets[i].mean, 10.5 + step);
    EXPECT_EQ(a.buckets[i].max, 11.0 + step);
  }
  const HistorySeries& b = d.stations[1];
  EXPECT_EQ(b.station, kB);
  EXPECT_EQ(b.buckets[0].rated, 2);
  EXPECT_EQ(b.buckets[1].rated, 2);
  EXPECT_EQ(b.buckets[2].rated, 0) << "absent for the whole bucket: a gap";
  EXPECT_EQ(b.buckets[3].rated, 1);
  EXPECT_EQ(b.buckets[4].rated, 2);

  // A year view draws from the hours: one bucket holds all ten records.
  q.from = kNow - 364 * kDaySeconds;
  q.to = kNow + kDaySeconds - 1;
  ASSERT_TRUE(store_.Downsample(q, 365, &d, &error)) << error;
  EXPECT_EQ(d.scans[364], 10);
  EXPECT_EQ(d.stations[0].buckets[364].rated, 10);
  EXPECT_DOUBLE_EQ(d.stations[0].buckets[364].mean, 14.5);
  EXPECT_EQ(d.stations[1].buckets[364].rated, 7);
  EXPECT_EQ(d.scans[0], 0);
}

// Long spans read whole days from the daily summaries, the hours at either
// end; a database of the first schema (hours only) answers the same and gets
// its days made from its hours when a writer opens it.
TEST_F(HistoryTest, DailySummariesAnswerLongSpansAsTheHoursDo) {
  OpenForWriting();
  // Twenty days of a record every two hours: A rated throughout, B absent
  // from every fifth record and not rated in every seventh.
  int scans = 0, aRated = 0, bPresent = 0, bRated = 0;
  double aMin = 1e9, aMax = 0, aSum = 0;
  std::vector<HistoryRecord> records;
  // Gives 240 records, the last one 5400 seconds before kNow. The offset of 1800 puts each in the
  // middle of its hour, away from the borders between hours and days.
  for (int64_t t = kNow - 20 * kDaySeconds + 1800, n = 0; t <= kNow; t += 2 * kHourSeconds, ++n) {
    // 37 and 50 share no factor, so the rates run through all 50 steps from 10.0 to 22.25 in mixed
    // order. Steps of a quarter are exact in a double, which lets minimum and maximum be compared
    // for equality.
    const double a = 10.0 + static_cast<double>((n * 37) % 50) / 4.0;
    std::vector<HistoryStation> stations = {{kA, a}};
    ++scans;
    ++aRated;
    aMin = std::min(aMin, a);
    aMax = std::max(aMax, a);
    aSum += a;
    // n counts from 0, so the first record has no B. B is in 192 of the 240 records, and 28 of
    // those carry no rate, which leaves 164 rated.
    if (n % 5 != 0) {
      ++bPresent;
      if (n % 7 == 0) {
        stations.push_back({kB, std::nullopt});
      } else {
        stations.push_back({kB, 60.0});
        ++bRated;
      }
    }
    records.push_back(Record(t, stations));
  }
  std::string error;
  ASSERT_TRUE(store_.AppendAll(records, &error)) << error;
  // Closed before the file is read by others and copied below: copy_file takes the database alone,
  // so nothing may remain in a -wal file beside it.
  store_.Close();

  HistoryQuery year;
  year.from = kNow - 365 * kDaySeconds;
  year.to = kNow;
  struct Answer {
    std::vector<HistoryStationSummary> rows;
    HistoryDownsampled d;
  };
  // Opens its own reader for each question, so what an answer shows comes from the file and not
  // from a store still in memory. It uses EXPECT, since ASSERT cannot be used in a function that
  // returns a value.
  auto ask = [&](const std::string& path) {
    Answer answer;
    HistoryStore reader;
    std::string why;
    EXPECT_TRUE(reader.Open(path, HistoryStore::Mode::kRead, &why)) << why;
    EXPECT_TRUE(reader.Stations(year, &answer.rows, &why)) << why;
    EXPECT_TRUE(reader.Downsample(year, 240, &answer.d, &why)) << why;
    return answer;
  };
  // The same expectations serve all three states of the database; the trace tells which one
  // failed.
  auto expectTheFixture = [&](const Answer& answer, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(answer.rows.size(), 2u);
    const HistoryStationSummary& a = answer.rows[0];
    EXPECT_EQ(a.station, kA);
    EXPECT_EQ(a.scans, scans);
    EXPECT_EQ(a.present, scans);
    EXPECT_EQ(a.rated, aRated);
    EXPECT_EQ(a.min, aMin);
    EXPECT_EQ(a.max, aMax);
    // The sum may be built up in another order through the summaries, so the mean is allowed a
    // rounding difference that minimum and maximum do not need.
    EXPECT_NEAR(a.mean, aSum / aRated, 1e-9);
    const HistoryStationSummary& b = answer.rows[1];
    EXPECT_EQ(b.present, bPresent);
    EXPECT_EQ(b.rated, bRated);
    EXPECT_EQ(b.mean, 60.0);
    // The chart's buckets hold every record once, and nothing before the
    // twenty days.
    int bucketScans = 0, bucketRated = 0;
    double bucketMin = 1e9, bucketMax = 0;
    for (size_t i = 0; i < answer.d.scans.size(); ++i) {
      // Adding up all buckets shows double counting: where days and hours both cover a stretch,
      // reading both would push the sum above the number of records.
      bucketScans += answer.d.scans[i];
      const HistoryBucket& cell = answer.d.stations[0].buckets[i];
      bucketRated += cell.rated;
      if (cell.rated > 0) {
        bucketMin = std::min(bucketMin, cell.min);
        bucketMax = std::max(bucketMax, cell.max);
      }
    }
    EXPECT_EQ(bucketScans, scans);
    EXPECT_EQ(bucketRated, aRated);
    EXPECT_EQ(bucketMin, aMin);
    EXPECT_EQ(bucketMax, aMax);
    const auto firstRecorded = static_cast<size_t>(
        std::find_if(answer.d.scans.begin(), answer.d.scans.end(), [](int n) { return n > 0; }) -
        answer.d.scans.begin());
    // In integers 240 * 344 / 365 is 226. The records begin 20 days before the end of a 365-day
    // span, that is at 345 / 365 of it or bucket 226 of 240; reckoning with 344 leaves room for a
    // summary that starts up to a day earlier.
    EXPECT_GE(firstRecorded, 240u * 344 / 365) << "the twenty days are at the end of the year";
  };
  const Answer withDays = ask(Path());
  expectTheFixture(withDays, "daily summaries");

  // The same database as the first schema wrote it: no daily summaries.
  const std::string old = (dir_ / "old.sqlite").string();
  std::filesystem::copy_file(Path(), old);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
  // Taking away both daily tables and setting the version back to 1 leaves what the first schema
  // had. The version has to go with the tables, as it tells a later writer that the days are still
  // to be made.
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE day; DROP TABLE day_scans; PRAGMA user_version=1", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // A reader answers from the hours and does not change the schema; only the writer opened next
  // does.
  expectTheFixture(ask(old), "hours only, as the first schema kept them");

  // A writer makes the days from the hours, once.
  {
    // Opening is all it takes. The block closes the writer before the file is read again.
    HistoryStore writer;
    ASSERT_TRUE(writer.Open(old, HistoryStore::Mode::kWrite, &error)) << error;
  }
  const Answer upgraded = ask(old);
  expectTheFixture(upgraded, "daily summaries made from the hours");
  for (size_t i = 0; i < withDays.d.scans.size(); ++i) {
    // Compared bucket by bucket, since equal totals could hide records that moved to a
    // neighbouring bucket.
    EXPECT_EQ(upgraded.d.scans[i], withDays.d.scans[i]) << "bucket " << i;
  }
  ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // Shows that the upgrade was recorded in the file, so that the next writer finds the days
  // already made.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), kHistorySchema);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(HistoryTest, NoHistoryYetIsEmptyNotAnError) {
  std::string error;
  // A reader opens successfully on a path where nothing exists, and each query then succeeds with
  // an empty result. Callers need no special case for a first run.
  ASSERT_TRUE(store_.Open(Path(), HistoryStore::Mode::kRead, &error)) << error;
  std::vector<HistoryRecord> records;
  std::vector<HistoryHour> hours;
  std::vector<HistoryStationSummary> rows;
  HistoryDownsampled d;
  EXPECT_TRUE(store_.Records(HistoryQuery{}, &records, &hours, &error));
  EXPECT_TRUE(store_.Stations(HistoryQuery{}, &rows, &error));
  EXPECT_TRUE(store_.Downsample(HistoryQuery{}, 10, &d, &error));
  EXPECT_TRUE(records.empty() && hours.empty() && rows.empty() && d.stations.empty());
  EXPECT_FALSE(std::filesystem::exists(Path())) << "reading creates nothing";
}

// Another program that holds the database: by default an exclusive lock on
// the whole file, else the SQL given (a write transaction left open).
class Locker {
 public:
  explicit Locker(const std::string& path,
                  const char* sql = "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;") {
    // SQLite opens lazily, so the lock is only taken by the statement after this. A connection in
    // the same process is kept out by it just as another program would be.
    sqlite3_open(path.c_str(), &db_);
    locked_ = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Closing the connection rolls back its open transaction and so gives up the lock; the lock
  // lasts exactly as long as the object.
  ~Locker() { sqlite3_close(db_); }
  bool locked() const { return locked_; }

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = false;
};

TEST_F(HistoryTest, ADatabaseThatCannotBeUsedIsRefusedWithOneClearSentence) {
  // A database of a later schema.
  const std::string newer = (dir_ / "newer.sqlite").string();
  {
    sqlite3* db = nullptr;
    sqlite3_open(newer.c_str(), &db);
    sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // A file that is not a database.
  const std::string damaged = (dir_ / "damaged.sqlite").string();
  // The text lacks the header every SQLite file starts with, so it is recognised on opening.
  testing::WriteFile(damaged.c_str(), std::string(8192, 'x'));
  // A database whose pages were overwritten after the header.
  const std::string torn = (dir_ / "torn.sqlite").string();
  {
    HistoryStore s;
    std::string error;
    ASSERT_TRUE(s.Open(torn, HistoryStore::Mode::kWrite, &error)) << error;
    // Enough records to take the file well past its first page, so that there are pages to
    // overwrite; their number is checked below through the size.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(s.Append(Record(kNow + i, {{kA, 1.0}}), &error));
  }
  {
    sqlite3* db = nullptr;
    sqlite3_open(torn.c_str(), &db);
    // Moves everything from the -wal file into the database and empties it. Otherwise good copies
    // of the pages could still be read from there and hide the damage.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    testing::Bytes bytes = testing::ReadFile(torn.c_str());
    ASSERT_GT(bytes.size(), 8192u);
    // The first 4096 bytes stay, and with them the header, so the file still looks like a database
    // and the damage may only show later.
    std::fill(bytes.begin() + 4096, bytes.end(), 0xA5);
    testing::WriteFile(torn.c_str(), bytes);
  }
  const std::string locked = (dir_ / "locked.sqlite").string();
  {
    HistoryStore s;
    std::string error;
    // The database is made and closed first, so the lock below is taken on a complete file that no
    // store has open.
    ASSERT_TRUE(s.Open(locked, HistoryStore::Mode::kWrite, &error)) << error;
  }
  // Lives to the end of the test, so the file stays locked through all the cases.
  Locker locker(locked);
  ASSERT_TRUE(locker.locked());

  struct Case {
    const char* what;
    std::string path;
    HistoryStore::Mode mode;
    const char* message;
  };
  const Case cases[] = {
      {"missing directory", (dir_ / "no/such/dir/h.sqlite").string(), HistoryStore::Mode::kWrite,
       "cannot be opened or written"},
      {"a directory", dir_.string(), HistoryStore::Mode::kWrite, "cannot be opened or written"},
      {"newer schema", newer, HistoryStore::Mode::kWrite, "written by a newer version"},
      {"not a database", damaged, HistoryStore::Mode::kWrite, "it is damaged"},
      {"not a database, read", damaged, HistoryStore::Mode::kRead, "it is damaged"},
      {"locked by another program", locked, HistoryStore::Mode::kWrite,
       "locked by another program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HistoryStore s;
    std::string error;
    // Each case has its own store and error text, so no message can be left over from the case
    // before.
    EXPECT_FALSE(s.Open(c.path, c.mode, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one sentence";
    EXPECT_NE(error.find(c.path), std::string::npos) << "names the file";
  }
  // Damage deeper in the file shows when the pages are read.
  HistoryStore s;
  std::string error;
  std::vector<HistoryRecord> records;
  std::vector<HistoryHour> hours;
  // Either opening already fails, or one of the two calls after it must: Append is tried only if
  // Records succeeded. In both events error holds the text of the step that failed, which is
  // checked after the block.
  if (s.Open(torn, HistoryStore::Mode::kWrite, &error)) {
    EXPECT_FALSE(s.Records(HistoryQuery{}, &records, &hours, &error) &&
                 s.Append(Record(kNow + 500, {{kA, 1.0}}), &error));
  }
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::exists(damaged)) << "a damaged file is left for the user";
}

TEST_F(HistoryTest, ALockedDatabaseStopsRecordingOnceAndEverythingKeptIsWrittenAfter) {
  HistoryWriter writer;
  std::mutex told;
  std::vector<std::string> stopped;
  std::vector<std::string> resumed;
  writer.onOff = [&](const std::string& m) {
    std::lock_guard lock(told);
    stopped.push_back(m);
  };
  writer.onResumed = [&](const std::string& m) {
    std::lock_guard lock(told);
    resumed.push_back(m);
  };
  writer.retryFirstMs = 20;
  writer.retryMaxMs = 100;
  writer.maxKept = 3;
  writer.now = [] { return kNow; };
  std::string error;
  ASSERT_TRUE(writer.Start(Path(), {}, &error)) << error;
  writer.Append(Record(kNow, {{kA, 1.0}}));
  writer.Flush();
  EXPECT_EQ(writer.OffReason(), "");
  const auto recorded = [&] {
    HistoryStore s;
    std::string why;
    std::vector<HistoryRecord> records;
    std::vector<HistoryHour> hours;
    EXPECT_TRUE(s.Open(Path(), HistoryStore::Mode::kRead, &why)) << why;
    EXPECT_TRUE(s.Records(HistoryQuery{}, &records, &hours, &why)) << why;
    std::vector<int64_t> times;
    for (const HistoryRecord& r : records) {
      times.push_back(r.time);
      EXPECT_EQ(r.stations.size(), 1u) << "a whole record";
    }
    return times;
  };
  {
    Locker locker(Path(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(locker.locked());
    // One record fails; four more while it is kept: the newest three are kept.
    writer.Append(Record(kNow + 1, {{kA, 2.0}}));
    const auto failed = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      {
        std::lock_guard lock(told);
        if (!stopped.empty()) break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), failed) << "never stopped";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 2; i <= 5; ++i) writer.Append(Record(kNow + i, {{kA, 1.0 + i}}));
    writer.Flush();  // does not wait for the lock
    // Longer than two tries (each waits 500 ms for the lock): every record
    // went through a failed try since the last one came.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    std::lock_guard lock(told);
    ASSERT_EQ(stopped.size(), 1u) << "one line when recording stops";
    EXPECT_NE(stopped[0].find("locked by another program"), std::string::npos) << stopped[0];
    EXPECT_NE(stopped[0].find("recording stops, and the records are kept in memory (up to 3)"),
              std::string::npos)
        << stopped[0];
    EXPECT_EQ(writer.OffReason(), stopped[0]);
    EXPECT_TRUE(resumed.empty());
    EXPECT_TRUE(writer.running());
  }
  // The lock gone, the next try writes what was kept, and says so once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      std::lock_guard lock(told);
      if (!resumed.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never resumed";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  writer.Append(Record(kNow + 6, {{kA, 7.0}}));
  writer.Flush();
  {
    std::lock_guard lock(told);
    ASSERT_EQ(resumed.size(), 1u) << "one line when it records again";
    EXPECT_EQ(resumed[0],
              "the history records again: the 3 records kept meanwhile were written; 2 older "
              "ones did not fit and are lost");
    EXPECT_EQ(stopped.size(), 1u);
  }
  EXPECT_EQ(writer.OffReason(), "");
  writer.Stop();
  // Everything kept is written, each record whole.
  EXPECT_EQ(recorded(), (std::vector<int64_t>{kNow, kNow + 3, kNow + 4, kNow + 5, kNow + 6}));

  // Starting on a damaged file: refused, off, appends ignored.
  testing::WriteFile(Path().c_str(), std::string(4096, 'x'));
  std::remove((Path() + "-wal").c_str());
  std::remove((Path() + "-shm").c_str());
  HistoryWriter second;
  EXPECT_FALSE(second.Start(Path(), {}, &error));
  EXPECT_NE(second.OffReason().find("damaged"), std::string::npos) << second.OffReason();
  second.Append(Record(kNow, {{kA, 1.0}}));
  second.Flush();
}

}  // namespace
}  // namespace corva::store
