// The struct module over the binary value codes: explicit byte orders
// against the host Python (struct_cases.inc), native alignment with
// offsets, half precision, counts and every error.
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "fmt_test_util.h"
#include "py/binary.h"
#include "py/objarray.h"

using namespace fmttest;

// The tests reach the struct functions through function objects looked up by name, with the
// arguments a script would pass, so argument counting and raised exceptions are covered along with
// the encoding. Expected bytes are written as hex text, and errors as the type and message
// together.
class StructTest : public VmTest {
protected:
    vl_obj_t fun(qstr name) { return module_fun(VL_QSTR_struct, name); }
    // Packs the arguments, format first, and gives the result as hex. The length comes from the
    // object and not from a terminator, so zero bytes in the packed data are kept.
    std::string pack_hex(std::initializer_list<vl_obj_t> args) {
        size_t len;
        const char *d = vl_obj_str_get_data(call_fun(fun(VL_QSTR_pack), args), &len);
        return hex_of(d, len);
    }
};

namespace {

struct struct_case_t {
    const char *fmt;
    const char *values;
    const char *hex;
};
const struct_case_t struct_cases[] = {
#include "struct_cases.inc"
};

// Reads two hex digits per byte, so "6162" becomes "ab". A single digit left at the end is
// dropped, since the loop needs a full pair.
std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        out += char(std::strtol(h.substr(i, 2).c_str(), nullptr, 16));
    }
    return out;
}

// "i:5 f:1.5 b:6162" as values
size_t parse_values(const char *text, vl_obj_t *out) {
    std::istringstream in(text);
    std::string tok;
    size_t n = 0;
    while (in >> tok) {
        std::string v = tok.substr(2);
        // The one-letter tag and its colon are cut off by substr(2), so a token needs at least
        // those two characters. Any tag other than i or f is read as hex bytes. Floats go through
        // strtof and so carry single precision only. Nothing bounds n here: the caller must
        // provide enough room in out.
        out[n++] = tok[0] == 'i' ? big(v) : tok[0] == 'f' ? vl_obj_new_float(std::strtof(v.c_str(), nullptr)) : B(unhex(v));
    }
    return n;
}

vl_obj_t bytearray_of(const std::string &hex) {
    std::string raw = unhex(hex);
    return vl_obj_new_bytearray(raw.size(), raw.data());
}

}  // namespace

TEST_F(StructTest, PackMatchesTheHostPythonAndUnpacksBack) {
    for (const auto &c : struct_cases) {
        // Slot 0 holds the format, which leaves room for nine values in a case.
        vl_obj_t a[10];
        a[0] = S(c.fmt);
        size_t n = 1 + parse_values(c.values, a + 1);
        vl_obj_t packed = vl_call_function_n_kw(fun(VL_QSTR_pack), n, 0, a);
        size_t len;
        const char *d = vl_obj_str_get_data(packed, &len);
        EXPECT_EQ(hex_of(d, len), c.hex) << c.fmt << " " << c.values;
        EXPECT_EQ(call_fun(fun(VL_QSTR_calcsize), {S(c.fmt)}), I(vl_int_t(len))) << c.fmt;
        // the values read back pack to the same bytes
        vl_obj_t t = call_fun(fun(VL_QSTR_unpack), {S(c.fmt), bytearray_of(c.hex)});
        size_t tn;
        vl_obj_t *items;
        vl_obj_tuple_get(t, &tn, &items);
        a[0] = S(c.fmt);
        for (size_t i = 0; i < tn; i++) {
            a[1 + i] = items[i];
        }
        // Comparing the repacked bytes instead of the values also works for a NaN, which never
        // equals itself. The count comes from the tuple, because pad codes take up bytes but yield
        // no value.
        d = vl_obj_str_get_data(vl_call_function_n_kw(fun(VL_QSTR_pack), 1 + tn, 0, a), &len);
        EXPECT_EQ(hex_of(d, len), c.hex) << "round trip " << c.fmt;
    }
}

TEST_F(StructTest, SizesAndNativeAlignment) {
    // Native order pads each item to its own alignment. In "@bhbq" b is at 0, h at 2, b at 4 and q
    // at 8, which gives 16, while ">bhbq" is simply 1+2+1+8 = 12. In "b3si" the string fills bytes
    // 1 to 3, so i lands on 4 with no padding.
    struct {
        const char *fmt;
        vl_int_t size;
    } cases[] = {
        {"bi", 8}, {"<bi", 5}, {"@bhbq", 16}, {">bhbq", 12}, {"3s", 3}, {"b3si", 8}, {"2x", 2}, {"", 0}, {"0q", 0},
        {"!", 0}, {"10b", 10},
    };
    for (auto &c : cases) {
        EXPECT_EQ(call_fun(fun(VL_QSTR_calcsize), {S(c.fmt)}), I(c.size)) << c.fmt;
    }
    // pack writes the three pad bytes as zeros, unlike pack_into, which leaves them alone.
    EXPECT_EQ(pack_hex({S("bi"), I(1), I(-2)}), "01000000feffffff");
}

TEST_F(StructTest, OffsetsStayInsideTheCheckedRange) {
    // native alignment counts from the packed data, so an odd offset still
    // writes exactly calcsize bytes
    byte raw[12];
    memset(raw, 0xAA, sizeof(raw));
    // The object covers only 9 of the 12 bytes and works on raw directly, so the last three act as
    // guard bytes that show any write past the end.
    vl_obj_t buf = vl_obj_new_bytearray_by_ref(9, raw);
    // Offset 1 plus 8 bytes ends exactly at the buffer's 9. The i goes to index 1+4 = 5, not to a
    // multiple of 4 in the buffer.
    call_fun(fun(VL_QSTR_pack_into), {S("bi"), buf, I(1), I(1), I(2)});
    EXPECT_EQ(hex_of(raw, 12), "aa01aaaaaa02000000aaaaaa");   // pad bytes left as they were
    // from the end, and one byte too far
    call_fun(fun(VL_QSTR_pack_into), {S("<h"), buf, I(-2), I(-1)});
    EXPECT_EQ(hex_of(raw + 7, 2), "ffff");
    // Offset 2 plus 8 bytes needs 10, one more than the buffer has.
    EXPECT_EQ(raised_text([&] { call_fun(fun(VL_QSTR_pack_into), {S("bi"), buf, I(2), I(1), I(2)}); }),
              "RuntimeError: Buffer too small");
    // Offset -10 counts from the end, 9-10 = -1, which is before the first byte.
    EXPECT_EQ(raised_text([&] { call_fun(fun(VL_QSTR_pack_into), {S("b"), buf, I(-10), I(1)}); }),
              "RuntimeError: Buffer too small");
    // An offset equal to the length leaves no room even for one byte.
    EXPECT_EQ(raised_text([&] { call_fun(fun(VL_QSTR_pack_into), {S("b"), buf, I(9), I(1)}); }),
              "RuntimeError: Buffer too small");
    EXPECT_EQ(hex_of(raw + 9, 3), "aaaaaa");

    vl_obj_t data = bytearray_of("00010002000300");
    vl_obj_t unpack_from = fun(VL_QSTR_unpack_from);
    // From index 1 the bytes are 01 00 and 02 00, big-endian 256 and 512.
    EXPECT_EQ(repr(call_fun(unpack_from, {S(">hh"), data, I(1)})), "(256, 512)");
    EXPECT_EQ(repr(call_fun(unpack_from, {S(">h"), data}, {{VL_QSTR_offset, I(-2)}})), "(768,)");
    EXPECT_EQ(repr(call_fun(unpack_from, {}, {{VL_QSTR_format, S("b")}, {VL_QSTR_buffer, data}})), "(0,)");
    // b is index 1 and h is index 1+2 = 3, bytes 02 00, which read as 2. Aligning from the
    // buffer's start would take index 2 and give 512.
    EXPECT_EQ(repr(call_fun(unpack_from, {S("bh"), data, I(1)})), "(1, 2)");   // aligned from the offset
    EXPECT_EQ(raised_text([&] { call_fun(unpack_from, {S("<i"), data, I(4)}); }), "RuntimeError: buffer too small");
    EXPECT_EQ(raised_text([&] { call_fun(unpack_from, {S("<b"), data, I(-8)}); }), "RuntimeError: buffer too small");
    // unpack wants exactly the 4 bytes of the format and refuses the 7 given, whereas unpack_from
    // accepts a longer buffer.
    EXPECT_EQ(raised_text([&] { call_fun(fun(VL_QSTR_unpack), {S("<i"), data}); }),
              "RuntimeError: buffer size must match format");
}

TEST_F(StructTest, IntegerRangesAndValueCounts) {
    EXPECT_EQ(raised_text([&] { pack_hex({S("b"), I(128)}); }), "OverflowError: value must fit in 1 byte(s)");
    EXPECT_EQ(raised_text([&] { pack_hex({S("<H"), I(-1)}); }), "OverflowError: value must fit in 2 byte(s)");
    EXPECT_EQ(raised_text([&] { pack_hex({S("I"), I(-1)}); }), "OverflowError: value must fit in 4 byte(s)");
    EXPECT_EQ(raised_text([&] { pack_hex({S("<Q"), I(-1)}); }), "OverflowError: value must fit in 8 byte(s)");
    // This is 2^63, one above the largest signed 8-byte value.
    EXPECT_EQ(raised_text([&] { pack_hex({S("<q"), big("9223372036854775808")}); }),
              "OverflowError: value must fit in 8 byte(s)");
    EXPECT_EQ(pack_hex({S("q"), I(-1)}), "ffffffffffffffff");
    EXPECT_EQ(pack_hex({S("<b"), vl_const_true}), "01");
    EXPECT_EQ(raised_text([&] { pack_hex({S("=b"), I(1)}); }), "ValueError: bad typecode");
    EXPECT_EQ(raised_text([&] { pack_hex({S("<y"), I(1)}); }), "ValueError: bad typecode");
    // A count with no code after it is an error, not an empty item.
    EXPECT_EQ(raised_text([&] { pack_hex({S("<3"), I(1)}); }), "ValueError: bad typecode");
    EXPECT_EQ(raised_text([&] { call_fun(fun(VL_QSTR_calcsize), {S("\x01")}); }), "ValueError: bad typecode");
    EXPECT_EQ(raised_text([&] { pack_hex({S("<bb")}); }), "ValueError: values length must be 2");
    EXPECT_EQ(raised_text([&] { pack_hex({S("<b"), I(1), I(2)}); }), "ValueError: values length must be 1");
    // the first value is written before the count is found wrong
    byte raw[2] = {9, 9};
    vl_obj_t buf = vl_obj_new_bytearray_by_ref(2, raw);
    // One value is given for two codes. The count error comes only after the 5 is stored, so a
    // failed pack_into can leave the buffer partly changed.
    EXPECT_EQ(raised_text([&] { call_fun(fun(VL_QSTR_pack_into), {S("<bb"), buf, I(0), I(5)}); }),
              "ValueError: values length must be 2");
    EXPECT_EQ(raw[0], 5);
    EXPECT_EQ(raw[1], 9);
    // counts that would overflow the size are refused, not wrapped
    for (const char *f : {"4294967296b", "536870912q", "4294967295s4294967295s", "99999999999999999999x"}) {
        EXPECT_EQ(raised_text([&] { call_fun(fun(VL_QSTR_calcsize), {S(f)}); }),
                  "OverflowError: struct format too large")
            << f;
    }
}

TEST_F(StructTest, HalfPrecision) {
    // 65504 is the largest finite half, and 65520, midway to 65536, already becomes infinity. Ties
    // round away from zero: 2^-25 is half of the smallest subnormal and gives 0x0001, where
    // rounding to even would give 0. Values too small to represent keep their sign, so -1e-38
    // becomes 0x8000.
    struct {
        float f;
        uint16_t h;
    } cases[] = {
        {1.0f, 0x3C00}, {-2.0f, 0xC000}, {65504.0f, 0x7BFF}, {65520.0f, 0x7C00}, {65536.0f, 0x7C00},
        {131072.0f, 0x7C00}, {ldexpf(1, -15), 0x0200}, {ldexpf(1, -24), 0x0001}, {ldexpf(1, -25), 0x0001},
        {ldexpf(1, -26), 0x0000}, {1e-30f, 0x0000}, {-1e-38f, 0x8000}, {0.0f, 0x0000}, {-0.0f, 0x8000},
        {2.0f - ldexpf(1, -11), 0x4000},   // the mantissa rounding carries into the exponent
        {ldexpf(1023, -24) + ldexpf(1, -25), 0x0400},   // a subnormal that rounds to the smallest normal
        {INFINITY, 0x7C00}, {-INFINITY, 0xFC00},
    };
    for (auto &c : cases) {
        EXPECT_EQ(vl_binary_float_to_half(c.f), c.h) << c.f;
    }
    // A NaN needs all exponent bits set and a nonzero mantissa, since a zero mantissa would mean
    // infinity. The exact mantissa is left open.
    EXPECT_EQ(vl_binary_float_to_half(NAN) & 0x7C00, 0x7C00);
    EXPECT_NE(vl_binary_float_to_half(NAN) & 0x3FF, 0);

    struct {
        uint16_t h;
        float f;
    } back[] = {
        {0x0000, 0.0f}, {0x0001, ldexpf(1, -24)}, {0x03FF, ldexpf(1023, -24)}, {0x0400, ldexpf(1, -14)},
        {0x3C00, 1.0f}, {0xC000, -2.0f}, {0x7BFF, 65504.0f}, {0x7C00, INFINITY},
    };
    for (auto &c : back) {
        EXPECT_EQ(vl_binary_half_to_float(c.h), c.f) << c.h;
    }
    // -0.0 compares equal to 0.0, so the sign bit needs a check of its own.
    EXPECT_TRUE(std::signbit(vl_binary_half_to_float(0x8000)));
    EXPECT_EQ(vl_binary_half_to_float(0x8000), 0.0f);
    EXPECT_TRUE(std::isnan(vl_binary_half_to_float(0x7E00)));
    EXPECT_EQ(repr(call_fun(fun(VL_QSTR_unpack), {S("<e"), bytearray_of("0000")})), "(0.0,)");
}
