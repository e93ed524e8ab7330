#include "ui/security_page.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>
#include <cstring>
#include <functional>

#include "app/engine.h"
#include "keys/passwords.h"
#include "ui/control_ids.h"
#include "ui/layout_util.h"
#include "ui/transaction_window.h"
#include "ui/window_events.h"

namespace corva::ui {

SecurityPage::SecurityPage(app::Engine& engine, WindowEvents& events, QWidget* parent)
    : Page(engine, parent), events_(events) {
  setObjectName(QLatin1String(ids::security::kPage));

  auto* note = new QLabel(tr("Note that you will need to setup each device on your powerline "
                             "network with the same Network Password. "),
                          this);
  note->setObjectName(QLatin1String(ids::security::kNote));
  note->setWordWrap(true);

  //: The & marks the Alt key that moves to the password.
  auto* group = new QGroupBox(tr("&Network Password"), this);
  group->setObjectName(QLatin1String(ids::security::kGroup));

  edit_ = new QLineEdit(group);
  edit_->setObjectName(QLatin1String(ids::security::kEdit));
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setAccessibleName(tr("Network Password"));
  edit_->setAccessibleDescription(
      //: %1 and %2 are the shortest and the longest password's length (4 and 24).
      tr("The password of your powerline network, %1 to %2 characters. Return sets it on the "
         "local device.")
          .arg(keys::kMinPassword)
          .arg(keys::kMaxPassword));

  auto* intro = new QLabel(tr("Enter your own private password in the Network Password box "
                              "below. Press the Set Local button to set the local device "
                              "password."),
                           this);
  intro->setObjectName(QLatin1String(ids::kIntro));
  intro->setWordWrap(true);

  restore_ = new QPushButton(tr("&Restore Default"), group);
  restore_->setObjectName(QLatin1String(ids::security::kRestoreDefault));
  restore_->setAccessibleName(tr("Restore Default"));
  restore_->setAccessibleDescription(
      tr("Set the factory default network password on the local device."));
  setLocal_ = new QPushButton(tr("Set &Local"), group);
  setLocal_->setObjectName(QLatin1String(ids::security::kSetLocal));
  setLocal_->setAccessibleName(tr("Set Local"));
  setLocal_->setAccessibleDescription(
      tr("Set the network password typed above on the local device."));

  // Inside the group box (140 units wide): the edit above the two buttons,
  // 18 units in.
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addSpacing(DialogY(this, 8));
  groupLayout->addLayout(Row({{18, nullptr}, {106, edit_}, {16, nullptr}}));
  // The rules, before anything is typed.
  auto* rules = PasswordRulesLabel(group);
  groupLayout->addLayout(Row({{18, nullptr}, {106, rules}, {16, nullptr}}));
  groupLayout->addSpacing(DialogY(this, 6));
  groupLayout->addLayout(
      Row({{18, nullptr}, {39, setLocal_}, {11, nullptr}, {55, restore_}, {17, nullptr}}));
  groupLayout->addSpacing(DialogY(this, 6));

  // Template 295 x 220 units: the two texts at the top, 63 units in, the
  // group box under them, 77 units in.
  auto* layout = new QVBoxLayout(this);
  layout->addSpacing(DialogY(this, 9));
  layout->addLayout(Row({{63, nullptr}, {169, intro}, {63, nullptr}}));
  layout->addSpacing(DialogY(this, 3));
  layout->addLayout(Row({{63, nullptr}, {169, note}, {63, nullptr}}));
  layout->addSpacing(DialogY(this, 25));
  layout->addLayout(Row({{77, nullptr}, {140, group}, {78, nullptr}}));
  // What the last "Set Local" or "Restore Default" did, until the next one.
  result_ = new QLabel(this);
  result_->setObjectName(QLatin1String(ids::security::kResult));
  result_->setWordWrap(true);
  result_->setTextFormat(Qt::PlainText);
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addSpacing(DialogY(this, 8));
  layout->addLayout(Row({{40, nullptr}, {215, result_}, {40, nullptr}}));
  otherStations_ = new QLabel(this);
  otherStations_->setObjectName(QLatin1String(ids::security::kOtherStations));
  otherStations_->setWordWrap(true);
  otherStations_->setTextFormat(Qt::PlainText);
  otherStations_->hide();
  layout->addLayout(Row({{40, nullptr}, {215, otherStations_}, {40, nullptr}}));
  layout->addStretch(1);

  progress_ = new TransactionWindow(this);

  // Reading order: the edit, then "Set Local" and "Restore Default" left to right.
  ChainTabOrder({edit_, setLocal_, restore_});
  SetFirstField(edit_);
  ReturnPresses(edit_, setLocal_);
  GroupKeyFocuses(group, edit_);

  connect(setLocal_, &QPushButton::clicked, this, [this] { SetLocalPassword(); });
  connect(restore_, &QPushButton::clicked, this, [this] { RestoreDefault(); });

  edit_->setText(StoredText(Engine().NetworkPassword()));
  events_.securityPage = this;
  ShowOtherStations();
}

void SecurityPage::ShowOtherStations() {
  const bool alone = Engine().NoOtherStationAnswers();
  otherStations_->setText(alone ? Message(kNoOtherStationText) : QString());
  otherStations_->setVisible(alone);
}

QString SecurityPage::OtherStationsLine() const {
  return otherStations_->text();
}

void SecurityPage::Activate() {
  // Whatever was typed on an earlier visit is replaced by the stored password.
  edit_->setText(StoredText(Engine().NetworkPassword()));
}

// setText() clears the modified flag and typing sets it, so a password filled in by the page does
// not count. The comparison also leaves out a user who edits the text and ends up with the stored
// password again.
bool SecurityPage::HasUnsetPassword() const {
  return edit_->isModified() && edit_->text() != StoredText(Engine().NetworkPassword());
}

QString SecurityPage::ResultLine() const {
  return result_->text();
}

// Runs the operation to its end before returning, so it may refer to the caller's local variables.
// The inner block ends the life of the busy cursor before the caller goes on to ShowResult(),
// which can open a message box.
app::SetLocalResult SecurityPage::RunWithProgress(
    const std::function<app::SetLocalResult()>& operation) {
  // The progress window of "Add" and "Set All" also for the local device's wait.
  app::SetLocalResult result;
  {
    BusyCursor busy;
    progress_->Begin(0);
    result = operation();
    progress_->End();
  }
  return result;
}

QByteArray SecurityPage::TypedPassword() const {
  return ReadEditText(edit_);
}

int SecurityPage::SetLocalPassword() {
  return SetLocalPassword(ReadEditText(edit_));
}

int SecurityPage::SetLocalPassword(const QByteArray& typed) {
  result_->clear();
  const std::string_view text(typed.constData(), static_cast<size_t>(typed.size()));
  const bool accepted = app::CheckTyped(text) == app::PasswordVerdict::kAccepted;
  const app::SetLocalResult result =
      accepted ? RunWithProgress([this, text] { return Engine().SetLocal(text); })
               : Engine().SetLocal(text);
  return ShowResult(result, text, /*factory=*/false);
}

bool SecurityPage::RestoreDefault() {
  // The local device leaves the network the other devices were set to: asked
  // first, and "Cancel" is the default.
  QMessageBox question(
      QMessageBox::Question, tr("Restore Default"),
      tr("Restore the factory password on the local device? Your other devices keep the network "
         "password you set and will not be reachable until you set it again."),
      QMessageBox::NoButton, this);
  question.setObjectName(QLatin1String(ids::security::kRestoreQuestion));
  QPushButton* restore = question.addButton(tr("&Restore"), QMessageBox::AcceptRole);
  QPushButton* cancel = question.addButton(tr("Cancel"), QMessageBox::RejectRole);
  question.setDefaultButton(cancel);
  question.setEscapeButton(cancel);
  question.exec();
  if (question.clickedButton() != restore) return false;

  result_->clear();
  const std::string password = app::DefaultNetworkPassword(Engine().Configuration());
  edit_->setText(QString::fromLatin1(password.c_str()));
  const app::SetLocalResult result = RunWithProgress([this] { return Engine().RestoreDefault(); });
  ShowResult(result, password, /*factory=*/true);
  return true;
}

int SecurityPage::ShowResult(const app::SetLocalResult& result, std::string_view typed,
                             bool factory) {
  if (!result.accepted) {
    result_->setText(tr("The network password was not set: %1").arg(PasswordRuleInfo(typed)));
    ShowErrorBox(this, kInvalidPasswordTitle, kInvalidNetworkPasswordText, PasswordRuleInfo(typed));
    return 1;
  }
  edit_->setModified(false);
  const QString mac = MacText(result.device);
  const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm"));
  if (result.noParameters) {
    result_->setText(
        tr("Nothing was sent: the local device has not reported its parameters. "
           "Check that the adapter is plugged in and up, then press Set Local "
           "again."));
    ShowErrorBox(this, kNoParametersTitle, kNoParametersText);
    return 1;
  }
  if (!result.sent) {
    //: %1 is the local device's MAC address.
    result_->setText(tr("The network password could not be sent to the local device %1. Check "
                        "that the adapter is plugged in and up, then press Set Local again.")
                         .arg(mac));
  } else if (!result.confirmed) {
    //: %1 is the local device's MAC address.
    result_->setText(
        (factory ? tr("The factory password was sent to the local device %1, but the local "
                      "device did not confirm it. Check that the adapter is plugged in and up, "
                      "then press Restore Default again.")
                 : tr("The network password was sent to the local device %1, but the local "
                      "device did not confirm it. Check that the adapter is plugged in and up, "
                      "then press Set Local again."))
            .arg(mac));
  } else if (factory) {
    //: %1 is the local device's MAC address, %2 the time (hours:minutes).
    result_->setText(
        tr("The factory password was set on the local device %1 at %2.").arg(mac, time));
  } else {
    //: %1 is the local device's MAC address, %2 the time (hours:minutes).
    result_->setText(
        tr("The network password was set on the local device %1 at %2.").arg(mac, time));
  }
  if (result.saveFailed) {
    result_->setText(result_->text() + QLatin1Char(' ') +
                     tr("It could not be saved in wizard.data."));
    ShowNotSavedBox(this);
  }
  return 0;
}

}  // namespace corva::ui
