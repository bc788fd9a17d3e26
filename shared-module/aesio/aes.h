// The AES block cipher (FIPS 197) with 128, 192 and 256-bit keys: a
// table-driven implementation whose tables are computed at compile time,
// and the ECB, CBC and CTR modes over one context.
//
// Inside the cipher a 16-byte block is four 32-bit column words, byte 4c+r
// of the block being bits 8r..8r+7 of word c (the little-endian reading of
// each group of four bytes), so on a little-endian machine the words are
// the block's bytes as they lie in memory.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t AES_BLOCKLEN = 16;

struct aes_ctx_t {
    uint32_t enc_keys[60];   // expanded round keys, as column words
    uint32_t dec_keys[60];   // the same for the equivalent inverse cipher
    uint32_t iv[4];          // CBC chaining block or CTR counter block, as column words
    uint8_t rounds;          // 10, 12 or 14
};

// key_len is 16, 24 or 32; iv (16 bytes) may be null for a zero block.
void aes_init_ctx_iv(aes_ctx_t *ctx, const uint8_t *key, size_t key_len, const uint8_t *iv);

// One block; in and out may be the same and need no alignment.
void aes_encrypt_block(const aes_ctx_t *ctx, const uint8_t in[AES_BLOCKLEN], uint8_t out[AES_BLOCKLEN]);
void aes_decrypt_block(const aes_ctx_t *ctx, const uint8_t in[AES_BLOCKLEN], uint8_t out[AES_BLOCKLEN]);

// In place, on buffers of any alignment. ECB: one block. CBC: whole blocks,
// the chaining block carried between calls. CTR: any length; every call
// starts a fresh keystream block from the counter, which advances once per
// block used, and the unused rest of the last keystream block is dropped.
void aes_ecb_encrypt(const aes_ctx_t *ctx, uint8_t *buf);
void aes_ecb_decrypt(const aes_ctx_t *ctx, uint8_t *buf);
void aes_cbc_encrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);
void aes_cbc_decrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);
void aes_ctr_xcrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);
