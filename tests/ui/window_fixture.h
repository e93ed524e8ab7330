// The window tests' fixture: a fresh working directory, the engine's globals
// as at program start, the virtual wire installed as the packet library's
// backend before the window exists, the simulated network answering on it,
// Qt timers for the monitor, and the real main window.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine.h"
#include "sim/network.h"
#include "sim/wire.h"
#include "support/engine_access.h"
#include "support/scratch_dir.h"
#include "ui/main_window.h"
#include "ui/qt_timers.h"
#include "wirepkt/virtual_wire.h"

class QTreeWidget;

namespace corva::ui::testing {

// What a message box showed.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  QString informative;
  QString objectName;
};

// Closes every message box that opens while it lives, after `delayMs`, and
// records what it showed. `onBox` runs while the box is still open.
class BoxWatcher : public QObject {
 public:
  explicit BoxWatcher(int delayMs = 0, std::function<void()> onBox = {});
  const std::vector<SeenBox>& Seen() const { return seen_; }
  // A box with a button of this text (without its &) is answered with it;
  // every other box with OK (or its escape button).
  void Answer(const QString& buttonText) { answer_ = buttonText; }

 private:
  void Poll();
  QTimer timer_;
  int delayMs_;
  int waitedMs_ = 0;
  std::function<void()> onBox_;
  std::vector<SeenBox> seen_;
  QString answer_;
};

// Counts how often wizard.data in the working directory is written: every save
// replaces the file (or writes it in place).
class SaveCounter {
 public:
  SaveCounter();
  ~SaveCounter();
  SaveCounter(const SaveCounter&) = delete;
  SaveCounter& operator=(const SaveCounter&) = delete;
  // Saves since the last call.
  int Take();

 private:
  int fd_ = -1;
};

// Processes events until `done` or `timeoutMs`; returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs);
// Processes events for `ms`.
void Pump(int ms);

frame::MacAddress MacOf(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f);

// Devices that answer at once: with the real clock the virtual wire delivers
// a delayed frame only on the next call into it.
sim::LocalDeviceConfig LocalDevice(const std::string& name, const frame::MacAddress& mac,
                                   const std::string& devicePassword, int kind = 2);
sim::RemoteDeviceConfig RemoteDevice(const std::string& name, const frame::MacAddress& mac,
                                     const std::string& devicePassword, uint16_t rateValue);

// Rows of a list as "column0|column1".
std::vector<std::string> Rows(const QTreeWidget* list);

// The engine a test's window acts on: a fresh one per test, and another for
// each new window (a new run of the program) within a test.
class EngineHolder {
 protected:
  EngineHolder() { ResetEngine(); }
  ~EngineHolder();
  // A fresh engine, as at program start (the monitor held). The window that
  // used the old one must be gone.
  void ResetEngine();
  app::Engine& engine() { return *engine_; }
  // Its protocol engine (support/engine_access.h).
  protocol::Engine& core() { return CoreOf(*engine_); }

 private:
  std::unique_ptr<app::Engine> engine_;
};

class WindowTest : public ::testing::Test, protected EngineHolder {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One virtual adapter per local device of the scenario, the model answering.
  void UseNetwork(const sim::Scenario& scenario);
  // Every device falls silent.
  void SilenceNetwork();
  // The current profile holds one station rated `mean` Mbit/s, measured by a
  // reply of the local device that answers, and the window is told.
  void ShowMeasuredQuality(double mean);
  // Creates and shows the window; the Device page runs the start-up.
  void OpenWindow();
  // Waits until the monitor has taken the local device's parameter block, which
  // the key transactions verify against.
  void WaitForParameters();
  // Makes a tab current, which builds its page the first time.
  void ShowTab(int index);

  template <class T>
  T* Find(const QWidget* parent, const char* name) const {
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << "no " << name;
    return child;
  }
  QWidget* PageWidget(int index) const { return window_->PageAt(index); }

  wirepkt::VirtualWire& wire() { return wire_.wire(); }
  // Frames sent since `from`, as indexes into wire().Sent().
  std::vector<size_t> SentSince(size_t from, uint8_t entryType);

  std::filesystem::path dir_;
  wirepkt::ScopedVirtualWire wire_;
  ScopedQtTimers timers_;
  std::unique_ptr<sim::Network> network_;
  std::unique_ptr<sim::WireAttachment> attachment_;
  std::unique_ptr<MainWindow> window_;
  std::optional<int> exitStatus_;

 private:
  std::unique_ptr<testsupport::ScratchWorkDir> workDir_;
  std::optional<std::string> oldConfig_;
};

// A home network: one kind-2 device behind adapter 0 and two remote stations
// on the factory network password.
sim::Scenario HomeNetwork();

}  // namespace corva::ui::testing
