// What the pages of the main window share: the page base with the sheet's two
// notifications (the tab became active; the sheet was cancelled), the cancel
// handling, error boxes, the busy cursor and the small text helpers.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "app/engine.h"
#include "frame/reader.h"
#include "ui/messages.h"

class QAbstractButton;
class QAbstractItemView;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace corva::ui {

// Ends the process with a status. The program passes one that never returns;
// tests pass one that records the status.
using ExitHandler = std::function<void(int status)>;

// Edits are read into a 79-byte buffer: at most 78 characters.
inline constexpr int kEditReadLimit = 78;

// One tab of the main window, built the first time its tab is shown.
class Page : public QWidget {
  Q_OBJECT
 public:
  // Every page acts on the window's engine.
  explicit Page(app::Engine& engine, QWidget* parent = nullptr)
      : QWidget(parent), engine_(engine) {}
  app::Engine& Engine() const { return engine_; }
  // The tab has become the current one (every time, the first time included).
  virtual void Activate() {}
  // The sheet was cancelled (Cancel, close box, Esc).
  virtual void Reset();
  // Gives the focus to the page's first field; the window calls it every time
  // the page is shown.
  void FocusFirstField();

 protected:
  void SetFirstField(QWidget* field) { firstField_ = field; }

 private:
  QWidget* firstField_ = nullptr;
  app::Engine& engine_;
};

// The cancel handling common to all pages: while the adapters are open,
// close them and note that they are closed.
void CancelHandling(app::Engine& engine);

// frame::MacText, for a widget.
QString MacText(const frame::MacAddress& mac);

// The device the window works with cannot be reached just now: its adapter's
// interface went down or away, and its device has not answered since. False
// while there was never a device (before the start-up).
bool CurrentDeviceGone(const app::Engine& engine);
// What the window says while the current device is gone: the adapter is not
// connected, or the device answers as a kind the program cannot use.
QString DeviceGoneText(const app::Engine& engine);
// The same, as the untranslated message text.
const char* DeviceGoneMessage(const app::Engine& engine);

// The device the window works with is there but left its last statistics
// request unanswered: none of its rates is current.
bool CurrentDeviceSilent(const app::Engine& engine);

// A message text in the user's language (the text itself where no translation
// is loaded).
QString Message(const char* text);
QString Message(const QString& text);

// A modal error box owned by `owner`, with the error icon and an OK button.
// Title and text are message texts (CORVA_MESSAGE), shown translated.
// `informative`, when given, goes under the text: what went wrong and what to
// do, in the user's language.
void ShowErrorBox(QWidget* owner, const char* title, const char* text,
                  const QString& informative = QString());
// The same with a text already translated and filled in.
void ShowErrorBoxText(QWidget* owner, const char* title, const QString& text,
                      const QString& informative);

// Which password rule typed text broke, for a refused password's box: the
// rules' own line in the user's language, and how many characters were typed.
// A refused character is named: the first one the rules refuse, in quotes,
// or as U+XXXX when it is a control character. Then the rules themselves.
QString PasswordRuleInfo(std::string_view typed);
// The first character of `typed` that the password rules refuse, as the
// message names it; "" when none.
QString RefusedCharacter(const QString& typed);

// The password rules, in a small line placed next to a password field.
inline constexpr char kPasswordRulesName[] = "staticPasswordRules";
inline constexpr double kRulesFontScale = 0.9;
QLabel* PasswordRulesLabel(QWidget* parent);

// A save of wizard.data failed: the file keeps its earlier contents.
void ShowNotSavedBox(QWidget* owner);

// The window's wait for the local device's parameter block, which a key
// operation turns while no block has come yet (app::Engine::SetParameterWait):
// a modal note over `owner` while the GUI loop runs (at most until one scan
// ended).
inline constexpr int kParameterPollMs = 20;
app::RunUntil ParameterWait(QWidget* owner);

// What Return does in a control. Return in an edit that belongs to an action
// presses that action's button; Return in an edit without an action of its own
// moves the focus on; Return or a double click on a list row presses the
// list's button. None of them reaches the window's OK button.
void ReturnPresses(QLineEdit* edit, QAbstractButton* button);
void ReturnMovesFocus(QLineEdit* edit);
void ReturnPresses(QAbstractItemView* list, QAbstractButton* button);
// Return in a list without an action of its own does nothing.
void ReturnIgnored(QAbstractItemView* list);

// A list that has the focus shows it plainly: its frame turns the palette's
// highlight colour (the frame keeps its width, so nothing moves).
void ShowFocusFrame(QAbstractItemView* list);

// The Alt key of a group box's title moves the focus to `field`, whichever
// control of the group had it last.
void GroupKeyFocuses(QGroupBox* group, QWidget* field);

// Sets the tab order to the given controls, in that order.
void ChainTabOrder(std::initializer_list<QWidget*> controls);

// The bytes of an edit's text as the pages read them: UTF-8, at most
// kEditReadLimit bytes. Characters outside ASCII give bytes the password rules
// refuse, never a character that they accept.
QByteArray ReadEditText(const QLineEdit* edit);

// A stored 8-bit text shown in an edit: byte for byte.
QString StoredText(std::string_view text);

// Shows the wait cursor while a blocking transaction runs.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace corva::ui
