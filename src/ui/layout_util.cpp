/*
 * Turns template measures into pixels for a widget's current font, and builds list columns and
 * stretchable rows with them. BaseX and BaseY measure the font on each call, so a result does not
 * follow a later font change. The conversions multiply before dividing, which keeps integer
 * rounding small.
 */
#include "ui/layout_util.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>

namespace corva::ui {

namespace {

// Average character width as the dialog manager measures it.
int BaseX(const QWidget* widget) {
  const QFontMetrics metrics(widget->font());
  const int sample = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Halves the width per letter pair, rounding to nearest: 312 pixels for 52 letters give (12 + 1)
  // / 2 = 6.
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

void FitColumns(QTreeWidget* list, std::initializer_list<Column> columns) {
  const QFontMetrics metrics(list->font());
  const QFontMetrics headerMetrics(list->header()->font());
  const int padding = metrics.averageCharWidth() * 2;
  int total = 0;
  int index = 0;
  for (const Column& column : columns) {
    const int text = std::max(metrics.horizontalAdvance(QString::fromUtf8(column.sample)),
                              headerMetrics.horizontalAdvance(list->headerItem()->text(index)));
    // The template width is a lower limit; a longer sample or header widens the column.
    const int width = std::max(ColumnPixels(list, column.pixels), text + padding);
    list->setColumnWidth(index, width);
    total += width;
    ++index;
  }
  // Both frame edges and a vertical scroll bar are included, so the columns still fit when the bar
  // appears.
  list->setMinimumWidth(total + 2 * list->frameWidth() +
                        list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list));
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
