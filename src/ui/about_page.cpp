#include "ui/about_page.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/control_ids.h"
#include "ui/layout_util.h"

namespace corva::ui {

AboutPage::AboutPage(QWidget* parent) : Page(parent) {
  setObjectName(QLatin1String(ids::about::kPage));

  auto* group = new QGroupBox(tr("Version"), this);
  group->setObjectName(QLatin1String(ids::about::kGroup));
  auto* versionLabel = new QLabel(tr("Version:"), group);
  versionLabel->setObjectName(QLatin1String(ids::about::kVersionLabel));
  auto* version = new QLabel(QString::fromLatin1(kVersionText), group);
  version->setObjectName(QLatin1String(ids::about::kVersion));
  auto* notice = new QLabel(tr("Copyright \u00a9 2003 Corvalink. All rights reserved."), this);
  notice->setObjectName(QLatin1String(ids::about::kNotice));
  auto* name = new QLabel(QStringLiteral("Corvalink"), this);
  name->setObjectName(QLatin1String(ids::about::kName));

  auto* groupLayout = new QHBoxLayout(group);
  groupLayout->addSpacing(DialogX(this, 5));
  groupLayout->addWidget(versionLabel);
  groupLayout->addSpacing(DialogX(this, 3));
  groupLayout->addWidget(version);
  groupLayout->addStretch(1);

  // Template 295 x 220 units: the notice and the name at 44 and 57 units down,
  // the group box under them; all start 49 units in.
  auto* layout = new QVBoxLayout(this);
  layout->addSpacing(DialogY(this, 36));
  layout->addLayout(Row({{49, nullptr}, {197, notice}, {49, nullptr}}));
  layout->addSpacing(DialogY(this, 5));
  layout->addLayout(Row({{49, nullptr}, {197, name}, {49, nullptr}}));
  layout->addSpacing(DialogY(this, 17));
  layout->addLayout(Row({{49, nullptr}, {192, group}, {54, nullptr}}));
  layout->addStretch(1);
}

}  // namespace corva::ui
