#include "icon.h"

#include <QSize>
#include <QString>

// icons.qrc is compiled into a static library, so its data must be registered by name
// from the global namespace.
static void InitIconResources() {
  Q_INIT_RESOURCE(icons);
}

namespace corva::ui {

QIcon AppIcon() {
  static const bool registered = [] {
    InitIconResources();
    return true;
  }();
  (void)registered;
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/corvatool/icons/corvatool-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace corva::ui
