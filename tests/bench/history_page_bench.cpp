// How long the History page takes to open each span over a year of 16
// stations: the queries, the chart and the table (HistoryPage::Refresh), and
// then the first paint of the page. Prints the figures; run by hand:
//
//   QT_QPA_PLATFORM=offscreen build/tests/bench/bench_history_page
//
// The year is generated: a record every 10 minutes for the first eleven
// months and one a minute for the last 30 days (what the retention keeps in
// full), so the database holds the hourly summaries of a whole year and a
// month of records, as a year of monitoring leaves it. The database lives in
// $TMPDIR (default /tmp) and is removed at the end.
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/engine.h"
#include "bench_records.h"
#include "store/history.h"
#include "ui/history_page.h"

namespace {

using namespace corva;

constexpr int kStations = 16;
constexpr int64_t kEnd = 1'800'000'000 / store::kHourSeconds * store::kHourSeconds;
constexpr int64_t kStart = kEnd - 365 * store::kDaySeconds;
constexpr int64_t kDetailFrom = kEnd - 30 * store::kDaySeconds;
constexpr int kRuns = 7;

// Every station away for a while now and then, and unrated at times.
store::HistoryRecord Record(int64_t time, int64_t n) {
  return bench::BenchRecord(time, n, {kStations, 150.0, 20.0, true});
}

bool Fill(const std::string& path) {
  store::HistoryStore store;
  std::string error;
  if (!store.Open(path, store::HistoryStore::Mode::kWrite, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  std::vector<store::HistoryRecord> batch;
  int64_t n = 0;
  for (int64_t t = kStart; t <= kEnd; t += t < kDetailFrom ? 600 : 60, ++n) {
    batch.push_back(Record(t, n));
    if (batch.size() == 5000) {
      if (!store.AppendAll(batch, &error)) break;
      batch.clear();
    }
  }
  if (!store.AppendAll(batch, &error) || !store.Prune(kEnd, 30, 730, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  std::printf("generated %lld records of %d stations over 365 days\n", static_cast<long long>(n),
              kStations);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const char* dir = std::getenv("TMPDIR");
  const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/corva-bench-page-" +
                           std::to_string(getpid()) + ".sqlite";
  QElapsedTimer fill;
  fill.start();
  if (!Fill(path)) return 1;
  std::printf("filled in %.1f s\n", static_cast<double>(fill.elapsed()) / 1000.0);

  const char* names[] = {"hour", "day", "week", "month", "year"};
  int status = 0;
  // The store's two reads alone, as the page makes them.
  for (int span = 0; span < ui::HistoryPage::kSpanCount; ++span) {
    std::vector<double> stations, downsample;
    for (int run = 0; run < kRuns; ++run) {
      store::HistoryStore store;
      std::string error;
      if (!store.Open(path, store::HistoryStore::Mode::kRead, &error)) return 1;
      store::HistoryQuery query;
      query.to = kEnd;
      query.from = kEnd - ui::HistoryPage::kSpanSeconds[span];
      std::vector<store::HistoryStationSummary> summaries;
      store::HistoryDownsampled points;
      QElapsedTimer timer;
      timer.start();
      if (!store.Stations(query, &summaries, &error)) status = 1;
      stations.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
      timer.restart();
      if (!store.Downsample(query, ui::kHistoryChartPoints, &points, &error)) status = 1;
      downsample.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(stations.begin(), stations.end());
    std::sort(downsample.begin(), downsample.end());
    std::printf("%-5s view: store reads median: stations %6.1f ms, downsample %6.1f ms\n",
                names[span], stations[stations.size() / 2], downsample[downsample.size() / 2]);
  }
  const auto engine = std::make_unique<app::Engine>();  // the window's, which the page reads
  for (int span = 0; span < ui::HistoryPage::kSpanCount; ++span) {
    std::vector<double> refresh, total;
    for (int run = 0; run < kRuns; ++run) {
      // A new page each time, as when the tab is first shown.
      ui::HistoryPage page(*engine, nullptr, ui::HistorySource{path, [] { return kEnd; }, false});
      page.resize(640, 480);
      page.SpanBox()->blockSignals(true);
      page.SpanBox()->setCurrentIndex(span);
      page.SpanBox()->blockSignals(false);
      QElapsedTimer timer;
      timer.start();
      page.show();
      page.Refresh();
      refresh.push_back(page.LastRefreshMs());
      const QPixmap shown = page.grab();  // the first paint, chart included
      total.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
      if (shown.isNull() || page.state() != ui::HistoryPage::State::kShown) status = 1;
    }
    std::sort(refresh.begin(), refresh.end());
    std::sort(total.begin(), total.end());
    std::printf(
        "%-5s view: read+chart+table median %6.1f ms; opened and painted median %6.1f ms, "
        "max %6.1f ms (%d runs)\n",
        names[span], refresh[refresh.size() / 2], total[total.size() / 2], total.back(), kRuns);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  return status;
}
