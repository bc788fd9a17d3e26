// The heap front end: allocation from the collected heap (the m_malloc
// family). All memory comes zero-filled and 4-byte aligned; see py/gc.h for
// the allocator underneath.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vlconfig.h"

enum : unsigned {
    ALLOC_FLAG_RAISE = 0x2,
    ALLOC_FLAG_COLLECT = 0x4,     // contents are scanned for handles
    ALLOC_FLAG_FINALISER = 0x8,
};

void *m_malloc_helper(size_t num_bytes, unsigned flags);
inline void *m_malloc(size_t n) { return m_malloc_helper(n, ALLOC_FLAG_RAISE | ALLOC_FLAG_COLLECT); }
inline void *m_malloc_maybe(size_t n) { return m_malloc_helper(n, ALLOC_FLAG_COLLECT); }
inline void *m_malloc_without_collect(size_t n) { return m_malloc_helper(n, ALLOC_FLAG_RAISE); }
inline void *m_malloc_maybe_without_collect(size_t n) { return m_malloc_helper(n, 0); }
inline void *m_malloc0(size_t n) { return m_malloc(n); }
void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
VL_NORETURN void m_malloc_fail(size_t num_bytes);

// The byte size of n items of item_size bytes plus extra. Every allocation
// size derived from a user value is computed here: a size that cannot be
// represented raises MemoryError rather than wrapping round to a small
// allocation that the caller would then overrun.
VL_NORETURN void m_size_overflow();
inline size_t m_size(size_t n, size_t item_size, size_t extra = 0) {
    size_t bytes;
    if (__builtin_mul_overflow(n, item_size, &bytes) || __builtin_add_overflow(bytes, extra, &bytes)) {
        m_size_overflow();
    }
    return bytes;
}

template <typename T> inline T *m_new(size_t n) { return static_cast<T *>(m_malloc(m_size(n, sizeof(T)))); }
template <typename T> inline T *m_new_without_collect(size_t n) {
    return static_cast<T *>(m_malloc_without_collect(m_size(n, sizeof(T))));
}
template <typename T> inline T *m_renew(T *p, size_t n) { return static_cast<T *>(m_realloc(p, m_size(n, sizeof(T)))); }
