/*
 * Draws the start-up window and keeps it current while the start-up blocks the event loop. The
 * background pixmap is built once, sized from the bold headline, and drawContents lays the icon,
 * the headline and the detail line over it. Attach shows the window; each ShowProbe call then
 * replaces the detail line and paints through Pump. Detach leaves the window on screen.
 */
#include "ui/startup_splash.h"

#include <QApplication>
#include <QEventLoop>
#include <QPainter>
#include <QPixmap>

#include "ui/device_page.h"
#include "ui/icon.h"
#include "ui/page.h"

namespace corva::ui {

namespace {

QPixmap SplashPixmap() {
  QFont bold = QApplication::font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  const int line = metrics.height();
  // Room for the icon on the left, the bold headline, and margins.
  const int width = metrics.horizontalAdvance(StartupSplash::Headline()) + line * 5;
  const int height = line * 5;
  // At a ratio of 2 a 300 by 80 splash gets 600 by 160 pixels, while the painter below still
  // counts in 300 by 80.
  const qreal ratio = qApp->devicePixelRatio();
  QPixmap pixmap(QSize(width, height) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  const QPalette palette = QApplication::palette();
  pixmap.fill(palette.color(QPalette::Window));
  QPainter painter(&pixmap);
  painter.setPen(palette.color(QPalette::Mid));
  painter.drawRect(0, 0, width - 1, height - 1);
  return pixmap;
}

}  // namespace

QString StartupSplash::Headline() {
  return Message(kScanningAdaptersText);
}

StartupSplash::StartupSplash() : QSplashScreen(SplashPixmap()) {
  setObjectName(QStringLiteral("startupSplash"));
  setAccessibleName(Headline());
  setWindowTitle(QStringLiteral("Corvalink"));
}

StartupSplash::~StartupSplash() {
  Detach();
}

void StartupSplash::Attach() {
  attached_ = true;
  show();
  Pump();
}

void StartupSplash::Detach() {
  attached_ = false;
}

// Both adapter and attempt count from zero: 0, "eth0", 1 and 3 read "Adapter 1: eth0 (try 2 of
// 3)".
void StartupSplash::ShowProbe(int adapter, const char* name, int attempt, int tries) {
  //: %1 the adapter's number, %2 its interface name, %3 and %4 the probe try.
  detail_ = tr("Adapter %1: %2 (try %3 of %4)")
                .arg(adapter + 1)
                .arg(QString::fromLocal8Bit(name))
                .arg(attempt + 1)
                .arg(tries);
  Pump();
}

void StartupSplash::Pump() {
  // Qualified because QSplashScreen::repaint also processes events, without the exclusions given
  // below.
  QWidget::repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                  QEventLoop::X11ExcludeTimers);
}

void StartupSplash::drawContents(QPainter* painter) {
  const QRect area = rect();
  const int line = painter->fontMetrics().height();
  // With a line height of 16 the icon spans 12 to 44 and the text starts at 56, or at 24 without
  // an icon.
  int left = line * 3 / 2;
  const QIcon icon = AppIcon();
  if (!icon.isNull()) {
    const int side = line * 2;
    icon.paint(painter, QRect(line / 2 + line / 4, (area.height() - side) / 2, side, side));
    left = line * 3 + line / 2;
  }
  const QRect text(left, line * 3 / 2, area.width() - left - line, area.height() - 2 * line);
  painter->setPen(palette().color(QPalette::WindowText));
  QFont bold = painter->font();
  bold.setBold(true);
  painter->setFont(bold);
  painter->drawText(text, Qt::AlignLeft | Qt::AlignTop, Headline());
  painter->setFont(font());
  painter->drawText(text.adjusted(0, line * 3 / 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, detail_);
}

}  // namespace corva::ui
