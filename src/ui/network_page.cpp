#include "ui/network_page.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/engine.h"
#include "ui/control_ids.h"
#include "ui/layout_util.h"
#include "ui/scan_dialog.h"
#include "ui/window_events.h"

namespace corva::ui {

namespace {
using ids::network::kMacColumnWidth;
using ids::network::kRateColumnWidth;
}  // namespace

QString RateText(double rate) {
  if (rate == 0.0) return QStringLiteral("*");
  // The same numbers as everywhere else in the window: the user's locale.
  return QLocale().toString(rate, 'f', ids::network::kRateDecimals);
}

NetworkPage::NetworkPage(app::Engine& engine, WindowEvents& events, QWidget* parent)
    : Page(engine, parent), events_(events) {
  setObjectName(QLatin1String(ids::network::kPage));

  list_ = new QTreeWidget(this);
  list_->setObjectName(QLatin1String(ids::network::kList));
  list_->setRootIsDecorated(false);
  list_->setColumnCount(2);
  list_->setHeaderLabels({tr("MAC Address"), tr("Data Rate (Mbit/s)")});
  list_->header()->setSectionsClickable(false);
  list_->header()->setStretchLastSection(false);
  list_->setAccessibleName(tr("Stations on the powerline network"));
  list_->setAccessibleDescription(
      tr("Every station found, with its estimated data rate in megabits per second."));
  FitColumns(list_, {{kMacColumnWidth, "00:00:00:00:00:00"}, {kRateColumnWidth, "000.00"}});

  //: The & marks the Alt key that moves to the list.
  auto* intro =
      new QLabel(tr("The following &devices are located on your powerline network."), this);
  intro->setObjectName(QLatin1String(ids::kIntro));
  intro->setWordWrap(true);
  intro->setBuddy(list_);

  scan_ = new QPushButton(tr("&Scan Powerline Network"), this);
  scan_->setObjectName(QLatin1String(ids::network::kScan));
  scan_->setAccessibleName(tr("Scan Powerline Network"));
  scan_->setAccessibleDescription(
      tr("Look for every station and estimate its rate again, for up to 10 seconds. Cancel "
         "stops the scan and keeps the list as it is."));

  gone_ = new QLabel(this);
  gone_->setObjectName(QLatin1String(ids::network::kGone));
  gone_->setWordWrap(true);
  gone_->hide();

  // Template 295 units wide: the text and the list in a column from 80 to 215,
  // the button centred under the list. The line about a gone adapter, hidden
  // otherwise, sits between them.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(Row({{80, nullptr}, {134, intro}, {81, nullptr}}));
  layout->addSpacing(DialogY(this, 4));
  layout->addLayout(Row({{80, nullptr}, {135, list_}, {80, nullptr}}), 1);
  layout->addLayout(Row({{80, nullptr}, {135, gone_}, {80, nullptr}}));
  layout->addSpacing(DialogY(this, 3));
  layout->addLayout(Row({{99, nullptr}, {97, scan_}, {99, nullptr}}));
  layout->addSpacing(DialogY(this, 12));

  ChainTabOrder({list_, scan_});
  SetFirstField(list_);
  ReturnIgnored(list_);
  ShowFocusFrame(list_);

  connect(scan_, &QPushButton::clicked, this, &NetworkPage::Scan);

  events_.networkPage = this;
  FillNetworkList();
}

void NetworkPage::ClearList() {
  list_->clear();
}

void NetworkPage::FillNetworkList() {
  // While the page's own scan runs the list keeps what it showed; the scan's
  // end (or its cancel) fills it.
  if (scanning_) return;
  list_->clear();
  // No rates for a device that cannot be reached, and no scan until it is back.
  const bool gone = CurrentDeviceGone(Engine());
  // A device that does not answer: its stations are listed without rates
  // ("*"), and a scan may ask it again.
  const bool silent = !gone && CurrentDeviceSilent(Engine());
  gone_->setText(gone ? DeviceGoneText(Engine()) : silent ? Message(kDeviceSilentText) : QString());
  gone_->setVisible(gone || silent);
  scan_->setEnabled(!gone);
  if (gone) return;
  // In display order: by MAC text, descending, whatever the order of the table.
  for (const app::StationSnapshot& station : Engine().Stations()) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(ids::network::kMacColumn, MacText(station.mac));
    item->setText(ids::network::kRateColumn, RateText(station.rate));
  }
}

void NetworkPage::Scan() {
  Engine().BeginScan(/*clearStations=*/true);
  scanning_ = true;
  bool cancelled = false;
  {
    ScanDialog dialog(events_, this);
    dialog.exec();
    cancelled = dialog.Cancelled();
  }
  events_.scanDialog = nullptr;
  scanning_ = false;
  // Cancelled: the station table is put back as it was before the scan.
  if (cancelled) Engine().CancelScan();
  FillNetworkList();
}

}  // namespace corva::ui
