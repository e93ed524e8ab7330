// The window's texts in the user's language: corvatool's translations (German
// and French; English is the source), chosen from the system locale.
#pragma once

#include <QLocale>

namespace corva::ui {

// Loads the translation for `locale` (the installed .qm file, else the one
// built into the program) and installs it. False when there is none (English).
bool InstallTranslations(const QLocale& locale = QLocale::system());
// Takes an installed translation out again; the texts are English again.
void RemoveTranslations();

}  // namespace corva::ui
