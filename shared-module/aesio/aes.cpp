// AES (FIPS 197) on 32-bit column words with T-tables: one round of
// SubBytes, ShiftRows and MixColumns is sixteen table look-ups XORed
// together with the round key. All tables are built by constexpr code, so
// they are constant data (flash on the board) and cost nothing at start-up.
#include "shared-module/aesio/aes.h"

#include <cstring>

#include "py/vlconfig.h"

namespace {

// ---------------------------------------------------------------------------
// Tables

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

constexpr uint32_t rotl(uint32_t x, unsigned k) { return k == 0 ? x : (x << k) | (x >> (32 - k)); }

struct byte_table_t {
    uint8_t v[256];
};

struct word_table_t {
    uint32_t v[256];
};

constexpr byte_table_t make_sbox() {
    byte_table_t t{};
    // walk the multiplicative group with generator 3 and its inverse 0xF6,
    // so that q is always the inverse of p; the affine map of the inverse is
    // the S-box value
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
        t.v[p] = uint8_t(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4) ^ 0x63);
    } while (p != 1);
    t.v[0] = 0x63;
    return t;
}

constexpr byte_table_t invert(const byte_table_t &s) {
    byte_table_t t{};
    for (int i = 0; i < 256; i++) {
        t.v[s.v[i]] = uint8_t(i);
    }
    return t;
}

constexpr byte_table_t SBOX = make_sbox();
constexpr byte_table_t INV_SBOX = invert(SBOX);

static_assert(SBOX.v[0x00] == 0x63 && SBOX.v[0x53] == 0xED && SBOX.v[0xFF] == 0x16, "FIPS 197 S-box");
static_assert(INV_SBOX.v[0x63] == 0x00 && INV_SBOX.v[0xED] == 0x53, "inverse S-box");

constexpr uint32_t column(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
    return uint32_t(r0) | uint32_t(r1) << 8 | uint32_t(r2) << 16 | uint32_t(r3) << 24;
}

// TE<row>[x]: the column that state byte x in that row adds to its output
// column after SubBytes and MixColumns. Row r's table is row 0's rotated
// up by r bytes, because MixColumns is a circulant matrix.
constexpr word_table_t make_te(unsigned row) {
    word_table_t t{};
    for (int i = 0; i < 256; i++) {
        uint8_t s = SBOX.v[i];
        t.v[i] = rotl(column(gmul(s, 2), s, s, gmul(s, 3)), 8 * row);
    }
    return t;
}

// The same for InvSubBytes and InvMixColumns.
constexpr word_table_t make_td(unsigned row) {
    word_table_t t{};
    for (int i = 0; i < 256; i++) {
        uint8_t v = INV_SBOX.v[i];
        t.v[i] = rotl(column(gmul(v, 14), gmul(v, 9), gmul(v, 13), gmul(v, 11)), 8 * row);
    }
    return t;
}

// On the Cortex-M7 a rotation is free inside the EOR that consumes it, so
// one table per direction serves all four rows (2.5 KiB of flash in all).
// Elsewhere (the simulator) a rotation is an instruction of its own and
// four tables per direction are faster.
#if defined(__arm__)
constexpr unsigned TABLE_ROWS = 1;
#else
constexpr unsigned TABLE_ROWS = 4;
#endif

// One object, so that the rounds reach every table from one base register.
struct cipher_tables_t {
    word_table_t te[TABLE_ROWS];
    word_table_t td[TABLE_ROWS];
    byte_table_t sbox;
    byte_table_t inv_sbox;
};

constexpr cipher_tables_t make_tables() {
    cipher_tables_t t{};
    for (unsigned row = 0; row < TABLE_ROWS; row++) {
        t.te[row] = make_te(row);
        t.td[row] = make_td(row);
    }
    t.sbox = SBOX;
    t.inv_sbox = INV_SBOX;
    return t;
}

constexpr cipher_tables_t T = make_tables();

// The column that byte x in row ROW adds to its output column, forward
// (SubBytes, MixColumns) or inverse (InvSubBytes, InvMixColumns).
template <bool INV, unsigned ROW>
VL_ALWAYSINLINE constexpr uint32_t mix(uint32_t x) {
    constexpr unsigned table = TABLE_ROWS == 1 ? 0 : ROW;
    uint32_t v = INV ? T.td[table].v[x] : T.te[table].v[x];
    return TABLE_ROWS == 1 ? rotl(v, 8 * ROW) : v;
}

template <unsigned ROW>
VL_ALWAYSINLINE constexpr uint32_t te(uint32_t x) {
    return mix<false, ROW>(x);
}

template <unsigned ROW>
VL_ALWAYSINLINE constexpr uint32_t td(uint32_t x) {
    return mix<true, ROW>(x);
}

// The first round of the FIPS 197 cipher example: ShiftRows brings 19, f4,
// 8d and 08 (row r of column r) into column 0, which SubBytes and
// MixColumns turn into 04 66 81 e5.
static_assert((te<0>(0x19) ^ te<1>(0xf4) ^ te<2>(0x8d) ^ te<3>(0x08)) == column(0x04, 0x66, 0x81, 0xe5),
              "FIPS 197 round");

// ---------------------------------------------------------------------------
// Rounds

template <unsigned ROW>
VL_ALWAYSINLINE constexpr uint32_t byte_of(uint32_t w) {
    return (w >> (8 * ROW)) & 0xFF;
}

// Output column J takes row r from input column J + r (ShiftRows) or
// J - r (InvShiftRows).
template <bool INV>
constexpr unsigned source(unsigned j, unsigned row) {
    return (INV ? j + 4 - row : j + row) & 3;
}

template <bool INV, unsigned J>
VL_ALWAYSINLINE uint32_t round_column(const uint32_t s[4]) {
    return mix<INV, 0>(byte_of<0>(s[source<INV>(J, 0)])) ^ mix<INV, 1>(byte_of<1>(s[source<INV>(J, 1)])) ^
           mix<INV, 2>(byte_of<2>(s[source<INV>(J, 2)])) ^ mix<INV, 3>(byte_of<3>(s[source<INV>(J, 3)]));
}

// The last round has no MixColumns: the bytes go through the S-box.
template <bool INV, unsigned J>
VL_ALWAYSINLINE uint32_t last_column(const uint32_t s[4]) {
    const byte_table_t &box = INV ? T.inv_sbox : T.sbox;
    return uint32_t(box.v[byte_of<0>(s[source<INV>(J, 0)])]) |
           uint32_t(box.v[byte_of<1>(s[source<INV>(J, 1)])]) << 8 |
           uint32_t(box.v[byte_of<2>(s[source<INV>(J, 2)])]) << 16 |
           uint32_t(box.v[byte_of<3>(s[source<INV>(J, 3)])]) << 24;
}

// One block is a chain of dependent look-ups, which an out-of-order core
// overlaps with a second block's chain when the two run side by side. The
// board's in-order core gains only what the compiler can schedule, and its
// registers hold the state of one block but not of two.
#if defined(__arm__)
constexpr unsigned LANES = 1;
#else
constexpr unsigned LANES = 2;
#endif

// Rounds `first` (at most 3) to the last on N independent blocks side by
// side, whose state words s hold the result of round first - 1.
template <bool INV, unsigned N>
void finish_rounds(const aes_ctx_t *ctx, unsigned first, uint32_t s[][4]) {
    const uint32_t *rk = (INV ? ctx->dec_keys : ctx->enc_keys) + 4 * first;
    const uint32_t *last = (INV ? ctx->dec_keys : ctx->enc_keys) + 4 * ctx->rounds;
    uint32_t x[N][4];
    memcpy(x, s, sizeof(x));
    // at least seven full rounds remain; a bottom-tested loop keeps GCC's
    // size-optimised build from carrying 16 byte indices across the back
    // edge on the stack
    do {
#pragma GCC unroll 4
        for (unsigned n = 0; n < N; n++) {
            uint32_t t0 = round_column<INV, 0>(x[n]) ^ rk[0];
            uint32_t t1 = round_column<INV, 1>(x[n]) ^ rk[1];
            uint32_t t2 = round_column<INV, 2>(x[n]) ^ rk[2];
            uint32_t t3 = round_column<INV, 3>(x[n]) ^ rk[3];
            x[n][0] = t0;
            x[n][1] = t1;
            x[n][2] = t2;
            x[n][3] = t3;
        }
        rk += 4;
    } while (rk < last);
#pragma GCC unroll 4
    for (unsigned n = 0; n < N; n++) {
        s[n][0] = last_column<INV, 0>(x[n]) ^ rk[0];
        s[n][1] = last_column<INV, 1>(x[n]) ^ rk[1];
        s[n][2] = last_column<INV, 2>(x[n]) ^ rk[2];
        s[n][3] = last_column<INV, 3>(x[n]) ^ rk[3];
    }
}

// The whole cipher on N blocks in place.
template <bool INV, unsigned N>
void crypt_blocks(const aes_ctx_t *ctx, uint32_t b[][4]) {
    const uint32_t *rk = INV ? ctx->dec_keys : ctx->enc_keys;
#pragma GCC unroll 4
    for (unsigned n = 0; n < N; n++) {
        for (unsigned j = 0; j < 4; j++) {
            b[n][j] ^= rk[j];
        }
    }
    finish_rounds<INV, N>(ctx, 1, b);
}

inline uint32_t sub_word(uint32_t w) {
    return uint32_t(T.sbox.v[byte_of<0>(w)]) | uint32_t(T.sbox.v[byte_of<1>(w)]) << 8 |
           uint32_t(T.sbox.v[byte_of<2>(w)]) << 16 | uint32_t(T.sbox.v[byte_of<3>(w)]) << 24;
}

// InvMixColumns of a round-key word: through the decryption tables of the
// S-box values, which InvSubBytes turns back into the bytes themselves.
inline uint32_t inv_mix(uint32_t w) {
    return td<0>(T.sbox.v[byte_of<0>(w)]) ^ td<1>(T.sbox.v[byte_of<1>(w)]) ^ td<2>(T.sbox.v[byte_of<2>(w)]) ^
           td<3>(T.sbox.v[byte_of<3>(w)]);
}

// ---------------------------------------------------------------------------
// Bytes and words

VL_ALWAYSINLINE uint32_t load_word(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

VL_ALWAYSINLINE void store_word(uint8_t *p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    memcpy(p, &v, 4);
}

VL_ALWAYSINLINE void load_block(uint32_t w[4], const uint8_t *p) {
    for (int j = 0; j < 4; j++) {
        w[j] = load_word(p + 4 * j);
    }
}

VL_ALWAYSINLINE void store_block(uint8_t *p, const uint32_t w[4]) {
    for (int j = 0; j < 4; j++) {
        store_word(p + 4 * j, w[j]);
    }
}

VL_ALWAYSINLINE void xor_block(uint8_t *p, const uint32_t w[4]) {
    for (int j = 0; j < 4; j++) {
        store_word(p + 4 * j, load_word(p + 4 * j) ^ w[j]);
    }
}

// ---------------------------------------------------------------------------
// Counter mode

// The counter block is one 128-bit big-endian number; byte 15, the lowest,
// is the top byte of word 3.
constexpr unsigned ctr_low_byte(const uint32_t c[4]) { return c[3] >> 24; }

VL_ALWAYSINLINE void ctr_increment(uint32_t c[4]) {
    for (int j = 3; j >= 0; j--) {
        uint32_t v = __builtin_bswap32(c[j]) + 1;
        c[j] = __builtin_bswap32(v);
        if (v != 0) {
            break;
        }
    }
}

// Counter blocks that differ only in byte 15 form a run of up to 256.
// Byte 15 lies in row 3 of column 3, which round 1 sends to output column 0
// alone; that column reaches each column of round 2 through one look-up.
// So for a whole run, three columns of round 1 and three look-ups of each
// column of round 2 are the same: they are computed once per run.
struct ctr_run_t {
    uint32_t r1_col0;   // column 0 of round 1 without the byte-15 term
    uint32_t r2[4];     // round 2 without the terms from column 0 of round 1
};

ctr_run_t ctr_start_run(const aes_ctx_t *ctx, const uint32_t c[4]) {
    const uint32_t *rk = ctx->enc_keys;
    uint32_t x[4];
    for (int j = 0; j < 4; j++) {
        x[j] = c[j] ^ rk[j];
    }
    uint32_t t[4];   // round 1; t[0] varies along the run and is not formed
    t[1] = round_column<false, 1>(x) ^ rk[5];
    t[2] = round_column<false, 2>(x) ^ rk[6];
    t[3] = round_column<false, 3>(x) ^ rk[7];
    ctr_run_t run;
    run.r1_col0 = te<0>(byte_of<0>(x[0])) ^ te<1>(byte_of<1>(x[1])) ^ te<2>(byte_of<2>(x[2])) ^ rk[4];
    run.r2[0] = te<1>(byte_of<1>(t[1])) ^ te<2>(byte_of<2>(t[2])) ^ te<3>(byte_of<3>(t[3])) ^ rk[8];
    run.r2[1] = te<0>(byte_of<0>(t[1])) ^ te<1>(byte_of<1>(t[2])) ^ te<2>(byte_of<2>(t[3])) ^ rk[9];
    run.r2[2] = te<0>(byte_of<0>(t[2])) ^ te<1>(byte_of<1>(t[3])) ^ te<3>(byte_of<3>(t[1])) ^ rk[10];
    run.r2[3] = te<0>(byte_of<0>(t[3])) ^ te<2>(byte_of<2>(t[1])) ^ te<3>(byte_of<3>(t[2])) ^ rk[11];
    return run;
}

// The state after round 2 of the counter block of the run whose byte 15 is
// low_byte.
VL_ALWAYSINLINE void ctr_two_rounds(const aes_ctx_t *ctx, const ctr_run_t &run, unsigned low_byte, uint32_t s[4]) {
    uint32_t c0 = run.r1_col0 ^ te<3>(low_byte ^ (ctx->enc_keys[3] >> 24));
    s[0] = run.r2[0] ^ te<0>(byte_of<0>(c0));
    s[1] = run.r2[1] ^ te<3>(byte_of<3>(c0));
    s[2] = run.r2[2] ^ te<2>(byte_of<2>(c0));
    s[3] = run.r2[3] ^ te<1>(byte_of<1>(c0));
}

}  // namespace

void aes_init_ctx_iv(aes_ctx_t *ctx, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    size_t nk = key_len / 4;
    ctx->rounds = uint8_t(nk + 6);
    size_t total = 4 * (size_t(ctx->rounds) + 1);
    uint32_t *w = ctx->enc_keys;
    for (size_t i = 0; i < nk; i++) {
        w[i] = load_word(key + 4 * i);
    }
    uint8_t rcon = 1;
    for (size_t i = nk; i < total; i++) {
        uint32_t tmp = w[i - 1];
        if (i % nk == 0) {
            // RotWord moves byte 1 to byte 0: down by 8 bits in a column word
            tmp = sub_word(rotl(tmp, 24)) ^ rcon;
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
        load_block(ctx->iv, iv);
    } else {
        memset(ctx->iv, 0, sizeof(ctx->iv));
    }
}

void aes_encrypt_block(const aes_ctx_t *ctx, const uint8_t in[AES_BLOCKLEN], uint8_t out[AES_BLOCKLEN]) {
    uint32_t b[1][4];
    load_block(b[0], in);
    crypt_blocks<false, 1>(ctx, b);
    store_block(out, b[0]);
}

void aes_decrypt_block(const aes_ctx_t *ctx, const uint8_t in[AES_BLOCKLEN], uint8_t out[AES_BLOCKLEN]) {
    uint32_t b[1][4];
    load_block(b[0], in);
    crypt_blocks<true, 1>(ctx, b);
    store_block(out, b[0]);
}

void aes_ecb_encrypt(const aes_ctx_t *ctx, uint8_t *buf) {
    aes_encrypt_block(ctx, buf, buf);
}

void aes_ecb_decrypt(const aes_ctx_t *ctx, uint8_t *buf) {
    aes_decrypt_block(ctx, buf, buf);
}

// Each block is encrypted after the previous ciphertext is known: one at a
// time.
void aes_cbc_encrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    uint32_t v[1][4];
    memcpy(v[0], ctx->iv, sizeof(v[0]));
    for (; len >= AES_BLOCKLEN; buf += AES_BLOCKLEN, len -= AES_BLOCKLEN) {
        for (int j = 0; j < 4; j++) {
            v[0][j] ^= load_word(buf + 4 * j);
        }
        crypt_blocks<false, 1>(ctx, v);
        store_block(buf, v[0]);
    }
    memcpy(ctx->iv, v[0], sizeof(v[0]));
}

// Decryption of a block needs only its own ciphertext: LANES at a time.
void aes_cbc_decrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    uint32_t chain[4];
    memcpy(chain, ctx->iv, sizeof(chain));
    uint32_t c[LANES][4];
    uint32_t p[LANES][4];
    while (len >= AES_BLOCKLEN) {
        unsigned n = len >= LANES * AES_BLOCKLEN ? LANES : 1;
        for (unsigned i = 0; i < n; i++) {
            load_block(c[i], buf + AES_BLOCKLEN * i);
        }
        memcpy(p, c, sizeof(p[0]) * n);
        if (n == LANES) {
            crypt_blocks<true, LANES>(ctx, p);
        } else {
            crypt_blocks<true, 1>(ctx, p);
        }
        for (unsigned i = 0; i < n; i++) {
            for (int j = 0; j < 4; j++) {
                p[i][j] ^= chain[j];
            }
            store_block(buf, p[i]);
            memcpy(chain, c[i], sizeof(chain));
            buf += AES_BLOCKLEN;
            len -= AES_BLOCKLEN;
        }
    }
    memcpy(ctx->iv, chain, sizeof(chain));
}

// LANES whole blocks at a time while they lie in one run of the counter,
// else one block, whole or the short last one, which uses the first bytes
// of its keystream block.
void aes_ctr_xcrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    uint32_t ctr[4];
    memcpy(ctr, ctx->iv, sizeof(ctr));
    ctr_run_t run = ctr_start_run(ctx, ctr);
    uint32_t ks[LANES][4];
    while (len > 0) {
        unsigned low = ctr_low_byte(ctr);
        if (len >= LANES * AES_BLOCKLEN && low + LANES <= 0x100) {
#pragma GCC unroll 4
            for (unsigned i = 0; i < LANES; i++) {
                ctr_two_rounds(ctx, run, low + i, ks[i]);
            }
            finish_rounds<false, LANES>(ctx, 3, ks);
#pragma GCC unroll 4
            for (unsigned i = 0; i < LANES; i++) {
                xor_block(buf, ks[i]);
                buf += AES_BLOCKLEN;
                ctr_increment(ctr);
            }
            len -= LANES * AES_BLOCKLEN;
        } else {
            ctr_two_rounds(ctx, run, low, ks[0]);
            finish_rounds<false, 1>(ctx, 3, ks);
            if (len >= AES_BLOCKLEN) {
                xor_block(buf, ks[0]);
                buf += AES_BLOCKLEN;
                len -= AES_BLOCKLEN;
            } else {
                uint8_t stream[AES_BLOCKLEN];
                store_block(stream, ks[0]);
                for (size_t i = 0; i < len; i++) {
                    buf[i] ^= stream[i];
                }
                len = 0;
            }
            ctr_increment(ctr);
        }
        // a group never crosses the end of a run, so only its last block
        // can have carried out of byte 15
        if (ctr_low_byte(ctr) == 0) {
            run = ctr_start_run(ctx, ctr);
        }
    }
    memcpy(ctx->iv, ctr, sizeof(ctr));
}
