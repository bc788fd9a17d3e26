// Interned strings: the two read-only pools made by the build, and run-time
// pools and byte chunks in the collected heap.
//
// Lookup goes through hash indexes: two made by the build for the read-only
// pools, and one in the heap for the run-time pools, grown at three
// quarters full. Should the run-time index fail to grow (a full heap), it is
// dropped and the run-time pools are scanned, hash first, until the next
// reset. Every string is interned once, so the order in which the pools are
// searched does not change the answer.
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

void qstr_init() {
    VL_STATE_VM(qstr_index) = nullptr;
    VL_STATE_VM(qstr_index_alloc) = 0;
    VL_STATE_VM(qstr_index_used) = 0;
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

static inline bool entry_matches(const qstr_pool_t *pool, size_t at, size_t hash, const char *str, size_t len) {
    return pool->hashes[at] == hash && pool->lengths[at] == len && memcmp(pool->qstrs[at], str, len) == 0;
}

// A read-only pool through its build-time index (slot = entry + 1, 0 empty).
template <typename T>
static qstr find_in_const_pool(const qstr_pool_t *pool, const T *index, unsigned bits, size_t hash, const char *str,
                               size_t len) {
    size_t mask = (size_t(1) << bits) - 1;
    for (size_t pos = qstr_index_position(hash, bits);; pos = (pos + 1) & mask) {
        size_t slot = index[pos];
        if (slot == 0) {
            return 0;
        }
        if (entry_matches(pool, slot - 1, hash, str, len)) {
            return pool->total_prev_len + slot - 1;
        }
    }
}

// The run-time index has a power-of-two number of slots.
static inline unsigned index_bits(size_t alloc) {
    return unsigned(__builtin_ctz(unsigned(alloc)));
}

static qstr find_in_runtime_pools(size_t hash, const char *str, size_t len) {
    if (VL_STATE_VM(qstr_index_alloc) != SIZE_MAX) {
        const uint32_t *index = VL_STATE_VM(qstr_index);
        if (index == nullptr) {
            return 0;
        }
        size_t alloc = VL_STATE_VM(qstr_index_alloc);
        unsigned bits = index_bits(alloc);
        for (size_t pos = qstr_index_position(hash, bits);; pos = (pos + 1) & (alloc - 1)) {
            qstr q = index[2 * pos + 1];
            if (q == 0) {
                return 0;
            }
            size_t qlen;
            if (index[2 * pos] == hash) {
                const byte *data = qstr_data(q, &qlen);
                if (qlen == len && memcmp(data, str, len) == 0) {
                    return q;
                }
            }
        }
    }
    for (const qstr_pool_t *pool = VL_STATE_VM(last_pool); pool != &vl_qstr_const_pool; pool = pool->prev) {
        for (size_t at = 0; at < pool->len; at++) {
            if (entry_matches(pool, at, hash, str, len)) {
                return pool->total_prev_len + at;
            }
        }
    }
    return 0;
}

// The answers that need no hash: the empty string, one ASCII character (every
// one is a build-time string) and texts too long to be interned (0). False
// when the pools must be searched.
static inline bool find_without_hash(const char *str, size_t str_len, qstr *q) {
    if (str_len == 0) {
        *q = VL_QSTR_;
    } else if (str_len == 1 && byte(str[0]) < 0x80) {
        *q = qstr_ascii_char(byte(str[0]));
    } else if (str_len > 255) {
        *q = 0;
    } else {
        return false;
    }
    return true;
}

static qstr find_in_pools(const char *str, size_t str_len, size_t hash) {
    qstr q = find_in_runtime_pools(hash, str, str_len);
    if (q == 0) {
        q = find_in_const_pool(&vl_qstr_const_pool, vl_qstr_const_index, VL_QSTR_CONST_INDEX_BITS, hash, str, str_len);
    }
    if (q == 0) {
        q = find_in_const_pool(&vl_qstr_const_pool_static, vl_qstr_static_index, VL_QSTR_STATIC_INDEX_BITS, hash, str,
                               str_len);
    }
    return q;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    qstr q;
    if (find_without_hash(str, str_len, &q)) {
        return q;
    }
    return find_in_pools(str, str_len, qstr_compute_hash(reinterpret_cast<const byte *>(str), str_len));
}

qstr qstr_find_strn_hashed(const char *str, size_t str_len, size_t hash) {
    qstr q;
    if (find_without_hash(str, str_len, &q)) {
        return q;
    }
    return find_in_pools(str, str_len, hash);
}

// Records a new run-time qstr in the index, growing it first when it would
// pass three quarters full. A failed growth drops the index for good.
static void index_add(size_t hash, qstr q) {
    size_t alloc = VL_STATE_VM(qstr_index_alloc);
    if (alloc == SIZE_MAX) {
        return;
    }
    if ((VL_STATE_VM(qstr_index_used) + 1) * 4 > alloc * 3) {
        size_t new_alloc = alloc == 0 ? 64 : alloc * 2;
        uint32_t *grown = static_cast<uint32_t *>(m_malloc_maybe_without_collect(new_alloc * 2 * sizeof(uint32_t)));
        uint32_t *old = VL_STATE_VM(qstr_index);
        if (grown == nullptr) {
            VL_STATE_VM(qstr_index) = nullptr;
            VL_STATE_VM(qstr_index_alloc) = SIZE_MAX;
            if (old != nullptr) {
                m_free(old);
            }
            return;
        }
        memset(grown, 0, new_alloc * 2 * sizeof(uint32_t));
        unsigned bits = index_bits(new_alloc);
        for (size_t i = 0; i < alloc; i++) {
            if (old[2 * i + 1] != 0) {
                size_t pos = qstr_index_position(old[2 * i], bits);
                while (grown[2 * pos + 1] != 0) {
                    pos = (pos + 1) & (new_alloc - 1);
                }
                grown[2 * pos] = old[2 * i];
                grown[2 * pos + 1] = old[2 * i + 1];
            }
        }
        VL_STATE_VM(qstr_index) = grown;
        VL_STATE_VM(qstr_index_alloc) = new_alloc;
        if (old != nullptr) {
            m_free(old);
        }
        alloc = new_alloc;
    }
    uint32_t *index = VL_STATE_VM(qstr_index);
    size_t pos = qstr_index_position(hash, index_bits(alloc));
    while (index[2 * pos + 1] != 0) {
        pos = (pos + 1) & (alloc - 1);
    }
    index[2 * pos] = uint32_t(hash);
    index[2 * pos + 1] = uint32_t(q);
    VL_STATE_VM(qstr_index_used)++;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

// Appends a new pool entry; the bytes are already in a chunk.
static qstr qstr_add(size_t hash, size_t len, const char *q_ptr) {
    qstr_pool_t *pool = const_cast<qstr_pool_t *>(VL_STATE_VM(last_pool));
    if (pool->len >= pool->alloc) {
        size_t new_alloc = pool->alloc * 2;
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
    qstr q = pool->total_prev_len + at;
    index_add(hash, q);
    return q;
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

size_t qstr_hash_runtime(qstr q) {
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

const byte *qstr_data_runtime(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_pool(q);
    *len = pool->lengths[q - pool->total_prev_len];
    return reinterpret_cast<const byte *>(pool->qstrs[q - pool->total_prev_len]);
}
