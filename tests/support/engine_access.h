// The one way tests reach the protocol engine inside app::Engine (the link,
// the settings image, the monitor's and the transactions' state): front ends
// cannot, since app::Engine holds it privately.
#pragma once

#include <functional>
#include <utility>

#include "app/engine.h"
#include "protocol/engine.h"

namespace corva::app {

struct EngineTestAccess {
  static protocol::Engine& Core(Engine& engine) { return engine; }
  static const protocol::Engine& Core(const Engine& engine) { return engine; }
};

// A test's observer of the notes: `told` hears every delivery while it lives.
class NotesListener final : public Observer {
 public:
  NotesListener(Engine& engine, std::function<void(const Notes&)> told)
      : engine_(engine), told_(std::move(told)) {
    engine_.AddObserver(*this);
  }
  ~NotesListener() override { engine_.RemoveObserver(*this); }
  NotesListener(const NotesListener&) = delete;
  NotesListener& operator=(const NotesListener&) = delete;
  void Changed(const Notes& notes) override { told_(notes); }

 private:
  Engine& engine_;
  std::function<void(const Notes&)> told_;
};

}  // namespace corva::app

namespace corva {

// The protocol engine of a test's engine: itself, or the one app::Engine holds.
inline protocol::Engine& CoreOf(protocol::Engine& engine) {
  return engine;
}
inline const protocol::Engine& CoreOf(const protocol::Engine& engine) {
  return engine;
}
inline protocol::Engine& CoreOf(app::Engine& engine) {
  return app::EngineTestAccess::Core(engine);
}
inline const protocol::Engine& CoreOf(const app::Engine& engine) {
  return app::EngineTestAccess::Core(engine);
}

}  // namespace corva
