// Non-local return and jump callbacks.
#include "py/nlr.h"

#if defined(TALLOW_SANITIZE)
extern "C" void __asan_handle_no_return();
#endif

void nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = VL_STATE_THREAD(nlr_top);
    buf->pystack = VL_STATE_THREAD(pystack_cur);
    VL_STATE_THREAD(nlr_top) = buf;
}

void nlr_pop() {
    VL_STATE_THREAD(nlr_top) = VL_STATE_THREAD(nlr_top)->prev;
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = VL_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    VL_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *top = VL_STATE_THREAD(nlr_jump_callback_top);
    VL_STATE_THREAD(nlr_jump_callback_top) = top->prev;
    if (run_callback) {
        top->fun(top);
    }
}

// The stack grows down: a node registered by code deeper in the call chain
// than buf's owner lies at a lower address than buf. Each node is unlinked
// before it runs, so a callback that raises does not run again.
void nlr_call_jump_callbacks(nlr_buf_t *buf) {
    nlr_jump_callback_node_t *cb = VL_STATE_THREAD(nlr_jump_callback_top);
    while (cb != nullptr && reinterpret_cast<uintptr_t>(cb) < reinterpret_cast<uintptr_t>(buf)) {
        VL_STATE_THREAD(nlr_jump_callback_top) = cb->prev;
        cb->fun(cb);
        cb = VL_STATE_THREAD(nlr_jump_callback_top);
    }
}

// Kept out of line so that __builtin_longjmp is never in the same function
// as the matching __builtin_setjmp.
VL_NOINLINE void nlr_jump(void *val) {
    nlr_buf_t *top = VL_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    // (A callback that raises lands on this same point with its own
    // exception.) Python-stack allocations made since the registration are
    // released by restoring the pointer.
    VL_STATE_THREAD(pystack_cur) = top->pystack;
    VL_STATE_THREAD(nlr_top) = top->prev;
#if defined(TALLOW_SANITIZE)
    // The frames being abandoned still have poisoned stack redzones.
    __asan_handle_no_return();
#endif
    __builtin_longjmp(reinterpret_cast<void **>(top->regs), 1);
}
