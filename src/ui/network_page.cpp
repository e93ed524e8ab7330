#include "ui/network_page.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/operations.h"
#include "protocol/monitor.h"
#include "store/settings.h"
#include "ui/gui_hooks.h"
#include "ui/layout_util.h"
#include "ui/scan_dialog.h"

namespace corva::ui {

namespace {
constexpr int kMacColumnWidth = 100;
constexpr int kRateColumnWidth = 100;
}  // namespace

NetworkPage::NetworkPage(GuiHooks& hooks, QWidget* parent) : Page(parent), hooks_(hooks) {
  setObjectName(QStringLiteral("networkPage"));

  auto* intro = new QLabel(
      QStringLiteral("The following devices are located on your powerline network."), this);
  intro->setObjectName(QStringLiteral("staticIntro"));
  intro->setWordWrap(true);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("list1061"));
  list_->setRootIsDecorated(false);
  list_->setColumnCount(2);
  list_->setHeaderLabels({QStringLiteral("MAC Address"), QStringLiteral("Data Rate (Mbps)")});
  list_->header()->setSectionsClickable(false);
  list_->header()->setStretchLastSection(false);
  FitColumns(list_, {{kMacColumnWidth, "00:00:00:00:00:00"}, {kRateColumnWidth, "000.00"}});

  scan_ = new QPushButton(QStringLiteral("Scan Powerline Network"), this);
  scan_->setObjectName(QStringLiteral("button1062"));

  // Template 295 units wide: the text and the list in a column from 80 to 215,
  // the button centred under the list.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(Row({{80, nullptr}, {134, intro}, {81, nullptr}}));
  layout->addSpacing(DialogY(this, 4));
  layout->addLayout(Row({{80, nullptr}, {135, list_}, {80, nullptr}}), 1);
  layout->addSpacing(DialogY(this, 3));
  layout->addLayout(Row({{99, nullptr}, {97, scan_}, {99, nullptr}}));
  layout->addSpacing(DialogY(this, 12));

  connect(scan_, &QPushButton::clicked, this, &NetworkPage::Scan);

  hooks_.networkPage = this;
  FillNetworkList();
}

void NetworkPage::ClearList() {
  list_->clear();
}

void NetworkPage::FillNetworkList() {
  list_->clear();
  // The list sorts by MAC text, descending, whatever the order of the table.
  std::vector<std::pair<QString, QString>> rows;
  const store::AdapterProfile& profile = store::CurrentProfile();
  for (const store::StationEntry& station : profile.stations) {
    if (!station.inUse) continue;
    QString rate;
    if (station.rate == 0.0) {
      rate = QStringLiteral("*");
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "%.2f", station.rate);
      rate = QString::fromLatin1(text);
    }
    rows.emplace_back(MacText(station.mac), rate);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [mac, rate] : rows) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, mac);
    item->setText(1, rate);
  }
}

void NetworkPage::Scan() {
  list_->clear();
  app::StartScan(/*clearStations=*/true);
  {
    ScanDialog dialog(hooks_, this);
    dialog.exec();
  }
  hooks_.scanDialog = nullptr;
}

}  // namespace corva::ui
