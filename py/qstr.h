// Interned strings. A qstr is the index of a string stored once; two
// interned strings are equal exactly when their numbers are.
//
// The build collects every VL_QSTR_<name> used in the sources into a sorted
// read-only pool that follows the fixed static pool (whose order is part of
// the bytecode file format). Strings met at run time go into pools and
// chunks in the collected heap and vanish with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"

typedef size_t qstr;
typedef uint32_t qstr_hash_t;
typedef uint8_t qstr_len_t;

#include "genhdr/qstrdefs.generated.h"

struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;
    const char *qstrs[];
};
static_assert(sizeof(qstr_pool_t) == 24, "pool header is six words");

enum : qstr { QSTRNULL = 0, VL_QSTR_NULL = 0 };

extern const qstr_pool_t vl_qstr_const_pool_static;
extern const qstr_pool_t vl_qstr_const_pool;

void qstr_init();
void qstr_reset();
size_t qstr_compute_hash(const byte *data, size_t len);
qstr qstr_find_strn(const char *str, size_t str_len);
// The same for a caller that has the bytes' hash (qstr_compute_hash) at hand.
qstr qstr_find_strn_hashed(const char *str, size_t str_len, size_t hash);
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);
size_t qstr_hash_runtime(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
// Bytes of a qstr interned at run time (a walk over the run-time pools).
const byte *qstr_data_runtime(qstr q, size_t *len);

// Bytes and length of any qstr; build-time strings are read straight from
// their read-only pools.
inline const byte *qstr_data(qstr q, size_t *len) {
    if (q < VL_QSTR_STATIC_POOL_LEN) {
        *len = vl_qstr_const_pool_static.lengths[q];
        return reinterpret_cast<const byte *>(vl_qstr_const_pool_static.qstrs[q]);
    }
    if (q < VL_QSTR_number_of) {
        *len = vl_qstr_const_pool.lengths[q - VL_QSTR_STATIC_POOL_LEN];
        return reinterpret_cast<const byte *>(vl_qstr_const_pool.qstrs[q - VL_QSTR_STATIC_POOL_LEN]);
    }
    return qstr_data_runtime(q, len);
}

inline size_t qstr_hash(qstr q) {
    if (q < VL_QSTR_STATIC_POOL_LEN) {
        return vl_qstr_const_pool_static.hashes[q];
    }
    if (q < VL_QSTR_number_of) {
        return vl_qstr_const_pool.hashes[q - VL_QSTR_STATIC_POOL_LEN];
    }
    return qstr_hash_runtime(q);
}

// The qstr of each one-character ASCII string, by its byte: all of them
// are build-time strings.
inline constexpr uint16_t vl_qstr_ascii_chars[128] = {VL_QSTR_ASCII_CHARS};
inline qstr qstr_ascii_char(byte c) { return vl_qstr_ascii_chars[c]; }

// Build-time strings after the static pool are sorted by their bytes, so
// two of them are ordered as their numbers are.
constexpr bool qstr_is_sorted_const(qstr q) { return q - VL_QSTR_STATIC_POOL_LEN < VL_QSTR_CONST_POOL_LEN; }

// Slot where a probe for a hash starts in an index of 2^bits slots (the
// build-time indexes of the read-only pools and the run-time index).
constexpr size_t qstr_index_position(size_t hash, unsigned bits) {
    return size_t((uint32_t(hash) * 0x9E3779B1u) >> (32 - bits));
}

// Byte hash used by interned strings and string objects: djb2 with XOR over
// the full 32 bits, never 0 (0 marks "not yet computed").
constexpr size_t qstr_hash_bytes(const byte *data, size_t len) {
    uint32_t h = 5381;
    for (size_t i = 0; i < len; i++) {
        h = (h * 33) ^ data[i];
    }
    return h == 0 ? 1 : h;
}
