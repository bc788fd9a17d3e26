// The allocation front end over the collected heap.
#include <cstdint>

#include "py/gc.h"
#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"
#include "py/obj.h"
#include "py/runtime.h"

// Both paths raise MemoryError, so control never comes back to the caller.
void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        vl_raise_msg(&vl_type_MemoryError, VL_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    vl_raise_msg_varg(&vl_type_MemoryError, VL_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      unsigned(num_bytes));
}

// SIZE_MAX stands in for the byte count, since the real one did not fit in size_t.
void m_size_overflow() {
    m_malloc_fail(SIZE_MAX);
}

void *m_malloc_helper(size_t num_bytes, unsigned flags) {
    unsigned gc_flags = 0;
    if (flags & ALLOC_FLAG_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    // The sense flips here: flags of 0 ask the heap for DO_NOT_COLLECT, so contents go unscanned
    // unless ALLOC_FLAG_COLLECT is given.
    if (!(flags & ALLOC_FLAG_COLLECT)) {
        gc_flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    // Null for a zero-byte request is not a failure. Without ALLOC_FLAG_RAISE a failed request
    // also returns null, which the caller must check.
    if (ptr == nullptr && num_bytes != 0 && (flags & ALLOC_FLAG_RAISE)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

// The block may move, so callers must continue with the returned pointer.
void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (new_ptr == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

// Failure comes back as null instead of raising.
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}

// num_bytes must cover at least the base header, because the type is written without a null check,
// relying on ALLOC_FLAG_RAISE.
void *vl_obj_malloc_helper(size_t num_bytes, const vl_obj_type_t *type) {
    vl_obj_base_t *base = static_cast<vl_obj_base_t *>(m_malloc_helper(num_bytes, ALLOC_FLAG_RAISE | ALLOC_FLAG_COLLECT));
    base->type = type;
    return base;
}

void *vl_obj_malloc_with_finaliser_helper(size_t num_bytes, const vl_obj_type_t *type) {
    vl_obj_base_t *base = static_cast<vl_obj_base_t *>(
        m_malloc_helper(num_bytes, ALLOC_FLAG_RAISE | ALLOC_FLAG_COLLECT | ALLOC_FLAG_FINALISER));
    base->type = type;
    return base;
}
