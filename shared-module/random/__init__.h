// The random generator: a fast, non-cryptographic 32-bit generator with one
// global state, seeded from the entropy source on first use.
#pragma once

#include <cstdint>

#include "py/obj.h"

void shared_modules_random_seed(uint32_t seed);
// One generator output.
uint32_t shared_modules_random_next();
// The low n bits (0 <= n <= 32) of one output; 0 for n = 0.
uint32_t shared_modules_random_getrandbits(uint8_t n);
// start + step * r for r uniform in [0, count); count > 0.
int64_t shared_modules_random_randrange(int64_t start, int64_t count, int64_t step);
// Uniform in [0, 1) with 2^-23 resolution.
vl_float_t shared_modules_random_random();
vl_float_t shared_modules_random_uniform(vl_float_t a, vl_float_t b);
