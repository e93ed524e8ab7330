#pragma once
#include "frame/mac.h"
