#include "ui/device_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "app/engine.h"
#include "link/adapters.h"
#include "link/interfaces.h"
#include "ui/control_ids.h"
#include "ui/layout_util.h"
#include "ui/network_page.h"
#include "ui/progress_bar.h"
#include "ui/startup_splash.h"
#include "ui/window_events.h"

namespace corva::ui {

namespace {

// The read model's texts are the window's message texts, translated where shown.
static_assert(std::string_view(kDeviceSilentText) == app::kDeviceSilentText);
static_assert(std::string_view(kQualityUnknownText) == app::kQualityUnknownText);

using ids::device::kDeviceColumnWidth;
using ids::device::kMacColumnWidth;
constexpr char kMacSample[] = "00:00:00:00:00:00";

// The adapter shown in row `row` of `list`: the row-th adapter, in adapter
// order, whose device was found. A device that came or went since the list
// was filled moves the rows on; the row's device is then looked for by its
// address. -1 when it is not there.
int AdapterOfRow(const app::Engine& engine, const QTreeWidget* list, int row) {
  const std::vector<app::LocalDevice> devices = engine.LocalDevices();
  const QTreeWidgetItem* item = list->topLevelItem(row);
  if (item == nullptr) return -1;
  const QString shown = item->text(ids::device::kMacColumn);
  if (row < static_cast<int>(devices.size()) &&
      MacText(devices[static_cast<size_t>(row)].deviceMac) == shown) {
    return devices[static_cast<size_t>(row)].adapter;
  }
  for (const app::LocalDevice& device : devices) {
    if (MacText(device.deviceMac) == shown) return device.adapter;
  }
  return -1;
}

}  // namespace

const char* DeviceKindName(int /*kind*/) {
  // The table holds five entries (kinds 0 to 4), all the same; kinds outside it
  // get the same name.
  return kDeviceKindName;
}

// Why an interface was (not) probed, as the box says it.
QString VerdictInfo(link::Verdict verdict) {
  switch (verdict) {
    case link::Verdict::kPhysical:
    case link::Verdict::kEthernet:
    case link::Verdict::kNamed:
      return Message(kVerdictProbedInfo);
    case link::Verdict::kMissing:
      return Message(kVerdictMissingInfo);
    case link::Verdict::kDown:
      return Message(kVerdictDownInfo);
    case link::Verdict::kNoCarrier:
      return Message(kVerdictNoCarrierInfo);
    case link::Verdict::kLoopback:
      return Message(kVerdictLoopbackInfo);
    case link::Verdict::kNotEthernet:
      return Message(kVerdictNotEthernetInfo);
    case link::Verdict::kTunnel:
      return Message(kVerdictTunnelInfo);
    case link::Verdict::kBridgeMaster:
      return Message(kVerdictBridgeInfo);
    case link::Verdict::kBondMaster:
      return Message(kVerdictBondInfo);
    case link::Verdict::kSubInterface:
      return Message(kVerdictSubInterfaceInfo);
    case link::Verdict::kTunTap:
      return Message(kVerdictTunTapInfo);
    case link::Verdict::kWireless:
      return Message(kVerdictWirelessInfo);
    case link::Verdict::kContainerLink:
      return Message(kVerdictContainerInfo);
    case link::Verdict::kVirtual:
      return Message(kVerdictVirtualInfo);
    case link::Verdict::kNotNamed:
      return Message(kVerdictNotNamedInfo);
    case link::Verdict::kTooMany:
      return Message(kVerdictTooManyInfo).arg(link::kMaxAdapters);
  }
  return QString();
}

// "eth0 (no carrier), docker0 (bridge master; its ports are probed)": every
// interface looked at (only the named ones when some were named).
QString LookedAt(const link::InterfaceChoice& choice) {
  QStringList parts;
  for (const link::InterfaceReport& r : choice.interfaces) {
    if (!choice.namedBy.empty() && !r.named) continue;
    parts << QStringLiteral("%1 (%2)").arg(QString::fromStdString(r.name), VerdictInfo(r.verdict));
  }
  return parts.join(QStringLiteral(", "));
}

QString StartFailureInfo(app::StartOutcome outcome, const link::InterfaceChoice& choice) {
  const QString looked = LookedAt(choice);
  QString why;
  if (outcome == app::StartOutcome::kNoPrivilege) {
    why = Message(kNoPrivilegeInfo);
  } else if (looked.isEmpty()) {
    why = Message(kNoInterfaceInfo);
  } else {
    why = Message(kInterfacesLookedAtInfo).arg(looked);
  }
  return why + QLatin1Char('\n') + Message(kTroubleshootingInfo);
}

QString ConnectedText(const frame::MacAddress& deviceMac) {
  //: The state line of the Device page; %1 is the device's MAC address.
  return QCoreApplication::translate("corva::ui::DevicePage", "Connected to %1")
      .arg(MacText(deviceMac));
}

DevicePage::DevicePage(app::Engine& engine, WindowEvents& events, ExitHandler exitHandler,
                       QWidget* parent)
    : Page(engine, parent), events_(events), exit_(std::move(exitHandler)) {
  setObjectName(QLatin1String(ids::device::kPage));

  list_ = new QTreeWidget(this);
  list_->setObjectName(QLatin1String(ids::device::kList));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setColumnCount(2);
  list_->setHeaderLabels({tr("Device"), tr("MAC address")});
  list_->header()->setSectionsClickable(false);
  list_->header()->setStretchLastSection(false);
  list_->setAccessibleName(tr("Local powerline devices"));
  list_->setAccessibleDescription(tr("Select the local device to work with and press Connect."));

  connect_ = new QPushButton(tr("&Connect"), this);
  connect_->setObjectName(QLatin1String(ids::device::kConnect));
  connect_->setAccessibleName(tr("Connect"));
  connect_->setAccessibleDescription(tr("Work with the device selected in the list."));

  //: The & marks the Alt key that moves to the list of devices.
  auto* intro = new QLabel(tr("The powerline &devices connected to your PC are shown below.  You "
                              "can select a desired local device from the list, and click the "
                              "'Connect' button to access your network."),
                           this);
  intro->setObjectName(QLatin1String(ids::kIntro));
  intro->setWordWrap(true);
  intro->setBuddy(list_);

  progress_ = new ProgressBar(this);
  progress_->setObjectName(QLatin1String(ids::device::kProgress));
  progress_->setAccessibleName(tr("Link quality"));

  status_ = new QLabel(this);
  status_->setObjectName(QLatin1String(ids::device::kStatus));

  state_ = new QLineEdit(this);
  state_->setObjectName(QLatin1String(ids::device::kState));
  state_->setReadOnly(true);
  state_->setAccessibleName(tr("State"));

  auto* stateLabel = new QLabel(tr("&State:"), this);
  stateLabel->setObjectName(QLatin1String(ids::device::kStateLabel));
  stateLabel->setBuddy(state_);

  refresh_ = new QPushButton(tr("&Refresh"), this);
  refresh_->setObjectName(QLatin1String(ids::device::kRefresh));
  refresh_->setAccessibleName(tr("Refresh"));
  refresh_->setAccessibleDescription(tr("Look for the local powerline devices again."));

  // Places as in the page's template (295 units wide): the state line at the
  // top, the text, the list in the middle, the buttons under its right end,
  // and the status text with the bar at the bottom. The list takes the room a
  // larger window gives.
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

  // Reading order: the state line, the list, then the buttons left to right.
  ChainTabOrder({state_, list_, refresh_, connect_});
  // The read-only state line takes no input: the list is the first field.
  SetFirstField(list_);
  ReturnPresses(list_, connect_);
  ShowFocusFrame(list_);

  connect(connect_, &QPushButton::clicked, this, &DevicePage::Connect);
  connect(refresh_, &QPushButton::clicked, this, &DevicePage::Refresh);

  events_.devicePage = this;
}

DevicePage::~DevicePage() = default;

void DevicePage::SetStatusText(const QString& text) {
  const QString shown = Message(text);
  status_->setText(shown);
  progress_->SetCaption(shown);
}

bool DevicePage::RunStartUp(bool refresh) {
  app::StartOutcome outcome;
  {
    StartupSplash splash;
    splash.Attach();
    const app::ProbeCallback progress = [&splash](const app::ProbeStep& step) {
      splash.ShowProbe(step.adapter, step.name, step.attempt, step.tries);
    };
    outcome = refresh ? Engine().Refresh(progress) : Engine().StartUp(progress);
    splash.Detach();
    splash.close();
  }
  if (outcome == app::StartOutcome::kStarted) return true;

  // No adapter could be opened at all, for want of privileges or of the
  // helper: say what is missing and what to do, not that the hardware is wrong.
  if (outcome == app::StartOutcome::kNoPrivilege) {
    ShowErrorBox(this, kNoPermissionTitle, kNoPrivilegeText,
                 StartFailureInfo(outcome, Engine().Interfaces()));
  } else if (outcome == app::StartOutcome::kNoHelper) {
    ShowErrorBox(this, kNoPermissionTitle, kNoHelperText);
  } else if (const link::InterfaceChoice choice = Engine().Interfaces(); !choice.problems.empty()) {
    // A named interface that cannot be used is said by name, not as
    // incompatible hardware.
    QStringList lines;
    for (const link::InterfaceReport& r : choice.problems) {
      lines << QStringLiteral("%1: %2").arg(QString::fromStdString(r.name), VerdictInfo(r.verdict));
    }
    ShowErrorBoxText(
        this, kInterfaceProblemTitle,
        Message(kInterfaceProblemText).arg(QString::fromStdString(choice.namedBy)),
        lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + Message(kInterfaceProblemInfo));
  } else {
    ShowErrorBox(this, kInvalidConfigurationTitle, kInvalidConfigurationText,
                 StartFailureInfo(outcome, choice));
  }
  exit_(0);
  return false;
}

bool DevicePage::Initialize() {
  if (!RunStartUp(/*refresh=*/false)) return false;
  Engine().SelectAdapter();
  FitColumns(list_, {{kDeviceColumnWidth, kDeviceKindName}, {kMacColumnWidth, kMacSample}});

  Engine().StartMonitor();  // tells the device list
  SetStatusText(QString::fromLatin1(kAnalyzingText));
  Engine().BeginScan(/*clearStations=*/false);
  progress_->SetStep(2);
  if (QTreeWidgetItem* first = list_->topLevelItem(0)) {
    list_->setCurrentItem(first);
    first->setSelected(true);
  }
  return true;
}

void DevicePage::FillDeviceList() {
  ShowConnected();
  // Devices come and go while the page is shown: the row the user selected
  // stays selected as long as its device is listed.
  QString selected;
  for (const QTreeWidgetItem* item : list_->selectedItems()) {
    selected = item->text(ids::device::kMacColumn);
  }
  list_->clear();
  for (const app::LocalDevice& device : Engine().LocalDevices()) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(ids::device::kDeviceColumn, Message(DeviceKindName(device.kind)));
    item->setText(ids::device::kMacColumn, MacText(device.deviceMac));
    if (!selected.isEmpty() && item->text(ids::device::kMacColumn) == selected) {
      list_->setCurrentItem(item);
      item->setSelected(true);
    }
  }
}

void DevicePage::ShowDeviceGone() {
  progress_->SetPosition(0);
  progress_->SetBarColour(kDefaultColour);
  SetStatusText(QString::fromLatin1(DeviceGoneMessage(Engine())));
  state_->setText(DeviceGoneText(Engine()));
}

void DevicePage::ShowQualityUnknown(const app::QualityView& quality) {
  progress_->SetPosition(0);
  progress_->SetBarColour(kDefaultColour);
  SetStatusText(QString::fromStdString(quality.text));
  ShowConnected();
}

void DevicePage::ShowConnected() {
  if (CurrentDeviceGone(Engine())) {
    state_->setText(DeviceGoneText(Engine()));
  } else if (CurrentDeviceSilent(Engine())) {
    state_->setText(Message(kDeviceSilentText));
  } else {
    state_->setText(ConnectedText(Engine().Snapshot().deviceMac));
  }
}

void DevicePage::ConnectWhenBack() {
  // Told inside the monitor's tick: the connection starts after it, once.
  if (reconnectQueued_) return;
  reconnectQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    reconnectQueued_ = false;
    ConnectAgain();
  });
}

void DevicePage::ConnectAgain() {
  const std::optional<app::LocalDevice> device = Engine().CurrentDevice();
  if (!device || !device->present) return;  // gone again meanwhile
  const std::vector<app::LocalDevice> devices = Engine().LocalDevices();
  for (size_t row = 0; row < devices.size(); ++row) {
    if (!devices[row].current) continue;
    if (QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(row))) {
      list_->setCurrentItem(item);
      item->setSelected(true);
    }
  }
  ResetDeviceProgress();
  state_->setText(ConnectedText(device->deviceMac));
  Engine().Connect(device->adapter);
  SetStatusText(QString::fromLatin1(kAnalyzingText));
}

void DevicePage::ResetDeviceProgress() {
  progress_->SetPosition(0);
  progress_->SetStep(2);
  progress_->SetBarColour(kDefaultColour);
}

void DevicePage::Connect() {
  int adapter = -1;
  for (int row = 0; row < list_->topLevelItemCount(); ++row) {
    if (!list_->topLevelItem(row)->isSelected()) continue;
    adapter = AdapterOfRow(Engine(), list_, row);
    break;
  }
  // Nothing chosen and the current device gone: there is nothing to connect to.
  const bool wasGone = CurrentDeviceGone(Engine());
  if (adapter < 0 && wasGone) {
    ShowDeviceGone();
    return;
  }
  ResetDeviceProgress();
  Engine().Connect(adapter);
  // The device of the adapter chosen, else of the current one; one that left
  // its last request unanswered stays "does not answer" until it answers.
  ShowConnected();
  SetStatusText(QString::fromLatin1(kAnalyzingText));
  // Another device instead of the one that went: the Network page no longer
  // says it is gone, and waits for the scan's stations.
  if (wasGone && events_.networkPage) events_.networkPage->FillNetworkList();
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
