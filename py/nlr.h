// Non-local return: registration points on the machine stack. Raising an
// exception jumps to the newest point; code that must clean up during a
// jump without catching registers a jump callback instead.
//
// Rule for C++ objects: a jump does not unwind the C++ stack, so no object
// with a non-trivial destructor may be alive in any frame between a raise
// and the point it lands on. Keep such frames free of RAII types, or
// release the resource in a jump callback or under a point of your own.
//
// Points are strictly nested: each is popped by its owner on the normal
// path out of the protected code, or consumed by the jump that lands on it.
#pragma once

#include <cstddef>

#include "py/vlconfig.h"
#include "py/vlstate.h"

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;     // the exception passed by the jump that lands here
    void *regs[10];    // machine context to resume at the registration site
    uint8_t *pystack;  // Python stack pointer at registration
};

// A callback node is embedded at the start of a larger record that carries
// the callback's data; the callback receives the node's address.
typedef void (*nlr_jump_callback_fun_t)(void *ctx);
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// Links buf in as the newest point. Called by nlr_push.
void nlr_push_tail(nlr_buf_t *buf);

// Registers buf; evaluates to 0 now, and to 1 when a jump lands here
// (buf->ret_val then holds the value). __builtin_setjmp saves only what the
// compiler needs to resume (frame and stack pointer, resume address) and
// makes the calling function keep its callee-saved registers in memory.
// Locals of the calling function that are changed after the push and read
// after the jump must be volatile.
#define nlr_push(buf) (nlr_push_tail(buf), __builtin_setjmp(reinterpret_cast<void **>((buf)->regs)))

// Unlinks the newest point (on the normal path out of the protected code).
void nlr_pop();

// Transfers control to the newest point with val; never returns. With no
// point registered the port's fatal handler ends the run.
VL_NORETURN void nlr_jump(void *val);
// Jump with no handler registered: the port resets into safe mode.
VL_NORETURN void nlr_jump_fail(void *val);

// Registers a callback to run if a jump passes over the current code.
void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
// Unlinks the newest callback; calls it when run_callback is true.
void nlr_pop_jump_callback(bool run_callback);
// Unlinks and runs, newest first, every callback registered after buf (the
// ones that live deeper in the machine stack than buf).
void nlr_call_jump_callbacks(nlr_buf_t *buf);
