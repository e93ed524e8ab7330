// The engine below the application layer, as one object: the shared state
// (protocol/state.h), the monitor (protocol/monitor.h) and the key
// transactions (protocol/transactions.h); nothing of it lives at namespace
// scope. Large (the link's rings take about 13 MB): its owner keeps it on the
// heap. Every member starts at zero, as in a fresh process.
#pragma once

#include "protocol/monitor.h"
#include "protocol/state.h"
#include "protocol/transactions.h"

namespace corva::protocol {

class Engine : public Monitor, public Transactions {
 public:
  Engine() = default;
  ~Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

}  // namespace corva::protocol
