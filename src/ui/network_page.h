// The Network page: the stations the monitor has found behind the current
// adapter with their estimated data rates, and the button that scans again.
#pragma once

#include "ui/page.h"

class QPushButton;
class QTreeWidget;

namespace corva::ui {

class WindowEvents;

// A station's rate as the list shows it: Mbit/s with two decimals and a point
// in every locale, or "*" when no rate has been estimated (exactly 0.0).
QString RateText(double rate);

class NetworkPage : public Page {
  Q_OBJECT
 public:
  NetworkPage(app::Engine& engine, WindowEvents& events, QWidget* parent = nullptr);

  // Rebuilds the list from the current adapter's station table.
  void FillNetworkList();
  // Deletes every row.
  void ClearList();
  // Button 1062: a scan with the modal progress dialog.
  void Scan();

 private:
  WindowEvents& events_;
  QTreeWidget* list_;
  QPushButton* scan_;
};

}  // namespace corva::ui
