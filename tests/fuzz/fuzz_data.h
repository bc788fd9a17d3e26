// The data-format modes of the fuzz driver (fuzz_data.cpp).
#pragma once

#include <cstdint>

struct fuzz_data_options_t {
    const char *mode;     // "json", "msgpack" or "inflate"
    uint64_t seed;
    uint64_t iters;       // 0: until the time budget ends
    double time_budget;   // seconds, 0 for none
    const char *out_dir;
    long long only;       // run only this iteration, or -1
    long long dump;       // print this iteration's input, or -1
    unsigned timeout;     // seconds one input may run
    bool quiet;
};

bool fuzz_data_mode(const char *mode);
int fuzz_data_main(const fuzz_data_options_t *options);
