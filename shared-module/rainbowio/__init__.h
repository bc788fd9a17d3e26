// The colour wheel: 0..255 runs red -> green -> blue -> red as 0xRRGGBB.
#pragma once

#include <cstdint>

#include "py/obj.h"

uint32_t colorwheel(vl_float_t pos);
