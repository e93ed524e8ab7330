#include "wirepkt/wirepkt.h"
#include "platform/clock.h"
#include "link/adapters.h"
