#include "ui/transaction_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "ui/control_ids.h"
#include "ui/layout_util.h"
#include "ui/page.h"
#include "ui/progress_bar.h"

namespace corva::ui {

namespace {

// A device that does not answer keeps a transaction waiting this long
// (three reply windows); the bar creeps towards the next device meanwhile.
constexpr int kSilentDeviceMs = 1500;
// Paint at most this often while the transaction sleeps.
constexpr int kPaintIntervalMs = 50;
// How long Begin waits at most for the window system to show the window.
constexpr int kExposeWaitMs = 500;
constexpr int kMacColumn = 0;
constexpr int kResultColumn = 1;

}  // namespace

void TransactionWindow::PaintIfDue() {
  if (!running_ || QThread::currentThread() != thread()) return;
  if (sincePaint_.isValid() && sincePaint_.elapsed() < kPaintIntervalMs) return;
  sincePaint_.start();
  Pump();
}

TransactionWindow::TransactionWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QLatin1String(ids::progress::kWindow));
  setWindowTitle(QStringLiteral("Corvalink"));
  setWindowModality(Qt::ApplicationModal);
  setFocusPolicy(Qt::NoFocus);

  headline_ = new QLabel(this);
  headline_->setObjectName(QLatin1String(ids::progress::kHeadline));
  headline_->setWordWrap(true);
  QFont bold = headline_->font();
  bold.setBold(true);
  headline_->setFont(bold);

  bar_ = new ProgressBar(this);
  bar_->setObjectName(QLatin1String(ids::kProgress));
  bar_->setAccessibleName(tr("Progress"));

  results_ = new QTreeWidget(this);
  results_->setObjectName(QLatin1String(ids::progress::kResults));
  results_->setRootIsDecorated(false);
  results_->setColumnCount(2);
  results_->setHeaderLabels({tr("Device"), tr("Result")});
  results_->header()->setSectionsClickable(false);
  results_->setFocusPolicy(Qt::NoFocus);
  results_->setSelectionMode(QAbstractItemView::NoSelection);
  results_->setAccessibleName(tr("Results"));
  FitColumns(results_, {{150, "00:00:00:00:00:00 (local device)"}, {45, "FAIL"}});

  close_ = new QPushButton(tr("&Close"), this);
  close_->setObjectName(QLatin1String(ids::progress::kClose));
  close_->setVisible(false);
  connect(close_, &QPushButton::clicked, this, &TransactionWindow::reject);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(DialogX(this, 10), DialogY(this, 10), DialogX(this, 10),
                             DialogY(this, 10));
  layout->addWidget(headline_);
  layout->addWidget(bar_);
  layout->addWidget(results_, 1);
  layout->addWidget(close_, 0, Qt::AlignRight);
  setMinimumSize(DialogSize(this, 230, 120));
}

TransactionWindow::~TransactionWindow() {
  // The clock holds a plain pointer to this window, so it must be detached before the window is
  // destroyed, even when the operation never reached its own End.
  if (running_) End();
}

void TransactionWindow::Begin(int total) {
  total_ = std::max(total, 0);
  done_ = 0;
  results_->clear();
  bar_->SetPosition(0);
  running_ = true;
  showsSummary_ = false;
  close_->setVisible(false);
  bar_->setVisible(true);
  stepTimer_.start();
  SetHeadline(tr("Setting the network password, please wait..."));
  show();
  raise();
  WaitUntilExposed();
  sincePaint_.start();
  Pump();
}

// The native handle can be null at first, which counts as not yet exposed. If the window never
// appears, the transaction goes ahead after kExposeWaitMs without it.
void TransactionWindow::WaitUntilExposed() {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < kExposeWaitMs &&
         (windowHandle() == nullptr || !windowHandle()->isExposed())) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::ExcludeSocketNotifiers |
                                        QEventLoop::X11ExcludeTimers,
                                    kPaintIntervalMs);
  }
}

void TransactionWindow::Device(int index, const frame::MacAddress& mac) {
  const QString macText = MacText(mac);
  if (index <= 0) {
    //: %1 the local device's MAC address.
    SetHeadline(tr("Setting the network password on the local device: %1").arg(macText));
  } else {
    //: %1 and %2 count the devices, %3 is the device's MAC address.
    SetHeadline(tr("Setting the network password on device %1 of %2: %3")
                    .arg(index)
                    .arg(total_)
                    .arg(macText));
  }
  auto* row = new QTreeWidgetItem(results_);
  row->setText(kMacColumn, index <= 0 ? tr("%1 (local device)").arg(macText) : macText);
  row->setData(kMacColumn, Qt::UserRole, index);
  results_->scrollToItem(row);
  stepTimer_.start();
  Pump();
}

void TransactionWindow::Result(int index, bool ok) {
  // Searches from the newest row back, so a device that was announced twice gets its result on the
  // latest row. An index without a row changes no text but still counts as done below.
  for (int r = results_->topLevelItemCount() - 1; r >= 0; --r) {
    QTreeWidgetItem* row = results_->topLevelItem(r);
    if (row->data(kMacColumn, Qt::UserRole).toInt() != index) continue;
    row->setText(kResultColumn, ok ? Message(kStatusOk) : Message(kStatusFail));
    // End reads this flag and not the displayed text, which may be translated.
    row->setData(kResultColumn, Qt::UserRole, ok);
    break;
  }
  // The local device counts too, so with 4 remote devices the count stops at 5.
  done_ = std::min(done_ + 1, total_ + 1);
  stepTimer_.start();
  Pump();
}

void TransactionWindow::Step(const QString& text) {
  SetHeadline(text);
  stepTimer_.start();
  Pump();
}

void TransactionWindow::End() {
  if (!running_) return;
  running_ = false;
  // The devices that did not take the password, and how many did.
  int tried = 0;
  QStringList failed;
  for (int r = 0; r < results_->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* row = results_->topLevelItem(r);
    if (row->data(kMacColumn, Qt::UserRole).toInt() <= 0 || row->text(kResultColumn).isEmpty())
      continue;
    ++tried;
    if (row->data(kResultColumn, Qt::UserRole).toBool()) continue;
    failed << row->text(kMacColumn);
  }
  if (failed.isEmpty()) {
    hide();
    return;
  }
  //: %1 devices of %2 took the password; %3 lists the MAC addresses of the others.
  SetHeadline(tr("%1 of %2 devices use the network password now. Not reached: %3 — check "
                 "that it is plugged in, then press Set All again.")
                  .arg(tried - failed.size())
                  .arg(tried)
                  .arg(failed.join(QStringLiteral(", "))));
  showsSummary_ = true;
  bar_->setVisible(false);
  close_->setVisible(true);
  close_->setDefault(true);
  close_->setFocus();
}

QString TransactionWindow::Summary() const {
  return showsSummary_ ? headline_->text() : QString();
}

// Esc, the Close button and closeEvent all arrive here. While the transaction runs the call is
// dropped, because the window must stay until End.
void TransactionWindow::reject() {
  if (running_) return;
  showsSummary_ = false;
  close_->setVisible(false);
  hide();
}

QString TransactionWindow::Headline() const {
  return headline_->text();
}

QStringList TransactionWindow::Results() const {
  QStringList rows;
  for (int r = 0; r < results_->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* row = results_->topLevelItem(r);
    if (row->text(kResultColumn).isEmpty()) continue;
    rows << row->text(kMacColumn) + QLatin1Char('|') + row->text(kResultColumn);
  }
  return rows;
}

void TransactionWindow::SetHeadline(const QString& text) {
  headline_->setText(text);
  bar_->SetCaption(text);
  setAccessibleName(text);
}

// The bar is split into total_ + 1 equal parts. With 4 remote devices, 2 done and 750 ms into the
// next, it stands at 100 * 2.5 / 5 = 50. The creep stops at nine tenths of a part, short of the 60
// that marks this device as done.
void TransactionWindow::UpdateBar() {
  // The devices done (the local one counts), and the current one creeping
  // towards its end.
  const double current = std::min(0.9, double(stepTimer_.elapsed()) / kSilentDeviceMs);
  bar_->SetPosition(static_cast<int>(100.0 * (done_ + current) / (total_ + 1)));
}

// repaint draws at once, and the event pass lets the window system's own events through. Socket
// notifiers are left out as well as timers and input, so their handlers cannot run in the middle
// of the transaction.
void TransactionWindow::Pump() {
  if (!isVisible()) return;
  UpdateBar();
  repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                  QEventLoop::ExcludeSocketNotifiers |
                                  QEventLoop::X11ExcludeTimers);
}

void TransactionWindow::closeEvent(QCloseEvent* event) {
  // Qt's own closing is refused in every case; the window hides only through reject, and only from
  // the summary.
  event->ignore();
  if (showsSummary_) reject();
}

}  // namespace corva::ui
