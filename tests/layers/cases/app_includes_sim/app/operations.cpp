#include "protocol/engine.h"
#include "sim/network.h"
