// The AES block cipher (FIPS 197) with 128, 192 and 256-bit keys: a
// table-driven implementation whose tables are computed at compile time,
// and the ECB, CBC and CTR modes over one context.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t AES_BLOCKLEN = 16;

struct aes_ctx_t {
    uint32_t enc_keys[60];   // expanded round keys
    uint32_t dec_keys[60];   // the same for the equivalent inverse cipher
    uint8_t rounds;          // 10, 12 or 14
    uint8_t iv[AES_BLOCKLEN];   // CBC chaining block or CTR counter block
};

// key_len is 16, 24 or 32; iv (16 bytes) may be null for a zero block.
void aes_init_ctx_iv(aes_ctx_t *ctx, const uint8_t *key, size_t key_len, const uint8_t *iv);

void aes_encrypt_block(const aes_ctx_t *ctx, const uint8_t in[AES_BLOCKLEN], uint8_t out[AES_BLOCKLEN]);
void aes_decrypt_block(const aes_ctx_t *ctx, const uint8_t in[AES_BLOCKLEN], uint8_t out[AES_BLOCKLEN]);

// In place. ECB: one block. CBC: whole blocks, the chaining block carried
// between calls. CTR: any length; every call starts a fresh keystream block
// from the counter, which advances once per block used.
void aes_ecb_encrypt(const aes_ctx_t *ctx, uint8_t *buf);
void aes_ecb_decrypt(const aes_ctx_t *ctx, uint8_t *buf);
void aes_cbc_encrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);
void aes_cbc_decrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);
void aes_ctr_xcrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);
