// The yasmarang generator. The state is global and shared by every caller;
// only the interpreter thread uses it.
#include "shared-module/random/__init__.h"

#include <cstring>

#include "os/sys.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr uint32_t UNSEEDED_PAD = 0xEDA4BABA;

uint32_t yasmarang_pad = UNSEEDED_PAD;
uint32_t yasmarang_n = 69;
uint32_t yasmarang_d = 233;
uint8_t yasmarang_dat = 0;

inline uint32_t rotl(uint32_t x, unsigned k) { return (x << k) | (x >> (32 - k)); }

}  // namespace

void shared_modules_random_seed(uint32_t seed) {
    yasmarang_pad = seed;
    yasmarang_n = 69;
    yasmarang_d = 233;
    yasmarang_dat = 0;
}

uint32_t shared_modules_random_next() {
    if (yasmarang_pad == UNSEEDED_PAD) {
        uint32_t fresh;
        if (os_random_get(&fresh, sizeof(fresh)) == 0) {
            yasmarang_pad = fresh;
        } else {
            yasmarang_pad = supervisor_ticks_ms32();
        }
    }
    yasmarang_pad += yasmarang_dat + yasmarang_d * yasmarang_n;
    yasmarang_d ^= rotl(yasmarang_pad, 2);
    yasmarang_pad = rotl(yasmarang_pad, 3);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_dat = uint8_t(yasmarang_dat ^ (yasmarang_d >> 8) ^ yasmarang_pad ^ 1);
    return yasmarang_pad ^ (yasmarang_pad >> 18) ^ (yasmarang_d << 5) ^ (uint32_t(yasmarang_dat) << 1);
}

uint32_t shared_modules_random_getrandbits(uint8_t n) {
    if (n == 0) {
        return 0;
    }
    uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << n) - 1;
    return shared_modules_random_next() & mask;
}

int64_t shared_modules_random_randrange(int64_t start, int64_t count, int64_t step) {
    uint64_t c = uint64_t(count);
    uint32_t mask = 0;
    while ((c & mask) != c) {
        mask = (mask << 1) | 1;
    }
    uint64_t r;
    do {
        r = shared_modules_random_next() & mask;
    } while (r >= c);
    return start + step * int64_t(r);
}

vl_float_t shared_modules_random_random() {
    uint32_t bits = 0x3F800000u | (shared_modules_random_next() & 0x7FFFFFu);
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f - 1.0f;
}

vl_float_t shared_modules_random_uniform(vl_float_t a, vl_float_t b) {
    return a + (b - a) * shared_modules_random_random();
}
