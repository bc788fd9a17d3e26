// The bytecode interpreter: the frame of one activation on the Python
// stack, its exception-handler entries, and the entry point that runs a
// frame until it returns, yields or lets an exception escape.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"
#include "py/obj.h"

struct vl_obj_fun_bc_t;
struct vl_obj_dict_t;

// One handler entry (try/except, try/finally, with). val_sp is the
// value-stack pointer at set-up; bit 1 marks a finally or with block.
struct vl_exc_stack_t {
    const byte *handler;
    uintptr_t val_sp;
    vl_obj_t prev_exc;   // the exception this handler is handling, or null
};
static_assert(sizeof(vl_exc_stack_t) == 3 * sizeof(vl_obj_t), "a handler entry is three words");

constexpr uintptr_t VL_EXC_SP_FINALLY_TAG = 2;
constexpr uintptr_t VL_EXC_SP_WITH_TAG = 1;   // a with block: its __exit__ and self lie below val_sp
inline vl_obj_t *vl_exc_val_sp(const vl_exc_stack_t *e) {
    return reinterpret_cast<vl_obj_t *>(e->val_sp & ~uintptr_t(3));
}
inline bool vl_exc_is_finally(const vl_exc_stack_t *e) { return (e->val_sp & VL_EXC_SP_FINALLY_TAG) != 0; }

// A frame: a five-word header, n_state words of locals (numbered downward
// from the top) and value stack (growing upward from state[0]), then the
// handler entries.
struct vl_code_state_t {
    vl_obj_fun_bc_t *fun_bc;
    const byte *ip;        // the opcode executing, or the resume position after a yield
    vl_obj_t *sp;          // topmost occupied slot; state - 1 when empty
    uint16_t n_state;
    uint16_t exc_sp_idx;   // active handler entries, while suspended and at entry
    vl_obj_dict_t *old_globals;
    vl_obj_t state[];
};
static_assert(sizeof(vl_code_state_t) == 5 * sizeof(vl_obj_t), "the frame header is five words");

enum vl_vm_return_kind_t {
    VL_VM_RETURN_NORMAL = 0,
    VL_VM_RETURN_YIELD = 1,
    VL_VM_RETURN_EXCEPTION = 2,
};

// Runs the frame. inject_exc (null, or an exception instance or class) is
// raised at the resume point, or handed to the delegated-to iterator when
// the frame is suspended in a yield from. Never raises to the caller: an
// escaping exception is reported with VL_VM_RETURN_EXCEPTION and left in
// state[0]; a return or yield leaves the value at *sp.
vl_vm_return_kind_t vl_execute_bytecode(vl_code_state_t *code_state, vl_obj_t inject_exc);

// Bytes of a frame for a signature's state size and handler count,
// rounded as the Python stack rounds.
inline size_t vl_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(vl_code_state_t) + n_state * sizeof(vl_obj_t) + n_exc_stack * sizeof(vl_exc_stack_t);
}

// Binds a call's arguments into a fresh frame whose fun_bc and n_state are
// set: n_args positional values, then n_kw (key, value) pairs with interned
// keys. Sets ip to the first opcode and clears the stack and handlers.
void vl_setup_code_state(vl_code_state_t *code_state, size_t n_args, size_t n_kw, const vl_obj_t *args);
// The same for a caller that has decoded the signature already: after_sig
// points just past it in the function's bytecode.
void vl_setup_code_state_sig(vl_code_state_t *code_state, const vl_bc_signature_t &sig, const byte *after_sig,
                             size_t n_args, size_t n_kw, const vl_obj_t *args);

// Pending events, polled by the interpreter at jumps, after method calls and
// at the end of break/continue unwinding.
enum vl_handle_pending_t {
    VL_HANDLE_PENDING_CALLBACKS_ONLY,
    VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS,
    VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS,
};
// Takes the pending exception (with interrupts held off) and raises it, or
// clears it, by the mode.
void vl_handle_pending_internal(vl_handle_pending_t mode);
// Called from the console's receive path: the preallocated KeyboardInterrupt
// becomes the pending exception with a cleared traceback.
void vl_sched_keyboard_interrupt();
// The supervisor's queue of background work; runs every queued callback.
void background_callback_run_all();
