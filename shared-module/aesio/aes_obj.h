// aesio.AES: a cipher context with its mode.
#pragma once

#include "py/obj.h"
#include "shared-module/aesio/aes.h"

enum aesio_mode_t : uint8_t { AES_MODE_ECB = 1, AES_MODE_CBC = 2, AES_MODE_CTR = 6 };

struct aesio_aes_obj_t {
    vl_obj_base_t base;
    aes_ctx_t ctx;
    aesio_mode_t mode;
    vl_obj_t counter;   // kept for the caller; the counter block is ctx.iv
};

extern const vl_obj_type_t aesio_aes_type;

void common_hal_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv,
                                    aesio_mode_t mode, vl_obj_t counter);
void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv);
void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, aesio_mode_t mode);
// In place on buf; the caller has checked the length for the mode.
void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len);
void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len);
