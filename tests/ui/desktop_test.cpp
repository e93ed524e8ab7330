// The window on a Linux desktop: numbers in a comma locale, the texts in
// German and French, the accessibility tree, a window that grows and keeps
// its size, and the Advanced page's MAC column.
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QAccessibleValueInterface>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include "protocol/monitor.h"
#include "store/history.h"
#include "store/paths.h"
#include "store/settings.h"
#include "ui/control_ids.h"
#include "ui/device_page.h"
#include "ui/history_page.h"
#include "ui/network_page.h"
#include "ui/progress_bar.h"
#include "ui/translations.h"
#include "window_fixture.h"

namespace corva::ui::testing {
namespace {

namespace id = ui::ids;

using DesktopTest = WindowTest;

// Rates are numbers of the user's locale, as the History page's are: a comma
// locale shows commas here too.
TEST_F(DesktopTest, RatesFollowTheUsersLocale) {
  sim::Scenario scenario;
  scenario.localDevices.push_back(
      LocalDevice("desk", MacOf(0x02, 0x50, 0x4c, 0x00, 0x00, 0x01), "DESK-PASSWORD"));
  UseNetwork(scenario);
  OpenWindow();

  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  struct Row {
    const char* mac;
    double rate;
    const char* shown;
  };
  const Row rows[] = {
      {"aa:00:00:00:00:03", 13.456, "13,46"},
      {"aa:00:00:00:00:02", 1234.5, "1.234,50"},
      {"aa:00:00:00:00:01", -0.12978912978912938, "-0,13"},
      {"aa:00:00:00:00:00", 0.0, "*"},
  };
  for (int i = 0; i < 4; ++i) {
    store::StationEntry& station = core().CurrentProfile().stations[i];
    station.inUse = 1;
    const uint8_t mac[6] = {0xaa, 0, 0, 0, 0, static_cast<uint8_t>(3 - i)};
    std::memcpy(station.mac, mac, 6);
    station.rate = rows[i].rate;
  }
  ShowTab(kNetworkTab);
  auto* list = Find<QTreeWidget>(PageWidget(kNetworkTab), id::network::kList);
  std::vector<std::string> expected;
  for (const Row& row : rows) expected.push_back(std::string(row.mac) + "|" + row.shown);
  EXPECT_EQ(Rows(list), expected);
  // The same number as the History page shows for the same rate.
  EXPECT_EQ(RateText(13.456), QLocale().toString(13.456, 'f', 2));
  QLocale::setDefault(before);
}

// --- Translations ---------------------------------------------------------------

// Each language names the Fair band and the mean with different words, and
// the rate unit is Mbit/s everywhere.
TEST_F(DesktopTest, EveryLanguageTellsTheFairBandFromTheMean) {
  for (const char* language : {"de", "fr"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(InstallTranslations(QLocale(QString::fromLatin1(language))));
    const QString fair = HistoryPage::tr("Fair");
    const QString mean = HistoryPage::tr("Mean");
    EXPECT_NE(fair, mean);
    EXPECT_NE(fair, QStringLiteral("Fair"));
    // The Device page's line says the band with the same word.
    EXPECT_TRUE(Message("Link Quality: Fair").contains(fair, Qt::CaseInsensitive))
        << Message("Link Quality: Fair").toStdString() << " / " << fair.toStdString();
    EXPECT_FALSE(Message("Link Quality: Fair").contains(mean, Qt::CaseInsensitive));
    EXPECT_TRUE(NetworkPage::tr("Data Rate (Mbit/s)").contains("Mbit/s"));
  }
  RemoveTranslations();
}

TEST_F(DesktopTest, GermanAndFrenchFromTheLocaleWithEnglishAsTheSource) {
  UseNetwork(HomeNetwork());
  struct Case {
    const char* locale;
    bool translated;
    const char* deviceTab;
    const char* connect;
    const char* cancel;
    const char* invalidTitle;
  };
  // The two untranslated locales come last on purpose of order: they must show the English source
  // texts even though French was installed just before, so a translation left behind would fail
  // them.
  const Case cases[] = {
      {"de_DE", true, "Gerät", "&Verbinden", "Abbrechen", "Ungültiges Kennwort"},
      {"fr_FR", true, "Périphérique", "&Connecter", "Annuler", "Mot de passe non valide"},
      {"en_GB", false, "Device", "&Connect", "Cancel", "Invalid Password Entry"},
      {"C", false, "Device", "&Connect", "Cancel", "Invalid Password Entry"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstallTranslations(QLocale(QString::fromLatin1(c.locale))), c.translated)
        << c.locale;
    // Window and engine are made anew for each locale, so every text is produced under the
    // translation just installed. The window goes before the engine is reset.
    window_.reset();
    ResetEngine();
    OpenWindow();
    EXPECT_EQ(window_->Tabs()->tabText(kDeviceTab).toStdString(), c.deviceTab) << c.locale;
    EXPECT_EQ(Find<QPushButton>(PageWidget(kDeviceTab), id::device::kConnect)->text().toStdString(),
              c.connect)
        << c.locale;
    EXPECT_EQ(window_->Buttons()->button(QDialogButtonBox::Cancel)->text().toStdString(), c.cancel)
        << c.locale;
    // A message box of a page.
    ShowTab(kSecurityTab);
    auto* edit = Find<QLineEdit>(PageWidget(kSecurityTab), id::security::kEdit);
    // Three characters are below the limit for a password, so the click ends in the message box
    // whose title is compared.
    edit->setText(QStringLiteral("abc"));
    BoxWatcher boxes;
    Find<QPushButton>(PageWidget(kSecurityTab), id::security::kSetLocal)->click();
    ASSERT_EQ(boxes.Seen().size(), 1u) << c.locale;
    EXPECT_EQ(boxes.Seen()[0].title.toStdString(), c.invalidTitle) << c.locale;
  }
  // The translations apply to the whole application, so they are removed again; otherwise later
  // tests would compare English texts with French or German ones.
  RemoveTranslations();
}

// --- Accessibility ----------------------------------------------------------------

bool Interactive(QAccessible::Role role) {
  // Only roles that a user operates or reads values from count. Everything else, such as labels
  // and plain containers, may go without a name and is merely walked through.
  switch (role) {
    case QAccessible::PushButton:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::ProgressBar:
    case QAccessible::PageTab:
    case QAccessible::PageTabList:
    case QAccessible::CheckBox:
    case QAccessible::ComboBox:
      return true;
    default:
      return false;
  }
}

// Walks the tree under `node`; returns the interactive controls without a name.
void Walk(QAccessibleInterface* node, std::vector<std::string>* unnamed, int* controls) {
  // A child can be missing or no longer valid, so this check lets the recursion pass on whatever
  // child() returns.
  if (!node || !node->isValid()) return;
  // Controls on the tabs not shown are invisible and are skipped here, which is why the caller
  // shows each tab in turn and walks again.
  if (Interactive(node->role()) && !node->state().invisible) {
    ++*controls;
    // A name made up of spaces is as useless to a screen reader as none, so it is trimmed before
    // the check.
    if (node->text(QAccessible::Name).trimmed().isEmpty()) {
      // Some accessible nodes have no QObject behind them, for example the single tabs of a tab
      // bar. Those are reported by their role number instead of an object name and class.
      QObject* object = node->object();
      unnamed->push_back(object ? object->objectName().toStdString() + " (" +
                                      object->metaObject()->className() + ")"
                                : "role " + std::to_string(node->role()));
    }
  }
  // Rows and cells of the lists are named by their text; the walk stops at
  // the list itself.
  if (node->role() == QAccessible::Tree || node->role() == QAccessible::Table ||
      node->role() == QAccessible::List)
    return;
  for (int i = 0; i < node->childCount(); ++i) Walk(node->child(i), unnamed, controls);
}

TEST_F(DesktopTest, EveryControlHasAnAccessibleNameAndTheListsTheirHeaders) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  for (int tab = 0; tab < kTabCount; ++tab) ShowTab(tab);
  for (int tab = 0; tab < kTabCount; ++tab) {
    ShowTab(tab);
    std::vector<std::string> unnamed;
    int controls = 0;
    Walk(QAccessible::queryAccessibleInterface(window_.get()), &unnamed, &controls);
    EXPECT_GT(controls, 3) << "tab " << tab;
    EXPECT_TRUE(unnamed.empty()) << "tab " << tab << ": " << ::testing::PrintToString(unnamed);
  }

  struct ListCase {
    int tab;
    const char* name;
    std::vector<std::string> headers;
  };
  const ListCase lists[] = {
      {kDeviceTab, id::device::kList, {"Device", "MAC address"}},
      {kNetworkTab, id::network::kList, {"MAC Address", "Data Rate (Mbit/s)"}},
      {kAdvancedTab, id::advanced::kList, {"Password", "Status", "MAC address"}},
  };
  for (const ListCase& c : lists) {
    ShowTab(c.tab);
    QAccessibleInterface* list =
        QAccessible::queryAccessibleInterface(Find<QTreeWidget>(PageWidget(c.tab), c.name));
    ASSERT_NE(list, nullptr);
    QAccessibleTableInterface* table = list->tableInterface();
    ASSERT_NE(table, nullptr) << c.name;
    std::vector<std::string> headers;
    for (int column = 0; column < table->columnCount(); ++column) {
      headers.push_back(table->columnDescription(column).toStdString());
    }
    EXPECT_EQ(headers, c.headers) << c.name;
  }
}

TEST_F(DesktopTest, LinkQualityReadsAsText) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  ShowMeasuredQuality(2.5);
  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(
      Find<ProgressBar>(PageWidget(kDeviceTab), id::device::kProgress));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
  EXPECT_EQ(bar->text(QAccessible::Name).toStdString(), "Link quality");
  EXPECT_EQ(bar->text(QAccessible::Value).toStdString(), "Link Quality: Fair, 38 of 100");
  ASSERT_NE(bar->valueInterface(), nullptr);
  EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 38);

  ASSERT_TRUE(InstallTranslations(QLocale(QStringLiteral("de"))));
  ShowMeasuredQuality(12.4);
  EXPECT_EQ(bar->text(QAccessible::Value).toStdString(),
            "Verbindungsqualität: Ausgezeichnet, 100 von 100");
  RemoveTranslations();
}

// --- Size and place ---------------------------------------------------------------

TEST_F(DesktopTest, AtTheDefaultSizeTheHistoryShowsChartAndSixRowsWithoutScrollingSideways) {
  // Eight stations, recorded over the last half hour.
  {
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    store::HistoryStore history;
    std::string error;
    ASSERT_TRUE(history.Open(store::Paths{}.history, store::HistoryStore::Mode::kWrite, &error))
        << error;
    std::vector<store::HistoryRecord> records;
    for (int n = 0; n <= 30; ++n) {
      store::HistoryRecord r;
      r.time = now - int64_t{30} * 60 + int64_t{n} * 60;
      r.event = "cycle";
      r.interface = "enx00e04c680001";
      r.deviceMac = {0x02, 0x50, 0x4c, 0x00, 0x00, 0x01};
      for (uint8_t station = 1; station <= 8; ++station)
        r.stations.push_back({{0x02, 0x50, 0x4c, 0x00, 0x01, station}, 10.0 * station + 0.25});
      records.push_back(r);
    }
    ASSERT_TRUE(history.AppendAll(records, &error)) << error;
  }
  UseNetwork(HomeNetwork());
  OpenWindow();
  ShowTab(kHistoryTab);
  Pump(50);
  HistoryPage* page = window_->History();
  ASSERT_EQ(page->state(), HistoryPage::State::kShown);
  // The half hour of history fills the shortest span that holds it.
  EXPECT_EQ(page->SpanBox()->currentIndex(), HistoryPage::kLastHour);
  QTableWidget* table = page->Table();
  ASSERT_EQ(table->rowCount(), 8);
  EXPECT_GE(table->viewport()->height() / table->rowHeight(0), 6);
  EXPECT_FALSE(table->horizontalScrollBar()->isVisible())
      << table->viewport()->width() << " " << table->horizontalHeader()->length() << " "
      << window_->width() << "x" << window_->height();
  EXPECT_GE(page->ChartView()->height(), 6 * table->rowHeight(0));
  // Two decimals, as on the Network page.
  EXPECT_EQ(table->item(0, HistoryPage::kColumnMean)->text(), QLocale().toString(10.25, 'f', 2));
}

TEST_F(DesktopTest, TheWindowGrowsWithItsListsAndKeepsItsSizeBetweenRuns) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  const QSize minimum = window_->minimumSize();
  EXPECT_GE(window_->width(), minimum.width());
  EXPECT_GE(window_->height(), minimum.height());
  EXPECT_EQ(window_->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

  auto* list = Find<QTreeWidget>(PageWidget(kDeviceTab), id::device::kList);
  const QSize listBefore = list->size();
  const QSize larger = window_->size() + QSize(200, 150);
  window_->resize(larger);
  Pump(50);
  EXPECT_EQ(window_->size(), larger);
  EXPECT_GT(list->height(), listBefore.height() + 100);
  EXPECT_GT(list->width(), listBefore.width());

  // Smaller than the templates it cannot be.
  window_->resize(QSize(50, 50));
  Pump(20);
  EXPECT_GE(window_->width(), minimum.width());
  EXPECT_GE(window_->height(), minimum.height());

  // A size that fits the screen is kept as it is (a larger one is cut to the
  // screen: TheKeptSizeStaysWithinTheScreen).
  const QSize kept =
      (window_->screen()->availableGeometry().size() - QSize(60, 60)).expandedTo(minimum);
  window_->resize(kept);
  window_->accept();
  const std::filesystem::path conf = dir_ / "config" / "corvalink" / "corvatool.conf";
  EXPECT_EQ(MainWindow::SettingsPath(store::Paths{}).toStdString(), conf.string());
  EXPECT_TRUE(std::filesystem::exists(conf));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config" / "wizard.data"));

  window_.reset();
  ResetEngine();
  OpenWindow();
  EXPECT_EQ(window_->size(), kept);
}

// Where corvatool.conf is not a regular file, the window neither waits on it
// (a FIFO) nor writes through it (a link): it keeps its default size.
TEST_F(DesktopTest, TheWindowsOwnSettingsFileIsUsedOnlyWhenItIsARegularFile) {
  const std::filesystem::path conf = dir_ / "config" / "corvalink" / "corvatool.conf";
  const std::filesystem::path victim = dir_ / "victim.conf";
  const std::string victimText = "[General]\nkept=1\n";
  std::filesystem::create_directories(conf.parent_path());
  // The stream is a temporary, so the file is written and closed by the end of this statement.
  std::ofstream(victim) << victimText;
  UseNetwork(HomeNetwork());
  // Each case has its own way to put something other than a regular file at the path. The lambdas
  // capture nothing, so they convert to the plain function pointer.
  const struct {
    const char* what;
    void (*make)(const std::filesystem::path& conf, const std::filesystem::path& victim);
    std::filesystem::file_type type;
  } cases[] = {
      {"a FIFO", [](const auto& c, const auto&) { mkfifo(c.c_str(), 0600); },
       std::filesystem::file_type::fifo},
      {"a link", [](const auto& c, const auto& v) { std::filesystem::create_symlink(v, c); },
       std::filesystem::file_type::symlink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left there. For a link, remove_all() deletes the link itself and
    // not the file it points to.
    std::filesystem::remove_all(conf);
    c.make(conf, victim);
    // Opening a FIFO for reading normally waits until someone writes to it. A window that simply
    // opened the path would hang the test here.
    OpenWindow();
    // The size is changed so that closing the window has something new to store; otherwise an
    // unchanged file would say little.
    window_->resize(window_->size() + QSize(120, 80));
    window_->accept();
    window_.reset();
    ResetEngine();
    // symlink_status() does not follow a link, so this checks that the FIFO or link is still there
    // and was not replaced by a regular file.
    EXPECT_EQ(std::filesystem::symlink_status(conf).type(), c.type);
    std::ifstream in(victim);
    // Catches a write that went through the link, which would leave the link in place but change
    // its target.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), victimText);
  }
}

// --- The Advanced page's rows ---------------------------------------------------

TEST_F(DesktopTest, RemoteRowsShowTheMaskedPasswordTheStatusAndTheMac) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  // Two passwords with the same tail, one device found (MAC known), one not yet.
  store::AdapterProfile& profile = core().CurrentProfile();
  store::StoreFieldText(profile.remoteDevices[0].devicePassword, "AAAA-1111-2222-WXYZ");
  const uint8_t mac[6] = {0x00, 0xb0, 0x52, 0x01, 0x02, 0x03};
  std::memcpy(profile.remoteDevices[0].mac, mac, 6);
  store::StoreFieldText(profile.remoteDevices[1].devicePassword, "BBBB-3333-4444-WXYZ");
  ShowTab(kAdvancedTab);
  auto* list = Find<QTreeWidget>(PageWidget(kAdvancedTab), id::advanced::kList);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->headerItem()->text(id::advanced::kMacColumn).toStdString(), "MAC address");
  const QString masked = QString(8, QChar(0x2022)) + QStringLiteral("WXYZ");
  EXPECT_EQ(list->topLevelItem(0)->text(id::advanced::kPasswordColumn), masked);
  EXPECT_EQ(list->topLevelItem(1)->text(id::advanced::kPasswordColumn), masked);
  EXPECT_EQ(list->topLevelItem(0)->text(id::advanced::kMacColumn).toStdString(),
            "00:b0:52:01:02:03");
  EXPECT_TRUE(list->topLevelItem(1)->text(id::advanced::kMacColumn).isEmpty());
}

// The first visit of a page does not change the window's width, at its
// default size or at its smallest.
TEST_F(DesktopTest, ThePagesFitTheWindowWithoutWideningIt) {
  UseNetwork(HomeNetwork());
  for (const bool smallest : {false, true}) {
    SCOPED_TRACE(smallest ? "smallest" : "default size");
    OpenWindow();
    if (smallest) {
      window_->resize(window_->minimumSize());
      Pump(20);
    }
    const int width = window_->width();
    for (int tab = 1; tab < kTabCount; ++tab) {
      ShowTab(tab);
      Pump(20);
      EXPECT_EQ(window_->width(), width) << "tab " << tab;
    }
    window_.reset();
    ResetEngine();
    std::filesystem::remove(MainWindow::SettingsPath(store::Paths{}).toStdString());
  }
}

// At the window's smallest the History table fits its width: no scrolling
// sideways, the station's address whole.
TEST_F(DesktopTest, AtTheSmallestSizeTheHistoryTableFits) {
  {
    store::HistoryStore history;
    std::string error;
    ASSERT_TRUE(history.Open(store::Paths{}.history, store::HistoryStore::Mode::kWrite, &error))
        << error;
    store::HistoryRecord r;
    r.time = QDateTime::currentSecsSinceEpoch();
    r.event = "cycle";
    r.interface = "enx00e04c680001";
    r.deviceMac = {0x02, 0x50, 0x4c, 0x00, 0x00, 0x01};
    r.stations.push_back({{0x02, 0x50, 0x4c, 0x00, 0x01, 0x01}, 123.25});
    ASSERT_TRUE(history.AppendAll({r}, &error)) << error;
  }
  UseNetwork(HomeNetwork());
  OpenWindow();
  window_->resize(window_->minimumSize());
  ShowTab(kHistoryTab);
  Pump(50);
  QTableWidget* table = window_->History()->Table();
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
  EXPECT_LE(table->horizontalHeader()->length(), table->viewport()->width());
  const QFontMetrics metrics(table->font());
  EXPECT_GE(table->columnWidth(HistoryPage::kColumnStation),
            metrics.horizontalAdvance(QStringLiteral("02:50:4c:00:01:01")));
}

// A size kept from a larger screen (or another scale factor) comes back
// within the screen's available area.
TEST_F(DesktopTest, TheKeptSizeStaysWithinTheScreen) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  const QRect available = window_->screen()->availableGeometry();
  window_->setGeometry(QRect(available.topLeft(), available.size() + QSize(300, 200)));
  window_->accept();
  window_.reset();
  ResetEngine();
  OpenWindow();
  Pump(20);
  const QRect frame = window_->frameGeometry();
  EXPECT_LE(frame.width(), available.width());
  EXPECT_LE(frame.height(), available.height());
  EXPECT_TRUE(available.contains(frame))
      << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
}

// Every button and password field says what it does when the pointer rests
// on it; so do OK and Cancel, whose effect in a window that applies every
// change at once is not obvious.
TEST_F(DesktopTest, ButtonsAndFieldsHaveTooltips) {
  UseNetwork(HomeNetwork());
  OpenWindow();
  for (int tab : {kDeviceTab, kNetworkTab, kSecurityTab, kAdvancedTab, kAboutTab}) {
    ShowTab(tab);
    for (QWidget* control : PageWidget(tab)->findChildren<QWidget*>()) {
      if (control->window() != window_.get()) continue;
      if (!qobject_cast<QPushButton*>(control) && !qobject_cast<QLineEdit*>(control)) continue;
      if (auto* edit = qobject_cast<QLineEdit*>(control); edit && edit->isReadOnly()) continue;
      EXPECT_FALSE(control->toolTip().isEmpty()) << control->objectName().toStdString();
    }
  }
  EXPECT_TRUE(
      window_->Buttons()->button(QDialogButtonBox::Cancel)->toolTip().contains("does not undo"));
  EXPECT_FALSE(window_->Buttons()->button(QDialogButtonBox::Ok)->toolTip().isEmpty());
}

}  // namespace
}  // namespace corva::ui::testing
