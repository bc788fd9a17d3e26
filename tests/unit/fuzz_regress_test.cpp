// Regressions found by fuzzing the front end (tests/fuzz): each case is the
// smallest input that showed the fault, checked for the sound outcome.
#include <string>

#include "py/objexcept.h"
#include "py/persistentcode.h"
#include "py/stackctrl.h"
#include "tests/unit/compile_support.h"

namespace {

struct source_t {
    const char *text;
    size_t len;
};

// Like comptest::compile_fn, for sources that hold 0 bytes.
void compile_len(void *p) {
    source_t *src = static_cast<source_t *>(p);
    qstr name = qstr_from_str("<stdin>");
    vl_lexer_t *lex = vl_lexer_new_from_str_len(name, src->text, src->len, 0);
    vl_parse_tree_t tree = vl_parse(lex, VL_PARSE_FILE_INPUT);
    vl_module_context_t *ctx = m_new<vl_module_context_t>(1);
    vl_compile_to_raw_code(tree.root, VL_PARSE_FILE_INPUT, name, false, ctx);
    vl_parse_tree_clear(&tree);
}

class FuzzRegressTest : public vmtest::VmTest {
protected:
    // "ok", or "Type: message @line" of the compile error.
    static std::string compile_result(const std::string &text) {
        source_t src{text.data(), text.size()};
        vl_obj_t exc = vmtest::catch_raise(compile_len, &src);
        if (exc == OBJ_NULL_HANDLE) {
            return "ok";
        }
        size_t n;
        size_t *tb;
        vl_obj_exception_get_traceback(exc, &n, &tb);
        return vmtest::exc_text(exc) + (n >= 3 ? " @" + std::to_string(tb[1]) : "");
    }
};

struct image_t {
    const byte *data;
    size_t len;
    vl_compiled_module_t cm;
};

void load_fn(void *p) {
    image_t *im = static_cast<image_t *>(p);
    im->cm.context = m_new<vl_module_context_t>(1);
    vl_raw_code_load_mem(im->data, im->len, &im->cm);
}

vl_obj_t load(const std::string &bytes, vl_compiled_module_t *out = nullptr) {
    image_t im{reinterpret_cast<const byte *>(bytes.data()), bytes.size(), {nullptr, nullptr}};
    vl_obj_t exc = vmtest::catch_raise(load_fn, &im);
    if (out != nullptr) {
        *out = im.cm;
    }
    return exc;
}

struct save_args_t {
    comptest::compiled_t c;
    vstr_t out;
};

void save_fn(void *p) {
    save_args_t *a = static_cast<save_args_t *>(p);
    vl_compiled_module_t cm{a->c.ctx, a->c.rc};
    vl_raw_code_save(&cm, &a->out);
}

// The .vly image of src, which must compile.
std::string image_of(const std::string &src) {
    save_args_t a;
    EXPECT_EQ(comptest::compile(src.c_str(), &a.c), OBJ_NULL_HANDLE) << src.substr(0, 80);
    vstr_init(&a.out, 64);
    EXPECT_EQ(vmtest::catch_raise(save_fn, &a), OBJ_NULL_HANDLE);
    std::string s(a.out.buf, a.out.len);
    vstr_clear(&a.out);
    return s;
}

std::string repeat(const char *s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += s;
    }
    return out;
}

// A string literal whose source bytes are not UTF-8 used to give an
// interned str holding invalid UTF-8 when short, and a UnicodeError with
// neither message nor line when long. Both are now a syntax error at the
// literal's line; valid non-ASCII text and bytes literals are unaffected.
TEST_F(FuzzRegressTest, StringLiteralThatIsNotUtf8IsASyntaxError) {
    static const struct {
        const char *src;
        const char *result;
    } cases[] = {
        {"x = 1\ns = '\xd5'\n", "SyntaxError: invalid syntax @2"},
        {"s = 'a longer literal with a stray \x80 continuation byte'\n", "SyntaxError: invalid syntax @1"},
        {"s = '''\n\xff'''\n", "SyntaxError: invalid syntax @1"},
        {"s = 'ab' '\xe2\x82'\n", "SyntaxError: invalid syntax @1"},
        {"s = f'{x}\xf0'\n", "SyntaxError: invalid syntax @1"},
        {"s = 'caf\xc3\xa9' + '\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e and more text'\n", "ok"},
        {"b = b'\xff\xfe' + rb'\x80'\n", "ok"},
        {"s = '\\xff\\u20ac'\n", "ok"},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(compile_result(k.src), k.result) << k.src;
    }
}

// A string literal's bytes, 0 bytes included.
#define BYTES(lit) std::string(lit, sizeof(lit) - 1)

// A 0 byte in an f-string expression ended the replay of the arguments
// early: the error came from a later line, or the source after the literal
// was taken as the rest of the call.
TEST_F(FuzzRegressTest, ZeroByteInFStringExpressionIsMalformed) {
    const std::string cases[] = {
        BYTES("s = f'{a\0b}'\nx = 1\n"),
        BYTES("s = f'{a\0}' ),)\n"),
    };
    for (const std::string &src : cases) {
        EXPECT_EQ(compile_result(src), "SyntaxError: malformed f-string @1");
    }
    EXPECT_EQ(compile_result(BYTES("s = f'{a}\0'\n")), "ok");
}

// A str constant of a .vly file that is not UTF-8 is refused like any
// other damage instead of raising a bare UnicodeError.
TEST_F(FuzzRegressTest, VlyStrConstantThatIsNotUtf8IsIncompatible) {
    std::string image = image_of("s = 'a constant string of some length'\n");
    size_t at = image.find("a constant");
    ASSERT_NE(at, std::string::npos);
    vl_compiled_module_t cm;
    ASSERT_EQ(load(image, &cm), OBJ_NULL_HANDLE);
    image[at + 2] = char(0xC3);   // a lead byte followed by an ASCII byte
    EXPECT_EQ(vmtest::exc_text(load(image)), "ValueError: incompatible .vly file");
}

// The first function defined in src, with the module's constants.
struct child_t {
    std::string fun_data;
    size_t n_children;
    const vl_module_constants_t *consts;
};

child_t first_child(const char *src) {
    comptest::compiled_t c;
    EXPECT_EQ(comptest::compile(src, &c), OBJ_NULL_HANDLE);
    const vl_raw_code_t *rc = c.rc->children[0];
    return {std::string(reinterpret_cast<const char *>(rc->fun_data), rc->fun_data_len), rc->n_children,
            &c.ctx->constants};
}

bool verifies(const child_t &f, const std::string &fun_data) {
    return vl_bc_verify_fun_data(reinterpret_cast<const byte *>(fun_data.data()), fun_data.size(), f.n_children,
                                 f.consts);
}

// The same function data with another signature.
std::string with_signature(const std::string &fun_data, const vl_bc_signature_t &sig) {
    const byte *ip = reinterpret_cast<const byte *>(fun_data.data());
    vl_bc_signature_t old;
    vl_bc_decode_signature(&ip, &old);
    byte buf[32];
    size_t n = vl_bc_encode_signature(sig, buf, sizeof(buf));
    return std::string(reinterpret_cast<char *>(buf), n) +
           fun_data.substr(size_t(ip - reinterpret_cast<const byte *>(fun_data.data())));
}

// The loader's checks let through two ways for a damaged file to reach
// outside the frame: the one-byte LOAD_FAST/STORE_FAST forms carry a local
// number that was not compared with the frame size, and *args and **kwargs
// are stored after the parameters even when the frame has no slots left.
TEST_F(FuzzRegressTest, LoaderKeepsLocalsInsideTheFrame) {
    child_t f = first_child("def f(a):\n    b = a\n    return b\n");
    ASSERT_TRUE(verifies(f, f.fun_data));
    const byte *ip = reinterpret_cast<const byte *>(f.fun_data.data());
    vl_bc_signature_t sig;
    vl_bc_decode_signature(&ip, &sig);
    ASSERT_LT(sig.n_state, 16u);   // one past the frame is still a one-byte form
    size_t load = f.fun_data.rfind(char(VL_BC_LOAD_FAST_MULTI));
    size_t store = f.fun_data.rfind(char(VL_BC_STORE_FAST_MULTI + 1));
    ASSERT_NE(load, std::string::npos);
    ASSERT_NE(store, std::string::npos);
    for (size_t at : {load, store}) {
        std::string bad = f.fun_data;
        bad[at] = char(bad[at] + sig.n_state - (bad[at] & 0x0F));   // first local past the frame
        EXPECT_FALSE(verifies(f, bad)) << at;
        bad[at] = char(bad[at] - 1);   // last local of the frame
        EXPECT_TRUE(verifies(f, bad)) << at;
    }

    child_t g = first_child("def g(*a, **k):\n    pass\n");
    ip = reinterpret_cast<const byte *>(g.fun_data.data());
    vl_bc_decode_signature(&ip, &sig);
    ASSERT_TRUE(verifies(g, g.fun_data));
    sig.n_state = 1;   // room for *a only
    EXPECT_FALSE(verifies(g, with_signature(g.fun_data, sig)));
    sig.n_state = 2;   // both arguments, but no room for the value returned
    EXPECT_FALSE(verifies(g, with_signature(g.fun_data, sig)));
    sig.n_state = 3;
    EXPECT_TRUE(verifies(g, with_signature(g.fun_data, sig)));
}

// The loader refused more than 64 levels of nested functions or constant
// tuples, so programs the compiler accepts could not be loaded back. Depth
// is now bounded by the native stack alone, as in the compiler.
TEST_F(FuzzRegressTest, DeeplyNestedCodeAndConstantsLoadBack) {
    const std::string programs[] = {
        "f = " + repeat("lambda:", 100) + "1\n",
        "t = " + repeat("(1,", 100) + "2" + repeat(")", 100) + "\n",
        [] {
            std::string s;
            for (int i = 0; i < 70; i++) {
                s += std::string(size_t(i), ' ') + "def f():\n";
            }
            return s + std::string(70, ' ') + "pass\n";
        }(),
    };
    for (const std::string &src : programs) {
        std::string image = image_of(src);
        vl_compiled_module_t cm;
        vl_obj_t exc = load(image, &cm);
        EXPECT_EQ(exc, OBJ_NULL_HANDLE) << vmtest::exc_text(exc) << " " << src.substr(0, 40);
    }
}

// Very deep nesting in a file ends with the recursion error, not a crash.
TEST_F(FuzzRegressTest, VlyNestingBeyondTheStackIsARecursionError) {
    std::string image = image_of("t = ((1,),)\n");
    // Replace the constant by 100000 nested one-item tuples.
    size_t at = image.find(std::string("\x0a\x01\x0a\x01\x07", 5));
    ASSERT_NE(at, std::string::npos);
    std::string deep = repeat("\x0a\x01", 100000);
    image.replace(at, 4, deep);
    size_t saved = VL_STATE_THREAD(stack_limit);
    vl_stack_set_limit(vl_stack_usage() + 32 * 1024);
    vl_obj_t exc = load(image);
    vl_stack_set_limit(saved);
    EXPECT_EQ(vmtest::exc_text(exc), "RuntimeError: maximum recursion depth exceeded");
}

// Stack painted below the guard's limit plus a slack for the code that runs
// after a passed check: a recursion that never checks writes into it.
#if defined(TALLOW_SANITIZE)
constexpr size_t GUARD_SLACK = 192 * 1024;
#define REGRESS_NO_ASAN __attribute__((no_sanitize_address))
#else
constexpr size_t GUARD_SLACK = 48 * 1024;
#define REGRESS_NO_ASAN
#endif
constexpr size_t GUARD_ZONE = 8 * 1024;

REGRESS_NO_ASAN VL_NOINLINE void paint(volatile unsigned char *p) {
    for (size_t i = 0; i < GUARD_ZONE; i++) {
        p[i] = 0x5A;
    }
}

REGRESS_NO_ASAN VL_NOINLINE bool painted(volatile unsigned char *p) {
    for (size_t i = 0; i < GUARD_ZONE; i++) {
        if (p[i] != 0x5A) {
            return false;
        }
    }
    return true;
}

struct guarded_t {
    std::string error;
    bool stayed_within;
};

// Runs fn(ctx) with the native-stack guard 16 KiB below the current depth.
guarded_t run_guarded(void (*fn)(void *), void *ctx) {
    size_t saved = VL_STATE_THREAD(stack_limit);
    size_t limit = vl_stack_usage() + 16 * 1024;
    volatile unsigned char *zone =
        reinterpret_cast<unsigned char *>(VL_STATE_THREAD(stack_top)) - limit - GUARD_SLACK - GUARD_ZONE;
    paint(zone);
    vl_stack_set_limit(limit);
    vl_obj_t exc = vmtest::catch_raise(fn, ctx);
    vl_stack_set_limit(saved);
    return {exc == OBJ_NULL_HANDLE ? "ok" : vmtest::exc_text(exc), painted(zone)};
}

void compile_only(void *p) {
    comptest::compiled_t c;
    vl_obj_t exc = comptest::compile(static_cast<const char *>(p), &c);
    if (exc != OBJ_NULL_HANDLE) {
        nlr_jump(VL_OBJ_TO_PTR(exc));
    }
}

// Compiler recursions that did not check the native stack: conditions
// (not, and/or), assignment and del targets, comprehension clauses, with
// items and constant-tuple comparison. Each ran past the guard's limit and
// only failed when it happened to reach compile_node, so on the board's
// small stack such nesting overran the stack.
TEST_F(FuzzRegressTest, CompilerRecursionsStayWithinTheStackGuard) {
    constexpr size_t N = 3000;
    const std::string deep_tuple = repeat("(", N) + "1" + repeat(",)", N);
    const std::string programs[] = {
        "if " + repeat("not ", N) + "x: pass\n",
        "while " + repeat("(a or ", N) + "b" + repeat(")", N) + ": pass\n",
        repeat("(", N) + "a" + repeat(",)", N) + " = 1\n",
        repeat("[", N) + "a" + repeat("]", N) + " = 1\n",
        "del " + repeat("(", N) + "a" + repeat(",)", N) + "\n",
        "for " + repeat("(", N) + "a" + repeat(",)", N) + " in x: pass\n",
        "z = [x " + repeat("for x in y ", N) + "]\n",
        "with " + repeat("a, ", N) + "a: pass\n",
        "async def f():\n    async with " + repeat("a, ", N) + "a: pass\n",
        "a = " + deep_tuple + "\nb = " + deep_tuple + "\n",
    };
    for (const std::string &src : programs) {
        guarded_t g = run_guarded(compile_only, const_cast<char *>(src.c_str()));
        // An optimised build may compile some of these within the limit (the
        // compiler turns tail recursion into loops); what matters is that
        // none runs past the guard.
        EXPECT_TRUE(g.error == "RuntimeError: maximum recursion depth exceeded" || g.error == "ok")
            << g.error << ": " << src.substr(0, 60);
        EXPECT_TRUE(g.stayed_within) << src.substr(0, 60);
    }
}

struct print_args_t {
    comptest::compiled_t c;
};

void print_all(void *p) {
    print_args_t *a = static_cast<print_args_t *>(p);
    vl_print_t sink{nullptr, [](void *, const char *, size_t) {}};
    vl_bytecode_print_all(&sink, a->c.rc, &a->c.ctx->constants);
}

// The disassembler recursed over nested functions without a check; the
// compiler makes such nesting without deep recursion of its own.
TEST_F(FuzzRegressTest, DisassemblerOfDeeplyNestedCodeStaysWithinTheStackGuard) {
    std::string src = "f = " + repeat("lambda:", 3000) + "1\n";
    print_args_t a;
    ASSERT_EQ(comptest::compile(src.c_str(), &a.c), OBJ_NULL_HANDLE);
    guarded_t g = run_guarded(print_all, &a);
    EXPECT_EQ(g.error, "RuntimeError: maximum recursion depth exceeded");
    EXPECT_TRUE(g.stayed_within);
}

// Constant folding computed any power of integers while parsing, so a line
// such as `x = 2 ** 6200000` took seconds to compile. Powers whose result
// may exceed 65536 bits are now left for run time.
TEST_F(FuzzRegressTest, HugeIntegerPowersAreNotFolded) {
    static const struct {
        const char *src;
        bool folded;
    } cases[] = {
        {"x = 2 ** 70\n", true},
        {"x = 2 ** 32768\n", true},
        {"x = 3 ** 32769\n", false},
        {"x = 2 ** 6200000\n", false},
        {"x = 10 ** (2 ** 40)\n", false},
        {"x = (-1) ** 1000000001 + 1 ** 99999999999999999999\n", true},
        {"x = 2 ** -3000000 + 2.0 ** 3000000\n", true},   // floats: cheap either way
    };
    for (const auto &k : cases) {
        std::string code = comptest::disasm_src(k.src);
        EXPECT_EQ(code.find("BINARY_OP 34") == std::string::npos, k.folded) << k.src << code;
        EXPECT_EQ(code.find("error"), std::string::npos) << code;
    }
}

// Indentation deeper than the 16-bit columns of the indentation stack was
// recorded at a wrong column: a line 65540 columns deep counted as 4, so the
// blocks after it changed silently. It is now a syntax error at that line.
TEST_F(FuzzRegressTest, IndentationBeyondSixteenBitsIsASyntaxError) {
    EXPECT_EQ(compile_result("if a:\n    if b:\n" + std::string(65540, ' ') + "x()\n    y()\n"),
              "SyntaxError: invalid syntax @3");
    EXPECT_EQ(compile_result("if a:\n" + std::string(65535, ' ') + "x()\ny()\n"), "ok");
    EXPECT_EQ(compile_result("if a:\n" + std::string(8192, '\t') + "x()\n"), "SyntaxError: invalid syntax @2");
}

}  // namespace
