#include "ui/about_page.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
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
  auto* version = new QLabel(QString::fromLatin1(kVersionText), group);
  version->setObjectName(QLatin1String(ids::about::kVersion));
  // The project's own copyright line; the one license statement is below.
  //: %1 is the years, e.g. 2024–2026.
  auto* notice = new QLabel(
      tr("Copyright \u00a9 %1 the Corvalink developers").arg(QStringLiteral(CORVA_COPYRIGHT_YEARS)),
      this);
  notice->setObjectName(QLatin1String(ids::about::kNotice));
  auto* name = new QLabel(QStringLiteral("Corvalink"), this);
  name->setObjectName(QLatin1String(ids::about::kName));
  // A line of our own under the template's texts: the license, and its text.
  auto* license = new QLabel(
      tr("Corvalink is free software under the GNU General Public License, version 2 or later."),
      this);
  license->setObjectName(QLatin1String(ids::about::kLicenseLine));
  license->setWordWrap(true);
  auto* licenseButton = new QPushButton(tr("&License"), this);
  licenseButton->setObjectName(QLatin1String(ids::about::kLicenseButton));
  licenseButton->setAccessibleDescription(tr("Show the text of the license."));
  connect(licenseButton, &QPushButton::clicked, this, &AboutPage::ShowLicense);

  // Where to read more and where to report a problem.
  auto* links = new QLabel(this);
  links->setObjectName(QLatin1String(ids::about::kLinks));
  links->setTextFormat(Qt::RichText);
  links->setWordWrap(true);
  links->setOpenExternalLinks(true);
  links->setTextInteractionFlags(Qt::TextBrowserInteraction);
  const auto link = [](const QString& url, const QString& text) {
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), text.toHtmlEscaped());
  };
  const QString readme = QUrl::fromLocalFile(DocumentationFile(kReadmeFile)).toString();
  const QString security = QUrl::fromLocalFile(DocumentationFile(kSecurityFile)).toString();
  const QString address = QString::fromLatin1(kReportAddress);
  //: %1 links to the README (the documentation), %2 is the manual page's name.
  const QString docs =
      tr("Documentation: %1 (F1) and the manual page %2.")
          .arg(link(readme, QStringLiteral("README")), QStringLiteral("corvatool(1)"));
  //: %1 is the e-mail address for problems, %2 links to SECURITY.md.
  const QString report = tr("Report problems to %1; for security problems see %2 first.")
                             .arg(link(QStringLiteral("mailto:") + address, address),
                                  link(security, QStringLiteral("SECURITY.md")));
  //: %1 links to the project's website.
  const QString website =
      tr("Website: %1").arg(link(QString::fromLatin1(kWebsite), QString::fromLatin1(kWebsite)));
  links->setText(docs + QStringLiteral("<br>") + report + QStringLiteral("<br>") + website);
  links->setToolTip(tr("The links open in your desktop's programs."));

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
  layout->addSpacing(DialogY(this, 12));
  layout->addLayout(Row({{49, nullptr}, {197, license}, {49, nullptr}}));
  layout->addSpacing(DialogY(this, 4));
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addSpacing(DialogX(this, 49));
  buttonRow->addWidget(licenseButton);
  buttonRow->addStretch(1);
  layout->addLayout(buttonRow);
  layout->addSpacing(DialogY(this, 8));
  layout->addLayout(Row({{49, nullptr}, {197, links}, {49, nullptr}}));
  layout->addStretch(1);
  SetFirstField(licenseButton);
}

QString DocumentationFile(const char* name) {
  // <prefix>/bin/corvatool -> <prefix>/share/doc/corvalink/<name>.
  QString prefix = QCoreApplication::applicationDirPath();
  const QString bin = QStringLiteral(CORVA_BIN_DIR);
  for (int level = 0, levels = static_cast<int>(bin.count(QLatin1Char('/'))) + 1; level < levels;
       ++level) {
    prefix += QStringLiteral("/..");
  }
  return QDir::cleanPath(prefix + QStringLiteral("/" CORVA_DOC_DIR "/") +
                         QString::fromLatin1(name));
}

void OpenDocumentation(QWidget* owner) {
  const QString readme = DocumentationFile(kReadmeFile);
  if (QFileInfo::exists(readme) && QDesktopServices::openUrl(QUrl::fromLocalFile(readme))) return;
  QMessageBox box(QMessageBox::Information, AboutPage::tr("Help"),
                  //: %1 is the path of the README that is not there.
                  AboutPage::tr("The documentation is not installed at %1. The manual page "
                                "\"man corvatool\" and the README of the source describe the "
                                "program.")
                      .arg(readme),
                  QMessageBox::Ok, owner);
  box.setObjectName(QLatin1String(ids::about::kNoDocumentation));
  box.setTextFormat(Qt::PlainText);
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(Message(kOkButtonText));
  box.exec();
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
