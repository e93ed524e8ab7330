#include "app/engine.h"
#include "ui/main_window.h"
