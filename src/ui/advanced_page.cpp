#include "ui/advanced_page.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "app/engine.h"
#include "keys/passwords.h"
#include "store/settings.h"
#include "ui/control_ids.h"
#include "ui/layout_util.h"
#include "ui/program.h"
#include "ui/security_page.h"
#include "ui/transaction_window.h"
#include "ui/window_events.h"

namespace corva::ui {

namespace {

using ids::advanced::kMacColumnWidth;
using ids::advanced::kPasswordColumnWidth;
using ids::advanced::kStatusColumnWidth;
constexpr int kPasswordRole = Qt::UserRole;

constexpr int kEntryRole = Qt::UserRole + 1;
// The result line has room for this many lines.
constexpr int kResultLines = 3;
// The Status column keeps "OK" and "FAIL" as its texts and shows them in the
// user's language.
class StatusDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    if (value.typeId() == QMetaType::QString) return Message(value.toString());
    return QStyledItemDelegate::displayText(value, locale);
  }
};

std::string_view View(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

QString MaskedPassword(std::string_view password) {
  const size_t shown = std::min<size_t>(4, password.size() / 4);
  return QString(ids::advanced::kMaskBullets, QChar(ids::advanced::kMaskBullet)) +
         StoredText(password.substr(password.size() - shown));
}

AdvancedPage::AdvancedPage(app::Engine& engine, WindowEvents& events, QWidget* parent)
    : Page(engine, parent), events_(events) {
  setObjectName(QLatin1String(ids::advanced::kPage));

  add_ = new QPushButton(tr("&Add"), this);
  add_->setObjectName(QLatin1String(ids::advanced::kAdd));
  add_->setAccessibleName(tr("Add"));
  add_->setAccessibleDescription(
      tr("Find the device with the device password typed above, list it, and set the network "
         "password on all devices."));
  networkPassword_ = new QLineEdit(this);
  networkPassword_->setObjectName(QLatin1String(ids::advanced::kNetworkPassword));
  networkPassword_->setEchoMode(QLineEdit::Password);
  networkPassword_->setAccessibleName(tr("Network Password"));
  networkPassword_->setAccessibleDescription(
      tr("The network password that Set All puts on the local device and on every listed "
         "device."));
  devicePassword_ = new QLineEdit(this);
  devicePassword_->setObjectName(QLatin1String(ids::advanced::kDevicePassword));
  devicePassword_->setEchoMode(QLineEdit::Password);
  devicePassword_->setAccessibleName(tr("Device Password"));
  devicePassword_->setAccessibleDescription(
      tr("The password printed on the remote device. Return adds the device."));
  // Device passwords are printed on the devices; shown in clear, a typo such
  // as O for 0 can be seen. Off until the user turns it on.
  showDevicePassword_ = new QCheckBox(tr("Sh&ow"), this);
  showDevicePassword_->setObjectName(QLatin1String(ids::advanced::kShowDevicePassword));
  showDevicePassword_->setAccessibleDescription(tr("Show the device password in clear."));
  connect(showDevicePassword_, &QCheckBox::toggled, this, [this](bool shown) {
    devicePassword_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
  });

  list_ = new QTreeWidget(this);
  list_->setObjectName(QLatin1String(ids::advanced::kList));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setColumnCount(3);
  list_->setHeaderLabels({tr("Password"), tr("Status"), tr("MAC address")});
  list_->header()->setSectionsClickable(false);
  list_->header()->setStretchLastSection(true);
  list_->setItemDelegateForColumn(ids::advanced::kStatusColumn, new StatusDelegate(list_));
  list_->setAccessibleName(tr("Remote devices"));
  list_->setAccessibleDescription(
      tr("The listed remote devices: masked device password, the result of the last Set All, "
         "and the device's MAC address."));
  FitColumns(list_, {{kPasswordColumnWidth, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022WWWW"},
                     {kStatusColumnWidth, kStatusFail},
                     {kMacColumnWidth, "00:00:00:00:00:00"}});
  // At the window's smallest the template's two columns are in view and the
  // MAC column scrolls: the page fits the width the other pages give the
  // window, so that its first visit does not widen it.
  list_->setMinimumWidth(list_->columnWidth(ids::advanced::kPasswordColumn) +
                         list_->columnWidth(ids::advanced::kStatusColumn) +
                         2 * list_->frameWidth() +
                         list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_));

  //: The & marks the Alt key that moves to the list.
  auto* remoteGroup = new QGroupBox(tr("Remote &Passwords"), this);
  remoteGroup->setObjectName(QLatin1String(ids::advanced::kRemoteGroup));
  setAll_ = new QPushButton(tr("&Set All"), this);
  setAll_->setObjectName(QLatin1String(ids::advanced::kSetAll));
  setAll_->setAccessibleName(tr("Set All"));
  setAll_->setAccessibleDescription(
      tr("Set the network password on the local device and on every listed device."));
  remove_ = new QPushButton(tr("&Remove"), this);
  remove_->setObjectName(QLatin1String(ids::advanced::kRemove));
  remove_->setAccessibleName(tr("Remove"));
  remove_->setAccessibleDescription(tr("Remove the selected devices from the list."));
  auto* deviceGroup = new QGroupBox(tr("&Device Password"), this);
  deviceGroup->setObjectName(QLatin1String(ids::advanced::kDeviceGroup));
  auto* networkGroup = new QGroupBox(tr("&Network Password"), this);
  networkGroup->setObjectName(QLatin1String(ids::advanced::kNetworkGroup));

  // Template 290 x 226 units. Left: the remote list in its group box with
  // "Set All" and "Remove" under it. Right: the network password box, and
  // under it the device password box with "Add".
  auto* remoteLayout = new QVBoxLayout(remoteGroup);
  remoteLayout->addWidget(list_);

  auto* networkLayout = new QVBoxLayout(networkGroup);
  networkLayout->addLayout(Row({{9, nullptr}, {102, networkPassword_}, {15, nullptr}}));
  networkLayout->addLayout(
      Row({{9, nullptr}, {102, PasswordRulesLabel(networkGroup)}, {15, nullptr}}));

  auto* deviceLayout = new QVBoxLayout(deviceGroup);
  deviceLayout->addLayout(Row({{9, nullptr}, {102, devicePassword_}, {15, nullptr}}));
  deviceLayout->addLayout(
      Row({{9, nullptr}, {102, PasswordRulesLabel(deviceGroup)}, {15, nullptr}}));
  deviceLayout->addLayout(Row({{9, nullptr}, {102, showDevicePassword_}, {15, nullptr}}));
  deviceLayout->addSpacing(DialogY(this, 5));
  deviceLayout->addLayout(Row({{39, nullptr}, {40, add_}, {47, nullptr}}));

  auto* left = new QVBoxLayout;
  left->addSpacing(DialogY(this, 19));
  left->addWidget(remoteGroup, 1);
  left->addSpacing(DialogY(this, 5));
  left->addLayout(Row({{12, nullptr}, {50, setAll_}, {16, nullptr}, {50, remove_}, {15, nullptr}}));
  left->addSpacing(DialogY(this, 6));

  auto* right = new QVBoxLayout;
  right->addSpacing(DialogY(this, 30));
  right->addWidget(networkGroup);
  right->addSpacing(DialogY(this, 8));
  right->addWidget(deviceGroup);
  right->addStretch(1);

  // The list's column takes what a larger window gives; the right column
  // keeps its template width.
  auto* page = new QVBoxLayout(this);
  auto* layout = new QHBoxLayout;
  layout->setSpacing(0);
  // The template's own margins left and right, as the spacings below give
  // them: no layout margin besides.
  const QMargins margins = page->contentsMargins();
  page->setContentsMargins(0, margins.top(), 0, margins.bottom());
  page->addLayout(layout, 1);
  // What the last "Set All" did, until the next one: under everything, the
  // page's width.
  result_ = new QLabel(this);
  result_->setObjectName(QLatin1String(ids::advanced::kResult));
  result_->setWordWrap(true);
  result_->setTextFormat(Qt::PlainText);
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // It takes the row's width, whatever the length of its text, and has room
  // for the longest result (three lines).
  result_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  result_->setFixedHeight(kResultLines * result_->fontMetrics().lineSpacing());
  result_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  page->addLayout(Row({{7, nullptr}, {280, result_}, {3, nullptr}}));
  layout->addSpacing(DialogX(this, 7));
  layout->addLayout(left, 1);
  layout->addSpacing(DialogX(this, 11));
  layout->addLayout(right, 0);
  layout->addSpacing(DialogX(this, 3));
  networkGroup->setMinimumWidth(DialogX(this, 126));
  deviceGroup->setMinimumWidth(DialogX(this, 126));

  // Reading order, top to bottom and left to right: the list (its top is the
  // highest), the network password, the device password, "Add", then
  // "Set All" and "Remove".
  ChainTabOrder(
      {list_, networkPassword_, devicePassword_, showDevicePassword_, add_, setAll_, remove_});
  SetFirstField(list_);
  ReturnMovesFocus(networkPassword_);
  ReturnPresses(devicePassword_, add_);
  ReturnIgnored(list_);
  ShowFocusFrame(list_);
  GroupKeyFocuses(remoteGroup, list_);
  GroupKeyFocuses(networkGroup, networkPassword_);
  GroupKeyFocuses(deviceGroup, devicePassword_);

  connect(setAll_, &QPushButton::clicked, this, [this] { SetAllDevices(); });
  // "Add", and when a device was added, "Set All" at once.
  connect(add_, &QPushButton::clicked, this, [this] { AddRemoteDevice(); });
  connect(remove_, &QPushButton::clicked, this, &AdvancedPage::RemoveRemoteDevices);

  transaction_ = new TransactionWindow(this);

  events_.advancedPage = this;
  FillRemoteList();
}

void AdvancedPage::Activate() {
  networkPassword_->setText(StoredText(Engine().NetworkPassword()));
}

bool AdvancedPage::HasUnaddedDevicePassword() const {
  return !devicePassword_->text().isEmpty();
}

bool AdvancedPage::HasUnsetNetworkPassword() const {
  return networkPassword_->isModified() &&
         networkPassword_->text() != StoredText(Engine().NetworkPassword());
}

QByteArray AdvancedPage::TypedDevicePassword() const {
  return ReadEditText(devicePassword_);
}

QByteArray AdvancedPage::TypedNetworkPassword() const {
  return ReadEditText(networkPassword_);
}

QByteArray AdvancedPage::RowPassword(const QTreeWidgetItem* item) {
  return item->data(0, kPasswordRole).toByteArray();
}

QTreeWidgetItem* AdvancedPage::MakeRow(const app::RemoteEntry& entry) const {
  const std::string_view password = entry.password;
  auto* item = new QTreeWidgetItem;
  item->setText(ids::advanced::kPasswordColumn, MaskedPassword(password));
  item->setData(ids::advanced::kPasswordColumn, kPasswordRole,
                QByteArray(password.data(), static_cast<qsizetype>(password.size())));
  item->setData(ids::advanced::kPasswordColumn, kEntryRole, entry.entry);
  // The device's MAC address once an "Add" has found it: two passwords with
  // the same tail are never two identical rows.
  if (std::any_of(entry.mac.begin(), entry.mac.end(), [](uint8_t b) { return b != 0; })) {
    item->setText(ids::advanced::kMacColumn, MacText(entry.mac));
  }
  return item;
}

QTreeWidgetItem* AdvancedPage::RowOfEntry(int entry) const {
  for (int r = 0; r < list_->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = list_->topLevelItem(r);
    if (item->data(0, kEntryRole).toInt() == entry) return item;
  }
  return nullptr;
}

void AdvancedPage::FillRemoteList() {
  // The status a row shows ("OK", "FAIL") is the page's own: it stays with its
  // entry while the list is rebuilt for the same adapter.
  std::map<int, QString> statuses;
  if (listedAdapter_ == Engine().SelectedAdapter()) {
    for (int r = 0; r < list_->topLevelItemCount(); ++r) {
      const QTreeWidgetItem* item = list_->topLevelItem(r);
      statuses[item->data(0, kEntryRole).toInt()] = item->text(1);
    }
  }
  listedAdapter_ = Engine().SelectedAdapter();
  list_->clear();
  for (const app::RemoteEntry& entry : Engine().RemoteEntries()) {
    QTreeWidgetItem* item = MakeRow(entry);
    if (const auto status = statuses.find(entry.entry); status != statuses.end()) {
      item->setText(1, status->second);
    } else {
      // Before this run's first "Set All": the result the last one stored.
      item->setText(1, QString::fromLatin1(entry.networkPasswordSet ? kStatusOk : kStatusFail));
    }
    list_->addTopLevelItem(item);
  }
}

app::KeyProgress AdvancedPage::Progress() {
  app::KeyProgress progress;
  // Asked to end (a logout): no further device, the local keys put back.
  progress.stop = [] { return QuitRequested(); };
  // The progress window says what is being done while the transactions block.
  progress.begin = [this](int total) { transaction_->Begin(total); };
  progress.detecting = [this] {
    transaction_->Begin(0);
    transaction_->Step(
        TransactionWindow::tr("Looking for the device with the entered password, please wait..."));
  };
  progress.confirming = [this] {
    transaction_->Step(TransactionWindow::tr(
        "Checking which devices answer under the new network password, please wait..."));
  };
  progress.device = [this](int index, int, int entry, const frame::MacAddress& mac) {
    if (QTreeWidgetItem* item = RowOfEntry(entry)) item->setText(1, QString());
    transaction_->Device(index + 1, mac);
  };
  progress.result = [this](int index, const app::DeviceOutcome& outcome) {
    transaction_->Result(index + 1, outcome.result == app::DeviceResult::kOk);
    if (QTreeWidgetItem* item = RowOfEntry(outcome.entry)) {
      item->setText(1, QString::fromLatin1(outcome.result == app::DeviceResult::kOk ? kStatusOk
                                                                                    : kStatusFail));
    }
  };
  return progress;
}

QString AdvancedPage::ResultLine() const {
  return result_->text();
}

void AdvancedPage::ShowSetAllResult(const app::SetAllResult& result,
                                    std::string_view typedNetworkPassword) {
  const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm"));
  if (!result.accepted) {
    result_->setText(
        tr("The network password was not set: %1").arg(PasswordRuleInfo(typedNetworkPassword)));
  } else if (!result.localSent) {
    result_->setText(
        tr("The network password could not be sent to the local device. Check that "
           "the adapter is plugged in and up, then press Set All again."));
  } else if (transaction_->ShowsSummary()) {
    // The summary of the progress window, which the user may have closed.
    result_->setText(transaction_->Summary());
  } else if (result.devices.empty()) {
    //: %1 is the time (hours:minutes).
    result_->setText(tr("The local device uses the network password now, at %1.").arg(time));
  } else {
    const auto count = static_cast<int>(result.devices.size());
    //: %1 is the time (hours:minutes).
    result_->setText(count == 1
                         ? tr("The listed device uses the network password now, at %1.").arg(time)
                         //: %1 counts the listed devices, %2 is the time (hours:minutes).
                         : tr("All %1 devices use the network password now, at %2.")
                               .arg(QLocale().toString(count), time));
  }
  if (!result.accepted) {
    ShowErrorBox(this, kInvalidPasswordTitle, kInvalidNetworkPasswordText,
                 PasswordRuleInfo(typedNetworkPassword));
    return;
  }
  if (result.noParameters) {
    ShowErrorBox(this, kNoParametersTitle, kNoParametersText);
    return;
  }
  if (!result.keysBack) {
    ShowErrorBox(this, kKeysNotBackTitle, kKeysNotBackText);
  } else if (!result.localRestored) {
    ShowErrorBox(this, kKeysNotRestoredTitle, kKeysNotRestoredText);
  }
  if (result.saveFailed) ShowNotSavedBox(this);
}

int AdvancedPage::AddRemoteDevice() {
  return AddRemoteDevice(ReadEditText(devicePassword_), ReadEditText(networkPassword_));
}

int AdvancedPage::AddRemoteDevice(const QByteArray& device, const QByteArray& network) {
  // The result is shown inside the operation: the monitor stays idle in its
  // message boxes.
  std::optional<BusyCursor> cursor(std::in_place);
  int added = 0;
  Engine().Add(View(device), View(network), Progress(), [&](const app::AddResult& result) {
    cursor.reset();
    transaction_->End();
    added = ShowAddResult(result, device, network);
  });
  return added;
}

int AdvancedPage::ShowAddResult(const app::AddResult& result, const QByteArray& device,
                                const QByteArray& network) {
  switch (result.outcome) {
    case app::AddOutcome::kInvalid:
      ShowErrorBox(this, kInvalidPasswordTitle, kInvalidDevicePasswordText,
                   PasswordRuleInfo(View(device)));
      // Text longer than a password is left as it is; refused text is selected.
      if (device.size() <= keys::kMaxPassword) devicePassword_->selectAll();
      return 0;
    case app::AddOutcome::kDuplicate:
      ShowErrorBox(this, kDuplicatePasswordTitle, kDuplicatePasswordText);
      devicePassword_->selectAll();
      return 0;
    case app::AddOutcome::kTableFull:
      // A device found now would have no entry to go into, and no entry may
      // be lost: refused before anything was sent.
      ShowErrorBoxText(this, kTableFullTitle, Message(kTableFullText).arg(store::kRemoteDevices),
                       QString());
      devicePassword_->selectAll();
      return 0;
    case app::AddOutcome::kNotFound:
      if (!result.keysBack) {
        ShowErrorBox(this, kKeysNotBackTitle, kKeysNotBackText);
      } else {
        if (!result.stopped) ShowErrorBox(this, kNoResponseTitle, kNoResponseText);
        if (!result.localRestored) {
          ShowErrorBox(this, kKeysNotRestoredTitle, kKeysNotRestoredText);
        }
      }
      devicePassword_->selectAll();
      return 0;
    case app::AddOutcome::kNoParameters:
      ShowErrorBox(this, kNoParametersTitle, kNoParametersText);
      return 0;
    case app::AddOutcome::kAdded:
      break;
  }
  devicePassword_->clear();
  if (result.setAll) ShowSetAllResult(*result.setAll, View(network));
  return 1;
}

bool AdvancedPage::SetAllDevices() {
  return SetAllDevices(ReadEditText(networkPassword_));
}

bool AdvancedPage::SetAllDevices(const QByteArray& network) {
  std::optional<BusyCursor> cursor(std::in_place);
  const app::SetAllResult result =
      Engine().SetAll(View(network), Progress(), [&](const app::SetAllResult& done) {
        cursor.reset();
        transaction_->End();
        ShowSetAllResult(done, View(network));
      });
  return result.accepted;
}

void AdvancedPage::RemoveRemoteDevices() {
  std::vector<int> entries;
  for (int r = 0; r < list_->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* item = list_->topLevelItem(r);
    if (item->isSelected()) entries.push_back(item->data(0, kEntryRole).toInt());
  }
  // A removed device can only come back with its device password, which may
  // have to be read off its label again: asked once, Cancel the default.
  if (!entries.empty()) {
    const auto count = static_cast<int>(entries.size());
    QMessageBox question(
        QMessageBox::Question, tr("Remove"),
        count == 1 ? tr("Remove 1 device? Its device password is needed to add it again.")
                   //: %1 counts the selected devices.
                   : tr("Remove %1 devices? Their device passwords are needed to add them again.")
                         .arg(QLocale().toString(count)),
        QMessageBox::NoButton, this);
    question.setObjectName(QLatin1String(ids::advanced::kRemoveQuestion));
    QPushButton* remove = question.addButton(tr("&Remove"), QMessageBox::AcceptRole);
    QPushButton* cancel = question.addButton(tr("Cancel"), QMessageBox::RejectRole);
    question.setDefaultButton(cancel);
    question.setEscapeButton(cancel);
    question.exec();
    if (question.clickedButton() != remove) return;
  }
  const app::RemoveResult result = Engine().Remove(entries);
  if (result.saveFailed) ShowNotSavedBox(this);
}

}  // namespace corva::ui
