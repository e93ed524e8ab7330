#include "ui/layout_util.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QWidget>

namespace corva::ui {

namespace {

// Average character width as the dialog manager measures it.
int BaseX(const QWidget* widget) {
  const QFontMetrics metrics(widget->font());
  const int sample = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return (sample / 26 + 1) / 2;
}

int BaseY(const QWidget* widget) {
  return QFontMetrics(widget->font()).height();
}

// The templates' font, MS Sans Serif 8 at 96 dpi, has an average width of 6.
constexpr int kTemplateBaseX = 6;

}  // namespace

int DialogX(const QWidget* widget, int units) {
  return units * BaseX(widget) / 4;
}
int DialogY(const QWidget* widget, int units) {
  return units * BaseY(widget) / 8;
}
QSize DialogSize(const QWidget* widget, int width, int height) {
  return {DialogX(widget, width), DialogY(widget, height)};
}
int ColumnPixels(const QWidget* widget, int pixels) {
  return pixels * BaseX(widget) / kTemplateBaseX;
}

QHBoxLayout* Row(std::initializer_list<Cell> cells) {
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  for (const Cell& cell : cells) {
    if (cell.widget) {
      row->addWidget(cell.widget, cell.units);
    } else {
      row->addStretch(cell.units);
    }
  }
  return row;
}

}  // namespace corva::ui
