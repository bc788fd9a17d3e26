// Function-data encodings: numbers, jump offsets, signature, sizes and the
// line-number table, against the byte sequences of the format.
#include <string>
#include <vector>

#include "py/bc.h"
#include "tests/unit/compile_support.h"

namespace {

// Checks the encodings of compiled function data byte for byte. The first tests take numbers, jump
// offsets, signatures, size pairs and line tables, compare them with literal bytes or send them
// through encoder and decoder, and often check that the read pointer stops just past the encoding.
// The later tests compile real source, find the bytecode and line table with vl_bc_prelude_decode,
// and check that the compiler emits these same forms.
std::vector<byte> uint_bytes(size_t v) {
    std::vector<byte> out;
    vl_encode_uint(&out, [](void *env, size_t n) -> byte * {
        auto *o = static_cast<std::vector<byte> *>(env);
        // Grows first and takes the address afterwards, since resize may move the data. The
        // pointer returned addresses the n new bytes and holds only until the next call.
        o->resize(o->size() + n);
        return o->data() + o->size() - n;
    }, v);
    return out;
}

TEST(BcEncoding, UnsignedNumbers) {
    // Seven bits go into each byte, highest group first, and the top bit says that another byte
    // follows. 300 is 2 * 128 + 44, which gives 0x82 0x2C.
    struct {
        size_t v;
        std::vector<byte> bytes;
    } cases[] = {
        {0, {0x00}}, {127, {0x7F}}, {128, {0x81, 0x00}}, {300, {0x82, 0x2C}}, {16384, {0x81, 0x80, 0x00}},
        {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(uint_bytes(c.v), c.bytes) << c.v;
        EXPECT_EQ(vl_encode_uint_len(c.v), c.bytes.size());
        const byte *p = c.bytes.data();
        EXPECT_EQ(vl_decode_uint_value(p), c.v);
        // vl_decode_uint_value gets p by value and leaves it in place, whereas this call advances
        // it. The order matters, because the next check expects p at the end.
        EXPECT_EQ(vl_decode_uint(&p), c.v);
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
        EXPECT_EQ(vl_decode_uint_skip(c.bytes.data()), c.bytes.data() + c.bytes.size());
    }
}

// The same 7-bit groups, but bit 0x40 of the first byte is the sign. 0x40 alone therefore means
// -64, and +64 needs a leading 0x80. -17 fits in one byte, as 128 - 17 = 111 = 0x6F.
TEST(BcEncoding, SignedNumbers) {
    struct {
        vl_int_t v;
        std::vector<byte> bytes;
    } cases[] = {
        {100, {0x80, 0x64}}, {-100, {0xFF, 0x1C}}, {64, {0x80, 0x40}}, {-65, {0xFF, 0x3F}},
        {200, {0x81, 0x48}}, {48, {0x30}}, {-17, {0x6F}}, {63, {0x3F}}, {-64, {0x40}},
    };
    for (auto &c : cases) {
        byte buf[5];
        size_t n = vl_encode_sint(c.v, buf);
        EXPECT_EQ(std::vector<byte>(buf, buf + n), c.bytes) << c.v;
    }
    // Round trip over the whole small-int range, sampled.
    for (int64_t v = VL_SMALL_INT_MIN; v <= VL_SMALL_INT_MAX; v += 65521) {
        // Pairing v with -v - 1 turns the smallest value into the largest, so both ends of the
        // range are tested even if steps of 65521 miss the top.
        for (int64_t w : {v, -v - 1}) {
            if (w < VL_SMALL_INT_MIN || w > VL_SMALL_INT_MAX) {
                continue;
            }
            byte buf[5];
            size_t n = vl_encode_sint(vl_int_t(w), buf);
            const byte *p = buf;
            ASSERT_EQ(vl_decode_sint(&p), w);
            ASSERT_EQ(size_t(p - buf), n);
        }
    }
}

TEST(BcEncoding, JumpOffsetForms) {
    // One byte holds offset + 64 when signed: 0x00 is -64 and 0x7F is 63. In the long form the
    // first byte carries the low 7 bits and the second the next 8, with 16384 added when signed.
    // Offset 64 is stored as 16448, giving 0xC0 0x80. Unsigned offsets have no bias, so 0x80 0x01
    // is 128.
    struct {
        std::vector<byte> bytes;
        bool is_signed;
        int off;
    } cases[] = {
        {{0x00}, true, -64}, {{0x7F}, true, 63}, {{0x40}, true, 0},
        {{0xBF, 0x80}, true, 63},                // long form of 63 (stored one less after a switch)
        {{0x80 | (64 & 0x7F), (64 + 16384) >> 7}, true, 64},
        {{0x80 | (-65 & 0x7F), (-65 + 16384) >> 7}, true, -65},
        {{0x80, 0x00}, true, -16384}, {{0xFF, 0xFF}, true, 16383},
        {{0x7F}, false, 127}, {{0x80, 0x01}, false, 128}, {{0xFF, 0xFF}, false, 32767},
    };
    for (auto &c : cases) {
        const byte *p = c.bytes.data();
        EXPECT_EQ(vl_bc_decode_jump(&p, c.is_signed), c.off == 63 && c.bytes.size() == 2 ? (0x3F | (0x80 << 7)) - 16384 : c.off);
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
    }
}

TEST(BcEncoding, Signature) {
    // One positional parameter, frame of 5, no handlers: one byte.
    byte buf[32];
    vl_bc_signature_t sig{5, 0, 0, 1, 0, 0};
    ASSERT_EQ(vl_bc_encode_signature(sig, buf, sizeof(buf)), 1u);
    EXPECT_EQ(buf[0], 0x21);
    vl_bc_signature_t cases[] = {
        {1, 0, 0, 0, 0, 0}, {17, 1, 0x1F, 3, 0, 0}, {1000, 7, 0x0E, 9, 5, 4}, {65535, 300, 0x11, 255, 255, 255},
    };
    for (auto &c : cases) {
        size_t n = vl_bc_encode_signature(c, buf, sizeof(buf));
        const byte *p = buf;
        vl_bc_signature_t d;
        // The end pointer is exactly where the encoder stopped, so a decoder that wanted one more
        // byte would fail here.
        ASSERT_TRUE(vl_bc_decode_signature_checked(&p, buf + n, &d));
        EXPECT_EQ(size_t(p - buf), n);
        EXPECT_EQ(d.n_state, c.n_state);
        EXPECT_EQ(d.n_exc_stack, c.n_exc_stack);
        EXPECT_EQ(d.scope_flags, c.scope_flags);
        EXPECT_EQ(d.n_pos_args, c.n_pos_args);
        EXPECT_EQ(d.n_kwonly_args, c.n_kwonly_args);
        EXPECT_EQ(d.n_def_pos_args, c.n_def_pos_args);
        // Cut short, it is refused.
        p = buf;
        EXPECT_EQ(vl_bc_decode_signature_checked(&p, buf + n - 1, &d), n == 1 ? false : false);
    }
    // A run of continuation bytes is refused rather than shifted past the word.
    byte endless[40];
    // With the top bit set in all 40 bytes, the encoding has no last byte; the decoder must stop
    // and return false.
    memset(endless, 0xFF, sizeof(endless));
    const byte *p = endless;
    vl_bc_signature_t d;
    EXPECT_FALSE(vl_bc_decode_signature_checked(&p, endless + sizeof(endless), &d));
}

TEST(BcEncoding, Sizes) {
    struct {
        size_t info, cells;
    } cases[] = {{0, 0}, {63, 1}, {64, 0}, {5000, 3}, {3, 200}};
    // The rows make first one number and then the other the larger, so the decoder has to keep the
    // two apart when they need extra bytes.
    for (auto &c : cases) {
        byte buf[16];
        size_t n = vl_bc_encode_sizes(c.info, c.cells, buf);
        const byte *p = buf;
        size_t i, k;
        ASSERT_TRUE(vl_bc_decode_sizes_checked(&p, buf + n, &i, &k));
        EXPECT_EQ(i, c.info);
        EXPECT_EQ(k, c.cells);
        EXPECT_EQ(size_t(p - buf), n);
    }
    byte one[1] = {0x02};
    // Without a buffer the encoder only returns the length it needs.
    EXPECT_EQ(vl_bc_encode_sizes(1, 0, nullptr), 1u);
    const byte *p = one;
    size_t i, k;
    // This variant takes no end pointer, so the caller has to supply a complete encoding.
    vl_bc_decode_sizes(&p, &i, &k);
    EXPECT_EQ(i, 1u);
    EXPECT_EQ(k, 0u);
}

std::vector<byte> line_entries(size_t n, size_t m) {
    // First call measures, second writes; both need the same n and m or the vector has the wrong
    // size.
    std::vector<byte> out(vl_bc_line_table_encode(n, m, nullptr));
    vl_bc_line_table_encode(n, m, out.data());
    return out;
}

TEST(BcEncoding, LineTable) {
    // A one-byte entry is lines * 32 + bytes, with at most 31 bytes. 40 bytes and 1 line therefore
    // split into 0x1F (31 bytes, 0 lines) and 0x29 (9 bytes, 1 line).
    EXPECT_EQ(line_entries(40, 1), (std::vector<byte>{0x1F, 0x29}));
    EXPECT_EQ(line_entries(2, 100), (std::vector<byte>{0x82, 0x64}));
    EXPECT_EQ(line_entries(3, 2), (std::vector<byte>{0x43}));
    EXPECT_EQ(line_entries(0, 5000).size(), 6u);   // 2047 + 2047 + 906
    // Lookup: offsets 0-2 on line 1, 3-39 on line 3, then line 4.
    std::vector<byte> t = line_entries(3, 2);
    for (byte b : line_entries(37, 1)) {
        t.push_back(b);
    }
    const byte *b = t.data(), *e = t.data() + t.size();
    EXPECT_EQ(vl_bc_get_line(b, e, 0), 1u);
    EXPECT_EQ(vl_bc_get_line(b, e, 2), 1u);
    EXPECT_EQ(vl_bc_get_line(b, e, 3), 3u);
    EXPECT_EQ(vl_bc_get_line(b, e, 39), 3u);
    EXPECT_EQ(vl_bc_get_line(b, e, 40), 4u);
}

TEST(BcEncoding, OpcodeTable) {
    // 49 byte values are not opcodes; the ranges carry their argument.
    int invalid = 0;
    for (int i = 0; i < 256; i++) {
        invalid += vl_bc_opcode_info(byte(i)).valid ? 0 : 1;
    }
    EXPECT_EQ(invalid, 49);
    for (byte b : {0x00, 0x0F, 0x1D, 0x1F, 0x38, 0x3F, 0x41, 0x4C, 0x4F, 0x60, 0x61, 0x6A, 0x6F, 0xD4, 0xD6}) {
        EXPECT_FALSE(vl_bc_opcode_info(b).valid) << int(b);
    }
    EXPECT_STREQ(vl_bc_opcode_name(VL_BC_UNWIND_JUMP), "UNWIND_JUMP");
    EXPECT_EQ(vl_bc_opcode_info(VL_BC_UNWIND_JUMP).arg, VL_BC_ARG_JB);
    EXPECT_EQ(vl_bc_opcode_info(VL_BC_FOR_ITER).arg, VL_BC_ARG_F);
    EXPECT_EQ(VL_BC_JUMP_IF_TRUE_OR_POP, 0x45);
    EXPECT_EQ(VL_BC_IMPORT_STAR, 0x69);
}

class BcCompiledTest : public vmtest::VmTest {};

// Small ints: one byte for -16..47, S operands beyond.
TEST_F(BcCompiledTest, SmallIntForms) {
    comptest::compiled_t c;
    ASSERT_EQ(comptest::compile("a = 47\nb = 48\nc = -17\nd = 200\n", &c), OBJ_NULL_HANDLE);
    vl_bc_prelude_t pre;
    vl_bc_prelude_decode(c.rc->fun_data, &pre);
    // Small constants are packed into the opcode as 0x80 + value, so 47 is 0xAF. The others are
    // 0x22 followed by a signed number, 0x81 0x48 for 200. The comparison stops before the last
    // store.
    const byte want[] = {0xAF, VL_BC_STORE_NAME, 2, 0x22, 0x30, VL_BC_STORE_NAME, 3, 0x22, 0x6F, VL_BC_STORE_NAME, 4,
                         0x22, 0x81, 0x48};
    EXPECT_EQ(std::vector<byte>(pre.bytecode, pre.bytecode + sizeof(want)), std::vector<byte>(want, want + sizeof(want)));
}

// Jumps across the short/long boundary land where the disassembler says.
TEST_F(BcCompiledTest, JumpFormsFollowTheDistance) {
    // Each statement takes three bytes, so n = 21 gives a distance of 63, the last one that fits
    // the short form, and n = 40 already needs the long one.
    for (int n : {19, 20, 21, 40, 41, 42, 43}) {
        // if x: body of n three-byte statements
        std::string src = "if x:\n";
        for (int i = 0; i < n; i++) {
            src += "    y = 1\n";
        }
        src += "z = 2\n";
        comptest::compiled_t c;
        ASSERT_EQ(comptest::compile(src.c_str(), &c), OBJ_NULL_HANDLE);
        vl_bc_prelude_t pre;
        vl_bc_prelude_decode(c.rc->fun_data, &pre);
        const byte *ip = pre.bytecode + 2;   // LOAD_NAME x
        ASSERT_EQ(*ip, VL_BC_POP_JUMP_IF_FALSE);
        ip++;
        // Has to be read before the decoder moves ip past the operand.
        bool long_form = (*ip & 0x80) != 0;
        int off = vl_bc_decode_jump(&ip, true);
        // The distance counts from the byte after the operand, so it equals the size of the body.
        EXPECT_EQ(off, 3 * n) << n;
        EXPECT_EQ(long_form, 3 * n > 63) << n;
        EXPECT_EQ(ip[off], 0x70 + 16 + 2) << n;   // lands on "z = 2"
    }
}

// Line numbers of a compiled module.
TEST_F(BcCompiledTest, LineNumbersOfStatements) {
    // The two assignments take three bytes each, so the statements start at offsets 0, 3 and 6.
    // The third spans two source lines and is reported on the one where it begins.
    comptest::compiled_t c;
    ASSERT_EQ(comptest::compile("a = 1\n\n\nb = 2\nc = (3 +\n     x)\n", &c), OBJ_NULL_HANDLE);
    vl_bc_prelude_t pre;
    vl_bc_prelude_decode(c.rc->fun_data, &pre);
    EXPECT_EQ(vl_bc_get_line(pre.line_info, pre.line_info_top, 0), 1u);   // a = 1
    EXPECT_EQ(vl_bc_get_line(pre.line_info, pre.line_info_top, 3), 4u);   // b = 2
    EXPECT_EQ(vl_bc_get_line(pre.line_info, pre.line_info_top, 6), 5u);   // c = ...
}

}  // namespace
