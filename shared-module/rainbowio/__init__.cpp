#include "shared-module/rainbowio/__init__.h"

#include <cmath>

uint32_t colorwheel(vl_float_t pos) {
    vl_float_t p = pos - 256.0f * floorf(pos / 256.0f);
    auto ramp = [](vl_float_t x) -> uint32_t {
        vl_float_t v = truncf(3.0f * x);
        return v >= 255.0f ? 255 : v <= 0.0f ? 0 : uint32_t(v);
    };
    if (p < 85.0f) {
        uint32_t v = ramp(p);
        return (255 - v) << 16 | v << 8;
    }
    if (p < 170.0f) {
        uint32_t v = ramp(p - 85.0f);
        return (255 - v) << 8 | v;
    }
    uint32_t v = ramp(p - 170.0f);
    return v << 16 | (255 - v);
}
