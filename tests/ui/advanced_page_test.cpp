// The Advanced page: "Add", "Set All" and "Remove" against remote devices of
// the simulated network, with every message box and every save.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "frame/layout.h"
#include "keys/passwords.h"
#include "link/adapters.h"
#include "link/startup.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "store/settings.h"
#include "ui/advanced_page.h"
#include "ui/control_ids.h"
#include "ui/transaction_window.h"
#include "ui/translations.h"
#include "window_fixture.h"

namespace corva::ui::testing {
namespace {

namespace id = ui::ids;

// The password rules' line, as the window states it.
#define RULES                                                                                  \
  "4 to 24 characters: letters A\u2060\u2013\u2060Z, a\u2060\u2013\u2060z, digits, space and " \
  "ASCII punctuation."

constexpr char kLocalPassword[] = "DESK-7K2M-QX4P-N8RT";
constexpr char kLive[] = "LIVE-3F9A-WB6C-T2HS";
constexpr char kOffice[] = "OFFC-8P4L-ZM2D-K7VQ";
constexpr char kGarage[] = "GRGE-2W8B-VJ5M-P3QA";
constexpr char kGarageLabel[] = "GRGE-2W8B-VJ5M-P3OA";  // misprinted: no device has it
constexpr char kAttic[] = "ATTC-4K7R-MB2X-W9DJ";
const frame::MacAddress kLiveMac = MacOf(0x02, 0x50, 0x4c, 0x00, 0x01, 0x01);
const frame::MacAddress kOfficeMac = MacOf(0x02, 0x50, 0x4c, 0x00, 0x01, 0x02);
const frame::MacAddress kGarageMac = MacOf(0x02, 0x50, 0x4c, 0x00, 0x01, 0x04);
const frame::MacAddress kAtticMac = MacOf(0x02, 0x50, 0x4c, 0x00, 0x01, 0x05);

// Remote devices on a network of their own: only the one whose device key the
// local device holds as key 0 answers a broadcast station query.
sim::Scenario RemoteNetwork() {
  sim::Scenario scenario;
  scenario.localDevices.push_back(
      LocalDevice("desk", MacOf(0x02, 0x50, 0x4c, 0x00, 0x00, 0x01), kLocalPassword));
  const std::pair<const char*, frame::MacAddress> remotes[] = {
      {kLive, kLiveMac}, {kOffice, kOfficeMac}, {kGarage, kGarageMac}, {kAttic, kAtticMac}};
  for (const auto& [password, mac] : remotes) {
    sim::RemoteDeviceConfig remote = RemoteDevice(password, mac, password, 200);
    remote.networkPassword = "OtherNet1";
    scenario.remoteDevices.push_back(remote);
  }
  return scenario;
}

// Device passwords and network passwords go through the same derivation here, so this one helper
// gives the expected value for key 0 as well as for the network key.
keys::DeviceKey KeyOf(const char* password) {
  return keys::DeriveDeviceKey(password);
}
// The simulator and the key code use different types for a key, so the comparison goes over the 8
// raw bytes.
bool SameKey(const sim::Key& a, const keys::DeviceKey& b) {
  return std::memcmp(a.data(), b.data(), 8) == 0;
}

void PutEntry(app::Engine& engine, int index, const char* password, const frame::MacAddress& mac) {
  store::RemoteDeviceEntry& entry = CoreOf(engine).CurrentProfile().remoteDevices[index];
  store::StoreFieldText(entry.devicePassword, password);
  std::memcpy(entry.mac, mac.data(), 6);
}

class AdvancedPageTest : public WindowTest {
 protected:
  // The order matters: the base fixture comes first, the network has to be in place before the
  // window opens on it, and the wait comes last because tests read what the local device reported,
  // such as key 0 in LocalParameters.
  void SetUp() override {
    WindowTest::SetUp();
    UseNetwork(RemoteNetwork());
    OpenWindow();
    WaitForParameters();
  }

  // Shows the page (its first visit lists the current table).
  void ShowPage() {
    // The tab is shown before the widgets are looked up, and the pointers stay null until then. A
    // test that skips ShowPage() must not use Click() or the row helpers.
    ShowTab(kAdvancedTab);
    page_ = PageWidget(kAdvancedTab);
    list_ = Find<QTreeWidget>(page_, id::advanced::kList);
    devicePassword_ = Find<QLineEdit>(page_, id::advanced::kDevicePassword);
    networkPassword_ = Find<QLineEdit>(page_, id::advanced::kNetworkPassword);
  }
  // QPushButton::click() runs the connected handler before it returns, so the lines after a
  // Click() can check frames, boxes, rows and saves at once.
  void Click(const char* name) { Find<QPushButton>(page_, name)->click(); }

  // The device password of every row, in row order.
  std::vector<std::string> RowPasswords() const {
    std::vector<std::string> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
      rows.push_back(AdvancedPage::RowPassword(list_->topLevelItem(i)).toStdString());
    return rows;
  }
  std::vector<std::string> Statuses() const {
    std::vector<std::string> statuses;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
      statuses.push_back(list_->topLevelItem(i)->text(1).toStdString());
    return statuses;
  }
  std::string EntryPassword(int index) {
    return std::string(
        store::FieldText(core().CurrentProfile().remoteDevices[index].devicePassword));
  }
  // The local device holds its own key 0 and the network key of the stored password.
  void ExpectLocalKeysRestored() {
    const sim::DeviceState& local = network_->Local(0);
    EXPECT_TRUE(SameKey(local.activeKey0, KeyOf(kLocalPassword)));
    EXPECT_TRUE(SameKey(local.networkKey, KeyOf(core().CurrentProfile().networkPassword)));
  }

  // These point at widgets of the open window; the fixture only borrows them and never deletes
  // them. ShowPage() fills them.
  QWidget* page_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QLineEdit* devicePassword_ = nullptr;
  QLineEdit* networkPassword_ = nullptr;
};

struct RefusedAdd {
  const char* typed;
  const char* title;
  const char* text;
  const char* informative;  // the rule that failed, or "" (duplicates)
};

TEST_F(AdvancedPageTest, AddRefusesInvalidAndKnownPasswordsBeforeSendingAnything) {
  PutEntry(engine(), 0, kLive, kLiveMac);
  ShowPage();
  EXPECT_EQ(list_->headerItem()->text(0), "Password");
  EXPECT_EQ(list_->headerItem()->text(1), "Status");
  ASSERT_EQ(RowPasswords(), std::vector<std::string>{kLive});

  const RefusedAdd cases[] = {
      {kLive, "Duplicate Password Entry",
       "The Device Password Entered has already been added.\nPlease Enter Another Device "
       "Password",
       ""},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "Invalid Password Entry",  // 25 characters
       "The Device Password Entered is Invalid.\nPlease Enter a Valid Device Password",
       "Password length illegal, use 4-24 chars\n" RULES "\nYou typed 25 characters."},
      {"abc", "Invalid Password Entry",
       "The Device Password Entered is Invalid.\nPlease Enter a Valid Device Password",
       "Password length illegal, use 4-24 chars\n" RULES "\nYou typed 3 characters."},
  };
  for (const RefusedAdd& c : cases) {
    SCOPED_TRACE(c.typed);
    SaveCounter saves;
    const size_t sent = wire().Sent().size();
    devicePassword_->setText(QString::fromLatin1(c.typed));
    int busyInBox = -1;
    BoxWatcher boxes(0, [&] { busyInBox = core().TransactionBusy; });
    Click(id::advanced::kAdd);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].title, c.title);
    EXPECT_EQ(boxes.Seen()[0].text, c.text);
    EXPECT_EQ(boxes.Seen()[0].informative.toStdString(), c.informative);
    EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(busyInBox, 1) << "the monitor must stay idle inside the box";
    EXPECT_EQ(core().TransactionBusy, 0);
    EXPECT_EQ(wire().Sent().size(), sent) << "a frame was sent";
    EXPECT_EQ(saves.Take(), 0);
    EXPECT_EQ(RowPasswords(), std::vector<std::string>{kLive});
    EXPECT_EQ(devicePassword_->text(), QString::fromLatin1(c.typed));
  }
}

TEST_F(AdvancedPageTest, AddFindsTheDeviceListsItAndSetsAll) {
  ShowPage();
  EXPECT_EQ(networkPassword_->text(), "TideMoss");
  EXPECT_EQ(devicePassword_->echoMode(), QLineEdit::Password);
  EXPECT_EQ(networkPassword_->echoMode(), QLineEdit::Password);
  SaveCounter saves;
  devicePassword_->setText(kLive);
  BoxWatcher boxes;
  Click(id::advanced::kAdd);
  EXPECT_TRUE(boxes.Seen().empty());

  ASSERT_EQ(RowPasswords(), std::vector<std::string>{kLive});
  // The list does not show the secret, only enough of it to tell rows apart.
  const QString shown = list_->topLevelItem(0)->text(0);
  EXPECT_FALSE(shown.contains("LIVE-3F9A"));
  EXPECT_TRUE(shown.endsWith("T2HS"));
  EXPECT_EQ(EntryPassword(0), kLive);
  EXPECT_EQ(0, std::memcmp(core().CurrentProfile().remoteDevices[0].mac, kLiveMac.data(), 6));
  EXPECT_TRUE(devicePassword_->text().isEmpty());

  // "Set All" followed: the device took the network key, the row says OK, one save.
  EXPECT_EQ(Statuses(), std::vector<std::string>{"OK"});
  EXPECT_EQ(core().CurrentProfile().remoteDevices[0].networkPasswordSet, 1u);
  EXPECT_EQ(saves.Take(), 1);
  EXPECT_TRUE(SameKey(network_->Find(kLiveMac)->networkKey, KeyOf("TideMoss")));
  ExpectLocalKeysRestored();
  EXPECT_EQ(core().TransactionBusy, 0);
}

TEST_F(AdvancedPageTest, AddWithAWrongPasswordRestoresTheLocalKeysAndSaysSo) {
  ShowPage();
  SaveCounter saves;
  // The text is well formed and not in the list, so it passes the checks made before sending. It
  // differs from the garage device's password in one letter, which gives another key, and no
  // device answers.
  devicePassword_->setText(kGarageLabel);
  BoxWatcher boxes;
  Click(id::advanced::kAdd);
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].title, "No Response From Device");
  EXPECT_EQ(boxes.Seen()[0].text,
            "A Device With The Entered Password Was Not Detected. \nPlease Verify The Password "
            "and Check The Connection To Your Device.");
  EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
  // A failed search leaves no trace: no row, no entry and no save. Only the local keys were
  // touched, and they have to be back afterwards.
  EXPECT_EQ(list_->topLevelItemCount(), 0);
  EXPECT_EQ(EntryPassword(0), "");
  EXPECT_EQ(devicePassword_->text(), kGarageLabel);
  EXPECT_EQ(saves.Take(), 0);
  ExpectLocalKeysRestored();
}

TEST_F(AdvancedPageTest, AddWithEveryEntryInUseIsRefusedBeforeSendingAnything) {
  for (int i = 0; i < store::kRemoteDevices; ++i) {
    char password[16];
    std::snprintf(password, sizeof password, "FULL-%02d", i);
    PutEntry(engine(), i, password, MacOf(0x02, 0, 0, 0, 1, static_cast<uint8_t>(i)));
  }
  const auto before = std::make_unique<store::AdapterProfile>(core().CurrentProfile());
  ShowPage();
  ASSERT_EQ(list_->topLevelItemCount(), store::kRemoteDevices);
  const size_t sent = wire().Sent().size();
  devicePassword_->setText(kAttic);
  BoxWatcher boxes;
  Click(id::advanced::kAdd);
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].title, "Remote Device Table Full");
  EXPECT_EQ(boxes.Seen()[0].text,
            "All 32 remote device entries are in use.\nRemove a device before adding another "
            "one.");
  EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(wire().Sent().size(), sent);
  EXPECT_EQ(0, std::memcmp(before->remoteDevices, core().CurrentProfile().remoteDevices,
                           sizeof before->remoteDevices));
  EXPECT_EQ(list_->topLevelItemCount(), store::kRemoteDevices);
}

TEST_F(AdvancedPageTest, SetAllMarksEachRowAndSavesOncePerDeviceThatAnswered) {
  PutEntry(engine(), 0, kLive, kLiveMac);
  PutEntry(engine(), 1, kGarageLabel, kGarageMac);  // the wrong password: the device ignores it
  PutEntry(engine(), 2, kOffice, kOfficeMac);
  ShowPage();
  networkPassword_->setText("NewNet12");
  SaveCounter saves;
  Click(id::advanced::kSetAll);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"OK", "FAIL", "OK"}));
  const store::AdapterProfile& profile = core().CurrentProfile();
  EXPECT_EQ(profile.remoteDevices[0].networkPasswordSet, 1u);
  EXPECT_EQ(profile.remoteDevices[1].networkPasswordSet, 0u);
  EXPECT_EQ(profile.remoteDevices[2].networkPasswordSet, 1u);
  EXPECT_EQ(saves.Take(), 2);
  EXPECT_EQ(store::FieldText(profile.networkPassword), "NewNet12");
  EXPECT_TRUE(SameKey(network_->Find(kLiveMac)->networkKey, KeyOf("NewNet12")));
  EXPECT_TRUE(SameKey(network_->Find(kOfficeMac)->networkKey, KeyOf("NewNet12")));
  EXPECT_TRUE(SameKey(network_->Find(kGarageMac)->networkKey, KeyOf("OtherNet1")));
  ExpectLocalKeysRestored();
  EXPECT_EQ(core().TransactionBusy, 0);
  // The progress window stays with what happened and what to do.
  auto* progress = Find<TransactionWindow>(page_, id::progress::kWindow);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_EQ(progress->Summary().toStdString(),
            "2 of 3 devices use the network password now. Not reached: 02:50:4c:00:01:04 — check "
            "that it is plugged in, then press Set All again.");
  // The page keeps the same summary after the window was closed.
  Find<QPushButton>(progress, id::progress::kClose)->click();
  EXPECT_FALSE(progress->isVisible());
  EXPECT_EQ(Find<QLabel>(page_, id::advanced::kResult)->text(), progress->Headline());
}

// Success leaves its trace on the page, as Security's result line does: how
// many devices use the password now, and since when.
TEST_F(AdvancedPageTest, SetAllSuccessLeavesAResultLine) {
  PutEntry(engine(), 0, kLive, kLiveMac);
  PutEntry(engine(), 1, kOffice, kOfficeMac);
  ShowPage();
  auto* result = Find<QLabel>(page_, id::advanced::kResult);
  EXPECT_EQ(result->text(), "");
  networkPassword_->setText("NewNet12");
  Click(id::advanced::kSetAll);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"OK", "OK"}));
  EXPECT_FALSE(Find<TransactionWindow>(page_, id::progress::kWindow)->isVisible());
  const QRegularExpression line(
      QStringLiteral("^All 2 devices use the network password now, at \\d\\d:\\d\\d\\.$"));
  EXPECT_TRUE(line.match(result->text()).hasMatch()) << result->text().toStdString();
  EXPECT_TRUE(result->isVisible());
  // A refused password replaces it with why.
  networkPassword_->setText("abc");
  {
    BoxWatcher boxes;
    Click(id::advanced::kSetAll);
  }
  EXPECT_TRUE(result->text().startsWith("The network password was not set: "))
      << result->text().toStdString();
}

// Closing the window (the close box, Cancel, a logout's SIGTERM all end in
// reject) while Add goes on with Set All: the window stays until the local
// keys are back, then closes.
TEST_F(AdvancedPageTest, ACloseDuringAKeyOperationWaitsUntilTheLocalKeysAreBack) {
  PutEntry(engine(), 0, kOffice, kOfficeMac);
  ShowPage();
  networkPassword_->setText("NewNet12");
  devicePassword_->setText(kLive);
  bool asked = false;
  bool visibleRightAfter = false;
  // Told mid-operation: Add has found the device, Set All is still to come.
  std::optional<app::NotesListener> listener;
  listener.emplace(engine(), [&](const protocol::Notes&) {
    if (asked || !engine().KeyOperationRunning()) return;
    asked = true;
    window_->reject();
    visibleRightAfter = window_->isVisible();
  });
  Click(id::advanced::kAdd);
  listener.reset();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(visibleRightAfter) << "closed in the middle of the operation";
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"OK", "OK"}));
  ExpectLocalKeysRestored();
  EXPECT_TRUE(WaitFor([&] { return !window_->isVisible(); }, 3000)) << "the close was forgotten";
  EXPECT_EQ(window_->result(), QDialog::Rejected);
}

TEST_F(AdvancedPageTest, StatusShowsTheStoredResultBeforeTheFirstSetAll) {
  // As wizard.data holds them after an earlier run.
  PutEntry(engine(), 0, kLive, kLiveMac);
  PutEntry(engine(), 1, kOffice, kOfficeMac);
  core().CurrentProfile().remoteDevices[0].networkPasswordSet = 1;
  core().CurrentProfile().remoteDevices[1].networkPasswordSet = 0;
  ShowPage();
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"OK", "FAIL"}));
}

TEST_F(AdvancedPageTest, TheDevicePasswordCanBeShownInClear) {
  ShowPage();
  auto* show = Find<QCheckBox>(page_, id::advanced::kShowDevicePassword);
  EXPECT_FALSE(show->isChecked());
  EXPECT_EQ(devicePassword_->echoMode(), QLineEdit::Password);
  // A click toggles the box and runs its handler, so the second click also checks that the text is
  // hidden again.
  show->click();
  EXPECT_EQ(devicePassword_->echoMode(), QLineEdit::Normal);
  show->click();
  EXPECT_EQ(devicePassword_->echoMode(), QLineEdit::Password);
  // The network password is never shown.
  EXPECT_EQ(networkPassword_->echoMode(), QLineEdit::Password);
}

TEST_F(AdvancedPageTest, SetAllWithAnEmptyListSetsAndRestoresTheLocalKeysOnly) {
  ShowPage();
  // A refused network password first: the message, nothing sent.
  networkPassword_->setText("abc");
  {
    const size_t sent = wire().Sent().size();
    BoxWatcher boxes;
    Click(id::advanced::kSetAll);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].title, "Invalid Password Entry");
    EXPECT_EQ(boxes.Seen()[0].text,
              "The Network Password Entered is Invalid.\nPlease Enter a Valid Network Password");
    EXPECT_EQ(wire().Sent().size(), sent);
  }

  networkPassword_->setText("HomeNet7");
  uint8_t key0[8];
  std::memcpy(key0, core().LocalParameters + frame::kBlockKey0, 8);
  SaveCounter saves;
  const size_t mark = wire().Sent().size();
  Click(id::advanced::kSetAll);
  std::vector<std::vector<uint8_t>> keyFrames;
  for (size_t i : SentSince(mark, frame::kTypeKeyEntry))
    keyFrames.push_back(wire().Sent()[i].bytes);
  ASSERT_EQ(keyFrames.size(), 3u);
  // The network key without a mode entry, then the local keys put back.
  EXPECT_EQ(keyFrames[0][frame::kEntryCount], 1);
  EXPECT_EQ(keyFrames[0][frame::kKeyNumber], 1);
  EXPECT_EQ(0, std::memcmp(&keyFrames[0][frame::kKey], KeyOf("HomeNet7").data(), 8));
  EXPECT_EQ(keyFrames[1][frame::kKeyNumber], 0);
  EXPECT_EQ(0, std::memcmp(&keyFrames[1][frame::kKey], key0, 8));
  EXPECT_EQ(keyFrames[2][frame::kKeyNumber], 1);
  EXPECT_EQ(0, std::memcmp(&keyFrames[2][frame::kKey], KeyOf("HomeNet7").data(), 8));
  EXPECT_EQ(saves.Take(), 0);
  // A scan started, clearing the station table.
  EXPECT_EQ(core().CycleSecond, 15);
  EXPECT_EQ(core().TickCount, 0);
}

TEST_F(AdvancedPageTest, RemoveFreesTheSelectedEntriesAndAddReusesTheLowest) {
  PutEntry(engine(), 0, kLive, kLiveMac);
  PutEntry(engine(), 1, kOffice, kOfficeMac);
  PutEntry(engine(), 2, "GONE-TWO", MacOf(0x02, 0, 0, 0, 2, 2));
  PutEntry(engine(), 3, kGarage, kGarageMac);
  PutEntry(engine(), 4, "GONE-FOUR", MacOf(0x02, 0, 0, 0, 2, 4));
  ShowPage();
  ASSERT_EQ(list_->topLevelItemCount(), 5);
  EXPECT_EQ(list_->selectionMode(), QAbstractItemView::ExtendedSelection);

  // Nothing selected: nothing asked, nothing removed, saved all the same.
  SaveCounter saves;
  list_->clearSelection();
  {
    BoxWatcher boxes;
    Click(id::advanced::kRemove);
    EXPECT_TRUE(boxes.Seen().empty());
  }
  EXPECT_EQ(list_->topLevelItemCount(), 5);
  EXPECT_EQ(saves.Take(), 1);

  // Asked once, with Cancel as the default: Cancel (or Return) keeps all.
  list_->topLevelItem(2)->setSelected(true);
  list_->topLevelItem(4)->setSelected(true);
  for (const char* answer : {"Cancel", "Remove"}) {
    SCOPED_TRACE(answer);
    QString defaultButton;
    BoxWatcher boxes(0, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        if (box->defaultButton()) defaultButton = box->defaultButton()->text();
      }
    });
    boxes.Answer(QString::fromLatin1(answer));
    Click(id::advanced::kRemove);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].objectName, id::advanced::kRemoveQuestion);
    EXPECT_EQ(boxes.Seen()[0].text,
              "Remove 2 devices? Their device passwords are needed to add them again.");
    EXPECT_EQ(defaultButton, "Cancel");
    if (std::string(answer) == "Cancel") {
      EXPECT_EQ(list_->topLevelItemCount(), 5);
      EXPECT_EQ(EntryPassword(2), "GONE-TWO");
      EXPECT_EQ(saves.Take(), 0);
    }
  }
  EXPECT_EQ(RowPasswords(), (std::vector<std::string>{kLive, kOffice, kGarage}));
  EXPECT_EQ(EntryPassword(2), "");
  EXPECT_EQ(EntryPassword(4), "");
  EXPECT_EQ(EntryPassword(3), kGarage);
  // A freed entry keeps its address bytes; only the password goes.
  EXPECT_EQ(core().CurrentProfile().remoteDevices[2].mac[5], 2);
  EXPECT_EQ(saves.Take(), 1);

  // One device: the question names it so.
  list_->topLevelItem(0)->setSelected(true);
  {
    BoxWatcher boxes;  // answers with Cancel
    Click(id::advanced::kRemove);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text,
              "Remove 1 device? Its device password is needed to add it again.");
  }
  EXPECT_EQ(list_->topLevelItemCount(), 3);
  list_->clearSelection();

  // The next device found goes into entry 2, and its row into position 2.
  devicePassword_->setText(kAttic);
  Click(id::advanced::kAdd);
  EXPECT_EQ(EntryPassword(2), kAttic);
  EXPECT_EQ(0, std::memcmp(core().CurrentProfile().remoteDevices[2].mac, kAtticMac.data(), 6));
  EXPECT_EQ(RowPasswords(), (std::vector<std::string>{kLive, kOffice, kAttic, kGarage}));
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"OK", "OK", "OK", "OK"}));
}

// A local device that cannot store keys: the keys put back at the end of Set
// All are not confirmed, so no device can be, and the box says so in the
// user's language (German here; a Set All of it takes 13 s of waits).
struct NotRestoredCase {
  const char* locale;  // "": the source language
  const char* title;
  const char* text;
};

void PrintTo(const NotRestoredCase& c, std::ostream* os) {
  *os << (*c.locale ? c.locale : "en");
}

class NotRestoredTest : public WindowTest, public ::testing::WithParamInterface<NotRestoredCase> {};

TEST_P(NotRestoredTest, SetAllSaysTheLocalKeysWereNotConfirmedAndMarksNoDeviceOk) {
  const NotRestoredCase& c = GetParam();
  sim::Scenario scenario = RemoteNetwork();
  scenario.localDevices[0].storesKeys = false;
  UseNetwork(scenario);
  if (*c.locale) {
    ASSERT_TRUE(InstallTranslations(QLocale(QString::fromLatin1(c.locale))));
  }
  OpenWindow();
  WaitForParameters();
  PutEntry(engine(), 0, kLive, kLiveMac);
  ShowTab(kAdvancedTab);
  QWidget* page = PageWidget(kAdvancedTab);
  Find<QLineEdit>(page, id::advanced::kNetworkPassword)->setText("HomeNet8");
  BoxWatcher boxes;
  Find<QPushButton>(page, id::advanced::kSetAll)->click();
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].title.toStdString(), c.title);
  EXPECT_EQ(boxes.Seen()[0].text.toStdString(), c.text);
  EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(core().CurrentProfile().remoteDevices[0].networkPasswordSet, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Window, NotRestoredTest,
    ::testing::Values(NotRestoredCase{
        "de", "Lokales Gerät hat nicht bestätigt",
        "Das lokale Powerline-Gerät hat nicht bestätigt, dass seine eigenen "
        "Schlüssel zurückgesetzt wurden, daher konnte kein entferntes Gerät "
        "bestätigt werden. Prüfen Sie, ob der Powerline-Adapter eingesteckt und "
        "aktiv ist, und drücken Sie dann erneut „Alle setzen“."}),
    [](const ::testing::TestParamInfo<NotRestoredCase>& p) {
      return std::string(*p.param.locale ? p.param.locale : "en");
    });

}  // namespace
}  // namespace corva::ui::testing
