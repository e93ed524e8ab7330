#include "protocol/hooks.h"

namespace corva::protocol {

namespace {
WindowHooks g_none;
WindowHooks* g_hooks = nullptr;
}  // namespace

void RegisterWindowHooks(WindowHooks* hooks) {
  g_hooks = hooks;
}
WindowHooks& Hooks() {
  return g_hooks ? *g_hooks : g_none;
}

}  // namespace corva::protocol
