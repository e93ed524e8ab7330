// The modal "Powerline Network Scan" dialog: a progress bar that the monitor
// steps every tick. The monitor ends it when the scan ends; Cancel, Esc and
// the close box end it earlier, and the page then cancels the scan.
#pragma once

#include <QDialog>

namespace corva::ui {

class WindowEvents;
class ProgressBar;

class ScanDialog : public QDialog {
  Q_OBJECT
 public:
  ScanDialog(WindowEvents& events, QWidget* parent = nullptr);
  ~ScanDialog() override;

  ProgressBar* Progress() const { return progress_; }
  // Ends the dialog; the window does when the engine tells that the scan ended.
  void End(int result);

  // Cancel, Esc and the window manager's close: the dialog ends, cancelled.
  void reject() override;
  bool Cancelled() const { return cancelled_; }

 private:
  ProgressBar* progress_;
  bool cancelled_ = false;
};

}  // namespace corva::ui
