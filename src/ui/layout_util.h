// Layout helpers that keep the relative places of the page templates while Qt
// layouts do the sizing, so that fonts and HiDPI scale the pages.
//
// The templates measure in dialog units: a quarter of the font's average
// character width across, an eighth of its height down. Here they only set
// proportions (stretch factors) and natural sizes; nothing is placed at fixed
// coordinates.
#pragma once

#include <QSize>
#include <initializer_list>

class QBoxLayout;
class QHBoxLayout;
class QString;
class QTreeWidget;
class QWidget;

namespace corva::ui {

// Horizontal and vertical template units in pixels for a widget's font.
int DialogX(const QWidget* widget, int units);
int DialogY(const QWidget* widget, int units);
QSize DialogSize(const QWidget* widget, int width, int height);
// List-view column widths are given in pixels for the templates' 8-point
// font; scaled to the widget's font.
int ColumnPixels(const QWidget* widget, int pixels);

// Sets a list's column widths: each the template width (ColumnPixels), widened
// where the header or `sample` (the widest text the column shows) would not
// fit; the list is kept wide enough for all its columns.
struct Column {
  int pixels;
  const char* sample;
};
void FitColumns(QTreeWidget* list, std::initializer_list<Column> columns);

// One row of a page: each cell is a widget (or empty space when null) with its
// width in template units, used as its stretch factor.
struct Cell {
  int units;
  QWidget* widget;
};
QHBoxLayout* Row(std::initializer_list<Cell> cells);

}  // namespace corva::ui
