// The About page: fixed texts, the license line and a button that shows the
// license text.
#pragma once

#include "corva_version.h"
#include "ui/page.h"

namespace corva::ui {

inline constexpr char kVersionText[] = "v." CORVA_VERSION;

// The installed documentation: README.md (F1 and the About page open it) and
// SECURITY.md, in the package's documentation directory.
QString DocumentationFile(const char* name);
inline constexpr char kReadmeFile[] = "README.md";
inline constexpr char kSecurityFile[] = "SECURITY.md";
// Where problems are reported (SECURITY.md says how for security problems).
inline constexpr char kReportAddress[] = "dev@corvalink.invalid";
inline constexpr char kWebsite[] = "https://corvalink.org";
// Opens the installed README with the desktop's viewer; where it is not
// installed, a box says where the documentation is.
void OpenDocumentation(QWidget* owner);

class AboutPage : public Page {
  Q_OBJECT
 public:
  explicit AboutPage(app::Engine& engine, QWidget* parent = nullptr);
  // Shows the license text in a window of its own.
  void ShowLicense();
};

}  // namespace corva::ui
