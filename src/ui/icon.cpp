#include "icon.h"

#include <QFile>
#include <QSize>
#include <QString>

// icons.qrc is compiled into a static library, so its data must be registered by name
// from the global namespace. The target that compiles icons.qrc defines
// CORVA_UI_ICON_RESOURCES; without it the icons come from the installed icon theme.
#if defined(CORVA_UI_ICON_RESOURCES)
static void InitIconResources() {
  Q_INIT_RESOURCE(icons);
}
#else
static void InitIconResources() {}
#endif

namespace corva::ui {

QIcon AppIcon() {
  static const bool registered = [] {
    InitIconResources();
    return true;
  }();
  (void)registered;
  if (!QFile::exists(QStringLiteral(":/corvatool/icons/corvatool-16.png"))) {
    return QIcon::fromTheme(QStringLiteral("corvatool"));
  }
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/corvatool/icons/corvatool-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace corva::ui
