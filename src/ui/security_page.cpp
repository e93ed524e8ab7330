#include "ui/security_page.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "app/operations.h"
#include "store/settings.h"
#include "ui/gui_hooks.h"
#include "ui/layout_util.h"

namespace corva::ui {

SecurityPage::SecurityPage(GuiHooks& hooks, QWidget* parent) : Page(parent), hooks_(hooks) {
  setObjectName(QStringLiteral("securityPage"));

  auto* note = new QLabel(QStringLiteral("Note that you will need to setup each device on your "
                                         "powerline network with the same Network Password. "),
                          this);
  note->setObjectName(QStringLiteral("staticNote"));
  note->setWordWrap(true);

  auto* group = new QGroupBox(QStringLiteral("Network Password"), this);
  group->setObjectName(QStringLiteral("groupNetworkPassword"));

  edit_ = new QLineEdit(group);
  edit_->setObjectName(QStringLiteral("edit1028"));
  edit_->setEchoMode(QLineEdit::Password);

  auto* intro = new QLabel(
      QStringLiteral("Enter your own private password in the Network Password box below. Press "
                     "the Set Local button to set the local device password."),
      this);
  intro->setObjectName(QStringLiteral("staticIntro"));
  intro->setWordWrap(true);

  restore_ = new QPushButton(QStringLiteral("Restore Default"), group);
  restore_->setObjectName(QStringLiteral("button1062"));
  setLocal_ = new QPushButton(QStringLiteral("Set Local"), group);
  setLocal_->setObjectName(QStringLiteral("button1080"));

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

  setTabOrder(edit_, restore_);
  setTabOrder(restore_, setLocal_);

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
