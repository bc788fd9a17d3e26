// .vly files: writer -> loader round trips, header checks, and damaged
// files (every truncation, bit flips everywhere) refused without a crash.
#include <string>

#include "py/persistentcode.h"
#include "tests/unit/compile_support.h"

namespace {

// Adds the writing half of the round trip to the VM fixture; the free function load() below is the
// reading half.
class PersistentCodeTest : public vmtest::VmTest {
protected:
    // Compiles src and writes it as a .vly image.
    std::string save(const char *src, comptest::compiled_t *c) {
        EXPECT_EQ(comptest::compile(src, c), OBJ_NULL_HANDLE);
        // Holds only the pointers filled in by the compiler; no code is copied.
        vl_compiled_module_t cm{c->ctx, c->rc};
        vstr_t out;
        vstr_init(&out, 64);
        vl_raw_code_save(&cm, &out);
        // The image is binary and may contain zero bytes, so the length is given explicitly. The
        // copy must be made before vstr_clear releases the buffer.
        std::string s(out.buf, out.len);
        vstr_clear(&out);
        return s;
    }
};

// Carries the image in and the loaded module out through the single pointer that catch_raise
// passes on.
struct load_args_t {
    const std::string *image;
    comptest::compiled_t out;
};

// Runs under catch_raise. If the loader raises, the assignments at the end are skipped and out
// keeps its null pointers.
void load_fn(void *p) {
    load_args_t *a = static_cast<load_args_t *>(p);
    vl_compiled_module_t cm;
    cm.context = m_new<vl_module_context_t>(1);
    vl_raw_code_load_mem(reinterpret_cast<const byte *>(a->image->data()), a->image->size(), &cm);
    a->out.ctx = cm.context;
    a->out.rc = cm.rc;
}

// Returns the exception, or OBJ_NULL_HANDLE on success. After a failure both pointers in out are
// null, so callers must look at the result before using it.
vl_obj_t load(const std::string &image, comptest::compiled_t *out) {
    load_args_t a{&image, {nullptr, nullptr}};
    vl_obj_t exc = vmtest::catch_raise(load_fn, &a);
    *out = a.out;
    return exc;
}

// Chosen to put many kinds of data in one file: a big integer, a tuple of mixed constants, a long
// string, all parameter kinds, a closure, a generator, an exception handler and a class using
// super().
constexpr const char *PROGRAM =
    "import sys\n"
    "X = 12345678901234567890\n"
    "Y = (1, 'two', b'three', 4.5, None, True, ...)\n"
    "S = 'a string that is far too long to be interned at parse time'\n"
    "def f(a, b=2, *args, c, d=4, **kw):\n"
    "    x = a\n"
    "    def g():\n"
    "        return x + 1\n"
    "    for i in range(1000):\n"
    "        try:\n"
    "            yield i\n"
    "        except ValueError as e:\n"
    "            break\n"
    "    return [j for j in args if j]\n"
    "class C:\n"
    "    def m(self):\n"
    "        return super().m()\n";

TEST_F(PersistentCodeTest, RoundTripKeepsCodeAndConstants) {
    comptest::compiled_t c, l;
    std::string image = save(PROGRAM, &c);
    vl_obj_t exc = load(image, &l);
    ASSERT_EQ(exc, OBJ_NULL_HANDLE) << vmtest::exc_text(exc);
    EXPECT_EQ(comptest::disasm(l), comptest::disasm(c));
    EXPECT_EQ(l.ctx->constants.n_qstr, c.ctx->constants.n_qstr);
    ASSERT_EQ(l.ctx->constants.n_obj, c.ctx->constants.n_obj);
    for (size_t i = 0; i < c.ctx->constants.n_obj; i++) {
        // The loaded constants are compared by their printed form, as they need not be the same
        // objects as the compiled ones.
        EXPECT_EQ(vmtest::repr(l.ctx->constants.obj_table[i]), vmtest::repr(c.ctx->constants.obj_table[i]));
    }
    // Flags come from the signature: f is a generator.
    ASSERT_GE(l.rc->n_children, 1u);
    EXPECT_TRUE(l.rc->children[0]->is_generator);
    EXPECT_EQ(l.rc->children[0]->kind, VL_CODE_BYTECODE);
}

TEST_F(PersistentCodeTest, HeaderChecks) {
    // The third byte decides between two messages: 0x07 has its low bits at 3 and is reported as
    // native code, while 0x04 fails on the low bits. Explicit lengths keep the zero byte inside
    // the first header.
    struct {
        std::string header;
        const char *text;
    } cases[] = {
        {std::string("M\x06\x00\x1f", 4), "ValueError: Vellum .vly file; use Tallow vly-cross"},
        {std::string("C\x06\x04\x1f", 4), "ValueError: incompatible .vly file"},   // arch set, low bits not 3
        {std::string("C\x06\x07\x1f", 4), "ValueError: native code in .vly unsupported"},
        {std::string("C\x05\x03\x1f", 4), "ValueError: incompatible .vly file"},   // version
        {std::string("C\x06\x03\x20", 4), "ValueError: incompatible .vly file"},   // 32 small-int bits
        {std::string("C\x06\x43\x1f", 4), "ValueError: incompatible .vly file"},   // feature bit 6
        {std::string("X\x06\x03\x1f", 4), "ValueError: incompatible .vly file"},
        {std::string("C\x06", 2), "ValueError: incompatible .vly file"},
    };
    for (auto &k : cases) {
        comptest::compiled_t l;
        // Two more bytes follow, so a four-byte header is not refused merely because the file ends
        // there. The two-byte case becomes C, 06, 01, 00.
        vl_obj_t exc = load(k.header + std::string("\x01\x00", 2), &l);
        EXPECT_EQ(vmtest::exc_text(exc), k.text) << k.header;
    }
}

TEST_F(PersistentCodeTest, EveryTruncationIsRefused) {
    comptest::compiled_t c, l;
    std::string image = save(PROGRAM, &c);
    // Runs from the empty file up to one byte short of the full image, which itself would load.
    for (size_t n = 0; n < image.size(); n++) {
        vl_obj_t exc = load(image.substr(0, n), &l);
        ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_ValueError)) << n << " " << vmtest::exc_text(exc);
    }
}

TEST_F(PersistentCodeTest, BitFlipsLoadOrFailCleanly) {
    comptest::compiled_t c, l;
    std::string image = save(PROGRAM, &c);
    // Both outcomes are counted, because the test would prove little if all damaged images went
    // the same way.
    size_t refused = 0, loaded = 0;
    for (size_t i = 0; i < image.size(); i++) {
        for (int bit = 0; bit < 8; bit++) {
            std::string bad = image;
            // Flips a single bit: bit 1 of the leading C, 0x43, gives 0x41. Each round starts
            // again from the intact image.
            bad[i] = char(bad[i] ^ (1 << bit));
            vl_obj_t exc = load(bad, &l);
            if (exc == OBJ_NULL_HANDLE) {
                // Whatever loaded passed the checks: it must disassemble
                // without reading out of bounds.
                comptest::disasm(l);
                loaded++;
            } else {
                // Unlike a truncated file, a flipped bit may lead to another exception type than
                // ValueError.
                ASSERT_TRUE(vl_obj_is_exception_instance(exc));
                refused++;
            }
        }
        // Collects after the eight variants of each byte, so that the remains of the many loads do
        // not pile up on the VM heap.
        gc_collect();
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(loaded, 0u);
}

}  // namespace

namespace {

// The function f of "def f(a, *, b): x = a; return lambda: x", its data
// decoded up to the parameter names and the cell list.
struct fun_layout_t {
    // A private copy of the function data that the test can damage without touching the compiled
    // code.
    std::string data;
    size_t names;     // offset of the first name (the function's own)
    size_t cells;     // offset of the cell list
    size_t n_cell;
};

fun_layout_t layout_of(const vl_raw_code_t *rc) {
    fun_layout_t l;
    l.data.assign(reinterpret_cast<const char *>(rc->fun_data), rc->fun_data_len);
    // These pointers lead into the copy held by l, so only offsets are kept in the result; they
    // remain valid when the string is copied or moved.
    const byte *start = reinterpret_cast<const byte *>(l.data.data()), *ip = start, *end = start + l.data.size();
    vl_bc_signature_t sig;
    size_t n_info;
    // The order matters: each decoder moves ip forward, and the sizes come directly after the
    // signature.
    EXPECT_TRUE(vl_bc_decode_signature_checked(&ip, end, &sig));
    EXPECT_TRUE(vl_bc_decode_sizes_checked(&ip, end, &n_info, &l.n_cell));
    l.names = size_t(ip - start);
    // n_info bytes of names lie between the sizes and the cell list.
    l.cells = l.names + n_info;
    return l;
}

}  // namespace

// Each check of the function-data verifier, one hand-damaged byte apiece:
// the intact data passes, every damaged copy is refused.
TEST_F(PersistentCodeTest, VerifierRefusesBadNamesAndCells) {
    comptest::compiled_t c;
    ASSERT_EQ(comptest::compile("def f(a, *, b):\n    x = a\n    return lambda: x\n", &c), OBJ_NULL_HANDLE);
    ASSERT_GE(c.rc->n_children, 1u);
    const vl_raw_code_t *f = c.rc->children[0];
    const vl_module_constants_t *consts = &c.ctx->constants;
    fun_layout_t l = layout_of(f);
    // x is used by the lambda, which makes it the one cell; the damaged cell index below needs
    // that entry to exist.
    ASSERT_EQ(l.n_cell, 1u);
    // Checks changed bytes against the unchanged child count and constants, so a refusal can only
    // come from the damage.
    auto verify = [&](const std::string &d) {
        return vl_bc_verify_fun_data(reinterpret_cast<const byte *>(d.data()), d.size(), f->n_children, consts);
    };
    ASSERT_TRUE(verify(l.data));
    struct {
        const char *what;
        // Offset of the byte to replace. From l.names on come the function's name, then a, then b,
        // one byte each.
        size_t at;
        byte value;
    } cases[] = {
        {"function name outside the name table", l.names, byte(consts->n_qstr)},
        {"positional parameter name outside the table", l.names + 1, byte(consts->n_qstr + 3)},
        {"keyword-only parameter name outside the table", l.names + 2, 0x7F},
        {"name with a continuation that runs past the names", l.names + 2, 0x81},
        {"cell index beyond the frame", l.cells, 0xFF},
    };
    // Keeps the replaced name numbers within one byte without the top bit, which marks a
    // continuation. It also puts n_qstr at 124 or less, so 0x7F is surely outside the table.
    ASSERT_LT(consts->n_qstr + 3, 0x80u);
    for (auto &k : cases) {
        std::string bad = l.data;
        bad[k.at] = char(k.value);
        EXPECT_FALSE(verify(bad)) << k.what;
    }
}
