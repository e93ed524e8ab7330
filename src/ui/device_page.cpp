#include "ui/device_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "app/operations.h"
#include "link/adapters.h"
#include "protocol/hooks.h"
#include "store/settings.h"
#include "ui/gui_hooks.h"
#include "ui/layout_util.h"
#include "ui/progress_bar.h"
#include "ui/startup_splash.h"

namespace corva::ui {

namespace {

constexpr int kDeviceColumnWidth = 148;
constexpr int kMacColumnWidth = 100;
constexpr char kMacSample[] = "00:00:00:00:00:00";

// The adapter shown in row `row`: the row-th adapter, in adapter order, whose
// device was found. -1 when there is none.
int AdapterOfRow(int row) {
  for (int i = 0; i < link::AdapterCount; ++i) {
    if (!link::Adapters[i].deviceFound) continue;
    if (row == 0) return i;
    --row;
  }
  return -1;
}

}  // namespace

const char* DeviceKindName(int /*kind*/) {
  // The table holds five entries (kinds 0 to 4), all the same; kinds outside it
  // get the same name.
  return kDeviceKindName;
}

DevicePage::DevicePage(GuiHooks& hooks, ExitHandler exitHandler, QWidget* parent)
    : Page(parent), hooks_(hooks), exit_(std::move(exitHandler)) {
  setObjectName(QStringLiteral("devicePage"));

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("list1061"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setColumnCount(2);
  list_->setHeaderLabels({QStringLiteral("Device"), QStringLiteral("MAC address")});
  list_->header()->setSectionsClickable(false);
  list_->header()->setStretchLastSection(false);

  connect_ = new QPushButton(QStringLiteral("Connect"), this);
  connect_->setObjectName(QStringLiteral("button1067"));

  auto* intro = new QLabel(
      QStringLiteral("The powerline devices connected to your PC are shown below.  You can "
                     "select a desired local device from the list, and click the 'Connect' "
                     "button to access your network."),
      this);
  intro->setObjectName(QStringLiteral("staticIntro"));
  intro->setWordWrap(true);

  progress_ = new ProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress1018"));

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status1083"));

  state_ = new QLineEdit(this);
  state_->setObjectName(QStringLiteral("edit1012"));
  state_->setReadOnly(true);

  auto* stateLabel = new QLabel(QStringLiteral("State:"), this);
  stateLabel->setObjectName(QStringLiteral("staticState"));
  stateLabel->setBuddy(state_);

  refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
  refresh_->setObjectName(QStringLiteral("button1068"));

  // Places as in the page's template (295 units wide): the state line at the
  // top, the text, the list in the middle, the buttons under its right end,
  // and the status text with the bar at the bottom.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(
      Row({{22, nullptr}, {20, stateLabel}, {3, nullptr}, {228, state_}, {22, nullptr}}));
  layout->addSpacing(DialogY(this, 17));
  layout->addLayout(Row({{27, nullptr}, {241, intro}, {27, nullptr}}));
  layout->addSpacing(DialogY(this, 6));
  layout->addLayout(Row({{59, nullptr}, {169, list_}, {67, nullptr}}), 1);
  layout->addSpacing(DialogY(this, 10));
  layout->addLayout(
      Row({{125, nullptr}, {50, refresh_}, {6, nullptr}, {50, connect_}, {64, nullptr}}));
  layout->addSpacing(DialogY(this, 6));
  layout->addLayout(Row({{40, nullptr}, {182, status_}, {73, nullptr}}));
  layout->addLayout(Row({{40, nullptr}, {215, progress_}, {40, nullptr}}));
  layout->addSpacing(DialogY(this, 20));

  setTabOrder(list_, connect_);
  setTabOrder(connect_, state_);
  setTabOrder(state_, refresh_);

  connect(connect_, &QPushButton::clicked, this, &DevicePage::Connect);
  connect(refresh_, &QPushButton::clicked, this, &DevicePage::Refresh);

  hooks_.devicePage = this;
}

DevicePage::~DevicePage() = default;

void DevicePage::SetStatusText(const QString& text) {
  status_->setText(text);
}

bool DevicePage::RunStartUp(bool refresh) {
  app::StartOutcome outcome;
  {
    StartupSplash splash;
    splash.Attach();
    const app::ProbeCallback progress = [&splash](const app::ProbeStep& step) {
      splash.ShowProbe(step.adapter, step.name, step.attempt, step.tries);
    };
    outcome = refresh ? app::Refresh(progress) : app::StartUp(progress);
    splash.Detach();
    splash.close();
  }
  if (outcome == app::StartOutcome::kStarted) return true;

  // No adapter could be opened at all, and for want of privileges: say what
  // is missing before the usual message.
  if (outcome == app::StartOutcome::kNoPrivilege) std::fprintf(stderr, "%s\n", kNoPrivilegeText);
  ShowErrorBox(this, kInvalidConfigurationTitle, kInvalidConfigurationText);
  exit_(0);
  return false;
}

bool DevicePage::Initialize() {
  if (!RunStartUp(/*refresh=*/false)) return false;
  app::SelectAdapter();
  FitColumns(list_, {{kDeviceColumnWidth, kDeviceKindName}, {kMacColumnWidth, kMacSample}});

  app::StartMonitor();
  protocol::DeliverNotes();  // the device list
  SetStatusText(QString::fromLatin1(kAnalyzingText));
  app::StartScan(/*clearStations=*/false);
  progress_->SetStep(2);
  if (QTreeWidgetItem* first = list_->topLevelItem(0)) {
    list_->setCurrentItem(first);
    first->setSelected(true);
  }
  return true;
}

void DevicePage::FillDeviceList() {
  const link::AdapterSlot& current = link::Adapters[store::CurrentAdapter];
  state_->setText(QStringLiteral("Connected to ") + MacText(current.deviceMac));
  list_->clear();
  for (int i = 0; i < link::AdapterCount; ++i) {
    const link::AdapterSlot& slot = link::Adapters[i];
    if (!slot.deviceFound) continue;
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, QString::fromLatin1(DeviceKindName(slot.deviceKind)));
    item->setText(1, MacText(slot.deviceMac));
  }
}

void DevicePage::ResetDeviceProgress() {
  progress_->SetPosition(0);
  progress_->SetStep(2);
  progress_->SetBarColour(protocol::kDefaultColour);
}

void DevicePage::Connect() {
  int adapter = -1;
  for (int row = 0; row < list_->topLevelItemCount(); ++row) {
    if (!list_->topLevelItem(row)->isSelected()) continue;
    adapter = AdapterOfRow(row);
    break;
  }
  ResetDeviceProgress();
  state_->setText(
      QStringLiteral("Connected to ") +
      MacText(link::Adapters[adapter >= 0 ? adapter : store::CurrentAdapter].deviceMac));
  app::Connect(adapter);
  SetStatusText(QString::fromLatin1(kAnalyzingText));
}

void DevicePage::Refresh() {
  list_->clear();
  SetStatusText(QString::fromLatin1(kScanningAdaptersText));
  ResetDeviceProgress();
  if (!RunStartUp(/*refresh=*/true)) return;
  SetStatusText(QString::fromLatin1(kAnalyzingText));
  ResetDeviceProgress();
}

}  // namespace corva::ui
