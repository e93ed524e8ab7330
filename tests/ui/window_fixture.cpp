#include "window_fixture.h"

#include <sys/inotify.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidget>

#include <cstdlib>
#include <cstring>

#include "app/engine.h"
#include "frame/layout.h"
#include "link/adapters.h"
#include "link/startup.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "store/settings.h"
#include "support/engine_access.h"
#include "ui/translations.h"

namespace corva::ui::testing {

BoxWatcher::BoxWatcher(int delayMs, std::function<void()> onBox)
    : delayMs_(delayMs), onBox_(std::move(onBox)) {
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, &BoxWatcher::Poll);
  timer_.start();
}

// Each tick with a visible box adds 10 ms until the delay is reached: with a delay of 25 the count
// goes 10, 20, 30 and the fourth tick answers. With 0 the first tick does.
void BoxWatcher::Poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr || !box->isVisible()) {
    // Starting over whenever no box is open gives the next box its full delay.
    waitedMs_ = 0;
    return;
  }
  if (waitedMs_ < delayMs_) {
    waitedMs_ += timer_.interval();
    return;
  }
  waitedMs_ = 0;
  seen_.push_back(
      {box->windowTitle(), box->text(), box->icon(), box->informativeText(), box->objectName()});
  if (onBox_) onBox_();
  for (QAbstractButton* button : box->buttons()) {
    // With no answer set, no button matches and the default below applies. A button labelled
    // "&Yes" matches the answer "Yes".
    if (answer_.isEmpty() || QString(button->text()).remove(QLatin1Char('&')) != answer_) continue;
    button->click();
    return;
  }
  if (box->button(QMessageBox::Ok) == nullptr && box->escapeButton() != nullptr) {
    box->escapeButton()->click();
    return;
  }
  box->done(QMessageBox::Ok);
}

SaveCounter::SaveCounter() {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The directory is watched, not the file, because a rename puts a new file under the name and a
  // watch on the old one would miss it. "." is resolved here, so the working directory must be set
  // before construction.
  if (fd_ >= 0) inotify_add_watch(fd_, ".", IN_MOVED_TO | IN_CLOSE_WRITE);
}

SaveCounter::~SaveCounter() {
  if (fd_ >= 0) close(fd_);
}

int SaveCounter::Take() {
  int saves = 0;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    // The descriptor does not block, so an empty queue ends the loop with an error. Without a
    // valid descriptor the first read fails too, and the result is 0.
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && std::strcmp(event->name, store::kSettingsFile) == 0) ++saves;
      // Events vary in length: len counts the padded name after the header, and is 0 when there is
      // no name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return saves;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    // Asks once more, as the last round of events may have met the condition just when the time
    // ran out.
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}

void Pump(int ms) {
  // The condition never holds, so the whole time is spent processing events.
  WaitFor([] { return false; }, ms);
}

frame::MacAddress MacOf(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
  return {a, b, c, d, e, f};
}

sim::LocalDeviceConfig LocalDevice(const std::string& name, const frame::MacAddress& mac,
                                   const std::string& devicePassword, int kind) {
  sim::LocalDeviceConfig device;
  device.name = name;
  device.mac = mac;
  device.kind = kind;
  device.devicePassword = devicePassword;
  device.latencyMs = 0;
  return device;
}

sim::RemoteDeviceConfig RemoteDevice(const std::string& name, const frame::MacAddress& mac,
                                     const std::string& devicePassword, uint16_t rateValue) {
  sim::RemoteDeviceConfig device;
  device.name = name;
  device.mac = mac;
  device.devicePassword = devicePassword;
  device.rate.value = rateValue;
  device.latencyMs = 0;
  return device;
}

sim::Scenario HomeNetwork() {
  sim::Scenario scenario;
  scenario.description = "one local device, two remote stations";
  scenario.localDevices.push_back(
      LocalDevice("desk", MacOf(0x02, 0x50, 0x4c, 0x00, 0x00, 0x01), "DESK-7K2M-QX4P-N8RT"));
  // Rate value 372 is about 10.00 Mbit/s, 100 about 2.59.
  scenario.remoteDevices.push_back(RemoteDevice(
      "living room", MacOf(0x02, 0x50, 0x4c, 0x00, 0x01, 0x01), "LIVE-3F9A-WB6C-T2HS", 372));
  scenario.remoteDevices.push_back(RemoteDevice("office", MacOf(0x02, 0x50, 0x4c, 0x00, 0x01, 0x02),
                                                "OFFC-8P4L-ZM2D-K7VQ", 100));
  return scenario;
}

std::vector<std::string> Rows(const QTreeWidget* list) {
  std::vector<std::string> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list->topLevelItem(i);
    rows.push_back((item->text(0) + QLatin1Char('|') + item->text(1)).toStdString());
  }
  return rows;
}

EngineHolder::~EngineHolder() = default;

void EngineHolder::ResetEngine() {
  engine_.reset();  // closes its adapters when they are open
  engine_ = std::make_unique<app::Engine>();
  for (link::AdapterSlot& slot : CoreOf(*engine_).link.Adapters)
    slot.handle = wirepkt::kInvalidHandle;
  engine_->HoldMonitor();  // as at program start
}

void WindowTest::SetUp() {
  workDir_ = std::make_unique<testsupport::ScratchWorkDir>("corva-ui-test");
  ASSERT_TRUE(workDir_->ok());
  dir_ = workDir_->path();
  // The window keeps its size and place under the configuration directory:
  // the test's own, never the user's.
  if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig_ = old;
  setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  ResetEngine();
}

void WindowTest::TearDown() {
  // A test that installed a language leaves none behind.
  RemoveTranslations();
  window_.reset();
  CancelHandling(engine());
  attachment_.reset();
  network_.reset();
  ResetEngine();
  if (oldConfig_) {
    setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  workDir_.reset();
}

void WindowTest::UseNetwork(const sim::Scenario& scenario) {
  network_ = std::make_unique<sim::Network>(scenario);
  sim::AddAdapters(*network_, wire());
  attachment_ = sim::AttachToWire(*network_, wire());
}

void WindowTest::SilenceNetwork() {
  // Only the attachment goes; the network object and the adapters on the wire stay, so the window
  // can still send.
  attachment_.reset();
}

void WindowTest::ShowMeasuredQuality(double mean) {
  store::StationEntry* stations = core().CurrentProfile().stations;
  for (int i = 0; i < store::kStations; ++i) stations[i].inUse = 0;
  stations[0].inUse = 1;
  stations[0].rate = mean;
  core().QualityMeasured = 1;
  core().SilentAdapter = -1;
  window_->Events().LinkQualityChanged(engine().Quality());
}

void WindowTest::OpenWindow() {
  window_ = std::make_unique<MainWindow>(engine(), [this](int status) { exitStatus_ = status; });
  window_->show();
}

void WindowTest::WaitForParameters() {
  ASSERT_TRUE(WaitFor(
      [this] {
        for (uint8_t b : core().LocalParameters)
          if (b != 0) return true;
        return false;
      },
      10000));
}

void WindowTest::ShowTab(int index) {
  window_->Tabs()->setCurrentIndex(index);
  ASSERT_NE(window_->PageAt(index), nullptr);
}

std::vector<size_t> WindowTest::SentSince(size_t from, uint8_t entryType) {
  std::vector<size_t> found;
  const auto& sent = wire_.wire().Sent();
  for (size_t i = from; i < sent.size(); ++i) {
    // The size check keeps frames too short to have an entry type from being read past their end.
    if (sent[i].bytes.size() > frame::kEntryType && sent[i].bytes[frame::kEntryType] == entryType)
      found.push_back(i);
  }
  return found;
}

}  // namespace corva::ui::testing
