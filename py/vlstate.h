// The interpreter state: one record for the single interpreter thread.
//
// The collector scans, as handles, every word from thread.dict_locals up to
// and including vm.qstr_last_used, so every field in that range must hold a
// handle, a heap pointer or a plain number; fields that must not keep
// objects alive lie outside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vlconfig.h"
#include "py/qstr.h"

typedef uint32_t vl_obj_t;
struct vl_obj_dict_t;
struct vl_obj_exception_t;
struct nlr_buf_t;
struct nlr_jump_callback_node_t;

struct vl_state_mem_area_t {
    vl_state_mem_area_t *next;
    byte *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    byte *gc_finaliser_table_start;
    byte *gc_collect_table_start;
    byte *gc_pool_start;
    byte *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
    // per size class (runs of at least a class's shortest length, see the
    // collector's run search): the allocation-table byte before which no
    // such run of free blocks starts, where searches for allocations of
    // that size start
    size_t gc_free_run_atb_index[VELLUM_GC_RUN_CLASSES];
};

struct vl_state_mem_t {
    vl_state_mem_area_t area;
    int gc_stack_overflow;
    size_t gc_block_stack[VELLUM_GC_STACK_SIZE];
    vl_state_mem_area_t *gc_area_stack[VELLUM_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    vl_state_mem_area_t *gc_last_free_area;
};

struct vl_state_thread_t {
    // Not scanned.
    uint16_t gc_lock_depth;
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;

    // Scanned from here on.
    vl_obj_dict_t *dict_locals;
    vl_obj_dict_t *dict_globals;
    vl_obj_t vl_pending_exception;
    vl_obj_t stop_iteration_arg;
};

struct vl_state_vm_t {
    // Scanned (continues the thread's scanned range).
    vl_obj_t vl_kbd_exception;
    vl_obj_t vl_reload_exception;
    vl_obj_t vl_emergency_exception_obj;
    vl_obj_dict_t *vl_loaded_modules_dict;
    vl_obj_dict_t *dict_main;
    vl_obj_dict_t *vl_module_builtins_override_dict;
    vl_obj_t cur_dir;
    vl_obj_t repl_line;
    // The line editor's history, newest first (copies in the heap).
    const char *readline_hist[8];
    vl_obj_t vl_sys_path;
    vl_obj_t vl_sys_argv;
    void *vfs_cur;
    void *vfs_mount_table;
    // hash index of the run-time qstr pools (pairs of hash and qstr), or
    // null; qstr_index_alloc is SIZE_MAX once a growth failed
    uint32_t *qstr_index;
    size_t qstr_index_alloc;
    size_t qstr_index_used;
    const qstr_pool_t *last_pool;
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;

    // Not scanned.
    uint8_t warnings_action;
    // Optimisation level: 0 keeps asserts, __debug__ is True; 3 drops line tables.
    uint8_t vl_optimise_value;
};

struct vl_state_ctx_t {
    vl_state_thread_t thread;
    vl_state_vm_t vm;
    vl_state_mem_t mem;
};

extern vl_state_ctx_t vl_state_ctx;

#define VL_STATE_VM(x) (vl_state_ctx.vm.x)
#define VL_STATE_MEM(x) (vl_state_ctx.mem.x)
#define VL_STATE_THREAD(x) (vl_state_ctx.thread.x)
#define VL_STATE_MAIN_THREAD(x) (vl_state_ctx.thread.x)

// First scanned word and one past the last.
inline void **vl_state_root_start() { return reinterpret_cast<void **>(&vl_state_ctx.thread.dict_locals); }
inline void **vl_state_root_end() { return reinterpret_cast<void **>(&vl_state_ctx.vm.qstr_last_used + 1); }
