#include "ui/scan_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/control_ids.h"
#include "ui/layout_util.h"
#include "ui/progress_bar.h"
#include "ui/window_events.h"

namespace corva::ui {

ScanDialog::ScanDialog(WindowEvents& events, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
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
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  buttons->setObjectName(QLatin1String(ids::scan::kButtons));
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  cancel->setText(tr("Cancel"));
  cancel->setToolTip(tr("Stop the scan. The list keeps the stations it showed before."));
  connect(buttons, &QDialogButtonBox::rejected, this, &ScanDialog::reject);
  layout->addSpacing(DialogY(this, 6));
  layout->addWidget(buttons);
  setMinimumWidth(DialogX(this, 186));

  events.scanDialog = this;
  progress_->SetPosition(0);
  progress_->SetStep(ids::scan::kProgressStep);
}

ScanDialog::~ScanDialog() = default;

void ScanDialog::End(int result) {
  QDialog::done(result);
}

void ScanDialog::reject() {
  cancelled_ = true;
  QDialog::reject();
}

}  // namespace corva::ui
