#include "ui/advanced_page.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <string>

#include "frame/layout.h"
#include "keys/passwords.h"
#include "link/adapters.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "store/settings.h"
#include "ui/gui_hooks.h"
#include "ui/layout_util.h"
#include "ui/network_page.h"
#include "ui/security_page.h"

namespace corva::ui {

namespace {

constexpr int kPasswordColumnWidth = 139;
constexpr int kStatusColumnWidth = 45;
constexpr int kPasswordRole = Qt::UserRole;

// A stored 25-byte password field as a zero-terminated string.
std::string FieldString(const char (&field)[store::kPasswordField]) {
  return std::string(store::FieldText(field));
}

// A typed password in a zero-filled 25-byte buffer, ready for the rules.
struct Candidate {
  char text[store::kPasswordField] = {};
};

// Reads an edit as the page does: more than 24 characters is refused at once,
// then the password rules decide.
bool ReadPassword(const QLineEdit* edit, Candidate* candidate) {
  const QByteArray typed = ReadEditText(edit);
  if (typed.size() > keys::kMaxPassword) return false;
  std::memcpy(candidate->text, typed.constData(), static_cast<size_t>(typed.size()));
  return keys::CheckPassword(candidate->text) == 1;
}

void RestoreLocalKeys() {
  const keys::DeviceKey key1 = keys::DeriveDeviceKey(store::CurrentProfile().networkPassword);
  protocol::RestoreKeys(protocol::LocalParameters + frame::kBlockKey0, key1.data());
}

}  // namespace

QString MaskedPassword(std::string_view password) {
  const size_t shown = std::min<size_t>(4, password.size() / 4);
  return QString(8, QChar(0x2022)) + StoredText(password.substr(password.size() - shown));
}

AdvancedPage::AdvancedPage(GuiHooks& hooks, QWidget* parent) : Page(parent), hooks_(hooks) {
  setObjectName(QStringLiteral("advancedPage"));

  add_ = new QPushButton(QStringLiteral("Add"), this);
  add_->setObjectName(QStringLiteral("button1082"));
  networkPassword_ = new QLineEdit(this);
  networkPassword_->setObjectName(QStringLiteral("edit1030"));
  networkPassword_->setEchoMode(QLineEdit::Password);
  devicePassword_ = new QLineEdit(this);
  devicePassword_->setObjectName(QStringLiteral("edit1013"));
  devicePassword_->setEchoMode(QLineEdit::Password);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("list1019"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setColumnCount(2);
  list_->setHeaderLabels({QStringLiteral("Password"), QStringLiteral("Status")});
  list_->header()->setSectionsClickable(false);
  list_->header()->setStretchLastSection(false);
  FitColumns(list_, {{kPasswordColumnWidth, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022WWWW"},
                     {kStatusColumnWidth, kStatusFail}});

  auto* remoteGroup = new QGroupBox(QStringLiteral("Remote Passwords"), this);
  remoteGroup->setObjectName(QStringLiteral("groupRemotePasswords"));
  setAll_ = new QPushButton(QStringLiteral("Set All"), this);
  setAll_->setObjectName(QStringLiteral("button1080"));
  remove_ = new QPushButton(QStringLiteral("Remove"), this);
  remove_->setObjectName(QStringLiteral("button1081"));
  auto* deviceGroup = new QGroupBox(QStringLiteral("Device Password"), this);
  deviceGroup->setObjectName(QStringLiteral("groupDevicePassword"));
  auto* networkGroup = new QGroupBox(QStringLiteral("Network Password"), this);
  networkGroup->setObjectName(QStringLiteral("groupNetworkPassword"));

  // Template 290 x 226 units. Left: the remote list in its group box with
  // "Set All" and "Remove" under it. Right: the network password box, and
  // under it the device password box with "Add".
  auto* remoteLayout = new QVBoxLayout(remoteGroup);
  remoteLayout->addWidget(list_);

  auto* networkLayout = new QVBoxLayout(networkGroup);
  networkLayout->addLayout(Row({{9, nullptr}, {102, networkPassword_}, {15, nullptr}}));

  auto* deviceLayout = new QVBoxLayout(deviceGroup);
  deviceLayout->addLayout(Row({{9, nullptr}, {102, devicePassword_}, {15, nullptr}}));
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

  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(0);
  layout->addStretch(7);
  layout->addLayout(left, 143);
  layout->addStretch(11);
  layout->addLayout(right, 126);
  layout->addStretch(3);

  setTabOrder(add_, networkPassword_);
  setTabOrder(networkPassword_, devicePassword_);
  setTabOrder(devicePassword_, list_);
  setTabOrder(list_, setAll_);
  setTabOrder(setAll_, remove_);

  connect(setAll_, &QPushButton::clicked, this, &AdvancedPage::SetAllDevices);
  connect(add_, &QPushButton::clicked, this, [this] {
    if (AddRemoteDevice()) SetAllDevices();
  });
  connect(remove_, &QPushButton::clicked, this, &AdvancedPage::RemoveRemoteDevices);

  hooks_.advancedPage = this;
  FillRemoteList();
}

void AdvancedPage::Activate() {
  networkPassword_->setText(StoredText(store::FieldText(store::CurrentProfile().networkPassword)));
}

QByteArray AdvancedPage::RowPassword(const QTreeWidgetItem* item) {
  return item->data(0, kPasswordRole).toByteArray();
}

QTreeWidgetItem* AdvancedPage::MakeRow(std::string_view password) const {
  auto* item = new QTreeWidgetItem;
  item->setText(0, MaskedPassword(password));
  item->setData(0, kPasswordRole,
                QByteArray(password.data(), static_cast<qsizetype>(password.size())));
  return item;
}

void AdvancedPage::FillRemoteList() {
  list_->clear();
  for (const store::RemoteDeviceEntry& entry : store::CurrentProfile().remoteDevices) {
    if (entry.devicePassword[0] == 0) continue;
    list_->addTopLevelItem(MakeRow(store::FieldText(entry.devicePassword)));
  }
}

int AdvancedPage::AddRemoteDevice() {
  protocol::TransactionBusy = 1;
  Candidate typed;
  if (!ReadPassword(devicePassword_, &typed)) {
    ShowErrorBox(this, kInvalidPasswordTitle, kInvalidDevicePasswordText);
    devicePassword_->selectAll();
    protocol::TransactionBusy = 0;
    return 0;
  }
  if (store::IsRemotePasswordKnown(typed.text)) {
    ShowErrorBox(this, kDuplicatePasswordTitle, kDuplicatePasswordText);
    devicePassword_->selectAll();
    protocol::TransactionBusy = 0;
    return 0;
  }
  // A device found now would have no entry to go into, and no entry may be
  // lost: refuse before anything is sent.
  const int entryIndex = store::FirstFreeRemoteEntry();
  if (entryIndex < 0) {
    ShowErrorBox(this, kTableFullTitle, kTableFullText);
    devicePassword_->selectAll();
    protocol::TransactionBusy = 0;
    return 0;
  }

  const keys::DeviceKey deviceKey = keys::DeriveDeviceKey(typed.text);
  uint8_t temporaryKey[8];
  keys::MakeTemporaryKey(temporaryKey);
  uint8_t mac[6] = {};
  int found;
  {
    BusyCursor busy;
    found = protocol::DetectDevice(deviceKey.data(), temporaryKey, mac);
  }

  if (found) {
    store::RemoteDeviceEntry& entry = store::CurrentProfile().remoteDevices[entryIndex];
    store::StoreFieldText(entry.devicePassword, typed.text);
    std::memcpy(entry.mac, mac, sizeof entry.mac);
    list_->insertTopLevelItem(std::min(entryIndex, list_->topLevelItemCount()),
                              MakeRow(typed.text));
    devicePassword_->clear();
    protocol::TransactionBusy = 0;
    return 1;
  }

  {
    // The local device still holds the temporary key: give it its keys back.
    BusyCursor busy;
    RestoreLocalKeys();
  }
  ShowErrorBox(this, kNoResponseTitle, kNoResponseText);
  devicePassword_->selectAll();
  protocol::TransactionBusy = 0;
  return 0;
}

void AdvancedPage::SetAllDevices() {
  protocol::TransactionBusy = 1;
  Candidate typed;
  if (!ReadPassword(networkPassword_, &typed)) {
    ShowErrorBox(this, kInvalidPasswordTitle, kInvalidNetworkPasswordText);
    protocol::TransactionBusy = 0;
    return;
  }

  store::AdapterProfile& profile = store::CurrentProfile();
  store::StoreFieldText(profile.networkPassword, typed.text);
  const keys::DeviceKey networkKey = keys::DeriveDeviceKey(profile.networkPassword);

  {
    BusyCursor busy;
    const int adapter = store::CurrentAdapter;
    protocol::SetKey(adapter, link::Adapters[adapter].adapterMac, frame::kBroadcast, 1,
                     networkKey.data(), 1, false, false);

    const int rows = list_->topLevelItemCount();
    for (int r = 0; r < rows; ++r) {
      QTreeWidgetItem* item = list_->topLevelItem(r);
      item->setText(1, QString());
      const int d = store::FindRemoteDevice(RowPassword(item).constData());
      if (d < 0) {
        // The rows mirror the table; a row without an entry has nothing to set.
        item->setText(1, QString::fromLatin1(kStatusFail));
        continue;
      }
      store::RemoteDeviceEntry& entry = profile.remoteDevices[d];
      entry.networkPasswordSet = 0;
      const keys::DeviceKey deviceKey =
          keys::DeriveDeviceKey(FieldString(entry.devicePassword).c_str());
      const char* status = kStatusFail;
      if (protocol::SetRemoteKey(deviceKey.data(), networkKey.data(), entry.mac)) {
        status = kStatusOk;
        entry.networkPasswordSet = 1;
        store::SaveSettings();
      }
      item->setText(1, QString::fromLatin1(status));
    }
    RestoreLocalKeys();
  }

  if (hooks_.networkPage) hooks_.networkPage->ClearList();
  protocol::StartScan(1);
  protocol::TransactionBusy = 0;
}

void AdvancedPage::RemoveRemoteDevices() {
  protocol::TransactionBusy = 1;
  for (int r = list_->topLevelItemCount() - 1; r >= 0; --r) {
    QTreeWidgetItem* item = list_->topLevelItem(r);
    if (!item->isSelected()) continue;
    const int d = store::FindRemoteDevice(RowPassword(item).constData());
    if (d >= 0) {
      std::memset(store::CurrentProfile().remoteDevices[d].devicePassword, 0,
                  store::kPasswordField);
    }
    delete item;
  }
  store::SaveSettings();
  protocol::TransactionBusy = 0;
}

}  // namespace corva::ui
