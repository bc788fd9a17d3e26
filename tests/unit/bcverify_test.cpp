// The loader's stack verifier on hand-made instruction sequences: what any
// path could push past the frame, pop from an empty stack, or do with
// handler entries the frame does not have is refused.
#include "vm_fixture.h"

#include "py/opcodes.h"
#include "py/bcverify.h"

#include <vector>

using namespace vmtest;

class BcVerifyTest : public VmTest {};

namespace {

// A short signed jump from the instruction at `from` (opcode plus one
// offset byte) to `to`.
byte jump_to(int from, int to) { return byte(to - (from + 2) + 64); }
// A short forward jump (SETUP_*, FOR_ITER, POP_EXCEPT_JUMP).
byte fjump_to(int from, int to) { return byte(to - (from + 2)); }

struct verify_case_t {
    const char *what;
    std::vector<byte> code;
    size_t stack;
    size_t handlers;
    bool ok;
};

}  // namespace

TEST_F(BcVerifyTest, EveryPathStaysWithinTheFrame) {
    const byte NONE = VL_BC_LOAD_CONST_NONE, RET = VL_BC_RETURN_VALUE, POP = VL_BC_POP_TOP;
    const verify_case_t cases[] = {
        {"return None", {NONE, RET}, 1, 0, true},
        {"no room for the value returned", {NONE, RET}, 0, 0, false},
        {"return from an empty stack", {RET}, 4, 0, false},
        {"pop from an empty stack", {POP, NONE, RET}, 4, 0, false},
        {"running off the end", {NONE}, 4, 0, false},
        {"a loop that pushes on every turn", {NONE, VL_BC_JUMP, jump_to(1, 0)}, 8, 0, false},
        {"a loop that keeps its depth", {NONE, POP, VL_BC_JUMP, jump_to(2, 0)}, 1, 0, true},
        {"paths that meet at different depths, the deeper too deep",
         {NONE, VL_BC_POP_JUMP_IF_TRUE, jump_to(1, 5), NONE, NONE, NONE, NONE, RET}, 3, 0, false},
        {"a call that takes more than was pushed", {NONE, VL_BC_CALL_FUNCTION, 2, RET}, 4, 0, false},
        {"a call that takes what was pushed", {NONE, NONE, NONE, VL_BC_CALL_FUNCTION, 2, RET}, 3, 0, true},
        {"a tuple of more items than pushed", {NONE, VL_BC_BUILD_TUPLE, 3, RET}, 4, 0, false},
        {"unpacking past the frame", {NONE, VL_BC_UNPACK_SEQUENCE, 9, RET}, 4, 0, false},
        {"a handler block in a frame without handler entries",
         {VL_BC_SETUP_EXCEPT, fjump_to(0, 4), NONE, RET, RET}, 2, 0, false},
        {"a handler block with its entry",
         {VL_BC_SETUP_EXCEPT, fjump_to(0, 4), NONE, RET, RET}, 2, 1, true},
        {"ending a block that was never set up", {NONE, VL_BC_END_FINALLY, NONE, RET}, 2, 1, false},
        {"leaving a handler that was never set up", {VL_BC_POP_EXCEPT_JUMP, 0, NONE, RET}, 2, 1, false},
        {"unwinding more blocks than are set up", {VL_BC_UNWIND_JUMP, jump_to(0, 3), 1, NONE, RET}, 4, 1, false},
        {"a loop step without its iterator", {NONE, VL_BC_FOR_ITER, fjump_to(1, 4), POP, NONE, RET}, 8, 0, false},
    };
    for (const verify_case_t &c : cases) {
        EXPECT_EQ(vl_bc_verify_stack(c.code.data(), c.code.size(), c.stack, c.handlers), c.ok) << c.what;
    }
}
