#include "shared-module/hashlib/Hash.h"

#include "py/runtime.h"

namespace {

constexpr int HASH_EIO = 5;

// The PSA layer only fails here on a broken state; report it as I/O error.
void check(psa_status_t status) {
    if (status != PSA_SUCCESS) {
        vl_raise_OSError(HASH_EIO);
    }
}

}  // namespace

bool common_hal_hashlib_new(hashlib_hash_obj_t *self, psa_algorithm_t alg) {
    static bool psa_started = false;
    if (!psa_started) {
        // hashing needs no random source, so a failed start is not fatal
        psa_started = psa_crypto_init() == PSA_SUCCESS;
    }
    self->alg = alg;
    self->op = psa_hash_operation_init();
    return psa_hash_setup(&self->op, alg) == PSA_SUCCESS;
}

void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len) {
    check(psa_hash_update(&self->op, data, len));
}

void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t len) {
    psa_hash_operation_t copy = psa_hash_operation_init();
    check(psa_hash_clone(&self->op, &copy));
    size_t out_len = 0;
    psa_status_t status = psa_hash_finish(&copy, data, len, &out_len);
    psa_hash_abort(&copy);
    check(status);
}

size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self) {
    return PSA_HASH_LENGTH(self->alg);
}
