#include "ui/qt_timers.h"

#include <QTimer>

namespace corva::ui {

QtTimerService::QtTimerService(QObject* parent) : QObject(parent) {}

QtTimerService::~QtTimerService() {
  for (auto& [id, timer] : timers_) timer->stop();
  // The timers are children of this object and go with it.
}

platform::TimerId QtTimerService::StartTimer(uint32_t periodMs, platform::TimerCallback callback) {
  const platform::TimerId id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  auto* timer = new QTimer(this);
  // The scan time-out is 10 s; a coarse timer could be half a second late.
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(static_cast<int>(periodMs == 0 ? 1 : periodMs));
  connect(timer, &QTimer::timeout, this, [cb = std::move(callback)] { cb(); });
  timers_[id] = timer;
  timer->start();
  return id;
}

void QtTimerService::StopTimer(platform::TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  QTimer* timer = it->second;
  timers_.erase(it);
  timer->stop();
  // May be called from the timer's own callback: the timer and the callback
  // it holds go when control is back in the event loop.
  timer->deleteLater();
}

}  // namespace corva::ui
