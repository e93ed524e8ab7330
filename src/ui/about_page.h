// The About page: fixed texts, the license line and a button that shows the
// license text.
#pragma once

#include "corva_version.h"
#include "ui/page.h"

namespace corva::ui {

inline constexpr char kVersionText[] = "v." CORVA_VERSION;
inline constexpr char kNoticeText[] = "Copyright \u00a9 2003 Corvalink. All rights reserved.";

class AboutPage : public Page {
  Q_OBJECT
 public:
  explicit AboutPage(app::Engine& engine, QWidget* parent = nullptr);
  // Shows the license text in a window of its own.
  void ShowLicense();
};

}  // namespace corva::ui
