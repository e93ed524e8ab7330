// The small modal window shown while a key transaction blocks the window:
// what is being done ("Setting the network password on device 2 of 4:
// 00:b0:52:…") and each device's OK or FAIL as it comes.
//
// When a device did not take the password the window stays open after the
// operation with a summary (how many devices took it, which were not reached
// and what to do) and a Close button; otherwise it closes when done.
//
// Like the start-up splash it paints and takes no input, and it lets no timer
// run: while it is open the monitor stays idle, and the frames, their order and
// their timing are those of the transaction alone. It paints whenever the
// transaction waits between polls of the receive rings (the engine's idle
// hook, PaintIfDue), so the window system never finds the program
// unresponsive.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>

#include "frame/reader.h"

class QCloseEvent;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace corva::ui {

class ProgressBar;

// What a key operation reports while it runs. `total` counts the remote
// devices; index 0 is the local device and 1 to total the remote ones, in the
// order they are set.
class TransactionProgress {
 public:
  virtual ~TransactionProgress() = default;
  virtual void Begin(int total) = 0;
  virtual void Device(int index, const frame::MacAddress& mac) = 0;
  virtual void Result(int index, bool ok) = 0;
  virtual void End() = 0;
};

class TransactionWindow : public QDialog, public TransactionProgress {
  Q_OBJECT
 public:
  explicit TransactionWindow(QWidget* parent = nullptr);
  ~TransactionWindow() override;

  void Begin(int total) override;
  void Device(int index, const frame::MacAddress& mac) override;
  void Result(int index, bool ok) override;
  void End() override;
  // A step without a device of its own ("Restoring the local device's keys").
  void Step(const QString& text);

  QString Headline() const;
  // The results so far, one "MAC|OK" or "MAC|FAIL" per device that has one.
  QStringList Results() const;
  bool Running() const { return running_; }

  // Paints now. Timers and input are left out.
  void Pump();

  // From the engine's idle hook (app::Engine::SetIdleHook): paints the
  // window while it runs, at most every few tens of milliseconds.
  void PaintIfDue();

  // The summary after a failed device, or "" while none is shown.
  QString Summary() const;
  bool ShowsSummary() const { return showsSummary_; }

  // While it runs the user cannot close it; End() does. The summary is closed
  // with Close or Esc.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetHeadline(const QString& text);
  void UpdateBar();
  // Waits (briefly, bounded) until the window system shows the window, so
  // that its first frame is painted before the transaction blocks.
  void WaitUntilExposed();

  QLabel* headline_;
  ProgressBar* bar_;
  QTreeWidget* results_;
  QPushButton* close_;
  QElapsedTimer sincePaint_;
  QElapsedTimer stepTimer_;
  int total_ = 0;
  int done_ = 0;
  bool running_ = false;
  bool showsSummary_ = false;
};

}  // namespace corva::ui
