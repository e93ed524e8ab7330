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
#include <map>
#include <string>

#include "app/operations.h"
#include "keys/passwords.h"
#include "store/settings.h"
#include "ui/gui_hooks.h"
#include "ui/layout_util.h"
#include "ui/security_page.h"

namespace corva::ui {

namespace {

constexpr int kPasswordColumnWidth = 139;
constexpr int kStatusColumnWidth = 45;
constexpr int kPasswordRole = Qt::UserRole;

constexpr int kEntryRole = Qt::UserRole + 1;

std::string_view View(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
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
  // "Add", and when a device was added, "Set All" at once.
  connect(add_, &QPushButton::clicked, this, [this] { AddRemoteDevice(); });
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

QTreeWidgetItem* AdvancedPage::MakeRow(int entry, std::string_view password) const {
  auto* item = new QTreeWidgetItem;
  item->setText(0, MaskedPassword(password));
  item->setData(0, kPasswordRole,
                QByteArray(password.data(), static_cast<qsizetype>(password.size())));
  item->setData(0, kEntryRole, entry);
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
  if (listedAdapter_ == store::CurrentAdapter) {
    for (int r = 0; r < list_->topLevelItemCount(); ++r) {
      const QTreeWidgetItem* item = list_->topLevelItem(r);
      statuses[item->data(0, kEntryRole).toInt()] = item->text(1);
    }
  }
  listedAdapter_ = store::CurrentAdapter;
  list_->clear();
  const store::AdapterProfile& profile = store::CurrentProfile();
  for (int i = 0; i < store::kRemoteDevices; ++i) {
    const store::RemoteDeviceEntry& entry = profile.remoteDevices[i];
    if (entry.devicePassword[0] == 0) continue;
    QTreeWidgetItem* item = MakeRow(i, store::FieldText(entry.devicePassword));
    if (const auto status = statuses.find(i); status != statuses.end()) {
      item->setText(1, status->second);
    }
    list_->addTopLevelItem(item);
  }
}

app::KeyProgress AdvancedPage::Progress() {
  app::KeyProgress progress;
  progress.device = [this](int, int, int entry, const app::Mac&) {
    if (QTreeWidgetItem* item = RowOfEntry(entry)) item->setText(1, QString());
  };
  progress.result = [this](int, const app::DeviceOutcome& outcome) {
    if (QTreeWidgetItem* item = RowOfEntry(outcome.entry)) {
      item->setText(1, QString::fromLatin1(outcome.result == app::DeviceResult::kOk ? kStatusOk
                                                                                    : kStatusFail));
    }
  };
  return progress;
}

void AdvancedPage::ShowSetAllResult(const app::SetAllResult& result) {
  if (!result.accepted) {
    ShowErrorBox(this, kInvalidPasswordTitle, kInvalidNetworkPasswordText);
    return;
  }
  if (result.saveFailed) ShowNotSavedBox(this);
}

int AdvancedPage::AddRemoteDevice() {
  const QByteArray device = ReadEditText(devicePassword_);
  const QByteArray network = ReadEditText(networkPassword_);
  if (app::CheckTyped(View(device)) == app::PasswordVerdict::kAccepted) WaitForParameters(this);
  // The monitor stays idle inside the message boxes of the whole operation.
  const app::BusyScope busy;
  app::AddResult result;
  {
    BusyCursor cursor;
    result = app::Add(View(device), View(network), Progress());
  }

  switch (result.outcome) {
    case app::AddOutcome::kInvalid:
      ShowErrorBox(this, kInvalidPasswordTitle, kInvalidDevicePasswordText);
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
      ShowErrorBox(this, kTableFullTitle, kTableFullText);
      devicePassword_->selectAll();
      return 0;
    case app::AddOutcome::kNotFound:
      ShowErrorBox(this, kNoResponseTitle, kNoResponseText);
      devicePassword_->selectAll();
      return 0;
    case app::AddOutcome::kAdded:
      break;
  }
  devicePassword_->clear();
  if (result.setAll) ShowSetAllResult(*result.setAll);
  return 1;
}

void AdvancedPage::SetAllDevices() {
  const QByteArray network = ReadEditText(networkPassword_);
  if (app::CheckTyped(View(network)) == app::PasswordVerdict::kAccepted) WaitForParameters(this);
  const app::BusyScope busy;
  app::SetAllResult result;
  {
    BusyCursor cursor;
    result = app::SetAll(View(network), Progress());
  }
  ShowSetAllResult(result);
}

void AdvancedPage::RemoveRemoteDevices() {
  std::vector<int> entries;
  for (int r = 0; r < list_->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* item = list_->topLevelItem(r);
    if (item->isSelected()) entries.push_back(item->data(0, kEntryRole).toInt());
  }
  const app::RemoveResult result = app::Remove(entries);
  if (result.saveFailed) ShowNotSavedBox(this);
}

}  // namespace corva::ui
