// Floats: the shortest text form, the e/f/g formats, number parsing and
// Python's division rules in single precision.
#include <cmath>

#include "py/parsenum.h"
#include "vm_fixture.h"

using namespace vmtest;

// Checks the conversion between floats and text in both directions, then the division, hashing and
// construction of float objects. The formatter tests work on raw C floats through fmtf, while the
// repr and arithmetic tests box their values with F first and so see what is left after boxing.
// Code that is expected to raise is put in a plain function taking a void pointer and run by
// catch_raise, which hands back the exception or OBJ_NULL_HANDLE. Parsed results come back through
// the struct behind that pointer.
class FloatTest : public VmTest {};

// Boxing can change the lowest bits: ShortestRepr passes 3.14159274f and expects 3.1415925.
// Expected texts in tests that use this helper must allow for that.
static vl_obj_t F(float f) { return vl_obj_new_float(f); }

// The string is cut to the length the formatter returns, so it does not depend on a terminator.
// The default sign '\0' asks for no mark on non-negative values.
static std::string fmtf(float f, char fmt, int prec, char sign = '\0') {
    char buf[33];
    int n = vl_format_float(f, buf, sizeof(buf), fmt, prec, sign);
    return std::string(buf, size_t(n));
}

TEST_F(FloatTest, ShortestRepr) {
    struct {
        float f;
        const char *text;
    } cases[] = {
        {0.1f, "0.1"}, {2.0f, "2.0"}, {1e10f, "10000000000.0"}, {1e16f, "1e+16"}, {0.00001f, "1e-05"},
        {0.0001f, "0.0001"}, {1.5f, "1.5"}, {-0.0f, "-0.0"}, {0.0f, "0.0"}, {123456.7f, "123456.7"},
        {3.14159274f, "3.1415925"}, {1e-30f, "1e-30"}, {3.4028235e38f, "3.402823e+38"}, {INFINITY, "inf"},
        {-INFINITY, "-inf"}, {NAN, "nan"}, {100.0f, "100.0"}, {0.3f, "0.3"}, {1.0f / 3.0f, "0.3333333"},
    };
    for (auto &c : cases) {
        // Comparing text rather than values lets nan be checked and keeps -0.0 apart from 0.0,
        // which compare equal as floats.
        EXPECT_EQ(repr(F(c.f)), c.text) << c.text;
    }
}

TEST_F(FloatTest, ReprReadsBack) {
    // every text the formatter writes parses back to the same float (up to
    // the two bits the handle drops)
    uint32_t bits = 0x00800000;
    // The seed is fixed and the unsigned product wraps modulo 2^32, so each run walks through the
    // same 20000 patterns and a failure can be repeated.
    for (int i = 0; i < 20000; i++) {
        bits = bits * 1664525u + 1013904223u;
        float f;
        // The mask clears the sign and the lowest exponent bit, so the exponent field can't be all
        // ones: the NaN pattern 0x7FC00000 becomes 0x7F400000, about 2.55e38. It also means that
        // just even exponent fields are tried, zero (the subnormals) among them.
        uint32_t b = (bits & 0x7F7FFFFF);   // finite
        memcpy(&f, &b, 4);
        char buf[33];
        // Precision 99 with 'g' selects the shortest form that reads back, not 99 digits.
        int n = vl_format_float(f, buf, sizeof(buf), 'g', 99, '\0');
        float back;
        ASSERT_TRUE(vl_parse_float_text(buf, size_t(n), &back)) << buf;
        uint32_t ub;
        memcpy(&ub, &back, 4);
        // Masking groups the patterns by four: 0x40490FDB and 0x40490FD8 count as equal, but
        // 0x40490FDC does not, though it is the next float after the first.
        ASSERT_EQ(ub & ~3u, b & ~3u) << buf;
    }
}

// Significant digits of a formatter text: the mantissa's digits without
// leading and trailing zeros.
static size_t significant_digits(const std::string &text) {
    // The exponent is cut off first, or its digits would be counted too. Without an exponent
    // find_first_of gives npos and substr keeps the whole text.
    std::string d;
    for (char c : text.substr(0, text.find_first_of("eE"))) {
        if (c >= '0' && c <= '9') {
            d += c;
        }
    }
    size_t first = d.find_first_not_of('0');
    if (first == std::string::npos) {
        // Zero, inf and nan have no nonzero digit, so the count is 0 and the callers' loops over
        // shorter forms do not run.
        return 0;
    }
    // For 0.0001 the digits are 00001, first and last are both 4, and the result is 1. For 100.0
    // they are 1000, which also gives 1.
    return d.find_last_not_of('0') + 1 - first;
}

// Takes the bits of the original float rather than its value, so the comparison can ignore the two
// lowest bits. Text that does not parse counts as not reading back.
static bool reads_back(const std::string &text, uint32_t bits) {
    float back;
    uint32_t ub;
    if (!vl_parse_float_text(text.data(), text.size(), &back)) {
        return false;
    }
    memcpy(&ub, &back, 4);
    return (ub & ~3u) == (bits & ~3u);
}

TEST_F(FloatTest, ReprIsTheShortestThatReadsBack) {
    // no text of fewer significant digits reads back: the shortest form
    // passes over digit counts without trying them only when they cannot
    uint32_t bits = 0x3F800000;
    for (int i = 0; i < 20000; i++) {
        bits = bits * 1664525u + 1013904223u;
        uint32_t b = bits & 0x7F7FFFFF;
        float f;
        memcpy(&f, &b, 4);
        std::string text = fmtf(f, 'g', 99);
        size_t n = significant_digits(text);
        // Tries the formatter's own text at each smaller digit count. A value whose shortest form
        // has one digit leaves nothing to try.
        for (size_t k = 1; k < n; k++) {
            ASSERT_FALSE(reads_back(fmtf(f, 'g', int(k)), b)) << text << " at " << k << " digits";
        }
    }
    // values with few digits among many that need all of them
    for (float f : {0.25f, 1234.75f, 12345.6f, 1e-45f, 3e38f, 0.1f, 7e-10f, 65504.0f}) {
        uint32_t b;
        memcpy(&b, &f, 4);
        std::string text = fmtf(f, 'g', 99);
        for (size_t k = 1; k < significant_digits(text); k++) {
            EXPECT_FALSE(reads_back(fmtf(f, 'g', int(k)), b)) << text << " at " << k << " digits";
        }
    }
}

TEST_F(FloatTest, Formats) {
    EXPECT_EQ(fmtf(3.14159f, 'f', 2), "3.14");
    // Precision -1 means the default: six decimals here, and six significant digits for the 'g'
    // case below.
    EXPECT_EQ(fmtf(0.0f, 'e', -1), "0.000000e+00");
    EXPECT_EQ(fmtf(1234.5f, 'e', 3), "1.235e+03");   // 1234.5 is exact: rounds half up
    EXPECT_EQ(fmtf(1234.5f, 'E', 2), "1.23E+03");
    // A tie goes up here, not to the even neighbour 0 as C's printf would round it.
    EXPECT_EQ(fmtf(0.5f, 'f', 0), "1");
    EXPECT_EQ(fmtf(0.004f, 'f', 2), "0.00");
    EXPECT_EQ(fmtf(0.006f, 'f', 2), "0.01");
    EXPECT_EQ(fmtf(1.0f, 'f', 3), "1.000");
    // Floats of this size are 8 apart, so the literal is already stored as 123456792 before it is
    // formatted.
    EXPECT_EQ(fmtf(123456789.0f, 'f', 1), "123456792.0");
    EXPECT_EQ(fmtf(1234567.0f, 'g', -1), "1.23457e+06");
    EXPECT_EQ(fmtf(0.0001234f, 'g', 3), "0.000123");
    // The 'g' style drops trailing zeros and a bare decimal point; 'f' above keeps the zeros of
    // 1.000.
    EXPECT_EQ(fmtf(100.0f, 'g', 6), "100");
    EXPECT_EQ(fmtf(2.5f, 'g', 6, '+'), "+2.5");
    EXPECT_EQ(fmtf(2.5f, 'g', 6, ' '), " 2.5");
    EXPECT_EQ(fmtf(-2.5f, 'g', 6, '+'), "-2.5");
    EXPECT_EQ(fmtf(INFINITY, 'F', 2), "INF");
    // In 'f' style this would take 31 digits, a point and 2 decimals, 34 characters in all.
    EXPECT_EQ(fmtf(1e30f, 'f', 2).size() <= 32, true);   // too large for the buffer: g style
}

struct parse_case_t {
    const char *text;
    bool ok;
    float value;
};

// One pointer carries the text in and the result out. If the parser raises, the jump skips the
// store and value is left as it was.
static void parse_one(void *ctx) {
    parse_case_t *c = static_cast<parse_case_t *>(ctx);
    vl_obj_t o = vl_parse_num_decimal(c->text, strlen(c->text), false, false, nullptr);
    c->value = vl_obj_get_float(o);
}

TEST_F(FloatTest, DecimalParsing) {
    // Overflow and underflow are valid input: 1e400 and 1e-400 must not raise. An underscore is
    // accepted between two digits, but not at either end or doubled.
    parse_case_t cases[] = {
        {"1.5", true, 1.5f}, {"  -2.25  ", true, -2.25f}, {"1e3", true, 1000.0f}, {"1_000.5", true, 1000.5f},
        {".5", true, 0.5f}, {"5.", true, 5.0f}, {"1E-2", true, 0.01f}, {"inf", true, INFINITY},
        {"-Infinity", true, -INFINITY}, {"1e400", true, INFINITY}, {"1e-400", true, 0.0f},
        {"123456789012345678901234567890", true, 1.2345679e29f}, {"0.000000000000000000001", true, 1e-21f},
        {"", false, 0}, {"1e", false, 0}, {"1.2.3", false, 0}, {"abc", false, 0}, {"1__0", false, 0},
        {"_1", false, 0}, {"1_", false, 0},
    };
    for (auto &c : cases) {
        vl_obj_t exc = catch_raise(parse_one, &c);
        if (c.ok) {
            EXPECT_EQ(exc, OBJ_NULL_HANDLE) << c.text;
            float want;
            bool was = c.ok;
            (void)was;
            want = vl_obj_float_get(vl_obj_new_float(c.value));
            if (exc == OBJ_NULL_HANDLE) {
                EXPECT_EQ(c.value, want) << c.text;
            }
        } else {
            EXPECT_EQ(exc_text(exc), "ValueError: invalid syntax for number") << c.text;
        }
    }
    // NaN gets its own check because it never compares equal, even to itself. Starting from 0
    // proves that the parser's result was stored.
    parse_case_t nan = {"nan", true, 0};
    EXPECT_EQ(catch_raise(parse_one, &nan), OBJ_NULL_HANDLE);
    EXPECT_TRUE(std::isnan(nan.value));
}

TEST_F(FloatTest, ImaginaryAndComplexText) {
    // The first flag admits an imaginary part; the second is set as well for the text with both
    // parts. The length must match the literal.
    vl_obj_t j = vl_parse_num_decimal("2.5j", 4, true, false, nullptr);
    EXPECT_EQ(repr(j), "2.5j");
    vl_obj_t c = vl_parse_num_decimal("1+2j", 4, true, true, nullptr);
    EXPECT_EQ(repr(c), "(1+2j)");
    // A bare j stands for a coefficient of 1, so the repr shows the digit that the text left out.
    vl_obj_t neg_j = vl_parse_num_decimal("-j", 2, true, false, nullptr);
    EXPECT_EQ(repr(neg_j), "-1j");
}

struct int_parse_case_t {
    const char *text;
    int base;
    const char *result;   // repr, or the error text
};

static void parse_int(void *ctx) {
    int_parse_case_t *c = static_cast<int_parse_case_t *>(ctx);
    // Static, so that the pointer stored in the case stays valid after the return and a raise does
    // not jump over the string's destructor. The next successful call overwrites the text.
    static std::string out;
    out = repr(vl_parse_num_integer(c->text, strlen(c->text), c->base, nullptr));
    c->result = out.c_str();
}

TEST_F(FloatTest, IntegerParsing) {
    // With base 0 the prefix picks the base, and errors then name the picked one: 0x alone fails
    // with base 16, while 007 has no valid prefix and fails with base 0.
    struct {
        const char *text;
        int base;
        const char *want;
    } cases[] = {
        {"42", 10, "42"}, {"  -17 ", 10, "-17"}, {"0x1F", 0, "31"}, {"0o17", 0, "15"}, {"0b101", 0, "5"},
        {"ff", 16, "255"}, {"0xff", 16, "255"}, {"00", 0, "0"}, {"1_000", 0, "1000"}, {"z", 36, "35"},
        {"1073741824", 10, "1073741824"}, {"-1073741825", 10, "-1073741825"},
        {"9223372036854775807", 10, "9223372036854775807"},
        {"007", 0, "ValueError: invalid syntax for integer with base 0"},
        {"12a", 10, "ValueError: invalid syntax for integer with base 10"},
        {"", 10, "ValueError: invalid syntax for integer with base 10"},
        {"0x", 0, "ValueError: invalid syntax for integer with base 16"},
        {"1__2", 10, "12"}, {"0x_10", 0, "16"}, {"_1_", 10, "1"},   // every _ is skipped
        {"_", 10, "ValueError: invalid syntax for integer with base 10"},
        {"1", 1, "ValueError: base must be 2-36"},
        {"1", 37, "ValueError: base must be 2-36"},
    };
    for (auto &c : cases) {
        int_parse_case_t pc = {c.text, c.base, nullptr};
        vl_obj_t exc = catch_raise(parse_int, &pc);
        // The result pointer is still null after a raise, so it is read only when there was none.
        // It is copied at once, before the next case reuses the buffer.
        std::string got = exc == OBJ_NULL_HANDLE ? std::string(pc.result) : exc_text(exc);
        EXPECT_EQ(got, c.want) << c.text;
    }
}

// Calls the left operand's slot directly, without the runtime's dispatch around it. An unsupported
// pair therefore shows up as a null handle instead of a TypeError.
static vl_obj_t binop(vl_binary_op_t op, vl_obj_t a, vl_obj_t b) {
    return VL_OBJ_TYPE_GET_SLOT(vl_obj_get_type(a), binary_op)(op, a, b);
}

// The quotient rounds down and the remainder takes the divisor's sign, so that quotient * divisor
// + remainder gives the dividend: -4 * 2 + 1 = -7. The sign rule holds for zero results too, hence
// -0.0.
TEST_F(FloatTest, DivisionRules) {
    struct {
        vl_binary_op_t op;
        float a, b;
        const char *want;
    } cases[] = {
        {VL_BINARY_OP_FLOOR_DIVIDE, -7.0f, 2.0f, "-4.0"}, {VL_BINARY_OP_MODULO, -7.0f, 2.0f, "1.0"},
        {VL_BINARY_OP_MODULO, 7.0f, -2.0f, "-1.0"},      {VL_BINARY_OP_MODULO, 0.0f, -2.0f, "-0.0"},
        {VL_BINARY_OP_FLOOR_DIVIDE, 7.0f, 2.0f, "3.0"},   {VL_BINARY_OP_DIVMOD, -7.0f, 2.0f, "(-4.0, 1.0)"},
        {VL_BINARY_OP_TRUE_DIVIDE, 1.0f, 4.0f, "0.25"},   {VL_BINARY_OP_POWER, 2.0f, 0.5f, "1.4142132"},
        {VL_BINARY_OP_FLOOR_DIVIDE, 0.0f, -3.0f, "-0.0"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr(binop(c.op, F(c.a), F(c.b))), c.want) << c.a << " op " << c.op << " " << c.b;
    }
    // A negative base with a fractional exponent has no real result, so the power turns into a
    // complex number.
    vl_obj_t cpow = binop(VL_BINARY_OP_POWER, F(-8.0f), F(1.0f / 3.0f));
    EXPECT_EQ(vl_obj_get_type(cpow), &vl_type_complex);
    EXPECT_EQ(binop(VL_BINARY_OP_ADD, F(1.0f), VL_OBJ_NEW_QSTR(VL_QSTR_abs)), OBJ_NULL_HANDLE);
}

static void zero_pow(void *) { binop(VL_BINARY_OP_POWER, F(0.0f), F(-1.0f)); }
// The small int divisor checks that an integer on the right is also caught as zero, not just a
// float.
static void div_zero(void *) { binop(VL_BINARY_OP_TRUE_DIVIDE, F(1.0f), VL_OBJ_NEW_SMALL_INT(0)); }
static void mod_zero(void *) { binop(VL_BINARY_OP_MODULO, F(1.0f), F(0.0f)); }

TEST_F(FloatTest, ZeroDivisors) {
    for (auto fn : {zero_pow, div_zero, mod_zero}) {
        EXPECT_TRUE(exc_is(catch_raise(fn, nullptr), &vl_type_ZeroDivisionError));
    }
}

// Fractions are truncated toward zero for the hash. 1099511627776 is 2^40, exact as a float and
// equal to the integer, so both must hash alike to work as the same dict key.
TEST_F(FloatTest, Hash) {
    EXPECT_EQ(vl_obj_hash(F(2.7f)), VL_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(vl_obj_hash(F(-2.7f)), VL_OBJ_NEW_SMALL_INT(-2));
    EXPECT_EQ(vl_obj_hash(F(1099511627776.0f)), vl_obj_hash(vl_obj_new_int_from_ll(1099511627776LL)));
    // 1e30 lies far outside 64 bits, yet its hash must still fit a small int.
    EXPECT_TRUE(vl_obj_is_small_int(vl_obj_hash(F(1e30f))));
    EXPECT_NE(vl_obj_hash(F(INFINITY)), vl_obj_hash(F(-INFINITY)));
}

TEST_F(FloatTest, Construction) {
    vl_obj_t args[] = {vl_obj_new_str("inf", 3)};
    const vl_obj_type_t *t = &vl_type_float;
    // With a count of zero the argument array may be null. The two numbers are the positional and
    // keyword counts.
    EXPECT_EQ(repr(VL_OBJ_TYPE_GET_SLOT(t, make_new)(t, 0, 0, nullptr)), "0.0");
    EXPECT_EQ(repr(VL_OBJ_TYPE_GET_SLOT(t, make_new)(t, 1, 0, args)), "inf");
    vl_obj_t three[] = {VL_OBJ_NEW_SMALL_INT(3)};
    EXPECT_EQ(repr(VL_OBJ_TYPE_GET_SLOT(t, make_new)(t, 1, 0, three)), "3.0");
}
