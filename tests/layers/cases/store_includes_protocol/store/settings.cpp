// clang-format off
#include "keys/passwords.h"
#   include   "protocol/engine.h"  // a spaced directive counts too
