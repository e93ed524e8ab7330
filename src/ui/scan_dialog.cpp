/*
 * Shows the window that stays up during a scan and puts its address into events.scanDialog, so
 * that whoever holds the events can step the bar through Progress(). The empty reject() and
 * closeEvent() block the user's ways out. End() calls QDialog::done(), which goes through neither
 * of them.
 */
#include "ui/scan_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/control_ids.h"
#include "ui/layout_util.h"
#include "ui/progress_bar.h"
#include "ui/window_events.h"

namespace corva::ui {

// The flags ask for a title bar without a close button.
ScanDialog::ScanDialog(WindowEvents& events, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QLatin1String(ids::scan::kDialog));
  setWindowTitle(tr("Powerline Network Scan"));
  setModal(true);

  auto* text = new QLabel(tr("Scanning your powerline network, please wait..."), this);
  text->setObjectName(QLatin1String(ids::scan::kText));
  progress_ = new ProgressBar(this);
  progress_->setObjectName(QLatin1String(ids::scan::kProgress));
  progress_->setAccessibleName(tr("Scan progress"));
  progress_->SetCaption(text->text());
  progress_->setMinimumHeight(DialogY(this, 11));

  // Template 186 x 95 units: the text and the bar one under the other,
  // 16 units in from the left, a little below the middle.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(DialogX(this, 16), DialogY(this, 37), DialogX(this, 13),
                             DialogY(this, 37));
  layout->setSpacing(DialogY(this, 2));
  layout->addWidget(text);
  layout->addWidget(progress_);
  setMinimumWidth(DialogX(this, 186));

  // Set once progress_ exists: code that finds the dialog here may use the bar at once.
  events.scanDialog = this;
  progress_->SetPosition(0);
  progress_->SetStep(ids::scan::kProgressStep);
}

ScanDialog::~ScanDialog() = default;

void ScanDialog::End(int result) {
  QDialog::done(result);
}

void ScanDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
}

}  // namespace corva::ui
