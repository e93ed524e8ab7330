// The History page against a database filled by a fixture: the lines of the
// chart (one per station, MACs in the legend, a gap where a station was
// absent), the station table's rows, numbers and sorting, the hover text, the
// empty and the switched-off states, and a record added while it is shown.
#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QPalette>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/engine.h"
#include "store/history.h"
#include "ui/history_page.h"
#include "window_fixture.h"

namespace corva::ui::testing {
namespace {

// Integer division and multiplication round down to a full hour; with 3600 seconds this is 500,000
// hours, so the value stays 1'800'000'000. The page gets this as its clock, so no expected time
// depends on when the test runs.
constexpr int64_t kNow = 1'800'000'000 / store::kHourSeconds * store::kHourSeconds;
constexpr int kRecords = 60;  // the last hour, a record a minute
// Record n lies at kFirst + n * 60, so the last one, n = 59, falls exactly on kNow.
constexpr int64_t kFirst = kNow - 59 * 60;

const frame::MacAddress kDevice = {0x02, 0x50, 0x4c, 0x00, 0x00, 0x01};
const frame::MacAddress kKitchen = {0x02, 0x50, 0x4c, 0x00, 0x01, 0x01};  // always there, 100..104
const frame::MacAddress kGarage = {0x02, 0x50, 0x4c, 0x00, 0x01, 0x02};   // 50, absent in 20..29
const frame::MacAddress kAttic = {0x02, 0x50, 0x4c, 0x00, 0x01, 0x03};    // 1.5 then "*" from 30
const frame::MacAddress kShed = {0x02, 0x50, 0x4c, 0x00, 0x01, 0x04};     // only three days ago

// These must match the bytes above: they are compared with series names, legend labels and the
// station column.
constexpr char kKitchenText[] = "02:50:4c:00:01:01";
constexpr char kGarageText[] = "02:50:4c:00:01:02";
constexpr char kAtticText[] = "02:50:4c:00:01:03";
constexpr char kShedText[] = "02:50:4c:00:01:04";

// The record has no stations yet; callers add those they need before appending it.
store::HistoryRecord Record(int64_t time) {
  store::HistoryRecord r;
  r.time = time;
  r.event = "cycle";
  r.interface = "veth0";
  r.deviceMac = kDevice;
  r.qualityText = "Link Quality: Excellent";
  return r;
}

class HistoryPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name in the path keeps the tests of this fixture apart. Whatever an earlier run
    // left under the same name is removed before the directory is made. No database file is
    // created here, so a test that skips Fill() starts without one.
    dir_ =
        std::filesystem::temp_directory_path() /
        ("corva-history-page-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "history.sqlite").string();
  }
  void TearDown() override {
    // The page reads the database in this directory, so it goes first.
    page_.reset();
    std::filesystem::remove_all(dir_);
  }

  int64_t now_ = kNow;  // the page's clock

  // Writes one record from three days ago and then the sixty of the last hour. The ASSERTs end
  // this function but not the calling test, which goes on and fails at its own checks.
  void Fill() {
    store::HistoryStore store;
    std::string error;
    ASSERT_TRUE(store.Open(path_, store::HistoryStore::Mode::kWrite, &error)) << error;
    std::vector<store::HistoryRecord> records;
    store::HistoryRecord old = Record(kNow - 3 * store::kDaySeconds);
    old.stations.push_back({kShed, 80.0});
    records.push_back(old);
    for (int n = 0; n < kRecords; ++n) {
      store::HistoryRecord r = Record(kFirst + n * 60);
      // n % 5 runs through 0..4 twelve times in sixty records, which gives a minimum of 100, a
      // maximum of 104 and a mean of exactly 102.
      r.stations.push_back({kKitchen, 100.0 + n % 5});
      if (n < 20 || n >= 30) r.stations.push_back({kGarage, 50.0});
      // A station listed with no rate differs from one left out: the attic stays in all sixty
      // records and counts as having answered, but has rates for the first thirty alone.
      r.stations.push_back({kAttic, n < 30 ? std::optional<double>(1.5) : std::nullopt});
      records.push_back(r);
    }
    ASSERT_TRUE(store.AppendAll(records, &error)) << error;
  }

  void Open(HistoryPage::Span span = HistoryPage::kLastHour) {
    page_ = std::make_unique<HistoryPage>(*engine_, nullptr,
                                          HistorySource{path_, [this] { return now_; }, false});
    page_->resize(900, 700);
    page_->show();
    page_->SpanBox()->setCurrentIndex(span);
    page_->Activate();
    Pump(50);  // the chart lays out its legend
  }

  // The station lines by MAC, in the order they were added.
  std::map<QString, std::vector<QLineSeries*>> Lines() const {
    // A station has one series for each unbroken run of rates, all under the same name, so a
    // vector longer than one means a gap. The object name tells station lines from bands, and the
    // cast relies on it.
    std::map<QString, std::vector<QLineSeries*>> lines;
    for (QAbstractSeries* s : page_->Chart()->series()) {
      if (s->objectName() == QLatin1String("station")) {
        lines[s->name()].push_back(static_cast<QLineSeries*>(s));
      }
    }
    return lines;
  }

  // Hidden markers are left out. As a set, a station drawn in two pieces counts once.
  std::set<QString> LegendLabels() const {
    std::set<QString> labels;
    for (QLegendMarker* m : page_->Chart()->legend()->markers()) {
      if (m->isVisible()) labels.insert(m->label());
    }
    return labels;
  }

  // Reads the cells from top to bottom as they are sorted at the moment, so the result shows the
  // effect of a sort.
  QStringList Column(int column) const {
    QStringList texts;
    for (int row = 0; row < page_->Table()->rowCount(); ++row) {
      texts << page_->Table()->item(row, column)->text();
    }
    return texts;
  }

  std::filesystem::path dir_;
  std::string path_;
  // The window's engine, which the page reads; it outlives the page.
  std::unique_ptr<app::Engine> engine_ = std::make_unique<app::Engine>();
  // Declared after engine_ and so destroyed before it, since the page keeps using the engine it
  // was given.
  std::unique_ptr<HistoryPage> page_;
};

TEST_F(HistoryPageTest, OneLinePerStationWithItsMacInTheLegendAndAGapWhereItWasAbsent) {
  Fill();
  Open();
  ASSERT_EQ(page_->state(), HistoryPage::State::kShown);
  EXPECT_TRUE(page_->ChartView()->isVisible());
  const auto lines = Lines();
  // The shed was not seen in this hour: no line, but a row in the table.
  ASSERT_EQ(lines.size(), 3u);
  // The stations, and the link-quality bands behind them.
  EXPECT_EQ(LegendLabels(), (std::set<QString>{kKitchenText, kGarageText, kAtticText, "Poor",
                                               "Fair", "Excellent"}));

  ASSERT_EQ(lines.at(kKitchenText).size(), 1u);
  EXPECT_EQ(lines.at(kKitchenText)[0]->count(), kRecords);
  // Record 3 has the rate 100 + 3 % 5 = 103. A chart slot of this span is 3600 / 240 = 15 s and
  // the records are 60 s apart, so no two share a slot and point 3 is record 3.
  EXPECT_DOUBLE_EQ(lines.at(kKitchenText)[0]->at(3).y(), 103.0);

  // The garage's line breaks over the ten records that did not list it.
  const auto& garage = lines.at(kGarageText);
  // Records 0..19 make the first piece and 30..59 the second.
  ASSERT_EQ(garage.size(), 2u);
  EXPECT_EQ(garage[0]->count(), 20);
  EXPECT_EQ(garage[1]->count(), 30);
  // The x values are milliseconds, hence the factor 1000. A point may sit at the start of its
  // slot, up to 15 s before its record, so the pieces are checked against the absent records 20
  // and 29 and not against exact times.
  EXPECT_LT(garage[0]->at(19).x(), static_cast<double>(kFirst + 20 * 60) * 1000.0);
  EXPECT_GT(garage[1]->at(0).x(), static_cast<double>(kFirst + 29 * 60) * 1000.0);
  // The same colour lets both pieces read as one station.
  EXPECT_EQ(garage[0]->pen().color(), garage[1]->pen().color());
  // An unrated station ("*") ends its line too.
  ASSERT_EQ(lines.at(kAtticText).size(), 1u);
  EXPECT_EQ(lines.at(kAtticText)[0]->count(), 30);

  // The levels lie behind the lines, out of the legend.
  QStringList bands;
  for (QAbstractSeries* s : page_->Chart()->series()) {
    if (s->objectName() == QLatin1String("band")) bands << s->name();
  }
  EXPECT_EQ(bands, (QStringList{"Poor", "Fair", "Excellent"}));
  EXPECT_EQ(page_->Chart()->series().indexOf(page_->Chart()->series().first()), 0);
  EXPECT_EQ(page_->Chart()->series().first()->objectName(), "band");
}

TEST_F(HistoryPageTest, HoveringAPointShowsStationTimeAndRate) {
  Fill();
  Open();
  // Lines() returns a temporary map, but the series belongs to the chart, so the pointer stays
  // good.
  QLineSeries* kitchen = Lines().at(kKitchenText)[0];
  const QPointF point = kitchen->at(2);
  // Near the point, not on it: the nearest point's figures. The time is the
  // start of the chart's slot that holds the record (a 240th of the span).
  const QString text = page_->HoverText(kitchen, point + QPointF(10'000, 0.4));
  const QStringList lines = text.split('\n');
  ASSERT_EQ(lines.size(), 3) << text.toStdString();
  EXPECT_EQ(lines[0], kKitchenText);
  bool timeFound = false;
  // The slot can start up to 15 s before the record at kFirst + 120, so each second in that range
  // is tried and one match is enough.
  for (int64_t t = kFirst + 120 - 3600 / kHistoryChartPoints; t <= kFirst + 120; ++t) {
    timeFound |=
        lines[1] == QLocale().toString(QDateTime::fromSecsSinceEpoch(t), QLocale::ShortFormat);
  }
  EXPECT_TRUE(timeFound) << text.toStdString();
  EXPECT_EQ(lines[2], QLocale().toString(102.0, 'f', 2) + " Mbit/s");
  // The call above tested the text by itself; the signal shows that the page is connected to the
  // series and puts the same text in the tool tip.
  emit kitchen->hovered(point, true);
  EXPECT_EQ(QToolTip::text(), text);
  emit kitchen->hovered(point, false);
}

TEST_F(HistoryPageTest, TableListsEveryStationEverSeenWithTheSpansFigures) {
  Fill();
  Open();
  QTableWidget* table = page_->Table();
  // The shed has a row although its one record is older than the span.
  ASSERT_EQ(table->rowCount(), 4);
  QStringList headers;
  for (int c = 0; c < table->columnCount(); ++c) headers << table->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers, (QStringList{"Station", "First seen", "Last seen", "Minimum", "Mean",
                                  "Maximum", "Answered"}));

  const QLocale locale;
  auto when = [&](int64_t t) {
    return locale.toString(QDateTime::fromSecsSinceEpoch(t), QLocale::ShortFormat);
  };
  auto rate = [&](double r) { return locale.toString(r, 'f', 2); };
  auto percent = [&](int p) { return locale.toString(p) + locale.percent(); };
  const QString none = QStringLiteral("\u2014");
  struct Row {
    QString station, first, last, min, mean, max, answered;
  };
  // First and last seen come from the whole history, the other figures from the chosen span. The
  // garage is in 50 of 60 records, 83.3 %, shown as 83. The attic answered in all 60, and its mean
  // is taken over the rated ones, so it stays 1.5. The shed has no record in the hour: dashes and
  // 0 %.
  const Row expected[] = {
      {kKitchenText, when(kFirst), when(kNow), rate(100), rate(102), rate(104), percent(100)},
      {kGarageText, when(kFirst), when(kNow), rate(50), rate(50), rate(50), percent(83)},
      {kAtticText, when(kFirst), when(kNow), rate(1.5), rate(1.5), rate(1.5), percent(100)},
      {kShedText, when(kNow - 3 * store::kDaySeconds), when(kNow - 3 * store::kDaySeconds), none,
       none, none, percent(0)},
  };
  // Sorted by station at first.
  for (int row = 0; row < 4; ++row) {
    const Row& e = expected[row];
    EXPECT_EQ(Column(HistoryPage::kColumnStation)[row], e.station);
    // Columns 1 to 6 follow the order of the headers checked above.
    const QStringList got = {table->item(row, 1)->text(), table->item(row, 2)->text(),
                             table->item(row, 3)->text(), table->item(row, 4)->text(),
                             table->item(row, 5)->text(), table->item(row, 6)->text()};
    EXPECT_EQ(got, (QStringList{e.first, e.last, e.min, e.mean, e.max, e.answered})) << row;
  }
}

TEST_F(HistoryPageTest, NumbersAndDatesFollowTheLocale) {
  const QLocale before;
  // Set before Open(), because the page turns numbers and dates into text when it fills the table.
  // The default is shared by the whole process and must be put back at the end, or later tests
  // would format in German.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Fill();
  Open();
  EXPECT_EQ(page_->Table()->item(2, HistoryPage::kColumnMean)->text(), "1,50");
  EXPECT_EQ(page_->Table()->item(0, HistoryPage::kColumnLastSeen)->text(),
            QLocale().toString(QDateTime::fromSecsSinceEpoch(kNow), QLocale::ShortFormat));
  QLocale::setDefault(before);
}

TEST_F(HistoryPageTest, ColumnsSortByTheirNumbersNotTheirTexts) {
  Fill();
  Open();
  QTableWidget* table = page_->Table();
  EXPECT_TRUE(table->isSortingEnabled());
  // A click on "Mean" sorts ascending by the numbers: 1.5 before 50 and 102,
  // no rate ("—") first.
  const QRect mean =
      QRect(table->horizontalHeader()->sectionViewportPosition(HistoryPage::kColumnMean), 0,
            table->horizontalHeader()->sectionSize(HistoryPage::kColumnMean),
            table->horizontalHeader()->height());
  // Section positions are viewport coordinates, so the click goes to the header's viewport. Sorted
  // as text, "102.00" would come before "50.00"; the expected order has the garage's 50 ahead of
  // the kitchen's 102.
  QTest::mouseClick(table->horizontalHeader()->viewport(), Qt::LeftButton, {}, mean.center());
  EXPECT_EQ(Column(HistoryPage::kColumnStation),
            (QStringList{kShedText, kAtticText, kGarageText, kKitchenText}));
  // A second click on the same header turns the order round, and the row without a rate moves to
  // the end.
  QTest::mouseClick(table->horizontalHeader()->viewport(), Qt::LeftButton, {}, mean.center());
  EXPECT_EQ(Column(HistoryPage::kColumnStation),
            (QStringList{kKitchenText, kGarageText, kAtticText, kShedText}));

  // The values are 0, 83, 100 and 100. As text, "100%" would precede "83%". Kitchen and attic tie,
  // so the rows after the second are not checked.
  table->sortByColumn(HistoryPage::kColumnAnswered, Qt::AscendingOrder);
  EXPECT_EQ(Column(HistoryPage::kColumnStation).first(), kShedText);
  EXPECT_EQ(Column(HistoryPage::kColumnStation)[1], kGarageText);
  // The other three stations were all first seen at kFirst, so just the shed's place is certain.
  table->sortByColumn(HistoryPage::kColumnFirstSeen, Qt::AscendingOrder);
  EXPECT_EQ(Column(HistoryPage::kColumnStation).first(), kShedText);
}

TEST_F(HistoryPageTest, OtherSpansReadTheSameHistory) {
  Fill();
  Open(HistoryPage::kLastWeek);
  // The shed's one record now falls in the span: a line of one point.
  const auto lines = Lines();
  ASSERT_EQ(lines.count(kShedText), 1u);
  EXPECT_EQ(lines.at(kShedText)[0]->count(), 1);
  // A line through a single point has no length to draw, so the point itself must be shown.
  EXPECT_TRUE(lines.at(kShedText)[0]->pointsVisible());
  // Row 3 is the shed; its mean is now 80 where the last hour has a dash.
  EXPECT_EQ(page_->Table()->item(3, HistoryPage::kColumnMean)->text(),
            QLocale().toString(80.0, 'f', 2));
  // Changing the box re-reads the history at once: the lines are counted without another
  // Activate() or any waiting.
  page_->SpanBox()->setCurrentIndex(HistoryPage::kLastYear);
  EXPECT_EQ(Lines().size(), 4u);
  EXPECT_LT(page_->LastRefreshMs(), 2000.0);  // a bound for a loaded machine, not the goal
}

TEST_F(HistoryPageTest, TheFirstSpanIsTheShortestThatHoldsAllTheHistory) {
  struct Case {
    const char* name;
    int64_t age;  // of the oldest record
    HistoryPage::Span first;
  };
  const Case cases[] = {
      {"half an hour old", 30 * 60, HistoryPage::kLastHour},
      {"five hours old", 5 * store::kHourSeconds, HistoryPage::kLastDay},
      {"older than a day: at most a day", 3 * store::kDaySeconds, HistoryPage::kLastDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh file, or the older records of the previous case would decide
    // the span.
    std::filesystem::remove(path_);
    {
      store::HistoryStore store;
      std::string error;
      ASSERT_TRUE(store.Open(path_, store::HistoryStore::Mode::kWrite, &error)) << error;
      std::vector<store::HistoryRecord> records;
      // Two records, the oldest and one at kNow: 30 minutes fit in an hour, 5 hours need a day,
      // and 3 days still give a day because the automatic choice goes no further.
      for (int64_t t : {kNow - c.age, kNow}) {
        store::HistoryRecord r = Record(t);
        r.stations.push_back({kKitchen, 100.0});
        records.push_back(r);
      }
      ASSERT_TRUE(store.AppendAll(records, &error)) << error;
    }
    // Open() is not used here, because it sets the span itself and would hide the page's own
    // choice.
    page_ = std::make_unique<HistoryPage>(*engine_, nullptr,
                                          HistorySource{path_, [] { return kNow; }, false});
    page_->show();
    page_->Activate();
    EXPECT_EQ(page_->SpanBox()->currentIndex(), c.first);
    ASSERT_EQ(Lines().count(kKitchenText), 1u);
    // The user's choice stays.
    page_->SpanBox()->setCurrentIndex(HistoryPage::kLastWeek);
    // Activating again must not run the automatic choice over the span picked by hand.
    page_->Activate();
    EXPECT_EQ(page_->SpanBox()->currentIndex(), HistoryPage::kLastWeek);
  }
}

// The right edge is now, whatever the time: a span never reaches into the
// future. A day is labelled with weekdays (its two ends share the time of
// day), longer spans with weekdays and dates; no label carries seconds.
TEST_F(HistoryPageTest, AxisLabelsFitTheSpan) {
  Fill();
  now_ = kNow + 7 * 60 + 17;  // not on a label boundary
  struct Case {
    HistoryPage::Span span;
    int ticks;
    int64_t tickSeconds;  // apart
    const char* format;   // "" for a date format with the weekday
  };
  const Case cases[] = {
      {HistoryPage::kLastHour, 7, int64_t{10} * 60, "HH:mm"},
      {HistoryPage::kLastDay, 7, 4 * store::kHourSeconds, "ddd HH:mm"},
      {HistoryPage::kLastWeek, 8, store::kDaySeconds, ""},
      {HistoryPage::kLastMonth, 7, 5 * store::kDaySeconds, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    Open(c.span);
    auto* axis = static_cast<QDateTimeAxis*>(page_->Chart()->axes(Qt::Horizontal).first());
    EXPECT_EQ(axis->tickCount(), c.ticks);
    const QDateTime from = axis->min();
    const QDateTime to = axis->max();
    EXPECT_EQ(to.toSecsSinceEpoch(), now_);
    EXPECT_EQ(from.secsTo(to), c.tickSeconds * (c.ticks - 1));
    EXPECT_FALSE(axis->format().contains(QLatin1Char('s'))) << axis->format().toStdString();
    if (*c.format) {
      EXPECT_EQ(axis->format().toStdString(), c.format);
    } else {
      EXPECT_TRUE(axis->format().startsWith("ddd ")) << axis->format().toStdString();
      EXPECT_FALSE(axis->format().contains(QLatin1Char('H')));
      EXPECT_FALSE(axis->format().contains(QLatin1Char('h')));
    }
    // The two ends of a day tell apart.
    EXPECT_NE(from.toString(axis->format()), to.toString(axis->format()));
  }
}

TEST_F(HistoryPageTest, NoHistoryYetIsSaidInASentence) {
  // A missing file counts as an empty history and not as an error, so the state is kNoHistory
  // rather than kOff.
  Open();  // no database file at all
  EXPECT_EQ(page_->state(), HistoryPage::State::kNoHistory);
  EXPECT_TRUE(page_->Message()->isVisible());
  EXPECT_FALSE(page_->ChartView()->isVisible());
  EXPECT_FALSE(page_->Table()->isVisible());
  EXPECT_TRUE(page_->Message()->text().startsWith("No rates have been recorded yet."));
}

TEST_F(HistoryPageTest, ADamagedDatabaseShowsTheStoresMessage) {
  {
    // The inner block closes the stream, so the bytes are in the file before the store opens it. A
    // run of 'x' has no SQLite header, which makes the open fail.
    std::ofstream out(path_, std::ios::binary);
    out << std::string(8192, 'x');
  }
  store::HistoryStore store;
  std::string error;
  // Opened here first to obtain the store's own message, which the page is then expected to show
  // word for word and on one line.
  ASSERT_FALSE(store.Open(path_, store::HistoryStore::Mode::kRead, &error));
  Open();
  EXPECT_EQ(page_->state(), HistoryPage::State::kOff);
  EXPECT_TRUE(page_->Message()->isVisible());
  EXPECT_FALSE(page_->ChartView()->isVisible());
  EXPECT_EQ(page_->Message()->text().toStdString(), error);
  EXPECT_EQ(page_->Message()->text().count('\n'), 0);
}

TEST_F(HistoryPageTest, FollowsRecordsAddedWhileItIsShown) {
  // The page is shown before the database exists, so it has to notice both the new file and,
  // later, a new record in it.
  Open();
  ASSERT_EQ(page_->state(), HistoryPage::State::kNoHistory);
  Fill();
  // The page polls, so the wait allows three periods and a slow one does not fail the test.
  ASSERT_TRUE(
      WaitFor([&] { return page_->state() == HistoryPage::State::kShown; }, 3 * kHistoryPollMs));
  EXPECT_EQ(page_->Table()->rowCount(), 4);
  {
    store::HistoryStore store;
    std::string error;
    ASSERT_TRUE(store.Open(path_, store::HistoryStore::Mode::kWrite, &error)) << error;
    store::HistoryRecord r = Record(kNow);
    // A fifth station, not in Fill(), so the row count going from 4 to 5 proves that this record
    // was read. Its time is kNow, inside the span, so it gets a line as well.
    r.stations.push_back({{0x02, 0x50, 0x4c, 0x00, 0x01, 0x05}, 20.0});
    ASSERT_TRUE(store.Append(r, &error)) << error;
  }
  ASSERT_TRUE(WaitFor([&] { return page_->Table()->rowCount() == 5; }, 3 * kHistoryPollMs));
  EXPECT_TRUE(Lines().count("02:50:4c:00:01:05"));
}

// Under a dark theme the chart turns dark with the rest of the window: its
// background is the palette's base, its labels the palette's text.
TEST_F(HistoryPageTest, TheChartFollowsThePalette) {
  Fill();
  Open(HistoryPage::kLastHour);
  QPalette dark = page_->palette();
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::Base, QColor(0x12, 0x12, 0x12));
  dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
  page_->setPalette(dark);
  Pump(50);
  QChart* chart = page_->Chart();
  EXPECT_EQ(chart->backgroundBrush().color(), QColor(0x12, 0x12, 0x12));
  EXPECT_EQ(chart->legend()->labelColor(), QColor(0xee, 0xee, 0xee));
  for (QAbstractAxis* axis : chart->axes()) {
    EXPECT_EQ(axis->labelsColor(), QColor(0xee, 0xee, 0xee));
  }
  // What the user sees: the chart's corner is dark, not white.
  const QImage shown = page_->ChartView()->grab().toImage();
  const QColor corner = shown.pixelColor(2, 2);
  EXPECT_LT(corner.lightness(), 64) << corner.name().toStdString();
}

}  // namespace
}  // namespace corva::ui::testing
