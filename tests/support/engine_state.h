// Puts the engine's global state back to how a fresh process starts, so that
// tests sharing one process do not see each other's adapters, settings or
// monitor counters. Closes nothing: callers close their adapters first.
#pragma once

#include <cstring>

#include "link/adapters.h"
#include "link/startup.h"
#include "protocol/monitor.h"
#include "protocol/transactions.h"
#include "store/settings.h"

namespace corva::testsupport {

inline void ResetEngineState() {
  std::memset(static_cast<void*>(link::Adapters), 0, sizeof link::Adapters);
  link::AdapterCount = 0;
  link::LinkOpen = 0;
  link::LocalAnswerSeen = 0;
  link::SendIndex = 0;
  link::TickCount = 0;
  link::CycleSecond = 0;
  std::memset(&store::Settings, 0, sizeof store::Settings);
  store::CurrentAdapter = 0;
  std::memset(protocol::LocalParameters, 0, sizeof protocol::LocalParameters);
  protocol::ScanInProgress = 0;
  protocol::ScanTimer = 0;
  protocol::TransactionBusy = 0;
}

}  // namespace corva::testsupport
