// The Security page: sets the network password of the local device behind the
// current adapter, or puts the factory default back.
#pragma once

#include "app/engine.h"
#include "ui/page.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace corva::ui {

class WindowEvents;
class TransactionWindow;

class SecurityPage : public Page {
  Q_OBJECT
 public:
  SecurityPage(app::Engine& engine, WindowEvents& events, QWidget* parent = nullptr);

  // Every time the tab becomes current: the edit shows the stored password.
  void Activate() override;
  // "Set Local" with the edit's text: 0 when the password was set, 1 when it
  // was refused.
  int SetLocalPassword();
  // "Set Local" with text read earlier (the window's question about a typed
  // password sets what was typed, whatever the edit shows by then).
  int SetLocalPassword(const QByteArray& typed);
  // "Restore Default": asks first; on "Restore" the factory password, then
  // as "Set Local". False when the user kept the password.
  bool RestoreDefault();

  // A password was typed into the edit and not yet set.
  bool HasUnsetPassword() const;
  // The edit's text as "Set Local" reads it.
  QByteArray TypedPassword() const;
  // The line under the buttons that says what the last action did.
  QString ResultLine() const;
  // The line under it: shown once the scan after a new network password found
  // no other station (app::Engine::NoOtherStationAnswers), until one answers.
  void ShowOtherStations();
  QString OtherStationsLine() const;

 private:
  // The invalid-password message (1) or nothing (0); a failed save is said.
  // The result line tells what was done.
  int ShowResult(const app::SetLocalResult& result, std::string_view typed, bool factory);
  app::SetLocalResult RunWithProgress(const std::function<app::SetLocalResult()>& operation);

  WindowEvents& events_;
  QLabel* result_;
  QLabel* otherStations_;
  TransactionWindow* progress_;
  QLineEdit* edit_;
  QPushButton* restore_;
  QPushButton* setLocal_;
};

}  // namespace corva::ui
