#pragma once
#include "frame/reader.h"
#include "app/engine.h"
