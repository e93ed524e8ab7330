#include "ui/security_page.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "app/operations.h"
#include "store/settings.h"
#include "ui/control_ids.h"
#include "ui/gui_hooks.h"
#include "ui/layout_util.h"

namespace corva::ui {

SecurityPage::SecurityPage(GuiHooks& hooks, QWidget* parent) : Page(parent), hooks_(hooks) {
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
      tr("The password of your powerline network, 4 to 24 characters. Return sets it on the "
         "local device."));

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
  groupLayout->addSpacing(DialogY(this, 14));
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
  layout->addStretch(1);

  // Reading order: the edit, then "Set Local" and "Restore Default" left to right.
  ChainTabOrder({edit_, setLocal_, restore_});
  SetFirstField(edit_);
  ReturnPresses(edit_, setLocal_);
  GroupKeyFocuses(group, edit_);

  connect(setLocal_, &QPushButton::clicked, this, [this] { SetLocalPassword(); });
  connect(restore_, &QPushButton::clicked, this, &SecurityPage::RestoreDefault);

  edit_->setText(StoredText(store::FieldText(store::CurrentProfile().networkPassword)));
}

void SecurityPage::Activate() {
  // Whatever was typed on an earlier visit is replaced by the stored password.
  edit_->setText(StoredText(store::FieldText(store::CurrentProfile().networkPassword)));
}

int SecurityPage::SetLocalPassword() {
  const QByteArray typed = ReadEditText(edit_);
  const std::string_view text(typed.constData(), static_cast<size_t>(typed.size()));
  if (app::CheckTyped(text) == app::PasswordVerdict::kAccepted) WaitForParameters(this);
  app::SetLocalResult result;
  {
    BusyCursor busy;
    result = app::SetLocal(text);
  }
  return ShowResult(result);
}

void SecurityPage::RestoreDefault() {
  const std::string password = app::DefaultNetworkPassword();
  edit_->setText(QString::fromLatin1(password.c_str()));
  WaitForParameters(this);
  app::SetLocalResult result;
  {
    BusyCursor busy;
    result = app::RestoreDefault();
  }
  ShowResult(result);
}

int SecurityPage::ShowResult(const app::SetLocalResult& result) {
  if (!result.accepted) {
    ShowErrorBox(this, kInvalidPasswordTitle, kInvalidNetworkPasswordText);
    return 1;
  }
  if (result.saveFailed) ShowNotSavedBox(this);
  return 0;
}

}  // namespace corva::ui
