// The Advanced page: registers remote devices by their device passwords and
// sets the network password on the local device and on every listed device.
#pragma once

#include <QString>
#include <string_view>

#include "app/engine.h"
#include "ui/page.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace corva::ui {

class WindowEvents;
class TransactionWindow;

// How a device password shows in the list: masked, with at most its last
// quarter (and never more than four characters) left readable, so that the
// user can tell the entries apart without the screen showing the secret.
QString MaskedPassword(std::string_view password);

class AdvancedPage : public Page {
  Q_OBJECT
 public:
  AdvancedPage(app::Engine& engine, WindowEvents& events, QWidget* parent = nullptr);

  // Every time the tab becomes current: the network password edit shows the
  // stored password.
  void Activate() override;

  // Rebuilds the list from the current adapter's remote device table.
  void FillRemoteList();
  // "Add" with the edits' texts: 1 when a device was found and entered, else 0.
  int AddRemoteDevice();
  // "Add" with texts read earlier (the window's question about a typed
  // password adds what was typed, whatever the edits show by then).
  int AddRemoteDevice(const QByteArray& device, const QByteArray& network);
  // "Set All" with the edit's text; true when the password passed the rules.
  bool SetAllDevices();
  bool SetAllDevices(const QByteArray& network);
  // "Remove".
  void RemoveRemoteDevices();

  // A device password was typed and not yet added.
  bool HasUnaddedDevicePassword() const;
  // A network password was typed and not yet set.
  bool HasUnsetNetworkPassword() const;
  // The edits' texts as "Add" and "Set All" read them.
  QByteArray TypedDevicePassword() const;
  QByteArray TypedNetworkPassword() const;
  // The line under the buttons that says what the last "Set All" did.
  QString ResultLine() const;

  // The device password a row stands for.
  static QByteArray RowPassword(const QTreeWidgetItem* item);

 private:
  QTreeWidgetItem* MakeRow(const app::RemoteEntry& entry) const;
  QTreeWidgetItem* RowOfEntry(int entry) const;
  // Statuses of the rows as the devices of a "Set All" are done.
  app::KeyProgress Progress();
  void ShowSetAllResult(const app::SetAllResult& result, std::string_view typedNetworkPassword);
  // The boxes and the list after an Add; 1 when the device was added.
  int ShowAddResult(const app::AddResult& result, const QByteArray& device,
                    const QByteArray& network);

  int listedAdapter_ = -1;

  WindowEvents& events_;
  QPushButton* add_;
  QLineEdit* networkPassword_;
  QLineEdit* devicePassword_;
  QCheckBox* showDevicePassword_;
  QTreeWidget* list_;
  QPushButton* setAll_;
  QPushButton* remove_;
  QLabel* result_ = nullptr;
  TransactionWindow* transaction_ = nullptr;
};

}  // namespace corva::ui
