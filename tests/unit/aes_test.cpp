// The AES cipher and its modes: the FIPS 197 example blocks, then every
// mode against Mbed TLS's AES on buffers long and short, at odd offsets,
// with counters that cross the byte and word boundaries where the counter
// mode changes its way of working (runs of 256 blocks, two blocks at once).
#include <mbedtls/aes.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared-module/aesio/aes.h"

namespace {

std::vector<uint8_t> unhex(const char *s) {
    std::vector<uint8_t> out;
    for (; s[0] != 0 && s[1] != 0; s += 2) {
        out.push_back(uint8_t(std::stoi(std::string(s, 2), nullptr, 16)));
    }
    return out;
}

// A reproducible byte pattern that is not periodic in 16.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 23);
    }
    return v;
}

struct reference_t {
    mbedtls_aes_context enc;
    mbedtls_aes_context dec;
    uint8_t iv[16];
    reference_t(const std::vector<uint8_t> &key, const uint8_t *iv_in) {
        mbedtls_aes_init(&enc);
        mbedtls_aes_init(&dec);
        mbedtls_aes_setkey_enc(&enc, key.data(), unsigned(key.size() * 8));
        mbedtls_aes_setkey_dec(&dec, key.data(), unsigned(key.size() * 8));
        memcpy(iv, iv_in, 16);
    }
    ~reference_t() {
        mbedtls_aes_free(&enc);
        mbedtls_aes_free(&dec);
    }
    // A fresh keystream block at every call, as the module's counter mode.
    void ctr(std::vector<uint8_t> &buf) {
        size_t off = 0;
        uint8_t stream[16];
        mbedtls_aes_crypt_ctr(&enc, buf.size(), &off, iv, stream, buf.data(), buf.data());
    }
    void cbc(int mode, std::vector<uint8_t> &buf) {
        mbedtls_aes_crypt_cbc(mode == MBEDTLS_AES_ENCRYPT ? &enc : &dec, mode, buf.size(), iv, buf.data(),
                              buf.data());
    }
};

const char *const KEYS[] = {
    "000102030405060708090a0b0c0d0e0f",
    "000102030405060708090a0b0c0d0e0f1011121314151617",
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
};

TEST(Aes, Fips197ExampleBlocks) {
    const char *const cipher[] = {"69c4e0d86a7b0430d8cdb78070b4c55a", "dda97ca4864cdfe06eaf70a0ec0d7191",
                                  "8ea2b7ca516745bfeafc49904b496089"};
    std::vector<uint8_t> plain = unhex("00112233445566778899aabbccddeeff");
    for (int k = 0; k < 3; k++) {
        std::vector<uint8_t> key = unhex(KEYS[k]);
        aes_ctx_t ctx;
        aes_init_ctx_iv(&ctx, key.data(), key.size(), nullptr);
        EXPECT_EQ(ctx.rounds, 10 + 2 * k);
        uint8_t out[16];
        aes_encrypt_block(&ctx, plain.data(), out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), unhex(cipher[k])) << key.size();
        aes_decrypt_block(&ctx, out, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), plain) << key.size();
        // in place through the ECB entry points
        memcpy(out, plain.data(), 16);
        aes_ecb_encrypt(&ctx, out);
        aes_ecb_decrypt(&ctx, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), plain);
    }
}

// Counter blocks chosen so that a call starts next to the places where the
// counter mode switches: byte 15 at 0xFE and 0xFF (a pair would straddle the
// end of a run), a carry through a whole word and through all sixteen bytes.
const char *const COUNTERS[] = {
    "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "000000000000000000000000000000fe",
    "000000000000000000000000000000ff", "00000000000000000000000000fffffe",
    "0000000000000000ffffffffffffffff", "fffffffffffffffffffffffffffffffd",
    "00000000000000000000000000000000",
};

TEST(Aes, CounterModeMatchesReference) {
    const size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 100, 4096 + 5, 16 * 300 + 7};
    for (const char *key_hex : KEYS) {
        std::vector<uint8_t> key = unhex(key_hex);
        for (const char *ctr_hex : COUNTERS) {
            std::vector<uint8_t> ctr = unhex(ctr_hex);
            aes_ctx_t ctx;
            aes_init_ctx_iv(&ctx, key.data(), key.size(), ctr.data());
            reference_t ref(key, ctr.data());
            // one context through a sequence of calls of different lengths,
            // each at an odd offset of its buffer
            for (size_t len : lengths) {
                std::vector<uint8_t> data = pattern(len + 3, uint32_t(len));
                std::vector<uint8_t> want(data.begin() + 3, data.end());
                ref.ctr(want);
                aes_ctr_xcrypt_buffer(&ctx, data.data() + 3, len);
                ASSERT_EQ(std::vector<uint8_t>(data.begin() + 3, data.end()), want)
                    << key.size() << " " << ctr_hex << " " << len;
                ASSERT_EQ(memcmp(ctx.iv, ref.iv, 16), 0) << "counter after " << len;
            }
        }
    }
}

TEST(Aes, CounterModeIsItsOwnInverse) {
    std::vector<uint8_t> key = unhex(KEYS[0]);
    std::vector<uint8_t> ctr = unhex(COUNTERS[2]);
    std::vector<uint8_t> plain = pattern(16 * 600 + 9, 7);
    std::vector<uint8_t> buf = plain;
    aes_ctx_t ctx;
    aes_init_ctx_iv(&ctx, key.data(), key.size(), ctr.data());
    aes_ctr_xcrypt_buffer(&ctx, buf.data(), buf.size());
    EXPECT_NE(buf, plain);
    aes_init_ctx_iv(&ctx, key.data(), key.size(), ctr.data());
    aes_ctr_xcrypt_buffer(&ctx, buf.data(), buf.size());
    EXPECT_EQ(buf, plain);
}

TEST(Aes, CbcMatchesReferenceAcrossCalls) {
    const size_t blocks[] = {1, 2, 3, 0, 5, 64, 1, 7};
    std::vector<uint8_t> iv = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    for (const char *key_hex : KEYS) {
        std::vector<uint8_t> key = unhex(key_hex);
        for (int mode : {MBEDTLS_AES_ENCRYPT, MBEDTLS_AES_DECRYPT}) {
            aes_ctx_t ctx;
            aes_init_ctx_iv(&ctx, key.data(), key.size(), iv.data());
            reference_t ref(key, iv.data());
            for (size_t n : blocks) {
                std::vector<uint8_t> data = pattern(16 * n + 1, uint32_t(n + mode));
                std::vector<uint8_t> want(data.begin() + 1, data.end());
                ref.cbc(mode, want);
                if (mode == MBEDTLS_AES_ENCRYPT) {
                    aes_cbc_encrypt_buffer(&ctx, data.data() + 1, 16 * n);
                } else {
                    aes_cbc_decrypt_buffer(&ctx, data.data() + 1, 16 * n);
                }
                ASSERT_EQ(std::vector<uint8_t>(data.begin() + 1, data.end()), want)
                    << key.size() << " " << mode << " " << n;
                ASSERT_EQ(memcmp(ctx.iv, ref.iv, 16), 0);
            }
        }
    }
}

TEST(Aes, NoIvIsAZeroBlockAndRekeyResetsIt) {
    std::vector<uint8_t> key = unhex(KEYS[1]);
    uint8_t zero[16] = {};
    aes_ctx_t a;
    aes_ctx_t b;
    aes_init_ctx_iv(&a, key.data(), key.size(), nullptr);
    aes_init_ctx_iv(&b, key.data(), key.size(), zero);
    std::vector<uint8_t> buf = pattern(32, 3);
    std::vector<uint8_t> same = buf;
    aes_cbc_encrypt_buffer(&a, buf.data(), buf.size());
    aes_cbc_encrypt_buffer(&b, same.data(), same.size());
    EXPECT_EQ(buf, same);
    EXPECT_NE(memcmp(a.iv, zero, 16), 0);
    aes_init_ctx_iv(&a, key.data(), key.size(), nullptr);
    EXPECT_EQ(memcmp(a.iv, zero, 16), 0);
}

}  // namespace
