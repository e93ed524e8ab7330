// The engine's thread timers on QTimers of the GUI thread. They fire in every
// event loop of the thread: the main window's, a modal dialog's and a message
// box's, so the monitor keeps running while any of them is open.
#pragma once

#include <QObject>
#include <cstddef>
#include <map>

#include "platform/timers.h"

class QTimer;

namespace corva::ui {

class QtTimerService final : public QObject, public platform::TimerService {
 public:
  explicit QtTimerService(QObject* parent = nullptr);
  ~QtTimerService() override;
  QtTimerService(const QtTimerService&) = delete;
  QtTimerService& operator=(const QtTimerService&) = delete;

  platform::TimerId StartTimer(uint32_t periodMs, platform::TimerCallback callback) override;
  void StopTimer(platform::TimerId id) override;

  bool Active(platform::TimerId id) const { return timers_.count(id) != 0; }
  size_t ActiveCount() const { return timers_.size(); }

 private:
  std::map<platform::TimerId, QTimer*> timers_;
  platform::TimerId nextId_ = 1;
};

// Installs a QtTimerService as the engine's timer service for its lifetime.
class ScopedQtTimers {
 public:
  ScopedQtTimers() { platform::InstallTimerService(&service_); }
  ~ScopedQtTimers() { platform::InstallTimerService(nullptr); }
  ScopedQtTimers(const ScopedQtTimers&) = delete;
  ScopedQtTimers& operator=(const ScopedQtTimers&) = delete;
  QtTimerService& service() { return service_; }

 private:
  QtTimerService service_;
};

}  // namespace corva::ui
