// Non-local return: registration points on the machine stack. Raising an
// exception jumps to the newest point; code that must clean up during a
// jump without catching registers a jump callback instead.
//
// C++ objects with destructors must not live in a frame that a jump can
// cross: the jump does not run destructors.
#pragma once

#include <cstddef>

#include "py/vlconfig.h"
#include "py/vlstate.h"

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;
    void *regs[10];
    uint8_t *pystack;
};

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(void *ctx);
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// Links buf in as the newest point. Called by nlr_push.
void nlr_push_tail(nlr_buf_t *buf);

// Registers buf; evaluates to 0 now, and to non-zero when a jump lands here
// (buf->ret_val then holds the value). __builtin_setjmp saves only what the
// compiler needs to resume (frame and stack pointer, resume address) and
// makes the calling function keep its callee-saved registers in memory.
#define nlr_push(buf) (nlr_push_tail(buf), __builtin_setjmp(reinterpret_cast<void **>((buf)->regs)))

// Unlinks the newest point (on the normal path out of the protected code).
void nlr_pop();

VL_NORETURN void nlr_jump(void *val);
// Jump with no handler registered: the port's fatal handler.
VL_NORETURN void nlr_jump_fail(void *val);

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
