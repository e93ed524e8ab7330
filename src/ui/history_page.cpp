#include "ui/history_page.h"

#include <QAbstractAxis>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QLogValueAxis>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTime>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/engine.h"
#include "app/read_model.h"
#include "store/config.h"
#include "store/paths.h"
#include "ui/layout_util.h"
#include "ui/progress_bar.h"

namespace corva::ui {

namespace {

// The rate axis is logarithmic: the levels' bounds (below 1 and 2.5 Mbit/s)
// and rates of hundreds of Mbit/s both stay readable.
constexpr double kAxisLowest = 0.5;  // Mbit/s, lower when a rate is lower
// Raised once the highest rate times the margin passes it, so from about 6.7 Mbit/s upward.
constexpr double kAxisHighest = 10.0;
constexpr double kAxisMargin = 1.5;  // above the highest rate, below the lowest
constexpr int kBandAlpha = 48;

// Lines of the stations, one colour each (the sixteen a table holds).
constexpr uint32_t kStationColours[] = {
    0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd, 0x8c564b, 0xe377c2, 0x7f7f7f,
    0xbcbd22, 0x17becf, 0x393b79, 0xad494a, 0x637939, 0x8c6d31, 0x7b4173, 0x3182bd,
};

// Unpacks 0xRRGGBB: 0xff7f0e gives red 255, green 127, blue 14.
QColor ColourOf(uint32_t rgb, int alpha = 255) {
  return QColor(static_cast<int>((rgb >> 16) & 0xff), static_cast<int>((rgb >> 8) & 0xff),
                static_cast<int>(rgb & 0xff), alpha);
}

QString DateTimeText(int64_t seconds) {
  return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::ShortFormat);
}

// Two decimals, as the Network page shows rates.
QString RateText(double rate) {
  return QLocale().toString(rate, 'f', 2);
}

// The time axis of a span: its right edge is now, its left edge the span
// before. An hour is labelled with times, a day with the weekday and the
// time (a day's two ends share the time of day), longer spans with the
// weekday and the date; no label carries seconds.
struct TimeAxisLayout {
  int64_t from;
  int64_t to;
  int ticks;
  QString format;
};

TimeAxisLayout AxisLayout(int64_t now, int64_t span) {
  const QLocale locale;
  if (span <= store::kHourSeconds) {
    constexpr int64_t kStep = int64_t{10} * 60;  // ticks 10 minutes apart
    return {now - span, now, static_cast<int>(span / kStep) + 1, QStringLiteral("HH:mm")};
  }
  if (span <= store::kDaySeconds) {
    constexpr int64_t kStep = int64_t{4} * store::kHourSeconds;
    return {now - span, now, static_cast<int>(span / kStep) + 1, QStringLiteral("ddd HH:mm")};
  }
  const int days = static_cast<int>(span / store::kDaySeconds);
  // A tick a day for a week; for longer spans a tick every few days.
  int stepDays = 1;
  for (int step : {1, 5, 6, 10, 30, 73}) {
    if (days % step == 0 && days / step <= 8) {
      stepDays = step;
      break;
    }
  }
  return {now - span, now, days / stepDays + 1,
          QStringLiteral("ddd ") + locale.dateFormat(QLocale::ShortFormat)};
}

// A table cell that sorts by a number kept beside its text.
class SortItem : public QTableWidgetItem {
 public:
  SortItem(const QString& text, const QVariant& key) : QTableWidgetItem(text) {
    setData(Qt::UserRole, key);
    setFlags(flags() & ~Qt::ItemIsEditable);
  }
  // This item's key type decides the comparison, so a column must hold keys of one kind: strings
  // for addresses, numbers elsewhere. Comparing the shown text instead would put 10 before 9.
  bool operator<(const QTableWidgetItem& other) const override {
    const QVariant a = data(Qt::UserRole);
    const QVariant b = other.data(Qt::UserRole);
    if (a.typeId() == QMetaType::QString) return a.toString() < b.toString();
    return a.toDouble() < b.toDouble();
  }
};

// Joins size and modification time of the database and its write-ahead log. SQLite can commit to
// the -wal file without touching the main one, so both are needed to notice a new record. A file
// that does not exist gives "-1:0;", which differs from an empty file.
QString FileStamp(const QString& path) {
  QString stamp;
  for (const char* suffix : {"", "-wal"}) {
    const QFileInfo info(path + QLatin1String(suffix));
    stamp += QStringLiteral("%1:%2;")
                 .arg(info.exists() ? info.size() : -1)
                 .arg(info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0);
  }
  return stamp;
}

}  // namespace

HistoryPage::HistoryPage(app::Engine& engine, QWidget* parent, HistorySource source)
    : Page(engine, parent), source_(std::move(source)) {
  setObjectName(QStringLiteral("historyPage"));

  auto* spanLabel = new QLabel(tr("&Span:"), this);
  spanLabel->setObjectName(QStringLiteral("staticSpan"));
  span_ = new QComboBox(this);
  span_->setObjectName(QStringLiteral("comboSpan"));
  span_->addItems(
      {tr("Last hour"), tr("Last day"), tr("Last week"), tr("Last month"), tr("Last year")});
  span_->setCurrentIndex(kLastDay);
  span_->setAccessibleName(tr("Span"));
  spanLabel->setBuddy(span_);

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("staticHistoryMessage"));
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  message_->setAccessibleName(tr("History"));

  chart_ = new QChart();
  chart_->setObjectName(QStringLiteral("chartRates"));
  chart_->legend()->setAlignment(Qt::AlignRight);
  chart_->setMargins(QMargins(2, 2, 2, 2));
  chart_->layout()->setContentsMargins(0, 0, 0, 0);
  chart_->setBackgroundRoundness(0);
  auto* timeAxis = new QDateTimeAxis(chart_);
  timeAxis->setObjectName(QStringLiteral("axisTime"));
  timeAxis->setTickCount(5);
  auto* rateAxis = new QLogValueAxis(chart_);
  rateAxis->setObjectName(QStringLiteral("axisRate"));
  rateAxis->setBase(10.0);
  rateAxis->setLabelFormat(QStringLiteral("%g"));
  rateAxis->setTitleText(tr("Mbit/s"));
  chart_->addAxis(timeAxis, Qt::AlignBottom);
  chart_->addAxis(rateAxis, Qt::AlignLeft);
  view_ = new QChartView(chart_, this);
  view_->setObjectName(QStringLiteral("chartViewRates"));
  view_->setRenderHint(QPainter::Antialiasing);
  view_->setAccessibleName(tr("Rate of each station over the span"));
  view_->setMinimumSize(DialogX(this, 100), DialogY(this, 60));
  view_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  FollowPalette();

  table_ = new QTableWidget(0, kColumnCount, this);
  table_->setObjectName(QStringLiteral("tableStations"));
  table_->setAccessibleName(tr("Stations ever seen"));
  table_->setHorizontalHeaderLabels({tr("Station"), tr("First seen"), tr("Last seen"),
                                     tr("Minimum"), tr("Mean"), tr("Maximum"), tr("Answered")});
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSortingEnabled(true);
  table_->sortByColumn(kColumnStation, Qt::AscendingOrder);
  table_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  table_->setMinimumHeight(DialogY(this, 40));
  // The columns share the table's width: at the window's smallest the table
  // does not scroll sideways (the station's address keeps its whole width).
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(kColumnStation, QHeaderView::ResizeToContents);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ShowFocusFrame(table_);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName(QStringLiteral("splitterHistory"));
  splitter->addWidget(view_);
  splitter->addWidget(table_);
  // Chart and table share what a larger window gives.
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 1);
  splitter->setChildrenCollapsible(false);
  splitter->setSizes({DialogY(this, 110), DialogY(this, 110)});

  stack_ = new QStackedWidget(this);
  stack_->addWidget(message_);
  stack_->addWidget(splitter);
  stack_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("staticHistoryNote"));
  note_->setWordWrap(true);
  note_->hide();

  auto* top = new QHBoxLayout;
  top->addWidget(spanLabel);
  top->addWidget(span_);
  top->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(stack_, 1);
  layout->addWidget(note_);

  connect(span_, &QComboBox::currentIndexChanged, this, [this] {
    spanChosen_ = true;
    Refresh();
  });
  poll_.setInterval(kHistoryPollMs);
  connect(&poll_, &QTimer::timeout, this, &HistoryPage::Poll);
  // A scan or cycle that ended is written by the history's own thread a moment
  // later: look again then, without waiting for the next poll.
  Engine().AddObserver(*this);
}

HistoryPage::~HistoryPage() {
  Engine().RemoveObserver(*this);
}

void HistoryPage::Changed(const app::Notes& notes) {
  if (notes.scansEnded > 0 || notes.cycleEnded) {
    QTimer::singleShot(kHistoryAfterNoteMs, this, &HistoryPage::Poll);
  }
}

void HistoryPage::Activate() {
  Refresh();
  poll_.start();
}

int64_t HistoryPage::Now() const {
  if (source_.now) return source_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void HistoryPage::Poll() {
  // Only while the page is on screen; showing the tab again reads anyway.
  if (!isVisible()) {
    poll_.stop();
    return;
  }
  const QString path =
      QString::fromStdString(source_.path.empty() ? Engine().FilePaths().history : source_.path);
  if (FileStamp(path) != seenFiles_) Refresh();
}

bool HistoryPage::ReadStore(std::string* error) {
  const std::string path = source_.path.empty() ? Engine().FilePaths().history : source_.path;
  seenFiles_ = FileStamp(QString::fromStdString(path));
  store::HistoryStore store;
  if (!store.Open(path, store::HistoryStore::Mode::kRead, error)) return false;
  const int64_t now = Now();
  store::HistoryQuery query;
  query.to = now;
  query.from =
      now - HistoryPage::kSpanSeconds[std::clamp(span_->currentIndex(), 0, kSpanCount - 1)];
  query.device.reset();
  if (source_.currentAdapter) {
    if (const std::optional<frame::MacAddress> device = Engine().StoredDeviceMac())
      query.device = *device;
  }
  summaries_.clear();
  downsampled_ = {};
  if (!store.Stations(query, &summaries_, error)) return false;
  if (summaries_.empty()) return true;
  return store.Downsample(query, kHistoryChartPoints, &downsampled_, error);
}

void HistoryPage::Refresh() {
  QElapsedTimer timer;
  timer.start();
  std::string error;
  const std::string off = Engine().HistoryOffReason();
  if (!off.empty()) {
    ShowMessage(State::kOff, QString::fromStdString(off));
  } else if (!ReadStore(&error)) {
    ShowMessage(State::kOff, QString::fromStdString(error));
  } else if (summaries_.empty()) {
    ShowMessage(State::kNoHistory,
                tr("No rates have been recorded yet. The history fills with every scan and "
                   "every minute of monitoring, and this page draws it."));
  } else {
    // Read again for the span chosen for the first history shown.
    if (ChooseFirstSpan() && !ReadStore(&error)) {
      ShowMessage(State::kOff, QString::fromStdString(error));
      lastRefreshMs_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
      return;
    }
    state_ = State::kShown;
    BuildChart();
    BuildTable();
    stack_->setCurrentIndex(1);
  }
  if (!Engine().Configuration().history && state_ != State::kOff) {
    note_->setText(
        tr("The history is switched off in corvalink.conf: no new rates are "
           "recorded."));
    note_->show();
  } else {
    note_->hide();
  }
  lastRefreshMs_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Acts once, at the first read that finds stations, because spanChosen_ is set before anything is
// compared. True tells Refresh that downsampled_ was read for the old span and must be read again.
bool HistoryPage::ChooseFirstSpan() {
  if (spanChosen_ || summaries_.empty()) return false;
  spanChosen_ = true;
  int64_t oldest = Now();
  for (const store::HistoryStationSummary& s : summaries_) oldest = std::min(oldest, s.firstSeen);
  // If the oldest station was first seen 40 minutes ago, 2400 <= 3600 picks the last hour; at 5
  // hours it is the last day, which also serves any longer history.
  const int span = Now() - oldest <= kSpanSeconds[kLastHour] ? kLastHour : kLastDay;
  if (span == span_->currentIndex()) return false;
  // Without the blocker the change would run the combo box's handler, and with it Refresh from
  // inside Refresh.
  const QSignalBlocker quiet(span_);
  span_->setCurrentIndex(span);
  return true;
}

void HistoryPage::ShowMessage(State state, const QString& text) {
  state_ = state;
  message_->setText(text);
  stack_->setCurrentIndex(0);
  // The keys of points_ are pointers to series that removeAllSeries deletes, so they are dropped
  // first.
  points_.clear();
  chart_->removeAllSeries();
  table_->setRowCount(0);
}

void HistoryPage::BuildChart() {
  points_.clear();
  chart_->removeAllSeries();
  const auto& d = downsampled_;
  const int64_t span =
      HistoryPage::kSpanSeconds[std::clamp(span_->currentIndex(), 0, kSpanCount - 1)];
  const TimeAxisLayout axis = AxisLayout(Now(), span);
  const int64_t to = axis.to;
  const int64_t from = axis.from;

  double lowest = kAxisLowest;
  double highest = kAxisHighest;
  for (const store::HistorySeries& s : d.stations) {
    for (const store::HistoryBucket& b : s.buckets) {
      if (b.rated == 0) continue;
      if (b.min > 0.0) lowest = std::min(lowest, b.min / kAxisMargin);
      highest = std::max(highest, b.max * kAxisMargin);
    }
  }
  auto* timeAxis = static_cast<QDateTimeAxis*>(chart_->axes(Qt::Horizontal).first());
  auto* rateAxis = static_cast<QLogValueAxis*>(chart_->axes(Qt::Vertical).first());
  timeAxis->setRange(QDateTime::fromSecsSinceEpoch(from), QDateTime::fromSecsSinceEpoch(to));
  timeAxis->setTickCount(axis.ticks);
  timeAxis->setFormat(axis.format);
  rateAxis->setRange(lowest, highest);

  // The levels behind the lines.
  struct Band {
    QString name;
    double low, high;
    uint32_t colour;
  };
  const Band bands[] = {
      {tr("Poor"), lowest, app::kFairFrom, kColourPoor},
      {tr("Fair"), app::kFairFrom, app::kExcellentAbove, kColourFair},
      {tr("Excellent"), app::kExcellentAbove, highest, kColourExcellent},
  };
  const qreal x0 = static_cast<qreal>(from) * 1000.0;
  const qreal x1 = static_cast<qreal>(to) * 1000.0;
  for (const Band& band : bands) {
    auto* upper = new QLineSeries(chart_);
    auto* lower = new QLineSeries(chart_);
    upper->append(x0, band.high);
    upper->append(x1, band.high);
    lower->append(x0, band.low);
    lower->append(x1, band.low);
    auto* area = new QAreaSeries(upper, lower);
    area->setName(band.name);
    area->setObjectName(QStringLiteral("band"));
    area->setBrush(ColourOf(band.colour, kBandAlpha));
    area->setPen(Qt::NoPen);
    chart_->addSeries(area);
    area->attachAxis(timeAxis);
    area->attachAxis(rateAxis);
    // The legend names the bands as it names the stations.
    const QString tip = tr("Link quality: %1").arg(band.name);
    connect(area, &QAreaSeries::hovered, this, [this, tip](const QPointF&, bool state) {
      if (state) {
        QToolTip::showText(QCursor::pos(), tip, view_);
      } else {
        QToolTip::hideText();
      }
    });
  }

  // One line per station, broken where it was absent or not rated, and where
  // nothing was recording for longer than a few cycles.
  const int join = static_cast<int>(
      std::max(1.0, std::floor(static_cast<double>(kHistoryJoinSeconds) / std::max(d.width, 1.0))));
  for (size_t si = 0; si < d.stations.size(); ++si) {
    const store::HistorySeries& s = d.stations[si];
    const QColor colour = ColourOf(kStationColours[si % std::size(kStationColours)]);
    QLineSeries* line = nullptr;
    bool named = false;
    int lastBucket = -1;
    auto close = [&] {
      if (line && line->count() == 1) line->setPointsVisible(true);
      line = nullptr;
    };
    for (size_t i = 0; i < s.buckets.size(); ++i) {
      const store::HistoryBucket& b = s.buckets[i];
      const int scans = i < d.scans.size() ? d.scans[i] : 0;
      if (scans == 0) continue;  // nothing recorded: neither a rate nor a gap
      if (b.rated == 0) {
        close();  // recorded, but the station was absent or not rated
        continue;
      }
      if (line && static_cast<int>(i) - lastBucket > join) close();
      if (!line) {
        line = new QLineSeries(chart_);
        line->setObjectName(QStringLiteral("station"));
        line->setName(MacText(s.station));
        QPen pen(colour);
        pen.setWidthF(1.5);
        line->setPen(pen);
        chart_->addSeries(line);
        line->attachAxis(timeAxis);
        line->attachAxis(rateAxis);
        if (named) {
          for (QLegendMarker* marker : chart_->legend()->markers(line)) marker->setVisible(false);
        }
        named = true;
        points_[line].station = static_cast<int>(si);
        connect(line, &QXYSeries::hovered, this,
                [this, line](const QPointF& point, bool state) { OnHovered(line, point, state); });
      }
      const double t = static_cast<double>(d.from) + (static_cast<double>(i) + 0.5) * d.width;
      line->append(t * 1000.0, b.mean);
      points_[line].buckets.push_back(static_cast<int>(i));
      lastBucket = static_cast<int>(i);
    }
    close();
  }
  chart_->setTitle(points_.isEmpty() ? tr("No rate was recorded in this span.") : QString());
}

QString HistoryPage::HoverText(QXYSeries* series, QPointF point) const {
  const auto it = points_.constFind(series);
  if (it == points_.constEnd() || series->count() == 0) return {};
  // The point of the line nearest in time to where the pointer is.
  int nearest = 0;
  for (int i = 1; i < series->count(); ++i) {
    if (std::abs(series->at(i).x() - point.x()) < std::abs(series->at(nearest).x() - point.x())) {
      nearest = i;
    }
  }
  const store::HistorySeries& s = downsampled_.stations[static_cast<size_t>(it->station)];
  const int bucket = it->buckets[static_cast<size_t>(nearest)];
  const store::HistoryBucket& b = s.buckets[static_cast<size_t>(bucket)];
  const auto start = static_cast<int64_t>(
      std::floor(static_cast<double>(downsampled_.from) + bucket * downsampled_.width));
  QString text = MacText(s.station) + QLatin1Char('\n') + DateTimeText(start);
  if (b.rated > 1) {
    const auto end = static_cast<int64_t>(
        std::floor(static_cast<double>(downsampled_.from) + (bucket + 1) * downsampled_.width));
    text += QStringLiteral(" \u2013 ") + DateTimeText(end);
    text += QLatin1Char('\n') + tr("%1 Mbit/s (%2 to %3, %n rates)", nullptr, b.rated)
                                    .arg(RateText(b.mean), RateText(b.min), RateText(b.max));
  } else {
    text += QLatin1Char('\n') + tr("%1 Mbit/s").arg(RateText(b.mean));
  }
  return text;
}

void HistoryPage::OnHovered(QXYSeries* series, const QPointF& point, bool state) {
  if (!state) {
    QToolTip::hideText();
    return;
  }
  QToolTip::showText(QCursor::pos(), HoverText(series, point), view_);
}

void HistoryPage::BuildTable() {
  table_->setSortingEnabled(false);
  table_->setRowCount(static_cast<int>(summaries_.size()));
  const QLocale locale;
  const QString none = QStringLiteral("\u2014");
  for (int row = 0; row < static_cast<int>(summaries_.size()); ++row) {
    const store::HistoryStationSummary& s = summaries_[static_cast<size_t>(row)];
    const bool rated = s.rated > 0;
    auto rate = [&](double value) {
      return new SortItem(rated ? RateText(value) : none, rated ? value : -1.0);
    };
    const QString mac = MacText(s.station);
    table_->setItem(row, kColumnStation, new SortItem(mac, mac));
    table_->setItem(row, kColumnFirstSeen,
                    new SortItem(DateTimeText(s.firstSeen), static_cast<double>(s.firstSeen)));
    table_->setItem(row, kColumnLastSeen,
                    new SortItem(DateTimeText(s.lastSeen), static_cast<double>(s.lastSeen)));
    table_->setItem(row, kColumnMinimum, rate(s.min));
    table_->setItem(row, kColumnMean, rate(s.mean));
    table_->setItem(row, kColumnMaximum, rate(s.max));
    const double answered = s.answeredPercent();
    table_->setItem(
        row, kColumnAnswered,
        new SortItem(s.scans > 0 ? locale.toString(answered, 'f', 0) + locale.percent() : none,
                     s.scans > 0 ? answered : -1.0));
  }
  // A cell too narrow for its text shows it whole as its tooltip.
  for (int row = 0; row < table_->rowCount(); ++row) {
    for (int column = 0; column < kColumnCount; ++column) {
      if (QTableWidgetItem* item = table_->item(row, column)) item->setToolTip(item->text());
    }
  }
  table_->setSortingEnabled(true);
}

void HistoryPage::FollowPalette() {
  // The chart in the window's colours, dark themes included: its background
  // is the lists' base, its texts and lines the text colours.
  const QPalette colours = palette();
  const QColor base = colours.color(QPalette::Base);
  const QColor text = colours.color(QPalette::Text);
  const QColor grid = colours.color(QPalette::Mid);
  chart_->setBackgroundBrush(base);
  chart_->setBackgroundPen(Qt::NoPen);
  chart_->setPlotAreaBackgroundVisible(false);
  chart_->setTitleBrush(text);
  chart_->legend()->setLabelColor(text);
  for (QAbstractAxis* axis : chart_->axes()) {
    axis->setLabelsColor(text);
    axis->setTitleBrush(text);
    axis->setGridLineColor(grid);
    axis->setLinePenColor(grid);
  }
  view_->setBackgroundBrush(base);
}

void HistoryPage::changeEvent(QEvent* event) {
  Page::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) FollowPalette();
}

}  // namespace corva::ui
