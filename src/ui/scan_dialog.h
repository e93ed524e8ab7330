// The modal "Powerline Network Scan" dialog: a progress bar that the monitor
// steps every tick. The user cannot close it; the monitor ends it when the
// scan ends.
#pragma once

#include <QDialog>

class QCloseEvent;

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

  // Esc and the window manager's close do nothing.
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  ProgressBar* progress_;
};

}  // namespace corva::ui
