#include "shared-module/aesio/aes.h"

#include <cstring>

namespace {

constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b != 0) {
        if (b & 1) {
            r ^= a;
        }
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, int k) { return uint8_t((x << k) | (x >> (8 - k))); }

struct aes_tables_t {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint32_t te[256];   // SubBytes then MixColumns of one byte, as a column
    uint32_t td[256];   // InvSubBytes then InvMixColumns
};

constexpr aes_tables_t make_tables() {
    aes_tables_t t{};
    // walk the multiplicative group with generator 3 and its inverse 0xF6,
    // so that q is always the inverse of p
    uint8_t p = 1;
    uint8_t q = 1;
    do {
        p = uint8_t(p ^ xtime(p));
        q = uint8_t(q ^ (q << 1));
        q = uint8_t(q ^ (q << 2));
        q = uint8_t(q ^ (q << 4));
        if (q & 0x80) {
            q ^= 0x09;
        }
        uint8_t s = uint8_t(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4) ^ 0x63);
        t.sbox[p] = s;
    } while (p != 1);
    t.sbox[0] = 0x63;
    for (int i = 0; i < 256; i++) {
        t.inv_sbox[t.sbox[i]] = uint8_t(i);
    }
    for (int i = 0; i < 256; i++) {
        uint8_t s = t.sbox[i];
        t.te[i] = uint32_t(gmul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | gmul(s, 3);
        uint8_t v = t.inv_sbox[i];
        t.td[i] = uint32_t(gmul(v, 14)) << 24 | uint32_t(gmul(v, 9)) << 16 | uint32_t(gmul(v, 13)) << 8 |
                  gmul(v, 11);
    }
    return t;
}

constexpr aes_tables_t T = make_tables();

static_assert(T.sbox[0x00] == 0x63 && T.sbox[0x53] == 0xED && T.sbox[0xFF] == 0x16, "FIPS 197 S-box");

inline uint32_t ror(uint32_t x, unsigned k) { return (x >> k) | (x << (32 - k)); }

inline uint32_t load_be(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void store_be(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t sub_word(uint32_t w) {
    return uint32_t(T.sbox[w >> 24]) << 24 | uint32_t(T.sbox[(w >> 16) & 0xFF]) << 16 |
           uint32_t(T.sbox[(w >> 8) & 0xFF]) << 8 | T.sbox[w & 0xFF];
}

inline uint32_t te(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return T.te[a >> 24] ^ ror(T.te[(b >> 16) & 0xFF], 8) ^ ror(T.te[(c >> 8) & 0xFF], 16) ^ ror(T.te[d & 0xFF], 24);
}

inline uint32_t td(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return T.td[a >> 24] ^ ror(T.td[(b >> 16) & 0xFF], 8) ^ ror(T.td[(c >> 8) & 0xFF], 16) ^ ror(T.td[d & 0xFF], 24);
}

// InvMixColumns of a round-key word: through the decryption table of the
// S-box value, which InvSubBytes turns back into the byte itself.
inline uint32_t inv_mix(uint32_t w) {
    return T.td[T.sbox[w >> 24]] ^ ror(T.td[T.sbox[(w >> 16) & 0xFF]], 8) ^ ror(T.td[T.sbox[(w >> 8) & 0xFF]], 16) ^
           ror(T.td[T.sbox[w & 0xFF]], 24);
}

}  // namespace

void aes_init_ctx_iv(aes_ctx_t *ctx, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    size_t nk = key_len / 4;
    ctx->rounds = uint8_t(nk + 6);
    size_t total = 4 * (size_t(ctx->rounds) + 1);
    uint32_t *w = ctx->enc_keys;
    for (size_t i = 0; i < nk; i++) {
        w[i] = load_be(key + 4 * i);
    }
    uint8_t rcon = 1;
    for (size_t i = nk; i < total; i++) {
        uint32_t tmp = w[i - 1];
        if (i % nk == 0) {
            tmp = sub_word((tmp << 8) | (tmp >> 24)) ^ (uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            tmp = sub_word(tmp);
        }
        w[i] = w[i - nk] ^ tmp;
    }
    // the inverse cipher runs the round keys backwards, mixed
    uint32_t *d = ctx->dec_keys;
    size_t nr = ctx->rounds;
    for (size_t r = 0; r <= nr; r++) {
        for (size_t j = 0; j < 4; j++) {
            uint32_t k = w[4 * (nr - r) + j];
            d[4 * r + j] = (r == 0 || r == nr) ? k : inv_mix(k);
        }
    }
    if (iv != nullptr) {
        memcpy(ctx->iv, iv, AES_BLOCKLEN);
    } else {
        memset(ctx->iv, 0, AES_BLOCKLEN);
    }
}

void aes_encrypt_block(const aes_ctx_t *ctx, const uint8_t in[AES_BLOCKLEN], uint8_t out[AES_BLOCKLEN]) {
    const uint32_t *rk = ctx->enc_keys;
    uint32_t s0 = load_be(in) ^ rk[0];
    uint32_t s1 = load_be(in + 4) ^ rk[1];
    uint32_t s2 = load_be(in + 8) ^ rk[2];
    uint32_t s3 = load_be(in + 12) ^ rk[3];
    for (unsigned r = 1; r < ctx->rounds; r++) {
        rk += 4;
        uint32_t t0 = te(s0, s1, s2, s3) ^ rk[0];
        uint32_t t1 = te(s1, s2, s3, s0) ^ rk[1];
        uint32_t t2 = te(s2, s3, s0, s1) ^ rk[2];
        uint32_t t3 = te(s3, s0, s1, s2) ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(T.sbox[a >> 24]) << 24 | uint32_t(T.sbox[(b >> 16) & 0xFF]) << 16 |
               uint32_t(T.sbox[(c >> 8) & 0xFF]) << 8 | T.sbox[d & 0xFF];
    };
    store_be(out, last(s0, s1, s2, s3) ^ rk[0]);
    store_be(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    store_be(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    store_be(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void aes_decrypt_block(const aes_ctx_t *ctx, const uint8_t in[AES_BLOCKLEN], uint8_t out[AES_BLOCKLEN]) {
    const uint32_t *rk = ctx->dec_keys;
    uint32_t s0 = load_be(in) ^ rk[0];
    uint32_t s1 = load_be(in + 4) ^ rk[1];
    uint32_t s2 = load_be(in + 8) ^ rk[2];
    uint32_t s3 = load_be(in + 12) ^ rk[3];
    for (unsigned r = 1; r < ctx->rounds; r++) {
        rk += 4;
        uint32_t t0 = td(s0, s3, s2, s1) ^ rk[0];
        uint32_t t1 = td(s1, s0, s3, s2) ^ rk[1];
        uint32_t t2 = td(s2, s1, s0, s3) ^ rk[2];
        uint32_t t3 = td(s3, s2, s1, s0) ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(T.inv_sbox[a >> 24]) << 24 | uint32_t(T.inv_sbox[(b >> 16) & 0xFF]) << 16 |
               uint32_t(T.inv_sbox[(c >> 8) & 0xFF]) << 8 | T.inv_sbox[d & 0xFF];
    };
    store_be(out, last(s0, s3, s2, s1) ^ rk[0]);
    store_be(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    store_be(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    store_be(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

void aes_ecb_encrypt(const aes_ctx_t *ctx, uint8_t *buf) {
    aes_encrypt_block(ctx, buf, buf);
}

void aes_ecb_decrypt(const aes_ctx_t *ctx, uint8_t *buf) {
    aes_decrypt_block(ctx, buf, buf);
}

void aes_cbc_encrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    for (size_t off = 0; off + AES_BLOCKLEN <= len; off += AES_BLOCKLEN) {
        uint8_t *block = buf + off;
        for (size_t i = 0; i < AES_BLOCKLEN; i++) {
            block[i] ^= ctx->iv[i];
        }
        aes_encrypt_block(ctx, block, block);
        memcpy(ctx->iv, block, AES_BLOCKLEN);
    }
}

void aes_cbc_decrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    uint8_t saved[AES_BLOCKLEN];
    for (size_t off = 0; off + AES_BLOCKLEN <= len; off += AES_BLOCKLEN) {
        uint8_t *block = buf + off;
        memcpy(saved, block, AES_BLOCKLEN);
        aes_decrypt_block(ctx, block, block);
        for (size_t i = 0; i < AES_BLOCKLEN; i++) {
            block[i] ^= ctx->iv[i];
        }
        memcpy(ctx->iv, saved, AES_BLOCKLEN);
    }
}

namespace {

void ctr_next_block(aes_ctx_t *ctx, uint8_t stream[AES_BLOCKLEN]) {
    aes_encrypt_block(ctx, ctx->iv, stream);
    for (int j = int(AES_BLOCKLEN) - 1; j >= 0; j--) {
        if (++ctx->iv[j] != 0) {
            break;
        }
    }
}

}  // namespace

void aes_ctr_xcrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    uint8_t stream[AES_BLOCKLEN];
    size_t i = 0;
    // whole blocks a word at a time, then the rest of the last block
    for (; i + AES_BLOCKLEN <= len; i += AES_BLOCKLEN) {
        ctr_next_block(ctx, stream);
        for (size_t k = 0; k < AES_BLOCKLEN; k += 4) {
            uint32_t a;
            uint32_t b;
            memcpy(&a, buf + i + k, 4);
            memcpy(&b, stream + k, 4);
            a ^= b;
            memcpy(buf + i + k, &a, 4);
        }
    }
    if (i < len) {
        ctr_next_block(ctx, stream);
        for (size_t k = 0; i < len; i++, k++) {
            buf[i] ^= stream[k];
        }
    }
}
