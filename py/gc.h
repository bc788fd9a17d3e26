// The collected heap: a conservative, non-moving mark-and-sweep collector
// over areas of 16-byte blocks. Areas are added from the port allocator as
// the heap grows and given back when a collection empties them. Also the
// Python stack that holds call frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vlstate.h"

enum : unsigned {
    GC_ALLOC_FLAG_HAS_FINALISER = 0x1,
    GC_ALLOC_FLAG_DO_NOT_COLLECT = 0x2,   // contents hold no pointers: not scanned
};

struct gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;
    size_t num_1block;
    size_t num_2block;
    size_t max_block;
    size_t max_new_split;
};

void gc_init(void *start, void *end);
void gc_add(void *start, void *end);
void gc_deinit();
void gc_sweep_all();

void gc_lock();
void gc_unlock();
bool gc_is_locked();
bool gc_alloc_possible();

void *gc_alloc(size_t n_bytes, unsigned alloc_flags);
void gc_free(void *ptr);
size_t gc_nbytes(const void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
bool gc_ptr_on_heap(const void *ptr);
bool gc_has_finaliser(const void *ptr);

void gc_collect();
void gc_collect_start();
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end();

void gc_info(gc_info_t *info);
size_t compute_heap_size(size_t num_blocks);

// Extra roots: a static node per subsystem (background queue, displays,
// mount records...), registered once; its function marks with
// gc_collect_root / gc_collect_ptr during every collection.
struct gc_root_hook_t {
    void (*collect)();
    gc_root_hook_t *next;
};
void gc_register_root_hook(gc_root_hook_t *hook);

// Marks the callee-saved registers and the native stack from the current
// position to the recorded stack top. Provided by py/gchelper.cpp.
void gc_helper_collect_regs_and_stack();

// Python stack
void vl_pystack_init(void *start, void *end);
void *vl_pystack_alloc(size_t n_bytes);
inline void vl_pystack_free(void *ptr) { VL_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(ptr); }
inline size_t vl_pystack_usage() { return size_t(VL_STATE_THREAD(pystack_cur) - VL_STATE_THREAD(pystack_start)); }
inline size_t vl_pystack_limit() { return size_t(VL_STATE_THREAD(pystack_end) - VL_STATE_THREAD(pystack_start)); }

// The port's outer allocator (RAM outside the heap).
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
size_t port_heap_get_largest_free_size();
