#pragma once

#include <QIcon>

namespace corva::ui {

// corvatool's program icon, in every size it is drawn in (16 to 256 pixels).
QIcon AppIcon();

}  // namespace corva::ui
