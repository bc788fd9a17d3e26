// Non-local return points and jump callbacks: where a jump lands, what it
// restores, and which callbacks it runs on the way.
#include <gtest/gtest.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "tests/unit/vm_fixture.h"

namespace {

// Sets return points with nlr_push, jumps to them directly or by raising, and checks where control
// lands and what is left linked. nlr_push gives 0 when it sets the point and nonzero when a jump
// lands there, so one call is left twice. Points and jump callbacks form two newest-first lists in
// the thread state. Their records are locals of the functions that register them, so they must be
// unlinked, by a pop or a jump, before those frames end.
class NlrTest : public vmtest::VmTest {};

int marker_a, marker_b;

// Ends by jumping at depth 0, which the compiler cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
VL_NOINLINE void jump_from_depth(int depth, void *val) {
    volatile char pad[64];
    pad[0] = char(depth);
    if (depth == 0) {
        nlr_jump(val);
    }
    jump_from_depth(depth - 1, val);
    pad[1] = pad[0];
}
#pragma GCC diagnostic pop

TEST_F(NlrTest, JumpLandsOnNewestPointAndUnlinksIt) {
    nlr_buf_t outer;
    nlr_buf_t inner;
    // Volatile because it changes after the outer nlr_push and is read after a jump back to it; a
    // copy held in a register could be stale.
    volatile int landed_inner = 0;
    if (nlr_push(&outer) == 0) {
        if (nlr_push(&inner) == 0) {
            jump_from_depth(5, &marker_a);
            FAIL() << "jump returned";
        } else {
            landed_inner = 1;
            EXPECT_EQ(inner.ret_val, &marker_a);
            // The landing point is gone; the outer one is the newest again.
            EXPECT_EQ(VL_STATE_THREAD(nlr_top), &outer);
            nlr_jump(&marker_b);
        }
        FAIL() << "second jump returned";
    } else {
        EXPECT_EQ(landed_inner, 1);
        EXPECT_EQ(outer.ret_val, &marker_b);
        EXPECT_EQ(VL_STATE_THREAD(nlr_top), nullptr);
    }
}

TEST_F(NlrTest, PopRestoresPreviousPoint) {
    nlr_buf_t a;
    nlr_buf_t b;
    ASSERT_EQ(nlr_push(&a), 0);
    ASSERT_EQ(nlr_push(&b), 0);
    EXPECT_EQ(VL_STATE_THREAD(nlr_top), &b);
    EXPECT_EQ(b.prev, &a);
    nlr_pop();
    EXPECT_EQ(VL_STATE_THREAD(nlr_top), &a);
    nlr_pop();
    EXPECT_EQ(VL_STATE_THREAD(nlr_top), nullptr);
}

TEST_F(NlrTest, JumpReleasesPythonStackAllocatedAfterThePoint) {
    void *before_push = vl_pystack_alloc(16);
    // Taken after the 16-byte block, so the jump must drop the 256 and 512 byte blocks but keep
    // this one.
    uint8_t *at_push = VL_STATE_THREAD(pystack_cur);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_pystack_alloc(256);
        vl_pystack_alloc(512);
        nlr_jump(&marker_a);
    }
    EXPECT_EQ(VL_STATE_THREAD(pystack_cur), at_push);
    EXPECT_LT(static_cast<uint8_t *>(before_push), at_push);
}

// Callback records as code deeper in the call chain would embed them.
struct log_cb_t {
    // Must stay the first member: the callback gets the node's address and casts it to the whole
    // record.
    nlr_jump_callback_node_t node;
    int id;
};
int cb_log[8];
// Shared by the callback tests, so each one resets it before registering anything.
int cb_count;

void log_callback(void *ctx) {
    cb_log[cb_count++] = static_cast<log_cb_t *>(ctx)->id;
}

// Kept out of line so that both records lie in a deeper frame than the return point, which is what
// makes the jump run them.
VL_NOINLINE void register_two_and_jump() {
    log_cb_t first;
    first.id = 1;
    nlr_push_jump_callback(&first.node, log_callback);
    log_cb_t second;
    second.id = 2;
    nlr_push_jump_callback(&second.node, log_callback);
    nlr_jump(&marker_a);
}

VL_NOINLINE void protected_register_two_and_jump() {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        register_two_and_jump();
    }
}

TEST_F(NlrTest, JumpRunsCallbacksRegisteredBelowThePointNewestFirst) {
    cb_count = 0;
    // Registered by a caller of the point's owner (higher in the stack):
    // the jump must leave it alone.
    log_cb_t outside;
    outside.id = 9;
    nlr_push_jump_callback(&outside.node, log_callback);
    protected_register_two_and_jump();
    ASSERT_EQ(cb_count, 2);
    EXPECT_EQ(cb_log[0], 2);
    EXPECT_EQ(cb_log[1], 1);
    EXPECT_EQ(VL_STATE_THREAD(nlr_jump_callback_top), &outside.node);
    // With false the node is unlinked without running, so the count stays at 2.
    nlr_pop_jump_callback(false);
    EXPECT_EQ(cb_count, 2);
    EXPECT_EQ(VL_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

TEST_F(NlrTest, PopJumpCallbackRunsOnlyWhenAsked) {
    cb_count = 0;
    log_cb_t a;
    a.id = 5;
    nlr_push_jump_callback(&a.node, log_callback);
    log_cb_t b;
    b.id = 6;
    nlr_push_jump_callback(&b.node, log_callback);
    // Pops work on the newest node: this one runs b and logs 6, the next drops a silently.
    nlr_pop_jump_callback(true);
    nlr_pop_jump_callback(false);
    ASSERT_EQ(cb_count, 1);
    EXPECT_EQ(cb_log[0], 6);
    EXPECT_EQ(VL_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

void raising_callback(void *ctx) {
    vl_raise_ValueError(VL_ERROR_TEXT("Invalid argument"));
}

VL_NOINLINE void register_raising_and_jump() {
    nlr_jump_callback_node_t node;
    nlr_push_jump_callback(&node, raising_callback);
    vl_raise_TypeError(VL_ERROR_TEXT("division by zero"));
}

TEST_F(NlrTest, CallbackThatRaisesReplacesTheExceptionAndRunsOnce) {
    // The jump starts with a TypeError, and the callback's ValueError takes its place. The node
    // has to be unlinked before its callback runs, or the second raise would call it again.
    vl_obj_t exc = vmtest::catch_raise([](void *) { register_raising_and_jump(); }, nullptr);
    EXPECT_TRUE(vmtest::exc_is(exc, &vl_type_ValueError));
    EXPECT_EQ(VL_STATE_THREAD(nlr_jump_callback_top), nullptr);
    EXPECT_EQ(VL_STATE_THREAD(nlr_top), nullptr);
}

TEST_F(NlrTest, RaiseThroughNestedNativeFramesCarriesTheException) {
    vl_obj_t exc = vmtest::catch_raise(
        [](void *) {
            nlr_buf_t inner;
            if (nlr_push(&inner) == 0) {
                vl_raise_msg_varg(&vl_type_IndexError, VL_ERROR_TEXT("%q out of range"), qstr(VL_QSTR_args));
            }
            // Caught here and raised again outward.
            nlr_jump(inner.ret_val);
        },
        nullptr);
    EXPECT_EQ(vmtest::exc_text(exc), "IndexError: args out of range");
}

}  // namespace
