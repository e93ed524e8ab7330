// The window from the keyboard: what Return, Enter and Esc do in every place,
// the mnemonics of each page (in English, German and French), the Tab order and
// the field that has the focus when a page is shown.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <map>
#include <string>
#include <vector>

#include "frame/layout.h"
#include "link/adapters.h"
#include "store/settings.h"
#include "ui/control_ids.h"
#include "ui/translations.h"
#include "window_fixture.h"

namespace corva::ui::testing {
namespace {

namespace id = ui::ids;

// Two local devices, so that "Connect" can be seen to pick a row.
sim::Scenario TwoLocalDevices() {
  sim::Scenario scenario = HomeNetwork();
  scenario.localDevices.push_back(
      LocalDevice("den", MacOf(0x02, 0x50, 0x4c, 0x00, 0x00, 0x02), "DENX-4T7W-LM2Q-H9BC"));
  return scenario;
}

class KeyboardTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    UseNetwork(TwoLocalDevices());
    OpenWindow();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  template <class T>
  T* On(int tab, const char* name) {
    ShowTab(tab);
    return Find<T>(PageWidget(tab), name);
  }

  // Presses a key in `target` and lets the window react.
  void Press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    target->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(target, key, modifiers);
    Pump(50);
  }

  bool StillOpen() const { return window_->isVisible() && window_->result() == 0; }
};

// Return or Enter in an edit that belongs to an action runs the action: a
// refused password shows the action's own message, and the window stays.
TEST_F(KeyboardTest, ReturnInAnActionsEditRunsTheAction) {
  struct Case {
    int tab;
    const char* edit;
    Qt::Key key;
    const char* title;
    const char* text;
  };
  const Case cases[] = {
      // Security edit -> "Set Local"
      {kSecurityTab, id::security::kEdit, Qt::Key_Return, "Invalid Password Entry",
       "The Network Password Entered is Invalid.\nPlease Enter a Valid Network Password"},
      {kSecurityTab, id::security::kEdit, Qt::Key_Enter, "Invalid Password Entry",
       "The Network Password Entered is Invalid.\nPlease Enter a Valid Network Password"},
      // Device-password edit -> "Add"
      {kAdvancedTab, id::advanced::kDevicePassword, Qt::Key_Return, "Invalid Password Entry",
       "The Device Password Entered is Invalid.\nPlease Enter a Valid Device Password"},
  };
  for (const Case& c : cases) {
    auto* edit = On<QLineEdit>(c.tab, c.edit);
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("abc"));  // too short: refused before anything is sent
    BoxWatcher boxes;
    Press(edit, c.key);
    ASSERT_TRUE(WaitFor([&] { return !boxes.Seen().empty(); }, 5000)) << c.edit;
    EXPECT_EQ(boxes.Seen()[0].title.toStdString(), c.title) << c.edit;
    EXPECT_EQ(boxes.Seen()[0].text.toStdString(), c.text) << c.edit;
    EXPECT_TRUE(StillOpen()) << c.edit;
  }
}

TEST_F(KeyboardTest, ReturnInTheNetworkPasswordEditMovesOnAndNeverEndsTheProgram) {
  auto* networkPassword = On<QLineEdit>(kAdvancedTab, id::advanced::kNetworkPassword);
  auto* devicePassword = Find<QLineEdit>(PageWidget(kAdvancedTab), id::advanced::kDevicePassword);
  BoxWatcher boxes;
  const size_t sent = wire().Sent().size();
  Press(networkPassword, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), devicePassword);
  EXPECT_TRUE(StillOpen());
  EXPECT_TRUE(boxes.Seen().empty());
  // "Set All" did not run: no key frame went out.
  EXPECT_TRUE(SentSince(sent, frame::kTypeKeyEntry).empty());
}

TEST_F(KeyboardTest, ReturnOrDoubleClickOnADeviceRowConnectsToIt) {
  auto* list = On<QTreeWidget>(kDeviceTab, id::device::kList);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  ASSERT_EQ(core().CurrentAdapter, 0);

  list->setCurrentItem(list->topLevelItem(1));
  Press(list, Qt::Key_Return);
  EXPECT_EQ(core().CurrentAdapter, 1);
  EXPECT_EQ(Find<QLineEdit>(PageWidget(kDeviceTab), id::device::kState)->text().toStdString(),
            "Connected to 02:50:4c:00:00:02");
  EXPECT_TRUE(StillOpen());

  QTreeWidgetItem* first = list->topLevelItem(0);
  const QPoint centre = list->visualItemRect(first).center();
  int doubleClicks = 0;
  QObject::connect(list, &QTreeWidget::doubleClicked, [&] { ++doubleClicks; });
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  Pump(50);
  EXPECT_EQ(doubleClicks, 1);
  EXPECT_EQ(core().CurrentAdapter, 0);
  EXPECT_TRUE(StillOpen());
}

TEST_F(KeyboardTest, ReturnInAListWithoutAnActionDoesNothing) {
  for (const auto& [tab, name] :
       {std::pair{kNetworkTab, id::network::kList}, std::pair{kAdvancedTab, id::advanced::kList}}) {
    auto* list = On<QTreeWidget>(tab, name);
    Press(list, Qt::Key_Return);
    EXPECT_TRUE(StillOpen()) << name;
  }
}

TEST_F(KeyboardTest, ReturnOnOkOrWithNoFieldFocusedIsOk) {
  QPushButton* ok = window_->Buttons()->button(QDialogButtonBox::Ok);
  Press(ok, Qt::Key_Return);
  EXPECT_EQ(window_->result(), QDialog::Accepted);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(core().link.LinkOpen, 1);  // OK leaves the adapters open
}

TEST_F(KeyboardTest, ReturnOnTheTabBarIsOk) {
  Press(window_->Tabs()->tabBar(), Qt::Key_Return);
  EXPECT_EQ(window_->result(), QDialog::Accepted);
}

TEST_F(KeyboardTest, EscapeIsCancel) {
  auto* edit = On<QLineEdit>(kSecurityTab, id::security::kEdit);
  Press(edit, Qt::Key_Escape);
  EXPECT_EQ(window_->result(), QDialog::Rejected);
  EXPECT_EQ(core().link.LinkOpen, 0);  // Cancel closed the adapters
}

// --- Tab order and the first field --------------------------------------------

TEST_F(KeyboardTest, TabFollowsTheReadingOrderAndTheFirstFieldHasTheFocus) {
  struct Case {
    int tab;
    std::vector<std::string> order;  // from the first field
  };
  const Case cases[] = {
      // The read-only state line comes first in reading order, but the list
      // is the first field that takes input.
      {kDeviceTab, {id::device::kList, id::device::kRefresh, id::device::kConnect}},
      {kNetworkTab, {id::network::kList, id::network::kScan}},
      {kSecurityTab, {id::security::kEdit, id::security::kSetLocal, id::security::kRestoreDefault}},
      {kAdvancedTab,
       {id::advanced::kList, id::advanced::kNetworkPassword, id::advanced::kDevicePassword,
        id::advanced::kShowDevicePassword, id::advanced::kAdd, id::advanced::kSetAll,
        id::advanced::kRemove}},
  };
  for (const Case& c : cases) {
    ShowTab(c.tab);
    Pump(20);
    QWidget* page = PageWidget(c.tab);
    std::vector<std::string> seen;
    for (size_t i = 0; i < c.order.size(); ++i) {
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr) << c.tab;
      seen.push_back(focus->objectName().toStdString());
      QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(seen, c.order) << "tab " << c.tab;
    // The page's controls come one after the other: after the last, Tab
    // leaves the page (to the window's buttons or the tab bar).
    EXPECT_FALSE(page->isAncestorOf(QApplication::focusWidget())) << "tab " << c.tab;
  }
  // The state line is before the list in the chain.
  auto* state = Find<QLineEdit>(PageWidget(kDeviceTab), id::device::kState);
  EXPECT_EQ(state->nextInFocusChain()->objectName().toStdString(), id::device::kList);
}

// --- Mnemonics --------------------------------------------------------------------

// The Alt key of a text ("Set &Local" -> L), or 0.
QChar MnemonicOf(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return text[i + 1].toUpper();
  }
  return QChar();
}

struct Field {
  QWidget* control;
  QChar key;
};

// Every button, edit and list of a page with its Alt key: a button's own, an
// edit's or list's from its label (buddy) or from the group box around it.
std::vector<Field> Fields(QWidget* page) {
  std::map<QWidget*, QChar> keys;
  for (auto* label : page->findChildren<QLabel*>()) {
    if (label->buddy()) keys[label->buddy()] = MnemonicOf(label->text());
  }
  for (auto* group : page->findChildren<QGroupBox*>()) {
    // A group box's key moves to the first field inside it.
    for (QWidget* child : group->findChildren<QWidget*>()) {
      if (child->focusPolicy() & Qt::TabFocus) {
        if (!keys.count(child)) keys[child] = MnemonicOf(group->title());
        break;
      }
    }
  }
  std::vector<Field> fields;
  for (QWidget* control : page->findChildren<QWidget*>()) {
    // Windows of their own (the transaction window) take no input.
    if (control->window() != page->window()) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      fields.push_back({button, MnemonicOf(button->text())});
    } else if (qobject_cast<QLineEdit*>(control) || qobject_cast<QTreeWidget*>(control)) {
      fields.push_back({control, keys.count(control) ? keys[control] : QChar()});
    }
  }
  return fields;
}

TEST_F(KeyboardTest, EveryButtonAndFieldHasItsOwnMnemonicInEveryLanguage) {
  for (const char* language : {"en", "de", "fr"}) {
    if (std::string(language) != "en") {
      ASSERT_TRUE(InstallTranslations(QLocale(QString::fromLatin1(language)))) << language;
    }
    window_.reset();
    ResetEngine();
    OpenWindow();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    for (int tab : {kDeviceTab, kNetworkTab, kSecurityTab, kAdvancedTab}) {
      ShowTab(tab);
      std::map<QChar, std::string> taken;
      for (const Field& field : Fields(PageWidget(tab))) {
        const std::string name = field.control->objectName().toStdString();
        EXPECT_FALSE(field.key.isNull()) << language << ": " << name << " has no mnemonic";
        if (field.key.isNull()) continue;
        EXPECT_EQ(taken.count(field.key), 0u)
            << language << ": " << name << " and " << taken[field.key] << " share Alt+"
            << QString(field.key).toStdString();
        taken[field.key] = name;
        // Alt and the key moves the focus to an edit or a list.
        if (!qobject_cast<QAbstractButton*>(field.control)) {
          window_->setFocus();
          QTest::keyClick(window_.get(), field.key.toLower().toLatin1(), Qt::AltModifier);
          EXPECT_EQ(QApplication::focusWidget(), field.control)
              << language << ": Alt+" << QString(field.key).toStdString() << " for " << name;
        }
      }
    }
  }
  RemoveTranslations();
}

// A button's Alt key presses it, in every language: Alt+C on the Device page
// connects to the selected row (and leaves the read-only State field alone).
TEST_F(KeyboardTest, AButtonsMnemonicPressesIt) {
  for (const char* language : {"en", "de", "fr"}) {
    SCOPED_TRACE(language);
    if (std::string(language) != "en") {
      ASSERT_TRUE(InstallTranslations(QLocale(QString::fromLatin1(language)))) << language;
    }
    window_.reset();
    ResetEngine();
    OpenWindow();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    auto* list = On<QTreeWidget>(kDeviceTab, id::device::kList);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    ASSERT_EQ(core().CurrentAdapter, 0);
    list->setCurrentItem(list->topLevelItem(1));
    auto* connect = Find<QPushButton>(PageWidget(kDeviceTab), id::device::kConnect);
    const QChar key = MnemonicOf(connect->text());
    list->setFocus();
    QTest::keyClick(window_.get(), key.toLower().toLatin1(), Qt::AltModifier);
    // A mnemonic's click comes when the button has shown itself pressed.
    Pump(400);
    EXPECT_EQ(core().CurrentAdapter, 1) << "Alt+" << QString(key).toStdString();
    EXPECT_NE(QApplication::focusWidget(),
              Find<QLineEdit>(PageWidget(kDeviceTab), id::device::kState));
  }
  RemoveTranslations();
}

// Ctrl+Tab / Ctrl+PgDown and Ctrl+Shift+Tab / Ctrl+PgUp change the tab from
// anywhere in the window: inside a page and on the OK button alike.
TEST_F(KeyboardTest, TheTabsChangeFromAnywhereInTheWindow) {
  QTabWidget* tabs = window_->Tabs();
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int by;
  };
  const Step steps[] = {
      {Qt::Key_Tab, Qt::ControlModifier, 1},
      {Qt::Key_PageDown, Qt::ControlModifier, 1},
      {Qt::Key_PageUp, Qt::ControlModifier, -1},
      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1},
  };
  QWidget* ok = window_->Buttons()->button(QDialogButtonBox::Ok);
  for (QWidget* from : {ok, static_cast<QWidget*>(tabs->tabBar())}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(QKeySequence(step.key | step.modifiers).toString().toStdString());
      const int before = tabs->currentIndex();
      from->setFocus(Qt::OtherFocusReason);
      QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
      Pump(20);
      EXPECT_EQ(tabs->currentIndex(), (before + step.by + kTabCount) % kTabCount)
          << from->objectName().toStdString();
    }
  }
  // From the last tab on to the first.
  tabs->setCurrentIndex(kAboutTab);
  ok->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(ok, Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(tabs->currentIndex(), kDeviceTab);
}

// A list with the focus says so with its frame in the highlight colour.
TEST_F(KeyboardTest, AListShowsThatItHasTheFocus) {
  struct ListOn {
    int tab;
    const char* list;
  };
  for (const ListOn l :
       {ListOn{kDeviceTab, id::device::kList}, ListOn{kNetworkTab, id::network::kList},
        ListOn{kAdvancedTab, id::advanced::kList}}) {
    SCOPED_TRACE(l.list);
    auto* list = On<QTreeWidget>(l.tab, l.list);
    const QColor highlight = list->palette().color(QPalette::Highlight);
    const QSize before = list->size();
    window_->Buttons()->button(QDialogButtonBox::Ok)->setFocus(Qt::OtherFocusReason);
    Pump(20);
    const QImage unfocused = list->grab().toImage();
    list->setFocus(Qt::TabFocusReason);
    Pump(20);
    const QImage focused = list->grab().toImage();
    const QPoint edge(0, focused.height() / 2);
    EXPECT_EQ(QColor(focused.pixel(edge)), highlight);
    EXPECT_NE(QColor(unfocused.pixel(edge)), highlight);
    EXPECT_EQ(QColor(focused.pixel(edge + QPoint(1, 0))), highlight);
    EXPECT_EQ(list->size(), before);  // nothing moves
  }
}

}  // namespace
}  // namespace corva::ui::testing
