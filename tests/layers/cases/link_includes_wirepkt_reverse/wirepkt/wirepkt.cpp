#include "wirepkt/wirepkt.h"
#include "link/adapters.h"
#include "platform/clock.h"
