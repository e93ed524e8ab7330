// The Security page: "Set Local", "Restore Default", refused passwords, and the
// edit that shows the stored password whenever the tab becomes current.
#include <QApplication>
#include <QCursor>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/engine.h"
#include "frame/layout.h"
#include "keys/passwords.h"
#include "link/adapters.h"
#include "link/startup.h"
#include "protocol/transactions.h"
#include "store/config.h"
#include "store/settings.h"
#include "support/engine_access.h"
#include "ui/control_ids.h"
#include "ui/page.h"
#include "ui/security_page.h"
#include "ui/translations.h"
#include "window_fixture.h"
#include "wirepkt/wirepkt.h"

namespace corva::ui::testing {
namespace {

namespace id = ui::ids;

// Presses the buttons of the real page in a window on a simulated network and compares what each
// press left behind: the edit, the result line, the engine's profile, the frames on the wire and
// the settings file. A test notes the number of frames sent and creates its save counter and box
// watcher before the click, because the click runs the whole action, message boxes included,
// before it returns. A password stored straight into the profile reaches the edit only when the
// tab is left and shown again.
constexpr char kInvalidText[] =
    "The Network Password Entered is Invalid.\nPlease Enter a Valid Network Password";

class SecurityPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    UseNetwork(HomeNetwork());
    OpenWindow();
    WaitForParameters();
    ShowTab(kSecurityTab);
    page_ = PageWidget(kSecurityTab);
    edit_ = Find<QLineEdit>(page_, id::security::kEdit);
  }

  // The key frames sent since `mark`.
  std::vector<std::vector<uint8_t>> KeyFramesSince(size_t mark) {
    std::vector<std::vector<uint8_t>> frames;
    // SentSince gives positions in the wire's list of sent frames; the bytes are copied so that
    // the result does not depend on that list as more frames go out.
    for (size_t i : SentSince(mark, frame::kTypeKeyEntry)) frames.push_back(wire().Sent()[i].bytes);
    return frames;
  }

  // The network password as wizard.data holds it now.
  std::string SavedPassword() {
    auto memory = std::make_unique<store::SettingsImage>(core().Settings);
    store::LoadSettings(core().Settings, engine().FilePaths(), store::kDefaultNetworkPassword);
    std::string saved(store::FieldText(core().Settings.profiles[0].networkPassword));
    core().Settings = *memory;
    return saved;
  }

  // Checks that the frame is a broadcast from the first adapter carrying the key derived from this
  // password. The ASSERT leaves only this helper, not the calling test, and keeps a frame under 32
  // bytes from being read at the offsets below.
  void ExpectLocalKeyFrame(const std::vector<uint8_t>& f, const char* password) {
    const keys::DeviceKey key = keys::DeriveDeviceKey(password);
    ASSERT_GE(f.size(), 32u);
    EXPECT_EQ(0, std::memcmp(f.data() + frame::kDestination, frame::kBroadcast, 6));
    EXPECT_EQ(0, std::memcmp(f.data() + frame::kSource, wire().Mac(0).data(), 6));
    EXPECT_EQ(f[frame::kEntryCount], 2);  // with the mode entry
    EXPECT_EQ(f[frame::kKeyNumber], 1);
    EXPECT_EQ(0, std::memcmp(f.data() + frame::kKey, key.data(), 8)) << password;
    EXPECT_EQ(f[frame::kKeyFrameMode + 2], 1);  // mode value 1
  }

  QWidget* page_ = nullptr;
  QLineEdit* edit_ = nullptr;
};

TEST_F(SecurityPageTest, SetLocalSendsStoresSavesAndScansAgain) {
  EXPECT_EQ(edit_->echoMode(), QLineEdit::Password);
  EXPECT_EQ(edit_->text(), "TideMoss");
  // The Network page exists and lists stations.
  store::StationEntry& station = core().CurrentProfile().stations[99];
  station.inUse = 1;
  station.mac[5] = 0x77;
  ShowTab(kNetworkTab);
  auto* stations = Find<QTreeWidget>(PageWidget(kNetworkTab), id::network::kList);
  ASSERT_GT(stations->topLevelItemCount(), 0);
  ShowTab(kSecurityTab);

  SaveCounter saves;
  const size_t mark = wire().Sent().size();
  edit_->setText("NewSecret1");
  // While the transaction blocks the window, the wait cursor shows.
  static bool waitCursorAtKeyFrame;
  waitCursorAtKeyFrame = false;
  wirepkt::SetFrameTap(
      [](void*, const char*, const uint8_t* f, uint32_t length, bool sent) {
        if (!sent || length <= frame::kEntryType || f[frame::kEntryType] != frame::kTypeKeyEntry)
          return;
        const QCursor* cursor = QApplication::overrideCursor();
        waitCursorAtKeyFrame = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
      },
      nullptr);
  Find<QPushButton>(page_, id::security::kSetLocal)->click();
  wirepkt::SetFrameTap(nullptr, nullptr);
  EXPECT_TRUE(waitCursorAtKeyFrame);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  const auto keyFrames = KeyFramesSince(mark);
  ASSERT_EQ(keyFrames.size(), 1u);
  ExpectLocalKeyFrame(keyFrames[0], "NewSecret1");
  EXPECT_EQ(store::FieldText(core().CurrentProfile().networkPassword), "NewSecret1");
  EXPECT_EQ(saves.Take(), 1);
  EXPECT_EQ(SavedPassword(), "NewSecret1");
  EXPECT_EQ(stations->topLevelItemCount(), 0);
  // A scan started, clearing the station table.
  EXPECT_EQ(core().CycleSecond, 15);
  EXPECT_EQ(core().TickCount, 0);
  for (const store::StationEntry& entry : core().CurrentProfile().stations)
    EXPECT_EQ(entry.inUse, 0);

  // The same password again: the same key is sent again and saved again.
  const size_t again = wire().Sent().size();
  Find<QPushButton>(page_, id::security::kSetLocal)->click();
  const auto second = KeyFramesSince(again);
  ASSERT_EQ(second.size(), 1u);
  ExpectLocalKeyFrame(second[0], "NewSecret1");
  EXPECT_EQ(saves.Take(), 1);
}

// The password rules' line, as the window states it.
#define RULES                                                                                  \
  "4 to 24 characters: letters A\u2060\u2013\u2060Z, a\u2060\u2013\u2060z, digits, space and " \
  "ASCII punctuation."

// Every password field states the rules before anything is typed.
TEST_F(SecurityPageTest, EveryPasswordFieldStatesTheRules) {
  ShowTab(kAdvancedTab);
  struct Field {
    int tab;
    const char* edit;
  };
  for (const Field f : {Field{kSecurityTab, id::security::kEdit},
                        Field{kAdvancedTab, id::advanced::kNetworkPassword},
                        Field{kAdvancedTab, id::advanced::kDevicePassword}}) {
    SCOPED_TRACE(f.edit);
    ShowTab(f.tab);
    auto* edit = Find<QLineEdit>(PageWidget(f.tab), f.edit);
    // The rules sit in the field's own group, right under it.
    QWidget* group = edit->parentWidget();
    while (group && !qobject_cast<QGroupBox*>(group)) group = group->parentWidget();
    ASSERT_NE(group, nullptr);
    const auto labels = group->findChildren<QLabel*>(QLatin1String(kPasswordRulesName));
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text().toStdString(), RULES);
    EXPECT_TRUE(labels[0]->isVisible());
    EXPECT_GE(labels[0]->geometry().top(), edit->geometry().bottom());
  }
}

TEST_F(SecurityPageTest, RefusedPasswordsChangeNothing) {
  store::StoreFieldText(core().CurrentProfile().networkPassword, "Original1");
  struct Case {
    const char* typed;
    const char* informative;  // which rule, and how much was typed
  };
  const Case refused[] = {
      {"abcdefghijklmnopqrstuvwxy",
       "Password length illegal, use 4-24 chars\n" RULES "\nYou typed 25 characters."},
      {"abc", "Password length illegal, use 4-24 chars\n" RULES "\nYou typed 3 characters."},
      // The refused character is named; a control character by its code.
      {"with\ttab",
       "Illegal character in password, CTRL and ALT characters not allowed.\nU+0009 cannot be "
       "used in a password.\n" RULES "\nYou typed 8 characters."},
      {"Stra\u00dfe12",
       "Illegal character in password, CTRL and ALT characters not allowed.\n\u201c\u00df\u201d "
       "cannot be used in a password.\n" RULES "\nYou typed 8 characters."},
  };
  for (const auto& [typed, informative] : refused) {
    SCOPED_TRACE(typed);
    SaveCounter saves;
    const size_t mark = wire().Sent().size();
    edit_->setText(QString::fromUtf8(typed));
    BoxWatcher boxes;
    Find<QPushButton>(page_, id::security::kSetLocal)->click();
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].title, "Invalid Password Entry");
    EXPECT_EQ(boxes.Seen()[0].text, kInvalidText);
    EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.Seen()[0].informative.toStdString(), informative);
    EXPECT_EQ(Find<QLabel>(page_, id::security::kResult)->text().toStdString(),
              std::string("The network password was not set: ") + informative);
    EXPECT_TRUE(KeyFramesSince(mark).empty());
    EXPECT_EQ(saves.Take(), 0);
    EXPECT_FALSE(std::filesystem::exists(store::kSettingsFile));
    EXPECT_EQ(store::FieldText(core().CurrentProfile().networkPassword), "Original1");
    // The typed text stays until the tab is shown again.
    EXPECT_EQ(edit_->text(), QString::fromUtf8(typed));
    ShowTab(kAboutTab);
    ShowTab(kSecurityTab);
    EXPECT_EQ(edit_->text(), "Original1");
  }
}

TEST_F(SecurityPageTest, ShorterPasswordLeavesTheOldTailBehindItsZeroByte) {
  store::StoreFieldText(core().CurrentProfile().networkPassword, "LongPass10");
  const size_t mark = wire().Sent().size();
  edit_->setText("abcd");
  Find<QPushButton>(page_, id::security::kSetLocal)->click();
  const char expected[11] = {'a', 'b', 'c', 'd', 0, 'a', 's', 's', '1', '0', 0};
  EXPECT_EQ(0, std::memcmp(core().CurrentProfile().networkPassword, expected, sizeof expected));
  const auto keyFrames = KeyFramesSince(mark);
  ASSERT_EQ(keyFrames.size(), 1u);
  ExpectLocalKeyFrame(keyFrames[0], "abcd");
  ShowTab(kAboutTab);
  ShowTab(kSecurityTab);
  EXPECT_EQ(edit_->text(), "abcd");
}

TEST_F(SecurityPageTest, RestoreDefaultStoresShowsSendsAndSavesTheFactoryPassword) {
  store::StoreFieldText(core().CurrentProfile().networkPassword, "SomethingLonger1");
  edit_->setText("anything typed");
  SaveCounter saves;
  const size_t mark = wire().Sent().size();
  BoxWatcher boxes;
  boxes.Answer("Restore");
  Find<QPushButton>(page_, id::security::kRestoreDefault)->click();
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].objectName, id::security::kRestoreQuestion);
  EXPECT_EQ(edit_->text(), "TideMoss");
  // All 25 bytes were cleared before the default went in.
  char expected[store::kPasswordField] = "TideMoss";
  EXPECT_EQ(0, std::memcmp(core().CurrentProfile().networkPassword, expected, sizeof expected));
  const auto keyFrames = KeyFramesSince(mark);
  ASSERT_EQ(keyFrames.size(), 1u);
  ExpectLocalKeyFrame(keyFrames[0], "TideMoss");
  EXPECT_EQ(saves.Take(), 1);
  EXPECT_EQ(SavedPassword(), "TideMoss");
}

TEST_F(SecurityPageTest, RestoreDefaultTakesTheFactoryDefaultOfTheSettingsFile) {
  struct Case {
    const char* conf;
    const char* shown;  // in the box and in wizard.data
    keys::DeviceKey key;
  };
  const Case cases[] = {
      {"factory_password = Other Maker 1\n", "Other Maker 1",
       keys::DeriveDeviceKey("Other Maker 1")},
      // A documented key goes out as it is, and no password is stored.
      {"factory_key = 0123456789abcdef\n", "", {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    std::vector<std::string> problems;
    engine().SetConfiguration(store::ParseConfig(c.conf, &problems));
    store::StoreFieldText(core().CurrentProfile().networkPassword, "SomethingLonger1");
    SaveCounter saves;
    const size_t mark = wire().Sent().size();
    BoxWatcher boxes;
    boxes.Answer("Restore");
    Find<QPushButton>(page_, "button1062")->click();
    engine().SetConfiguration(store::Config{});
    EXPECT_EQ(edit_->text().toStdString(), c.shown);
    EXPECT_EQ(store::FieldText(core().CurrentProfile().networkPassword), c.shown);
    const auto keyFrames = KeyFramesSince(mark);
    ASSERT_EQ(keyFrames.size(), 1u);
    ASSERT_GE(keyFrames[0].size(), 32u);
    EXPECT_EQ(keyFrames[0][frame::kKeyNumber], 1);
    EXPECT_EQ(0, std::memcmp(keyFrames[0].data() + frame::kKey, c.key.data(), 8));
    EXPECT_EQ(saves.Take(), 1);
    EXPECT_EQ(SavedPassword(), c.shown);
  }
}

TEST_F(SecurityPageTest, TheResultLineSaysWhatSetLocalDidUntilTheNextAction) {
  auto* result = Find<QLabel>(page_, id::security::kResult);
  EXPECT_TRUE(result->text().isEmpty());
  edit_->setText("NewNetwork1");
  Find<QPushButton>(page_, id::security::kSetLocal)->click();
  const QRegularExpression setAt(QStringLiteral(
      "^The network password was set on the local device 02:50:4c:00:00:01 at \\d\\d:\\d\\d\\.$"));
  EXPECT_TRUE(setAt.match(result->text()).hasMatch()) << result->text().toStdString();
  // It stays while the user looks at other tabs.
  ShowTab(kAboutTab);
  ShowTab(kSecurityTab);
  EXPECT_TRUE(setAt.match(result->text()).hasMatch()) << result->text().toStdString();

  // The adapter is gone: the key cannot be sent, and the line says what to do.
  engine().CloseLink();
  edit_->setText("NewNetwork2");
  Find<QPushButton>(page_, id::security::kSetLocal)->click();
  EXPECT_EQ(result->text().toStdString(),
            "The network password could not be sent to the local device 02:50:4c:00:00:01. "
            "Check that the adapter is plugged in and up, then press Set Local again.");
}

// The remote devices keep the factory password: once the scan after "Set
// Local" has ended with no other station, a line (in the user's language)
// says to give them the same password.
TEST_F(SecurityPageTest, WhenNoOtherStationAnswersTheNewPasswordALineSaysWhatToDo) {
  ASSERT_TRUE(InstallTranslations(QLocale(QStringLiteral("de"))));
  auto* line = Find<QLabel>(page_, id::security::kOtherStations);
  EXPECT_TRUE(line->isHidden());
  const uint64_t scans = core().ScansEnded;
  edit_->setText("NewNetwork1");
  Find<QPushButton>(page_, id::security::kSetLocal)->click();
  EXPECT_TRUE(line->isHidden()) << "not before the scan that follows has ended";
  ASSERT_TRUE(WaitFor([&] { return core().ScansEnded > scans; }, 20000));
  EXPECT_FALSE(line->isHidden());
  EXPECT_EQ(line->text().toStdString(),
            "Kein anderes Gerät antwortet mit diesem Netzwerkkennwort; geben Sie den anderen "
            "Geräten auf der Seite „Erweitert“ dasselbe Kennwort.");
  RemoveTranslations();
}

TEST_F(SecurityPageTest, RestoreDefaultAsksFirstAndCancelChangesNothing) {
  store::StoreFieldText(core().CurrentProfile().networkPassword, "Original1");
  ShowTab(kAboutTab);
  ShowTab(kSecurityTab);
  struct Case {
    const char* answer;
    bool restored;
  };
  const Case cases[] = {{"Cancel", false}, {nullptr, false}, {"Restore", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer : "Esc");
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    SaveCounter saves;
    const size_t mark = wire().Sent().size();
    BoxWatcher boxes;
    if (c.answer) boxes.Answer(QString::fromLatin1(c.answer));  // else its escape button
    // Alt+R opens the question; it never acts directly.
    QTest::keyClick(window_.get(), 'r', Qt::AltModifier);
    // A mnemonic presses its button with a short animation first.
    WaitFor([&] { return !boxes.Seen().empty() && !core().TransactionBusy; }, 3000);
    Pump(50);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].objectName, id::security::kRestoreQuestion);
    EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes.Seen()[0].text.toStdString(),
              "Restore the factory password on the local device? Your other devices keep the "
              "network password you set and will not be reachable until you set it again.");
    EXPECT_EQ(KeyFramesSince(mark).size(), c.restored ? 1u : 0u);
    EXPECT_EQ(saves.Take(), c.restored ? 1 : 0);
    EXPECT_EQ(store::FieldText(core().CurrentProfile().networkPassword),
              c.restored ? "TideMoss" : "Original1");
    EXPECT_EQ(edit_->text(), c.restored ? "TideMoss" : "Original1");
  }
  EXPECT_TRUE(
      Find<QLabel>(page_, id::security::kResult)
          ->text()
          .startsWith("The factory password was set on the local device 02:50:4c:00:00:01 at "));
}

// A local device that takes the key only into its working copy: the read-back
// of its stored block does not hold it, and the result line says the key was
// sent but not confirmed, in the user's language.
struct UnconfirmedCase {
  const char* locale;  // "" : the source language
  const char* line;
};

void PrintTo(const UnconfirmedCase& c, std::ostream* os) {
  *os << (*c.locale ? c.locale : "en");
}

class UnconfirmedSetLocalTest : public WindowTest,
                                public ::testing::WithParamInterface<UnconfirmedCase> {};

TEST_P(UnconfirmedSetLocalTest, TheResultLineSaysSentButNotConfirmed) {
  const UnconfirmedCase& c = GetParam();
  sim::Scenario scenario = HomeNetwork();
  scenario.localDevices[0].storesKeys = false;
  UseNetwork(scenario);
  if (*c.locale) {
    ASSERT_TRUE(InstallTranslations(QLocale(QString::fromLatin1(c.locale))));
  }
  OpenWindow();
  WaitForParameters();
  ShowTab(kSecurityTab);
  QWidget* page = PageWidget(kSecurityTab);
  Find<QLineEdit>(page, id::security::kEdit)->setText("NewNetwork1");
  Find<QPushButton>(page, id::security::kSetLocal)->click();
  EXPECT_EQ(Find<QLabel>(page, id::security::kResult)->text().toStdString(), c.line);
  // wizard.data keeps the password the user chose, to be sent again.
  EXPECT_EQ(store::FieldText(core().CurrentProfile().networkPassword), "NewNetwork1");
}

INSTANTIATE_TEST_SUITE_P(
    Window, UnconfirmedSetLocalTest,
    ::testing::Values(
        UnconfirmedCase{"",
                        "The network password was sent to the local device 02:50:4c:00:00:01, "
                        "but the local device did not confirm it. Check that the adapter is "
                        "plugged in and up, then press Set Local again."},
        UnconfirmedCase{"de",
                        "Das Netzwerkkennwort wurde an das lokale Gerät 02:50:4c:00:00:01 "
                        "gesendet, aber das lokale Gerät hat es nicht bestätigt. Prüfen Sie, ob "
                        "der Adapter eingesteckt und aktiv ist, und drücken Sie dann erneut "
                        "„Lokal festlegen“."}),
    [](const ::testing::TestParamInfo<UnconfirmedCase>& p) {
      return std::string(*p.param.locale ? p.param.locale : "en");
    });

// The password limits the Security page states (the rules under the field, the
// field's accessible description, and a refused length's line) are the same
// numbers in every language.
struct LimitsCase {
  const char* locale;  // "": the source language
  const char* rules;
  const char* description;
  const char* tooShort;  // the refused length's line
  const char* typed;     // the count of what was typed
};

void PrintTo(const LimitsCase& c, std::ostream* os) {
  *os << (*c.locale ? c.locale : "en");
}

class PasswordLimitsTest : public WindowTest, public ::testing::WithParamInterface<LimitsCase> {};

TEST_P(PasswordLimitsTest, TheRulesTheDescriptionAndARefusedLengthNameTheSameLimits) {
  const LimitsCase& c = GetParam();
  UseNetwork(HomeNetwork());
  if (*c.locale) {
    ASSERT_TRUE(InstallTranslations(QLocale(QString::fromLatin1(c.locale))));
  }
  OpenWindow();
  WaitForParameters();
  ShowTab(kSecurityTab);
  QWidget* page = PageWidget(kSecurityTab);
  auto* edit = Find<QLineEdit>(page, id::security::kEdit);
  auto* rules = page->findChild<QLabel*>(QLatin1String(kPasswordRulesName));
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(rules->text().toStdString(), c.rules);
  EXPECT_EQ(edit->accessibleDescription().toStdString(), c.description);

  edit->setText(QStringLiteral("abc"));
  BoxWatcher boxes;
  Find<QPushButton>(page, id::security::kSetLocal)->click();
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].informative.toStdString(),
            std::string(c.tooShort) + "\n" + c.rules + "\n" + c.typed);
}

INSTANTIATE_TEST_SUITE_P(
    Window, PasswordLimitsTest,
    ::testing::Values(
        LimitsCase{"", RULES,
                   "The password of your powerline network, 4 to 24 characters. Return sets "
                   "it on the local device.",
                   "Password length illegal, use 4-24 chars", "You typed 3 characters."},
        LimitsCase{"de",
                   "4 bis 24 Zeichen: Buchstaben A\u2060\u2013\u2060Z, a\u2060\u2013\u2060z, "
                   "Ziffern, Leerzeichen und ASCII-Satzzeichen.",
                   "Das Kennwort Ihres Powerline-Netzwerks, 4 bis 24 Zeichen. Die Eingabetaste "
                   "setzt es auf dem lokalen Gerät.",
                   "Unzulässige Kennwortlänge, verwenden Sie 4 bis 24 Zeichen",
                   "Sie haben 3 Zeichen eingegeben."},
        LimitsCase{"fr",
                   "4 à 24 caractères : lettres A\u2060\u2013\u2060Z, a\u2060\u2013\u2060z, "
                   "chiffres, espace et ponctuation ASCII.",
                   "Le mot de passe de votre réseau CPL, de 4 à 24 caractères. La touche "
                   "Entrée le définit sur le périphérique local.",
                   "Longueur de mot de passe non autorisée, utilisez 4 à 24 caractères",
                   "Vous avez saisi 3 caractères."}),
    [](const ::testing::TestParamInfo<LimitsCase>& p) {
      return std::string(*p.param.locale ? p.param.locale : "en");
    });

}  // namespace
}  // namespace corva::ui::testing
