// Interned strings: the two read-only pools made by the build, and run-time
// pools and byte chunks in the collected heap.
//
// Lookup walks the pools from the newest to the oldest. The constant pool is
// sorted and bisected; the static pool (fixed order) and run-time pools are
// scanned, comparing the hash byte first.
#include "py/qstr.h"

#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "py/vlstate.h"

#include "genhdr/qstrpool.generated.h"

// Stores each distinct string once and numbers it through a chain of pools, each of which starts
// counting where the one before it ended. Interning searches the whole chain first; on a miss it
// copies the bytes into the current chunk and appends pointer, hash and length to the newest pool.
// The accessors go the other way, from number to pool to table entry. The newest pool and the
// current chunk are kept in the VM state, so qstr_init must run before anything is looked up or
// added. Once a newer pool is linked, the older ones are only read.
constinit const qstr_pool_t vl_qstr_const_pool_static = {
    nullptr, 0, 0, VL_QSTR_STATIC_POOL_LEN, VL_QSTR_STATIC_POOL_LEN,
    vl_qstr_const_hashes_static, vl_qstr_const_lengths_static, {VL_QSTR_STATIC_STRINGS},
};

// The alloc field isn't the capacity of this read-only pool: qstr_add doubles it to size the first
// run-time pool. It must not exceed the length, or qstr_add would see free room and append here.
constinit const qstr_pool_t vl_qstr_const_pool = {
    &vl_qstr_const_pool_static, VL_QSTR_STATIC_POOL_LEN, 1, VELLUM_ALLOC_QSTR_POOL_BASE, VL_QSTR_CONST_POOL_LEN,
    vl_qstr_const_hashes, vl_qstr_const_lengths, {VL_QSTR_CONST_STRINGS},
};

// Nothing is freed: run-time pools and chunks are merely dropped from the state, and the numbers
// they gave out become invalid.
void qstr_init() {
    VL_STATE_VM(last_pool) = &vl_qstr_const_pool;
    VL_STATE_VM(qstr_last_chunk) = nullptr;
    VL_STATE_VM(qstr_last_alloc) = 0;
    VL_STATE_VM(qstr_last_used) = 0;
}

void qstr_reset() {
    qstr_init();
}

size_t qstr_compute_hash(const byte *data, size_t len) {
    return qstr_hash_bytes(data, len);
}

static const qstr_pool_t *find_pool(qstr q) {
    const qstr_pool_t *pool = VL_STATE_VM(last_pool);
    // No null check is needed, because the static pool starts at 0 and no number is below that. A
    // number past the end of the newest pool isn't detected.
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    return pool;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return VL_QSTR_;
    }
    size_t hash = qstr_compute_hash(reinterpret_cast<const byte *>(str), str_len);
    for (const qstr_pool_t *pool = VL_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        // An empty pool would make len - 1 wrap around to a huge upper bound.
        if (pool->len == 0) {
            continue;
        }
        size_t low = 0;
        size_t high = pool->len - 1;
        if (pool->is_sorted) {
            // Bisection stops with at most two candidates, which the scan below compares in full.
            // strncmp looks at str_len bytes only, so a longer entry that begins with str counts
            // as equal and moves high down; the exact match sorts before such entries and stays in
            // range.
            while (high - low > 1) {
                size_t mid = (low + high) / 2;
                if (strncmp(str, pool->qstrs[mid], str_len) > 0) {
                    low = mid;
                } else {
                    high = mid;
                }
            }
        }
        for (size_t at = low; at <= high; at++) {
            if (pool->hashes[at] == hash && pool->lengths[at] == str_len &&
                memcmp(pool->qstrs[at], str, str_len) == 0) {
                return pool->total_prev_len + at;
            }
        }
    }
    return 0;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

// Appends a new pool entry; the bytes are already in a chunk.
static qstr qstr_add(size_t hash, size_t len, const char *q_ptr) {
    qstr_pool_t *pool = const_cast<qstr_pool_t *>(VL_STATE_VM(last_pool));
    if (pool->len >= pool->alloc) {
        size_t new_alloc = pool->alloc * 2;
        // One block holds the header, the pointers, the hashes and the lengths, in that order.
        // With 4-byte pointers and 20 entries that is 24 + (4 + 1 + 1) * 20 = 144 bytes.
        size_t bytes = sizeof(qstr_pool_t) + (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t)) * new_alloc;
        qstr_pool_t *np = static_cast<qstr_pool_t *>(m_malloc_maybe(bytes));
        if (np == nullptr) {
            // the chunk with these bytes is no longer current; the string is
            // not interned
            VL_STATE_VM(qstr_last_chunk) = nullptr;
            m_malloc_fail(new_alloc);
        }
        np->hashes = reinterpret_cast<qstr_hash_t *>(np->qstrs + new_alloc);
        np->lengths = reinterpret_cast<qstr_len_t *>(const_cast<qstr_hash_t *>(np->hashes) + new_alloc);
        np->prev = VL_STATE_VM(last_pool);
        // Numbering goes on without a gap: after a pool that starts at 30 and holds 200 entries,
        // this one starts at 230, and its first string becomes qstr 230.
        np->total_prev_len = pool->total_prev_len + pool->len;
        np->is_sorted = 0;
        np->alloc = new_alloc;
        np->len = 0;
        VL_STATE_VM(last_pool) = np;
        pool = np;
    }
    size_t at = pool->len;
    const_cast<qstr_hash_t *>(pool->hashes)[at] = qstr_hash_t(hash);
    const_cast<qstr_len_t *>(pool->lengths)[at] = qstr_len_t(len);
    pool->qstrs[at] = q_ptr;
    pool->len++;
    return pool->total_prev_len + at;
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != 0) {
        return q;
    }
    // Lengths are stored in one byte, so 255 is the longest that fits.
    if (len > 255) {
        vl_raise_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("name too long"));
    }
    size_t n_bytes = len + 1;
    if (VL_STATE_VM(qstr_last_chunk) != nullptr &&
        VL_STATE_VM(qstr_last_used) + n_bytes > VL_STATE_VM(qstr_last_alloc)) {
        // the current chunk is full: grow it in place, or close it
        char *grown = static_cast<char *>(
            m_realloc_maybe(VL_STATE_VM(qstr_last_chunk), VL_STATE_VM(qstr_last_alloc) + n_bytes, false));
        if (grown == nullptr) {
            (void)m_realloc_maybe(VL_STATE_VM(qstr_last_chunk), VL_STATE_VM(qstr_last_used), false);
            // The closed chunk was trimmed to its used bytes; its strings stay reachable through
            // the pool entries, and a new chunk is started below.
            VL_STATE_VM(qstr_last_chunk) = nullptr;
        } else {
            VL_STATE_VM(qstr_last_alloc) += n_bytes;
        }
    }
    if (VL_STATE_VM(qstr_last_chunk) == nullptr) {
        size_t al = n_bytes < VELLUM_ALLOC_QSTR_CHUNK_INIT ? VELLUM_ALLOC_QSTR_CHUNK_INIT : n_bytes;
        char *chunk = static_cast<char *>(m_malloc_maybe_without_collect(al));
        if (chunk == nullptr) {
            // If a chunk of the usual size can't be had, one that fits just this string may still
            // be.
            al = n_bytes;
            chunk = static_cast<char *>(m_malloc_maybe_without_collect(al));
            if (chunk == nullptr) {
                m_malloc_fail(n_bytes);
            }
        }
        VL_STATE_VM(qstr_last_chunk) = chunk;
        VL_STATE_VM(qstr_last_alloc) = al;
        VL_STATE_VM(qstr_last_used) = 0;
    }
    char *q_ptr = VL_STATE_VM(qstr_last_chunk) + VL_STATE_VM(qstr_last_used);
    VL_STATE_VM(qstr_last_used) += n_bytes;
    memcpy(q_ptr, str, len);
    q_ptr[len] = '\0';
    size_t hash = qstr_compute_hash(reinterpret_cast<const byte *>(q_ptr), len);
    return qstr_add(hash, len, q_ptr);
}

size_t qstr_hash(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->hashes[q - pool->total_prev_len];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->lengths[q - pool->total_prev_len];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->qstrs[q - pool->total_prev_len];
}

const byte *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_pool(q);
    *len = pool->lengths[q - pool->total_prev_len];
    return reinterpret_cast<const byte *>(pool->qstrs[q - pool->total_prev_len]);
}
