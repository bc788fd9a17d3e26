// The AES cipher alone, without the interpreter: CTR, CBC encryption and
// CBC decryption in place over a 1 MiB buffer, for each key length.
//
//   aes_bench                       every mode and key length, 64 MiB each
//   aes_bench MODE BITS [MIB]       one of them (ctr, cbc-enc, cbc-dec;
//                                   128, 192, 256), e.g. under callgrind
//
// Prints one line per case: mode, key bits, nanoseconds a byte and a
// checksum of the buffer (so that the work cannot be skipped).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared-module/aesio/aes.h"

namespace {

constexpr size_t BUF_LEN = 1 << 20;
uint8_t buf[BUF_LEN];

const char *const MODES[] = {"ctr", "cbc-enc", "cbc-dec"};

void run(int mode, unsigned bits, unsigned mib) {
    uint8_t key[32];
    uint8_t iv[16];
    for (int i = 0; i < 32; i++) {
        key[i] = uint8_t(i);
    }
    for (int i = 0; i < 16; i++) {
        iv[i] = uint8_t(0xF0 + i);
    }
    aes_ctx_t ctx;
    aes_init_ctx_iv(&ctx, key, bits / 8, iv);
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < mib; i++) {
        switch (mode) {
            case 0: aes_ctr_xcrypt_buffer(&ctx, buf, BUF_LEN); break;
            case 1: aes_cbc_encrypt_buffer(&ctx, buf, BUF_LEN); break;
            default: aes_cbc_decrypt_buffer(&ctx, buf, BUF_LEN); break;
        }
    }
    std::chrono::duration<double, std::nano> ns = std::chrono::steady_clock::now() - start;
    unsigned sum = 0;
    for (size_t i = 0; i < BUF_LEN; i += 61) {
        sum += buf[i];
    }
    printf("%-8s %u %6.3f ns/byte  %u\n", MODES[mode], bits, ns.count() / (double(mib) * BUF_LEN), sum);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3) {
        int mode = -1;
        for (int m = 0; m < 3; m++) {
            if (strcmp(argv[1], MODES[m]) == 0) {
                mode = m;
            }
        }
        unsigned bits = unsigned(atoi(argv[2]));
        if (mode < 0 || (bits != 128 && bits != 192 && bits != 256)) {
            fprintf(stderr, "usage: aes_bench [ctr|cbc-enc|cbc-dec 128|192|256 [MIB]]\n");
            return 2;
        }
        run(mode, bits, argc > 3 ? unsigned(atoi(argv[3])) : 64);
        return 0;
    }
    for (int mode = 0; mode < 3; mode++) {
        for (unsigned bits : {128u, 192u, 256u}) {
            run(mode, bits, 64);
        }
    }
    return 0;
}
