// The History page: each station's rate over a chosen span (the last hour,
// day, week, month or year) as a line chart over the link-quality bands, and
// below it the table of every station ever seen behind this adapter. It reads
// the rate history database and follows new records while it is shown.
// Numbers and dates follow the user's locale.
#pragma once

#include <QHash>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/engine.h"
#include "store/history.h"
#include "ui/page.h"

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QStackedWidget;
class QTableWidget;
class QXYSeries;

namespace corva::ui {

// What the chart draws per station and span: the store folds the span into
// this many buckets, so a year costs what an hour costs.
inline constexpr int kHistoryChartPoints = 240;
// While the page is shown it looks this often whether the database changed.
inline constexpr int kHistoryPollMs = 2000;
// After a scan or cycle end it looks this much later (the record is written
// off the engine's thread).
inline constexpr int kHistoryAfterNoteMs = 300;
// Two rates further apart than this, with no record between them, are not
// joined by a line: nothing was recording (the program was not running).
inline constexpr int64_t kHistoryJoinSeconds = 150;

// Where the page reads: the database and the clock (Unix seconds). Empty
// members take the program's: the engine's history file and the system clock.
struct HistorySource {
  std::string path;
  std::function<int64_t()> now;
  // Only the stations behind the current adapter's local device, once the
  // monitor has found it (the window's page); else every station.
  bool currentAdapter = true;
};

class HistoryPage : public Page, private app::Observer {
  Q_OBJECT
 public:
  enum Span { kLastHour, kLastDay, kLastWeek, kLastMonth, kLastYear, kSpanCount };
  // How far back each span reaches from now.
  static constexpr int64_t kSpanSeconds[kSpanCount] = {
      store::kHourSeconds, store::kDaySeconds, 7 * store::kDaySeconds, 30 * store::kDaySeconds,
      365 * store::kDaySeconds};
  // Columns of the station table.
  enum Column {
    kColumnStation,
    kColumnFirstSeen,
    kColumnLastSeen,
    kColumnMinimum,
    kColumnMean,
    kColumnMaximum,
    kColumnAnswered,
    kColumnCount
  };
  // The state the page shows.
  enum class State { kNoHistory, kOff, kShown };

  explicit HistoryPage(app::Engine& engine, QWidget* parent = nullptr, HistorySource source = {});
  ~HistoryPage() override;

  // Reads the database again (every time the tab is shown, too).
  void Activate() override;
  void Refresh();

  State state() const { return state_; }
  QComboBox* SpanBox() const { return span_; }
  QChart* Chart() const { return chart_; }
  QChartView* ChartView() const { return view_; }
  QTableWidget* Table() const { return table_; }
  // The sentence shown instead of chart and table (no history, switched off).
  QLabel* Message() const { return message_; }
  // What hovering `point` of a station's line shows (the tooltip's text).
  QString HoverText(QXYSeries* series, QPointF point) const;
  // How long the last Refresh took, in milliseconds (queries, chart, table).
  double LastRefreshMs() const { return lastRefreshMs_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // A scan or cycle that ended: the history looks again soon.
  void Changed(const app::Notes& notes) override;
  // The chart's colours from the window's palette.
  void FollowPalette();
  struct SeriesPoints {
    int station = 0;           // index into downsampled_.stations
    std::vector<int> buckets;  // bucket of each point
  };
  void Poll();
  bool ReadStore(std::string* error);
  void ShowMessage(State state, const QString& text);
  void BuildChart();
  void BuildTable();
  void OnHovered(QXYSeries* series, const QPointF& point, bool state);
  int64_t Now() const;
  // The first time there is history: the shortest span that holds all of it
  // (the last hour, else the last day). True when the span changed.
  bool ChooseFirstSpan();

  HistorySource source_;
  State state_ = State::kNoHistory;
  // The span was chosen (by the user, or once for the first history shown).
  bool spanChosen_ = false;
  QComboBox* span_;
  QStackedWidget* stack_;
  QLabel* message_;
  QLabel* note_;
  QChart* chart_;
  QChartView* view_;
  QTableWidget* table_;
  QTimer poll_;
  QString seenFiles_;  // sizes and times of the database files at the last read
  store::HistoryDownsampled downsampled_;
  std::vector<store::HistoryStationSummary> summaries_;
  QHash<QXYSeries*, SeriesPoints> points_;
  double lastRefreshMs_ = 0.0;
};

}  // namespace corva::ui
