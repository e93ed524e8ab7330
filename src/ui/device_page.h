// The Device page: runs the start-up when it is first shown, lists the local
// powerline devices, lets the user pick the adapter every page works on, and
// shows scan progress and link quality.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "app/engine.h"
#include "ui/page.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace corva::ui {

class WindowEvents;
class ProgressBar;

// Under "Invalid Configuration": which interfaces were looked at and why none
// qualified, and where the README helps.
QString StartFailureInfo(app::StartOutcome outcome, const std::vector<std::string>& probed);
// "Connected to " and the MAC address of the current adapter's device.
QString ConnectedText(const frame::MacAddress& deviceMac);

// The display name of a device kind: "PLC Device" for every kind.
const char* DeviceKindName(int kind);

class DevicePage : public Page {
  Q_OBJECT
 public:
  DevicePage(app::Engine& engine, WindowEvents& events, ExitHandler exitHandler,
             QWidget* parent = nullptr);
  ~DevicePage() override;

  // First show: start-up, monitor, first scan. False when the start-up failed
  // and the program was ended.
  bool Initialize();

  void FillDeviceList();
  void ResetDeviceProgress();
  void Connect();  // button 1067
  void Refresh();  // button 1068
  // The current device's adapter went: the state line, the status line and
  // the bar say that it is not connected; no link quality is shown.
  void ShowDeviceGone();
  // No link quality is known (app::QualityView::known false): the status line
  // says why, the bar stands at 0 in the default colour, and the state line
  // says when the device does not answer.
  void ShowQualityUnknown(const app::QualityView& quality);
  // The state line of a device that answers: "Connected to" its address.
  void ShowConnected();
  // The current device answered again: once the monitor's tick has ended, the
  // page connects to it as "Connect" does, and the scan brings the rates back.
  void ConnectWhenBack();

  ProgressBar* Progress() const { return progress_; }
  // Static 1083; a message text, shown translated.
  void SetStatusText(const QString& text);

 private:
  // The start-up with the progress splash; reports a failure and ends the program.
  // The start-up (or, for "Refresh", its repetition) behind the splash;
  // false after the message that ends the program.
  bool RunStartUp(bool refresh);
  // "Connect" on the current device, which has come back.
  void ConnectAgain();

  WindowEvents& events_;
  ExitHandler exit_;
  QTreeWidget* list_;
  QPushButton* connect_;
  QPushButton* refresh_;
  ProgressBar* progress_;
  QLabel* status_;
  QLineEdit* state_;
  bool reconnectQueued_ = false;
};

}  // namespace corva::ui
