/*
 * Ties one AES context to a mode: construction stores the mode and expands the key through rekey,
 * and encrypt and decrypt pick the ECB, CBC or CTR routine by the stored mode, with CBC and CTR
 * leaving the context's iv ready for the next call.
 */
#include "shared-module/aesio/aes_obj.h"

void common_hal_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv,
                                    aesio_mode_t mode, vl_obj_t counter) {
    self->mode = mode;
    self->counter = counter;
    common_hal_aesio_aes_rekey(self, key, key_len, iv);
}

void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    // Also replaces the chaining or counter block, with zeros if iv is null; mode and counter
    // stay.
    aes_init_ctx_iv(&self->ctx, key, key_len, iv);
}

void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, aesio_mode_t mode) {
    self->mode = mode;
}

void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    switch (self->mode) {
        // Handles exactly one block, whatever len says.
        case AES_MODE_ECB: aes_ecb_encrypt(&self->ctx, buf); break;
        case AES_MODE_CBC: aes_cbc_encrypt_buffer(&self->ctx, buf, len); break;
        case AES_MODE_CTR: aes_ctr_xcrypt_buffer(&self->ctx, buf, len); break;
    }
}

void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    switch (self->mode) {
        case AES_MODE_ECB: aes_ecb_decrypt(&self->ctx, buf); break;
        case AES_MODE_CBC: aes_cbc_decrypt_buffer(&self->ctx, buf, len); break;
        case AES_MODE_CTR: aes_ctr_xcrypt_buffer(&self->ctx, buf, len); break;
    }
}
