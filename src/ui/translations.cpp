/*
 * Keeps at most one translation installed, in a slot shared by both functions. Installing empties
 * the slot first, then tries the directory beside the program before the built-in resource.
 */
#include "ui/translations.h"

#include <QCoreApplication>
#include <QTranslator>
#include <memory>

namespace corva::ui {

namespace {

constexpr char kCatalogue[] = "corvatool";
// Installed beside the program: <prefix>/bin/corvatool and
// <prefix>/share/corvalink/translations/corvatool_de.qm.
constexpr char kInstalledDir[] = "/../share/corvalink/translations";
// Built into the program.
constexpr char kResourceDir[] = ":/corvatool/i18n";

// Qt does not take ownership of an installed translator, so this slot keeps it alive.
std::unique_ptr<QTranslator>& Current() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

bool InstallTranslations(const QLocale& locale) {
  // The old translation goes even if no new one loads; the texts then fall back to their source
  // language.
  RemoveTranslations();
  auto translator = std::make_unique<QTranslator>();
  const QString installed = QCoreApplication::applicationDirPath() + QLatin1String(kInstalledDir);
  const QString name = QLatin1String(kCatalogue);
  const QString separator = QStringLiteral("_");
  if (!translator->load(locale, name, separator, installed) &&
      !translator->load(locale, name, separator, QLatin1String(kResourceDir))) {
    return false;
  }
  QCoreApplication::installTranslator(translator.get());
  Current() = std::move(translator);
  return true;
}

void RemoveTranslations() {
  if (Current()) {
    QCoreApplication::removeTranslator(Current().get());
    Current().reset();
  }
}

}  // namespace corva::ui
