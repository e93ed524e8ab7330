/*
 * Builds the page once, in the constructor: the widgets first, then a column of rows measured in
 * the template's dialog units. A click on the license button runs ShowLicense, which builds a
 * modal dialog on the stack, fills it from the file named by kLicenseResource and returns when the
 * user closes it. The engine is only handed on to Page.
 */
#include "ui/about_page.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/control_ids.h"
#include "ui/layout_util.h"

namespace corva::ui {

AboutPage::AboutPage(app::Engine& engine, QWidget* parent) : Page(engine, parent) {
  setObjectName(QLatin1String(ids::about::kPage));

  auto* group = new QGroupBox(tr("Version"), this);
  group->setObjectName(QLatin1String(ids::about::kGroup));
  auto* versionLabel = new QLabel(tr("Version:"), group);
  versionLabel->setObjectName(QLatin1String(ids::about::kVersionLabel));
  // The version and the name below bypass tr(), so they read the same in every language.
  auto* version = new QLabel(QString::fromLatin1(kVersionText), group);
  version->setObjectName(QLatin1String(ids::about::kVersion));
  auto* notice = new QLabel(tr("Copyright \u00a9 2003 Corvalink. All rights reserved."), this);
  notice->setObjectName(QLatin1String(ids::about::kNotice));
  auto* name = new QLabel(QStringLiteral("Corvalink"), this);
  name->setObjectName(QLatin1String(ids::about::kName));
  // A line of our own under the template's texts: the license, and its text.
  auto* license = new QLabel(
      tr("Corvalink is free software under the GNU General Public License, version 2 or later."),
      this);
  license->setObjectName(QLatin1String(ids::about::kLicenseLine));
  // Without wrapping, the whole sentence on one line would set the label's minimum width.
  license->setWordWrap(true);
  auto* licenseButton = new QPushButton(tr("&License"), this);
  licenseButton->setObjectName(QLatin1String(ids::about::kLicenseButton));
  licenseButton->setAccessibleDescription(tr("Show the text of the license."));
  connect(licenseButton, &QPushButton::clicked, this, &AboutPage::ShowLicense);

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
  // The parts of a row add up to the template's width: 49 + 197 + 49 = 295 here, and 49 + 192 + 54
  // = 295 for the group box.
  layout->addLayout(Row({{49, nullptr}, {197, notice}, {49, nullptr}}));
  layout->addSpacing(DialogY(this, 5));
  layout->addLayout(Row({{49, nullptr}, {197, name}, {49, nullptr}}));
  layout->addSpacing(DialogY(this, 17));
  layout->addLayout(Row({{49, nullptr}, {192, group}, {54, nullptr}}));
  layout->addSpacing(DialogY(this, 12));
  layout->addLayout(Row({{49, nullptr}, {197, license}, {49, nullptr}}));
  layout->addSpacing(DialogY(this, 4));
  // The button gets no width in units: it starts at the same 49-unit indent, and the stretch takes
  // what is left of the row.
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addSpacing(DialogX(this, 49));
  buttonRow->addWidget(licenseButton);
  buttonRow->addStretch(1);
  layout->addLayout(buttonRow);
  layout->addStretch(1);
  SetFirstField(licenseButton);
}

void AboutPage::ShowLicense() {
  // exec() below blocks until the dialog closes, so a local is enough; the widgets made here are
  // its children and go with it.
  QDialog dialog(this);
  dialog.setObjectName(QLatin1String(ids::about::kLicenseDialog));
  dialog.setWindowTitle(tr("License"));
  auto* text = new QPlainTextEdit(&dialog);
  text->setObjectName(QLatin1String(ids::about::kLicenseText));
  text->setReadOnly(true);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text->setAccessibleName(tr("License"));
  QFile file{QLatin1String(ids::about::kLicenseResource)};
  // When the file cannot be opened, the window still appears, with an empty text.
  if (file.open(QIODevice::ReadOnly)) text->setPlainText(QString::fromUtf8(file.readAll()));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  buttons->button(QDialogButtonBox::Close)->setText(tr("&Close"));
  // Close has the reject role, so its click arrives as rejected(); without this connection the
  // button would not close the dialog.
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(text);
  layout->addWidget(buttons);
  dialog.resize(DialogSize(this, 330, 260));
  dialog.exec();
}

}  // namespace corva::ui
