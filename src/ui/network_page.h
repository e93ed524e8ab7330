// The Network page: the stations the monitor has found behind the current
// adapter with their estimated data rates, and the button that scans again.
#pragma once

#include "ui/page.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace corva::ui {

class WindowEvents;

// A station's rate as the list shows it: Mbit/s with two decimals in the
// user's locale (QLocale), or "*" when no rate has been estimated (exactly 0.0).
QString RateText(double rate);

class NetworkPage : public Page {
  Q_OBJECT
 public:
  NetworkPage(app::Engine& engine, WindowEvents& events, QWidget* parent = nullptr);

  // Rebuilds the list from the current adapter's station table. While the
  // current device's adapter is gone the list is empty, a line says so and
  // the scan button waits for the device; while the device does not answer a
  // line says so and the rates are "*".
  void FillNetworkList();
  // Deletes every row.
  void ClearList();
  // Button 1062: a scan with the modal progress dialog.
  void Scan();

 private:
  WindowEvents& events_;
  QTreeWidget* list_;
  QPushButton* scan_;
  QLabel* gone_;
  bool scanning_ = false;  // the page's own scan dialog is open
};

}  // namespace corva::ui
