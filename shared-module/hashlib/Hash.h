// A running SHA-1 or SHA-256 digest through the PSA cryptography interface.
#pragma once

#include <psa/crypto.h>

#include "py/obj.h"

struct hashlib_hash_obj_t {
    vl_obj_base_t base;
    psa_algorithm_t alg;
    psa_hash_operation_t op;
};

extern const vl_obj_type_t hashlib_hash_type;

// False when the PSA layer refused the algorithm.
bool common_hal_hashlib_new(hashlib_hash_obj_t *self, psa_algorithm_t alg);
void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len);
// Finishes a copy of the running state into data (room for the digest
// size); the object goes on accepting updates.
void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t len);
size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self);
