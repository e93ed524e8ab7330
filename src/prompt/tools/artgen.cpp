// corva_artgen: draws the program icons of corvatool and jackprompt and jackprompt's
// banner picture, and writes them as PNG files.
//
//   corva_artgen <corvatool-icon-dir> <jackprompt-art-dir>
//
// The PNGs are committed; run the `corva_art` target to draw them again after a change
// here. Everything is drawn with plain QPainter shapes in a 256-unit design space; the
// 16 and 32 pixel icons get their own pixel-aligned drawings so that they stay crisp.

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QTextStream>

#include <array>
#include <cmath>
#include <numbers>

namespace corva::art {
namespace {

// Palette shared by both programs.
const QColor kTileTop(0x17, 0xA2, 0xB8);     // cyan-teal
const QColor kTileBottom(0x0B, 0x4F, 0x7C);  // deep blue
const QColor kUsbTop(0x4C, 0x7B, 0xF0);      // jackprompt: brighter blue
const QColor kUsbBottom(0x23, 0x3F, 0x9A);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kAmber(0xFF, 0xC2, 0x3D);
const QColor kShadow(0x06, 0x2A, 0x45, 70);

QImage NewCanvas(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// The rounded tile behind every icon. Small sizes keep the full square for contrast.
void DrawTile(QPainter& p, int size, const QColor& top, const QColor& bottom) {
  const double inset = size <= 16 ? 0.0 : size * 8.0 / 256.0;
  const double radius = size <= 16 ? 3.0 : size * 52.0 / 256.0;
  const QRectF box(inset, inset, size - 2 * inset, size - 2 * inset);
  QLinearGradient fill(box.topLeft(), box.bottomLeft());
  fill.setColorAt(0.0, top);
  fill.setColorAt(1.0, bottom);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(box, radius, radius);
}

// One sine period every `period` units, from x0 to x1 around the line y.
QPainterPath Wave(double x0, double x1, double y, double amplitude, double period) {
  QPainterPath path;
  const int steps = 96;
  for (int i = 0; i <= steps; ++i) {
    const double x = x0 + (x1 - x0) * i / steps;
    const double phase = 2.0 * std::numbers::pi * (x - (x0 + x1) / 2.0) / period;
    const double py = y - amplitude * std::sin(phase);
    if (i == 0) {
      path.moveTo(x, py);
    } else {
      path.lineTo(x, py);
    }
  }
  return path;
}

// A two-pin mains plug seen from the side, pins up, in 256-unit space.
QPainterPath MainsPlug() {
  QPainterPath plug;
  plug.setFillRule(Qt::WindingFill);
  plug.addRoundedRect(QRectF(90, 40, 22, 62), 9, 9);   // left pin
  plug.addRoundedRect(QRectF(144, 40, 22, 62), 9, 9);  // right pin
  plug.addRoundedRect(QRectF(62, 92, 132, 44), 18, 18);
  QPainterPath neck;
  neck.moveTo(70, 124);
  neck.lineTo(186, 124);
  neck.cubicTo(182, 150, 164, 168, 150, 172);
  neck.lineTo(106, 172);
  neck.cubicTo(92, 168, 74, 150, 70, 124);
  neck.closeSubpath();
  plug.addPath(neck);
  plug.addRect(QRectF(117, 168, 22, 28));  // cord stub
  return plug.simplified();
}

// corvatool: a mains plug whose cord carries a network wave.
QImage CorvatoolIcon(int size) {
  QImage image = NewCanvas(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  DrawTile(p, size, kTileTop, kTileBottom);

  if (size == 16) {
    // Pixel drawing: pins, body, neck, cord, wave.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawRect(5, 2, 2, 3);
    p.drawRect(9, 2, 2, 3);
    p.drawRect(3, 5, 10, 3);
    p.drawRect(5, 8, 6, 1);
    p.drawRect(7, 9, 2, 2);
    p.setBrush(kAmber);
    const std::array<int, 14> waveY = {12, 11, 11, 12, 13, 13, 12, 12, 11, 11, 12, 13, 13, 12};
    for (int x = 1; x < 15; ++x) {
      p.drawRect(x, waveY[static_cast<std::size_t>(x - 1)], 1, 2);
    }
    return image;
  }
  if (size == 32) {
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawRoundedRect(QRectF(11, 5, 3, 8), 1, 1);
    p.drawRoundedRect(QRectF(18, 5, 3, 8), 1, 1);
    p.drawRoundedRect(QRectF(7, 11, 18, 6), 2, 2);
    QPainterPath neck;
    neck.moveTo(8, 16);
    neck.lineTo(24, 16);
    neck.lineTo(20, 21);
    neck.lineTo(12, 21);
    neck.closeSubpath();
    p.drawPath(neck);
    p.drawRect(QRectF(15, 20, 2, 5));
    QPen wave(kAmber, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(wave);
    p.setBrush(Qt::NoBrush);
    p.drawPath(Wave(5, 27, 25.5, 2.2, 11));
    return image;
  }

  p.scale(size / 256.0, size / 256.0);
  // A soft drop shadow under the plug gives it a little lift on the tile.
  p.setPen(Qt::NoPen);
  p.setBrush(kShadow);
  p.drawPath(MainsPlug().translated(0, 6));
  p.setBrush(kWhite);
  p.drawPath(MainsPlug());
  const double stroke = size >= 128 ? 15.0 : 18.0;
  p.setPen(QPen(kAmber, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(Wave(38, 218, 200, 15, 90));
  return image;
}

// A USB-A plug seen from the side, contacts up, in 256-unit space.
void DrawUsbPlug(QPainter& p, const QColor& holeColour) {
  p.setPen(Qt::NoPen);
  p.setBrush(kWhite);
  p.drawRoundedRect(QRectF(84, 30, 88, 80), 10, 10);  // metal shell
  p.setBrush(holeColour);
  p.drawRoundedRect(QRectF(104, 52, 18, 18), 4, 4);
  p.drawRoundedRect(QRectF(134, 52, 18, 18), 4, 4);
  p.setBrush(kWhite);
  p.drawRoundedRect(QRectF(68, 104, 120, 84), 22, 22);  // grip
  p.drawRect(QRectF(116, 184, 24, 48));                 // cable
  p.setBrush(holeColour);
  p.drawRoundedRect(QRectF(92, 132, 72, 10), 5, 5);  // grip ridges
  p.drawRoundedRect(QRectF(92, 152, 72, 10), 5, 5);
}

// jackprompt: a USB plug with an arrow telling the user to plug it in.
QImage JackpromptIcon(int size) {
  QImage image = NewCanvas(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  DrawTile(p, size, kUsbTop, kUsbBottom);
  const QColor hole = kUsbBottom;

  if (size == 16) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawRect(3, 1, 6, 5);  // shell
    p.setBrush(hole);
    p.drawRect(4, 3, 1, 1);
    p.drawRect(7, 3, 1, 1);
    p.setBrush(kWhite);
    p.drawRect(2, 6, 8, 5);   // grip
    p.drawRect(5, 11, 2, 4);  // cable
    p.setBrush(kAmber);
    p.drawRect(12, 3, 2, 1);  // arrow head
    p.drawRect(11, 4, 4, 1);
    p.drawRect(10, 5, 6, 1);
    p.drawRect(12, 6, 2, 6);  // shaft
    return image;
  }
  if (size == 32) {
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawRoundedRect(QRectF(7, 4, 12, 11), 1.5, 1.5);  // shell
    p.setBrush(hole);
    p.drawRect(QRectF(9, 7, 3, 3));
    p.drawRect(QRectF(14, 7, 3, 3));
    p.setBrush(kWhite);
    p.drawRoundedRect(QRectF(5, 14, 16, 11), 3, 3);  // grip
    p.drawRect(QRectF(12, 24, 2, 5));                // cable
    p.setBrush(hole);
    p.drawRect(QRectF(8, 18, 10, 1.5));
    p.drawRect(QRectF(8, 21, 10, 1.5));
    p.setPen(QPen(kAmber, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(25, 22), QPointF(25, 8));
    const std::array<QPointF, 3> head = {QPointF(21.5, 11.5), QPointF(25, 8), QPointF(28.5, 11.5)};
    p.drawPolyline(head.data(), static_cast<int>(head.size()));
    return image;
  }

  p.scale(size / 256.0, size / 256.0);
  p.save();
  p.translate(-30, 0);
  DrawUsbPlug(p, hole);
  p.restore();
  p.setPen(QPen(kAmber, 18, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(198, 176), QPointF(198, 64));
  const std::array<QPointF, 3> head = {QPointF(174, 88), QPointF(198, 64), QPointF(222, 88)};
  p.drawPolyline(head.data(), static_cast<int>(head.size()));
  return image;
}

// jackprompt's banner: 499 x 59, 24-bit; `scale` 2 draws the same picture at
// twice the pixels for screens of device pixel ratio 2. The prompt window cuts a
// few pixels off its right edge, so nothing that matters is drawn there.
QImage Banner(int scale = 1) {
  const int width = 499;
  const int height = 59;
  QImage image(width * scale, height * scale, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(scale, scale);

  QLinearGradient sky(0, 0, width, 0);
  sky.setColorAt(0.0, QColor(0x0A, 0x2E, 0x4F));
  sky.setColorAt(0.55, QColor(0x0C, 0x5A, 0x7E));
  sky.setColorAt(1.0, QColor(0x14, 0x8E, 0xA6));
  p.fillRect(QRect(0, 0, width, height), sky);

  // Quiet waves across the whole banner: data riding on the mains.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, 26), 1.6));
  p.drawPath(Wave(150, width + 2, 36, 9, 140));
  p.setPen(QPen(QColor(255, 255, 255, 18), 1.2));
  p.drawPath(Wave(150, width + 2, 42, 6, 95));
  p.setPen(QPen(QColor(kAmber.red(), kAmber.green(), kAmber.blue(), 150), 1.6));
  p.drawPath(Wave(230, width + 2, 30, 5, 62));

  // Plug badge on the left.
  const QRectF badge(12, 9, 41, 41);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 34));
  p.drawEllipse(badge);
  p.save();
  p.translate(badge.left() + 6.5, badge.top() + 4.5);
  p.scale(28.0 / 256.0, 28.0 / 256.0);
  p.setBrush(kWhite);
  p.drawPath(MainsPlug());
  p.setPen(QPen(kAmber, 20, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(Wave(40, 216, 214, 16, 90));
  p.restore();

  // Wordmark and a small caption under it.
  QFont mark(QStringLiteral("DejaVu Sans"));
  mark.setPixelSize(25);
  mark.setWeight(QFont::Bold);
  mark.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
  p.setFont(mark);
  p.setPen(kWhite);
  p.drawText(QPointF(64, 32), QStringLiteral("Corvaplex"));

  QFont caption(QStringLiteral("DejaVu Sans"));
  caption.setPixelSize(10);
  caption.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  p.setFont(caption);
  p.setPen(QColor(0xBF, 0xE8, 0xF2));
  p.drawText(QPointF(65, 47), QStringLiteral("POWERLINE NETWORKING"));
  p.end();
  return image.convertToFormat(QImage::Format_RGB888);
}

bool Save(const QImage& image, const QString& path) {
  if (!image.save(path, "PNG")) {
    QTextStream(stderr) << "corva_artgen: cannot write " << path << '\n';
    return false;
  }
  QTextStream(stdout) << "wrote " << path << '\n';
  return true;
}

}  // namespace
}  // namespace corva::art

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    QTextStream(stderr) << "usage: corva_artgen <corvatool-icon-dir> <jackprompt-art-dir>\n";
    return 2;
  }
  const QDir iconDir(QString::fromLocal8Bit(argv[1]));
  const QDir artDir(QString::fromLocal8Bit(argv[2]));
  if (!QDir().mkpath(iconDir.path()) || !QDir().mkpath(artDir.path())) {
    QTextStream(stderr) << "corva_artgen: cannot create the output folders\n";
    return 1;
  }
  bool ok = true;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    ok = corva::art::Save(corva::art::CorvatoolIcon(size),
                          iconDir.filePath(QStringLiteral("corvatool-%1.png").arg(size))) &&
         ok;
  }
  // 64 and 96: the 32 and 48 pixel icons at device pixel ratio 2.
  for (int size : {16, 32, 48, 64, 96}) {
    ok = corva::art::Save(corva::art::JackpromptIcon(size),
                          artDir.filePath(QStringLiteral("jackprompt-%1.png").arg(size))) &&
         ok;
  }
  ok = corva::art::Save(corva::art::Banner(), artDir.filePath(QStringLiteral("banner.png"))) && ok;
  ok = corva::art::Save(corva::art::Banner(2), artDir.filePath(QStringLiteral("banner@2x.png"))) &&
       ok;
  return ok ? 0 : 1;
}
