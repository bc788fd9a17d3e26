// The interpreter loop at the edges Python scripts cannot reach: bytes that
// are not opcodes, pending events raised at jumps, the Python stack running
// out, the frame layout, and what argument binding leaves in a frame.
#include <cstring>

#include "py/execsource.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objfunbc.h"
#include "py/vm.h"
#include "tests/unit/vm_fixture.h"

namespace {

class VmLoop : public vmtest::VmTest {};

struct source_t {
    const char *src;
    vl_obj_t fun;   // the compiled module function, when only compiled
};

void compile_only(void *ctx) {
    source_t *s = static_cast<source_t *>(ctx);
    vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("<test>"), s->src, strlen(s->src), 0);
    s->fun = vl_parse_compile_execute(lex, VL_PARSE_FILE_INPUT, nullptr, nullptr);
}

void run_fun(void *ctx) {
    vl_call_function_0(static_cast<source_t *>(ctx)->fun);
}

void run_source(void *ctx) {
    source_t *s = static_cast<source_t *>(ctx);
    vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("<test>"), s->src, strlen(s->src), 0);
    vl_obj_dict_t *g = VL_STATE_VM(dict_main);
    vl_parse_compile_execute(lex, VL_PARSE_FILE_INPUT, g, g);
}

vl_obj_t run(const char *src) {
    source_t s = {src, OBJ_NULL_HANDLE};
    return vmtest::catch_raise(run_source, &s);
}

vl_obj_t global(const char *name) {
    vl_map_elem_t *e =
        vl_map_lookup(&VL_STATE_VM(dict_main)->map, VL_OBJ_NEW_QSTR(qstr_from_str(name)), VL_MAP_LOOKUP);
    return e == nullptr ? OBJ_NULL_HANDLE : e->value;
}

// The line of the innermost traceback entry.
size_t innermost_line(vl_obj_t exc) {
    size_t n;
    size_t *values;
    vl_obj_exception_get_traceback(exc, &n, &values);
    return n >= 3 ? values[n - 2] : 0;
}

}  // namespace

TEST_F(VmLoop, ByteThatIsNoOpcodeEscapesEveryHandlerOfItsFrame) {
    // `x = 7` compiles to the one byte 0x77 (small int 7) and a store; the
    // byte is replaced by 0x00, which is no opcode
    source_t s = {"try:\n    x = 7\nexcept:\n    x = 'caught'\n", OBJ_NULL_HANDLE};
    ASSERT_EQ(vmtest::catch_raise(compile_only, &s), OBJ_NULL_HANDLE);
    vl_obj_fun_bc_t *fun = VL_OBJ_TO_PTR<vl_obj_fun_bc_t>(s.fun);
    vl_bc_prelude_t prelude;
    vl_bc_prelude_decode(fun->bytecode, &prelude);
    byte *code = const_cast<byte *>(prelude.bytecode);
    byte *p = static_cast<byte *>(memchr(code, VL_BC_LOAD_CONST_SMALL_INT_MULTI + 16 + 7, 16));
    ASSERT_NE(p, nullptr);
    *p = 0x00;

    vl_obj_t exc = vmtest::catch_raise(run_fun, &s);
    EXPECT_EQ(vmtest::exc_text(exc), "NotImplementedError: opcode");
    size_t n;
    size_t *values;
    vl_obj_exception_get_traceback(exc, &n, &values);
    EXPECT_EQ(n, 0u) << "no traceback entry for a byte that is not an opcode";
    EXPECT_EQ(global("x"), OBJ_NULL_HANDLE);
}

namespace {
int hook_calls;
int interrupt_after;
void counting_hook() {
    hook_calls++;
    if (hook_calls == interrupt_after) {
        vl_sched_keyboard_interrupt();
    }
}
}  // namespace

TEST_F(VmLoop, EndlessLoopStopsAtThePendingInterruptWithItsLine) {
    hook_calls = 0;
    interrupt_after = 1000;
    vl_set_background_hook(counting_hook);
    vl_obj_t exc = run("n = 0\nwhile True: n += 1\n");
    vl_set_background_hook(nullptr);
    EXPECT_EQ(exc, VL_STATE_VM(vl_kbd_exception));
    EXPECT_EQ(VL_STATE_THREAD(vl_pending_exception), OBJ_NULL_HANDLE) << "the pending slot is cleared";
    EXPECT_GE(hook_calls, 1000) << "background work ran at every jump";
    EXPECT_EQ(innermost_line(exc), 2u) << "the line of the loop's jump";
    vl_obj_t n = global("n");
    ASSERT_TRUE(vl_obj_is_small_int(n));
    EXPECT_GT(VL_OBJ_SMALL_INT_VALUE(n), 900);
}

TEST_F(VmLoop, InterruptIsCatchableAndNoticedAfterMethodCalls) {
    hook_calls = 0;
    interrupt_after = 3;
    vl_set_background_hook(counting_hook);
    // a straight line of method calls: no jump, every call is a check point
    vl_obj_t exc = run("l = []\ntry:\n    l.append(1)\n    l.append(2)\n    l.append(3)\n    l.append(4)\n"
                       "except KeyboardInterrupt:\n    r = len(l)\n");
    vl_set_background_hook(nullptr);
    EXPECT_EQ(exc, OBJ_NULL_HANDLE);
    vl_obj_t r = global("r");
    ASSERT_TRUE(vl_obj_is_small_int(r));
    EXPECT_LT(VL_OBJ_SMALL_INT_VALUE(r), 4);
}

TEST_F(VmLoop, InterruptIsNoticedWhenAPythonMethodReturns) {
    hook_calls = 0;
    interrupt_after = 3;
    vl_set_background_hook(counting_hook);
    // the method's frame runs in the caller's loop; its return is followed
    // by the check of the method call
    vl_obj_t exc = run("class O:\n    def m(self, v):\n        return v\no = O()\nr = 0\ntry:\n"
                       "    r = o.m(1)\n    r = o.m(2)\n    r = o.m(3)\n    r = o.m(4)\n    r = o.m(5)\n"
                       "except KeyboardInterrupt:\n    pass\n");
    vl_set_background_hook(nullptr);
    EXPECT_EQ(exc, OBJ_NULL_HANDLE);
    vl_obj_t r = global("r");
    ASSERT_TRUE(vl_obj_is_small_int(r));
    EXPECT_LT(VL_OBJ_SMALL_INT_VALUE(r), 5);
}

TEST_F(VmLoop, PendingCallbacksModeClearsWithoutRaising) {
    VL_STATE_THREAD(vl_pending_exception) = VL_STATE_VM(vl_kbd_exception);
    vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_ONLY);
    EXPECT_NE(VL_STATE_THREAD(vl_pending_exception), OBJ_NULL_HANDLE);
    vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    EXPECT_EQ(VL_STATE_THREAD(vl_pending_exception), OBJ_NULL_HANDLE);
}

TEST_F(VmLoop, DeepRecursionRaisesRuntimeErrorAndTheStackIsReusable) {
    size_t before = vl_pystack_usage();
    vl_obj_t exc = run("def r(n):\n    return r(n + 1)\nr(0)\n");
    ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_RuntimeError));
    std::string text = vmtest::exc_text(exc);
    EXPECT_TRUE(text == "RuntimeError: pystack exhausted" || text == "RuntimeError: maximum recursion depth exceeded")
        << text;
    EXPECT_EQ(vl_pystack_usage(), before) << "every frame was released by the jump";
    EXPECT_EQ(run("def r(n):\n    return 0 if n == 0 else r(n - 1)\nx = r(20)\n"), OBJ_NULL_HANDLE);
    EXPECT_EQ(global("x"), VL_OBJ_NEW_SMALL_INT(0));
}

TEST_F(VmLoop, DefaultsAreStoredInOrderThenTheKeywordDict) {
    ASSERT_EQ(run("def f(a, b=2, *, c=3):\n    return a, b, c\n"), OBJ_NULL_HANDLE);
    vl_obj_fun_bc_t *f = VL_OBJ_TO_PTR<vl_obj_fun_bc_t>(global("f"));
    EXPECT_EQ(f->extra_args[0], VL_OBJ_NEW_SMALL_INT(2));
    ASSERT_TRUE(vl_obj_is_type(f->extra_args[1], &vl_type_dict));
    EXPECT_EQ(vmtest::repr(f->extra_args[1]), "{'c': 3}");
}

TEST_F(VmLoop, GeneratorFrameDropsTheYieldedValue) {
    ASSERT_EQ(run("def g():\n    yield [1]\n    yield 2\nit = g()\nv = next(it)\n"), OBJ_NULL_HANDLE);
    vl_obj_gen_instance_t *gen = VL_OBJ_TO_PTR<vl_obj_gen_instance_t>(global("it"));
    ASSERT_NE(gen->code_state.ip, nullptr);
    EXPECT_EQ(*gen->code_state.sp, vl_const_none) << "a suspended generator holds no reference to the value";
    EXPECT_EQ(vmtest::repr(global("v")), "[1]");
}

TEST_F(VmLoop, FrameHeaderAndHandlerEntriesHaveTheirFixedSizes) {
    EXPECT_EQ(vl_code_state_size(4, 2), (5 + 4 + 3 * 2) * sizeof(vl_obj_t));
    EXPECT_EQ(offsetof(vl_code_state_t, state), 5 * sizeof(vl_obj_t));
}

namespace {
// The lines of exc's traceback in recording order: innermost first.
std::string traceback_lines(vl_obj_t exc) {
    size_t n;
    size_t *values;
    vl_obj_exception_get_traceback(exc, &n, &values);
    std::string out;
    for (size_t i = 0; i + 2 < n; i += 3) {
        out += (out.empty() ? "" : " ") + std::to_string(values[i + 1]);
    }
    return out;
}
}  // namespace

TEST_F(VmLoop, ReRaisesAddNoSecondEntryForTheirFrame) {
    struct {
        const char *src;
        const char *lines;
    } cases[] = {
        // bare raise re-raises what the frame recorded when it caught it
        {"try:\n    raise ValueError\nexcept ValueError:\n    raise\n", "2"},
        // raising the object again is a new raise at its own line
        {"try:\n    raise ValueError\nexcept ValueError as e:\n    raise e\n", "2 4"},
        // the end of a finally body passes the exception on
        {"try:\n    raise ValueError\nfinally:\n    pass\n", "2"},
        // an unmatched except clause passes it on the same way
        {"try:\n    raise ValueError\nexcept KeyError:\n    pass\n", "2"},
        // one entry for every frame it leaves
        {"def f():\n    raise ValueError\ndef g():\n    f()\ng()\n", "2 4 5"},
    };
    for (auto &c : cases) {
        vl_obj_t exc = run(c.src);
        ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_ValueError)) << c.src;
        EXPECT_EQ(traceback_lines(exc), c.lines) << c.src;
    }
}
