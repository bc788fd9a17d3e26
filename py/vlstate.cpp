// Storage of the interpreter state, and the native stack guard.
#include "py/vlstate.h"

#include "py/runtime.h"
#include "py/stackctrl.h"

// Holds the interpreter's single state record, zeroed at start, and measures native stack depth
// against the top and limit stored in it.
constinit vl_state_ctx_t vl_state_ctx = {};

// The collector's scan runs from thread into vm, so vm must come later.
static_assert(offsetof(vl_state_ctx_t, vm) > offsetof(vl_state_ctx_t, thread));

void vl_stack_ctrl_init() {
    volatile int stack_dummy;
    VL_STATE_THREAD(stack_top) = const_cast<char *>(reinterpret_cast<volatile char *>(&stack_dummy));
}

void vl_stack_set_top(void *top) {
    VL_STATE_THREAD(stack_top) = static_cast<char *>(top);
}

void vl_stack_set_limit(size_t limit) {
    VL_STATE_THREAD(stack_limit) = limit;
}

size_t vl_stack_usage() {
    volatile int stack_dummy;
    // The stack grows downwards, so the top minus a local's address is the depth.
    return size_t(VL_STATE_THREAD(stack_top) - reinterpret_cast<volatile char *>(&stack_dummy));
}

void vl_cstack_check() {
    // Top and limit must be set before the first check.
    if (vl_stack_usage() >= VL_STATE_THREAD(stack_limit)) {
        vl_raise_recursion_depth();
    }
}
