#pragma once
#include "app/engine.h"
#include "frame/reader.h"
