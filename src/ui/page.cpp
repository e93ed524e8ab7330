#include "ui/page.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <optional>

#include "app/engine.h"
#include "frame/mac.h"
#include "keys/passwords.h"

namespace corva::ui {

namespace {

// The password rules with their limits, in the user's language.
QString PasswordRulesText() {
  return Message(kPasswordRulesText).arg(keys::kMinPassword).arg(keys::kMaxPassword);
}

// The line of the rule that typed text broke, in the user's language.
QString PasswordRuleLine(keys::PasswordRule rule) {
  switch (rule) {
    case keys::PasswordRule::kLength:
      return Message(kPasswordLengthText).arg(keys::kMinPassword).arg(keys::kMaxPassword);
    case keys::PasswordRule::kCharacter:
      return Message(kPasswordCharacterText);
    case keys::PasswordRule::kOk:
    case keys::PasswordRule::kMissing:
      break;
  }
  return Message(keys::PasswordRuleText(rule));
}

// Takes Return and Enter from a control before the window's default button
// sees them.
class ReturnFilter : public QObject {
 public:
  // kPress clicks the button, kFocusNext acts like Tab, and kIgnore only swallows the key.
  enum class Action { kPress, kFocusNext, kIgnore };
  // The control is the parent and so deletes the filter with itself, which is why callers keep no
  // pointer to it. The button may go earlier, hence the QPointer.
  ReturnFilter(QWidget* control, Action action, QAbstractButton* button)
      : QObject(control), control_(control), action_(action), button_(button) {
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != control_ || event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Enter on the numeric keypad carries KeypadModifier and must still count as plain;
    // Ctrl+Return, for example, passes through untouched.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    switch (action_) {
      case Action::kPress:
        if (button_ && button_->isEnabled()) button_->click();
        break;
      case Action::kFocusNext: {
        // As Tab does.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // The Tab event comes through this same filter again, but fails the key test above and
        // reaches the control.
        QCoreApplication::sendEvent(control_, &tab);
        break;
      }
      case Action::kIgnore:
        break;
    }
    // The key is consumed even when the button is disabled or gone; otherwise it would go on to
    // the window's default button.
    return true;
  }

 private:
  QWidget* control_;
  Action action_;
  QPointer<QAbstractButton> button_;
};

// Sends a group box's mnemonic to one field.
class GroupKeyFilter : public QObject {
 public:
  GroupKeyFilter(QGroupBox* group, QWidget* field) : QObject(group), field_(field) {
    group->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Once the field is destroyed the group box handles its own shortcut again.
    if (event->type() != QEvent::Shortcut || !field_) return false;
    field_->setFocus(Qt::ShortcutFocusReason);
    return true;
  }

 private:
  QPointer<QWidget> field_;
};

}  // namespace

void GroupKeyFocuses(QGroupBox* group, QWidget* field) {
  new GroupKeyFilter(group, field);
}

QString Message(const char* text) {
  return QCoreApplication::translate(kMessagesContext, text);
}

QString Message(const QString& text) {
  const QByteArray source = text.toUtf8();
  return QCoreApplication::translate(kMessagesContext, source.constData());
}

void ReturnPresses(QLineEdit* edit, QAbstractButton* button) {
  new ReturnFilter(edit, ReturnFilter::Action::kPress, button);
}

void ReturnMovesFocus(QLineEdit* edit) {
  new ReturnFilter(edit, ReturnFilter::Action::kFocusNext, nullptr);
}

void ReturnPresses(QAbstractItemView* list, QAbstractButton* button) {
  new ReturnFilter(list, ReturnFilter::Action::kPress, button);
  // With the button as context object, the connection ends when the button is destroyed, so the
  // captured pointer is not used afterwards.
  QObject::connect(list, &QAbstractItemView::doubleClicked, button,
                   [button](const QModelIndex& index) {
                     if (index.isValid() && button->isEnabled()) button->click();
                   });
}

void ReturnIgnored(QAbstractItemView* list) {
  new ReturnFilter(list, ReturnFilter::Action::kIgnore, nullptr);
}

void ShowFocusFrame(QAbstractItemView* list) {
  list->setStyleSheet(QStringLiteral(
      "QTreeView, QTableView { border: 1px solid palette(mid); padding: 1px; }"
      "QTreeView:focus, QTableView:focus { border: 2px solid palette(highlight); padding: 0px; }"));
}

void ChainTabOrder(std::initializer_list<QWidget*> controls) {
  QWidget* previous = nullptr;
  for (QWidget* control : controls) {
    if (previous) QWidget::setTabOrder(previous, control);
    previous = control;
  }
}

// An override that should still close the link has to call this one.
void Page::Reset() {
  CancelHandling(engine_);
}

void Page::FocusFirstField() {
  if (firstField_) firstField_->setFocus(Qt::TabFocusReason);
}

void CancelHandling(app::Engine& engine) {
  engine.CloseLink();
}

bool CurrentDeviceGone(const app::Engine& engine) {
  const std::optional<app::LocalDevice> device = engine.CurrentDevice();
  return device && !device->present;
}

bool CurrentDeviceSilent(const app::Engine& engine) {
  return engine.CurrentDevicePresent() && engine.DeviceSilent();
}

const char* DeviceGoneMessage(const app::Engine& engine) {
  const std::optional<app::LocalDevice> device = engine.CurrentDevice();
  return device && device->incompatible ? kDeviceIncompatibleText : kDeviceGoneText;
}

QString DeviceGoneText(const app::Engine& engine) {
  return Message(DeviceGoneMessage(engine));
}

QString MacText(const frame::MacAddress& mac) {
  char text[frame::kMacTextLength + 1];
  frame::FormatMac(mac.data(), text);
  return QString::fromLatin1(text);
}

void ShowErrorBox(QWidget* owner, const char* title, const char* text, const QString& informative) {
  ShowErrorBoxText(owner, title, Message(text), informative);
}

void ShowErrorBoxText(QWidget* owner, const char* title, const QString& text,
                      const QString& informative) {
  QMessageBox box(QMessageBox::Critical, Message(title), text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  if (!informative.isEmpty()) box.setInformativeText(informative);
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(Message(kOkButtonText));
  box.exec();
}

QString RefusedCharacter(const QString& typed) {
  for (const char32_t c : typed.toUcs4()) {
    if (c >= keys::kFirstPasswordByte && c <= keys::kLastPasswordByte) continue;
    if (c < keys::kFirstPasswordByte || (c >= 0x7F && c < 0xA0)) {
      return QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
    }
    return QStringLiteral("\u201C") + QString::fromUcs4(&c, 1) + QStringLiteral("\u201D");
  }
  return QString();
}

QString PasswordRuleInfo(std::string_view typed) {
  const keys::PasswordRule rule = app::TypedRule(typed);
  if (rule == keys::PasswordRule::kOk) return QString();
  const QString text = QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size()));
  QString info = PasswordRuleLine(rule);
  if (rule == keys::PasswordRule::kCharacter) {
    const QString refused = RefusedCharacter(text);
    if (!refused.isEmpty()) info += QLatin1Char('\n') + Message(kRefusedCharacterInfo).arg(refused);
  }
  return info + QLatin1Char('\n') + PasswordRulesText() + QLatin1Char('\n') +
         Message(kTypedCountInfo).arg(QLocale().toString(text.size()));
}

QLabel* PasswordRulesLabel(QWidget* parent) {
  auto* label = new QLabel(PasswordRulesText(), parent);
  label->setObjectName(QLatin1String(kPasswordRulesName));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * kRulesFontScale);
  label->setFont(font);
  return label;
}

app::RunUntil ParameterWait(QWidget* owner) {
  const QPointer<QWidget> parent(owner);
  return [parent](const std::function<bool()>& done, uint64_t timeoutMs) {
    QProgressDialog dialog(Message(kReadingParametersText), QString(), 0, 0, parent.data());
    dialog.setObjectName(QStringLiteral("parametersWait"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(0);
    dialog.show();
    // The monitor's timer runs in this loop: it takes the block when it comes.
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer poll;
    poll.callOnTimeout([&] {
      if (done() || static_cast<uint64_t>(elapsed.elapsed()) >= timeoutMs) loop.quit();
    });
    poll.start(kParameterPollMs);
    loop.exec();
  };
}

void ShowNotSavedBox(QWidget* owner) {
  ShowErrorBox(owner, kNotSavedTitle, kNotSavedText);
}

QByteArray ReadEditText(const QLineEdit* edit) {
  // The limit applies after conversion: 40 two-byte characters make 80 bytes, and the last one is
  // cut off.
  return edit->text().toUtf8().left(kEditReadLimit);
}

QString StoredText(std::string_view text) {
  // Each byte becomes the character of the same number, so 0xE9 shows as "é"; ReadEditText would
  // return that as two bytes.
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Override cursors stack, so nested instances work as long as each is destroyed.
BusyCursor::BusyCursor() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
}
BusyCursor::~BusyCursor() {
  QApplication::restoreOverrideCursor();
}

}  // namespace corva::ui
