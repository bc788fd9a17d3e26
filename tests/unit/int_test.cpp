// Integers: big-integer arithmetic against reference tables computed with
// the host Python (int_cases.inc), the division identity on long operands,
// text and byte conversion, the constructor, the methods and the failure
// messages.
#include <cmath>
#include <cstring>
#include <string>

#include "py/mpz.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime_ops.h"
#include "supervisor/port_heap.h"
#include "vm_fixture.h"

namespace {

using vmtest::catch_raise;
using vmtest::exc_text;

// A value from signed hexadecimal text, held as the runtime would hold it:
// a small integer when it fits, else a big-integer object.
vl_obj_t from_hex(const char *s, bool normalise = true) {
    // Hexadecimal text carries its sign as a leading minus. It is stripped here and passed on as a
    // flag, so the parser sees bare digits and strlen counts those alone.
    bool neg = *s == '-';
    if (neg) {
        s++;
    }
    const char *p = s;
    // The parser moves the pointer it is given past the digits it reads, so it works on the copy
    // p.
    vl_obj_t big = vl_obj_new_int_from_str_len(&p, strlen(s), neg, 16);
    vl_int_t v;
    // Both tests matter: 7fffffff fits a 32-bit machine word but lies above VL_SMALL_INT_MAX
    // (3fffffff), so it has to stay an object. With normalise false even 5 comes back as an
    // object, which lets tests reach the big-integer code with small values.
    if (normalise && vl_obj_int_fits_word(big, &v) && VL_SMALL_INT_FITS(v)) {
        return VL_OBJ_NEW_SMALL_INT(v);
    }
    return big;
}

// Formats through a deliberately tiny buffer: 1099511627776 needs 13 characters and cannot fit in
// 8 bytes, so the formatter has to find other storage and report it through buf and size. The text
// is the returned pointer plus len, which need not start at buf, and it is copied out before the
// local array goes away.
std::string text(vl_obj_t o, int base = 10, const char *prefix = "", char comma = 0, char base_char = 'a') {
    char small[8];
    char *buf = small;
    size_t size = sizeof(small), len;
    char *s = vl_obj_int_formatted(&buf, &size, &len, o, base, prefix, base_char, comma);
    return std::string(s, len);
}

bool int_equal(vl_obj_t a, vl_obj_t b) {
    // A null handle, meaning the operator was declined, also counts as not equal here, because the
    // result is compared with the true object itself.
    return vl_obj_int_binary_op(VL_BINARY_OP_EQUAL, a, b) == vl_const_true;
}

// Runs op(lhs, rhs) under a handler; the exception or null in *exc.
struct op_call_t {
    // The operands travel in a struct because the lambda given to catch_raise captures nothing and
    // receives a single void pointer.
    vl_binary_op_t op;
    vl_obj_t lhs, rhs, result;
};
vl_obj_t try_binary(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs, vl_obj_t *result) {
    // The result starts as the null handle, so after a raise the caller reads null. A declined
    // operator gives the same null result but with no exception, so callers that need to tell the
    // two apart look at the returned exception first.
    op_call_t c{op, lhs, rhs, OBJ_NULL_HANDLE};
    vl_obj_t exc = catch_raise(
        [](void *ctx) {
            auto *c = static_cast<op_call_t *>(ctx);
            c->result = vl_obj_int_binary_op(c->op, c->lhs, c->rhs);
        },
        &c);
    *result = c.result;
    return exc;
}

// Calls x.method(args..., kw=value) through the runtime's method call.
struct method_call_t {
    // Tests fill this with aggregate initialisation. Fields left out become zero, so a short
    // initialiser such as {self, name, 0} means no positional arguments and, through kw being 0,
    // no keyword.
    vl_obj_t self;
    qstr name;
    size_t n_args;
    vl_obj_t args[4];
    qstr kw;
    vl_obj_t kw_value;
    vl_obj_t result;
};
vl_obj_t try_method(method_call_t *m) {
    // Method lookup happens inside the handler together with the call, so a failed lookup is also
    // returned as an exception.
    return catch_raise(
        [](void *ctx) {
            auto *m = static_cast<method_call_t *>(ctx);
            // Layout of the call array: two slots that vl_load_method fills, then up to four
            // positional arguments, then one keyword name and its value. That is why n starts at 2
            // below.
            vl_obj_t call[2 + 4 + 2];
            vl_load_method(m->self, m->name, call);
            size_t n = 2;
            for (size_t i = 0; i < m->n_args; i++) {
                call[n++] = m->args[i];
            }
            size_t n_kw = 0;
            if (m->kw != 0) {
                call[n++] = VL_OBJ_NEW_QSTR(m->kw);
                call[n++] = m->kw_value;
                // The count is of keyword pairs, not of slots: one keyword takes two entries of
                // the array but counts as 1.
                n_kw = 1;
            }
            m->result = vl_call_method_n_kw(m->n_args, n_kw, call);
        },
        m);
}

std::string bytes_hex(vl_obj_t b) {
    size_t len;
    // The length comes from the object, so zero bytes inside the data are kept.
    const char *d = vl_obj_str_get_data(b, &len);
    std::string out;
    char tmp[3];
    for (size_t i = 0; i < len; i++) {
        // The cast to unsigned char comes first because plain char may be signed: the byte fe
        // would widen to fffffffe and be cut to "ff" by the three-byte buffer.
        snprintf(tmp, sizeof(tmp), "%02x", unsigned(static_cast<unsigned char>(d[i])));
        out += tmp;
    }
    return out;
}

class IntTest : public vmtest::VmTest {};

// ---------------------------------------------------------------------------
// Reference tables

struct binary_case_t {
    // Operands and results are hexadecimal text. For LESS and EQUAL, res is tested for a leading
    // '1' instead, and res2 is read just for DIVMOD, where it holds the remainder.
    vl_binary_op_t op;
    const char *name, *lhs, *rhs, *res, *res2;
};
// The operator name is used twice: ADD becomes the enumerator VL_BINARY_OP_ADD and the string
// "ADD" for failure messages. The same include is read again further down under two other row
// macros, so the macro is undefined after use.
#define INT_BINARY_CASE(op, l, r, res, res2) {VL_BINARY_OP_##op, #op, l, r, res, res2},
constexpr binary_case_t binary_cases[] = {
#include "int_cases.inc"
};
#undef INT_BINARY_CASE

TEST_F(IntTest, OperatorsMatchReferenceResults) {
    int failures = 0;
    for (const binary_case_t &c : binary_cases) {
        // Operands are normalised, so a row with small values passes small handles and a row with
        // long ones passes objects, as running code would.
        vl_obj_t l = from_hex(c.lhs), r = from_hex(c.rhs), res;
        vl_obj_t exc = try_binary(c.op, l, r, &res);
        std::string where = std::string(c.name) + " " + c.lhs + " " + c.rhs;
        if (exc != OBJ_NULL_HANDLE) {
            ADD_FAILURE() << where << " raised " << exc_text(exc);
        } else if (c.op == VL_BINARY_OP_LESS || c.op == VL_BINARY_OP_EQUAL) {
            // Comparisons return one of the two bool objects, so comparing handles is enough.
            EXPECT_EQ(res, vl_obj_new_bool(c.res[0] == '1')) << where;
        } else if (c.op == VL_BINARY_OP_DIVMOD) {
            size_t n;
            vl_obj_t *items;
            vl_obj_get_array(res, &n, &items);
            ASSERT_EQ(n, 2u);
            // divmod keeps both parts as objects whatever their size
            EXPECT_TRUE(vl_obj_is_type(items[0], &vl_type_int) && vl_obj_is_type(items[1], &vl_type_int)) << where;
            // The parts are compared by value, since from_hex gives a small handle for a small
            // expected number while divmod gives an object.
            EXPECT_TRUE(int_equal(items[0], from_hex(c.res))) << where << " quotient " << text(items[0], 16);
            EXPECT_TRUE(int_equal(items[1], from_hex(c.res2))) << where << " remainder " << text(items[1], 16);
        } else {
            vl_obj_t want = from_hex(c.res);
            // Value and representation must both match. An object holding 5 equals the small
            // integer 5, yet it fails here because other operators are expected to return small
            // results as small handles.
            bool ok = int_equal(res, want) && vl_obj_is_small_int(res) == vl_obj_is_small_int(want);
            EXPECT_TRUE(ok) << where << " gave " << text(res, 16) << " want " << c.res;
        }
        if (::testing::Test::HasFailure() && ++failures > 20) {
            FAIL() << "stopping after 20 failures";
        }
        // Nothing of this row is needed again, so its numbers are collected before the next row
        // allocates.
        gc_collect();
    }
}

struct format_case_t {
    // The value is hexadecimal text whatever the base of the row; base says how it is written out.
    // A comma of 0 means no separator.
    const char *value;
    int base;
    const char *prefix;
    char base_char, comma;
    const char *text;
};
#define INT_FORMAT_CASE(v, base, prefix, base_char, comma, t) {v, base, prefix, base_char, comma, t},
constexpr format_case_t format_cases[] = {
#include "int_cases.inc"
};
#undef INT_FORMAT_CASE

TEST_F(IntTest, TextInEveryBaseWithSeparators) {
    for (const format_case_t &c : format_cases) {
        // both representations: as the runtime holds it and as an object
        for (bool normalise : {true, false}) {
            vl_obj_t v = from_hex(c.value, normalise);
            // The struct stores base_char before comma, while text() takes comma before base_char.
            // Both are char, so swapping them would compile silently.
            EXPECT_EQ(text(v, c.base, c.prefix, c.comma, c.base_char), c.text) << c.value << " base " << c.base;
        }
        if (c.base == 10 && c.comma == 0) {
            // repr writes plain decimal, so it is compared just for rows in base 10 without
            // separators.
            EXPECT_EQ(vmtest::repr(from_hex(c.value)), c.text);
        }
    }
}

struct to_bytes_case_t {
    // Value and bytes are both hexadecimal text. A null bytes field marks a row whose value does
    // not fit the length and must raise OverflowError.
    const char *value;
    int length;
    bool little, is_signed;
    const char *bytes;
};
#define INT_TO_BYTES_CASE(v, len, little, sgn, bytes) {v, len, little, sgn, bytes},
constexpr to_bytes_case_t to_bytes_cases[] = {
#include "int_cases.inc"
};
#undef INT_TO_BYTES_CASE

TEST_F(IntTest, ToBytesMatchesReference) {
    for (const to_bytes_case_t &c : to_bytes_cases) {
        // Length and byte order go as positional arguments and signed as a keyword, so a row
        // exercises both ways of passing arguments.
        method_call_t m{from_hex(c.value), VL_QSTR_to_bytes, 2,
                        {VL_OBJ_NEW_SMALL_INT(c.length), VL_OBJ_NEW_QSTR(c.little ? VL_QSTR_little : VL_QSTR_big)},
                        VL_QSTR_signed, vl_obj_new_bool(c.is_signed), OBJ_NULL_HANDLE};
        vl_obj_t exc = try_method(&m);
        std::string where = std::string(c.value) + " len " + std::to_string(c.length) + (c.little ? " little" : " big") +
                            (c.is_signed ? " signed" : "");
        if (c.bytes == nullptr) {
            EXPECT_EQ(exc_text(exc), "OverflowError: value must fit in " + std::to_string(c.length) + " byte(s)")
                << where;
        } else {
            // This stops the test on an exception, because m.result would still be null and
            // bytes_hex would read it as a bytes object.
            ASSERT_EQ(exc, OBJ_NULL_HANDLE) << where << ": " << exc_text(exc);
            EXPECT_EQ(bytes_hex(m.result), c.bytes) << where;
            // and back, for the non-negative values from_bytes reads
            if (c.value[0] != '-' && !c.is_signed) {
                // The type object itself is the receiver, since from_bytes is called on the class.
                // The keyword fields are left out and therefore zero, so the value is read with
                // the default, unsigned meaning.
                method_call_t back{VL_OBJ_FROM_PTR(&vl_type_int), VL_QSTR_from_bytes, 2,
                                   {m.result, VL_OBJ_NEW_QSTR(c.little ? VL_QSTR_little : VL_QSTR_big)}};
                ASSERT_EQ(try_method(&back), OBJ_NULL_HANDLE) << where;
                EXPECT_TRUE(int_equal(back.result, from_hex(c.value))) << where;
            }
        }
    }
}

// q * b + r == a with |r| < |b| and r of b's sign, on operands longer than
// the table's, built from a fixed pseudo-random sequence.
TEST_F(IntTest, DivisionIdentityOnLongOperands) {
    // A fixed seed makes the operands the same on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator modulo 2^32 repeat with very short periods, so the
        // lowest eight are dropped before the callers take remainders.
        return seed >> 8;
    };
    for (int round = 0; round < 60; round++) {
        char a_hex[200], b_hex[120];
        // Lengths run from 1 to 180 and from 1 to 100 digits, which leaves room for the terminator
        // in both arrays. The divisor may be the longer one, giving a quotient of 0 or -1.
        size_t an = 1 + next() % 180, bn = 1 + next() % 100;
        const char *digits = "0123456789abcdef";
        // runs of f and 0 make the quotient estimate miss more often
        for (size_t i = 0; i < an; i++) {
            unsigned k = next() % 20;
            // Of the 20 values of k, 0 to 4 give f, 5 to 7 give 0, and the other twelve draw a
            // fresh random digit.
            a_hex[i] = k < 5 ? 'f' : k < 8 ? '0' : digits[next() % 16];
        }
        for (size_t i = 0; i < bn; i++) {
            unsigned k = next() % 20;
            b_hex[i] = k < 5 ? 'f' : k < 8 ? '0' : digits[next() % 16];
        }
        // A leading zero is replaced so that the number really has the drawn length. For the
        // divisor this also rules out zero: a one-digit "0" becomes "7".
        a_hex[0] = a_hex[0] == '0' ? '8' : a_hex[0];
        b_hex[0] = b_hex[0] == '0' ? '7' : b_hex[0];
        a_hex[an] = b_hex[bn] = '\0';
        vl_obj_t a = from_hex(a_hex), b = from_hex(b_hex);
        // The two conditions together cover the four sign combinations within six rounds: round 0
        // negates b, round 1 negates a, round 2 neither and round 3 both.
        if (round % 2) {
            a = vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, a);
        }
        if (round % 3 == 0) {
            b = vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, b);
        }
        vl_obj_t q = vl_obj_int_binary_op(VL_BINARY_OP_FLOOR_DIVIDE, a, b);
        vl_obj_t r = vl_obj_int_binary_op(VL_BINARY_OP_MODULO, a, b);
        // Quotient and remainder come from separate operations, so the identity also checks that
        // the two agree. For -7 and 2 it reads -4 * 2 + 1 = -7.
        vl_obj_t back = vl_obj_int_binary_op(VL_BINARY_OP_ADD, vl_obj_int_binary_op(VL_BINARY_OP_MULTIPLY, q, b), r);
        EXPECT_TRUE(int_equal(back, a)) << a_hex << " / " << b_hex;
        // This is what tells floored from truncated division. Truncation would give -7 = -3 * 2 -
        // 1, which satisfies the identity and the size bound, but its remainder -1 does not have
        // the divisor's sign.
        int rs = vl_obj_int_sign(r);
        EXPECT_TRUE(rs == 0 || rs == vl_obj_int_sign(b)) << a_hex << " / " << b_hex;
        vl_obj_t abs_r = vl_obj_int_unary_op(VL_UNARY_OP_ABS, r);
        vl_obj_t abs_b = vl_obj_int_unary_op(VL_UNARY_OP_ABS, b);
        EXPECT_EQ(vl_obj_int_binary_op(VL_BINARY_OP_LESS, abs_r, abs_b), vl_const_true);
        gc_collect();
    }
}

// ---------------------------------------------------------------------------
// Operators: edge cases and errors

vl_obj_t p40() { return vl_obj_new_int_from_ll(1099511627776LL); }

TEST_F(IntTest, SmallIntFloorDivisionAndModuloFollowTheDivisorsSign) {
    struct {
        vl_int_t a, b, q, m;
    } cases[] = {
        {-7, 2, -4, 1}, {7, -2, -4, -1}, {7, 2, 3, 1}, {-7, -2, 3, -1}, {0, -3, 0, 0},
        {-6, 3, -2, 0}, {6, -3, -2, 0}, {VL_SMALL_INT_MIN, -1, 1073741824, 0}, {VL_SMALL_INT_MIN, 7, -153391690, 6},
    };
    // The smallest value divided by -1 gives 1073741824, one above VL_SMALL_INT_MAX, so the
    // quotient is compared as a machine word and not as a handle. The last row checks as
    // -153391690 * 7 + 6 = -1073741824.
    for (auto &c : cases) {
        EXPECT_EQ(vl_small_int_floor_divide(c.a, c.b), c.q) << c.a << " // " << c.b;
        EXPECT_EQ(vl_small_int_modulo(c.a, c.b), c.m) << c.a << " % " << c.b;
    }
}

TEST_F(IntTest, EdgeCasesOfShiftsBitwiseAndDivmod) {
    // 2^40 has 41 bits and its low 32 bits are zero, so code that looked at just the low word
    // would take it for 0.
    vl_obj_t x = p40();
    vl_obj_t nx1 = from_hex("-10000000001");   // -(2^40 + 1)
    auto op = [](vl_binary_op_t o, vl_obj_t a, vl_obj_t b) { return vl_obj_int_binary_op(o, a, b); };
    auto small = [](vl_int_t v) { return VL_OBJ_NEW_SMALL_INT(v); };
    // The exact quotient is -549755813888.5, and flooring moves it away from zero to
    // -549755813889.
    EXPECT_EQ(text(op(VL_BINARY_OP_FLOOR_DIVIDE, nx1, small(2))), "-549755813889");
    // Shifting out all 41 bits leaves 0 for the positive number but -1 for the negative one on the
    // next line, because a right shift floors. Both results must come back as small handles.
    EXPECT_EQ(op(VL_BINARY_OP_RSHIFT, x, small(41)), small(0));
    EXPECT_EQ(op(VL_BINARY_OP_RSHIFT, vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, x), small(41)), small(-1));
    // The dropped bit is a 1, so the result rounds down and matches the floor division by 2 above.
    EXPECT_EQ(text(op(VL_BINARY_OP_RSHIFT, nx1, small(1))), "-549755813889");
    // Bitwise operators act as if on two's complement of unlimited width: -(2^40) ends in forty
    // zero bits, so the mask finds nothing, and -1 is all ones, so the next line returns the value
    // of x.
    EXPECT_EQ(op(VL_BINARY_OP_AND, vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, x), small(0xFFFF)), small(0));
    EXPECT_TRUE(int_equal(op(VL_BINARY_OP_AND, small(-1), x), x));
    // Inverting gives -x - 1, and so does XOR with -1 on the next line.
    EXPECT_EQ(text(vl_obj_int_unary_op(VL_UNARY_OP_INVERT, x)), "-1099511627777");
    EXPECT_EQ(text(op(VL_BINARY_OP_XOR, x, small(-1))), "-1099511627777");
    // in-place forms behave like the plain ones
    EXPECT_EQ(text(op(VL_BINARY_OP_INPLACE_SUBTRACT, x, small(1))), "1099511627775");

    vl_obj_t d = op(VL_BINARY_OP_DIVMOD, x, small(7));
    // 7 * 157073089682 + 2 is 2^40. For the negated dividend the quotient goes one further down,
    // to -157073089683, and the remainder becomes 5.
    EXPECT_EQ(vmtest::repr(d), "(157073089682, 2)");
    EXPECT_EQ(vmtest::repr(op(VL_BINARY_OP_DIVMOD, vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, x), small(7))),
              "(-157073089683, 5)");
    size_t n;
    vl_obj_t *items;
    vl_obj_get_array(op(VL_BINARY_OP_DIVMOD, x, x), &n, &items);
    // The quotient is 1 but is held as an object, so a comparison of handles with small 1 would
    // fail. Equality is therefore asked in both operand orders.
    EXPECT_FALSE(vl_obj_is_small_int(items[0]));
    EXPECT_TRUE(vl_obj_equal(items[0], small(1)) && vl_obj_equal(small(1), items[0]));
    EXPECT_TRUE(vl_obj_equal(items[1], small(0)));
}

TEST_F(IntTest, PowersAndTrueDivision) {
    vl_obj_t x = p40();
    auto op = [](vl_binary_op_t o, vl_obj_t a, vl_obj_t b) { return vl_obj_int_binary_op(o, a, b); };
    // 2^40 divided by 2^39. Powers of two are exact in a float, so the result can be compared with
    // 2.0 directly.
    vl_obj_t half = op(VL_BINARY_OP_TRUE_DIVIDE, x, from_hex("8000000000"));
    ASSERT_TRUE(vl_obj_is_float(half));
    EXPECT_EQ(vl_obj_float_get(half), 2.0f);
    // A negative exponent turns the result into a float, here 2^-40, compared with a small
    // tolerance.
    vl_obj_t inv = op(VL_BINARY_OP_POWER, x, VL_OBJ_NEW_SMALL_INT(-1));
    ASSERT_TRUE(vl_obj_is_float(inv));
    EXPECT_FLOAT_EQ(vl_obj_float_get(inv), 1.0f / 1099511627776.0f);
    // The exponent is larger than a machine word, yet a base of 0 still has to give 0.
    EXPECT_EQ(op(VL_BINARY_OP_POWER, VL_OBJ_NEW_SMALL_INT(0), x), VL_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(op(VL_BINARY_OP_POWER, x, VL_OBJ_NEW_SMALL_INT(0)), VL_OBJ_NEW_SMALL_INT(1));
    // zero held as an object still gives 0 ** 0 == 1
    vl_obj_t zero = vl_obj_new_int_from_ll_big(0);
    EXPECT_EQ(op(VL_BINARY_OP_POWER, zero, zero), VL_OBJ_NEW_SMALL_INT(1));
    // The exponent is hexadecimal 28, which is 40, kept as an object to check that power accepts
    // an object for a small exponent.
    EXPECT_EQ(text(op(VL_BINARY_OP_POWER, VL_OBJ_NEW_SMALL_INT(3), from_hex("28", false))),
              "12157665459056928801");
    // numbers beyond the float range divide to their ratio, not inf / inf
    vl_obj_t big = op(VL_BINARY_OP_LSHIFT, VL_OBJ_NEW_SMALL_INT(3), VL_OBJ_NEW_SMALL_INT(300));
    vl_obj_t big2 = op(VL_BINARY_OP_LSHIFT, VL_OBJ_NEW_SMALL_INT(1), VL_OBJ_NEW_SMALL_INT(299));
    // 3 * 2^300 over 2^299 is 6, although both operands lie far beyond the largest
    // single-precision float, which is just under 2^128.
    EXPECT_EQ(vl_obj_float_get(op(VL_BINARY_OP_TRUE_DIVIDE, big, big2)), 6.0f);
    // The ratio is -1/6, which a float cannot hold exactly. The expected value passes through a
    // float object too, so both sides have whatever precision such an object keeps.
    EXPECT_EQ(vl_obj_float_get(op(VL_BINARY_OP_TRUE_DIVIDE, vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, big2), big)),
              vl_obj_float_get(vl_obj_new_float(-1.0f / 6.0f)));
    // 1 / (3 * 2^300) is below the smallest positive float, so it becomes 0.
    EXPECT_EQ(vl_obj_float_get(op(VL_BINARY_OP_TRUE_DIVIDE, VL_OBJ_NEW_SMALL_INT(1), big)), 0.0f);
}

TEST_F(IntTest, OperatorErrorsCarryTheirMessages) {
    vl_obj_t x = p40(), res;
    struct {
        vl_binary_op_t op;
        vl_obj_t lhs, rhs;
        const char *text;
    } cases[] = {
        {VL_BINARY_OP_FLOOR_DIVIDE, x, VL_OBJ_NEW_SMALL_INT(0), "ZeroDivisionError: division by zero"},
        {VL_BINARY_OP_MODULO, x, vl_obj_new_int_from_ll_big(0), "ZeroDivisionError: division by zero"},
        {VL_BINARY_OP_TRUE_DIVIDE, x, VL_OBJ_NEW_SMALL_INT(0), "ZeroDivisionError: division by zero"},
        {VL_BINARY_OP_DIVMOD, x, VL_OBJ_NEW_SMALL_INT(0), "ZeroDivisionError: division by zero"},
        {VL_BINARY_OP_LSHIFT, x, VL_OBJ_NEW_SMALL_INT(-1), "ValueError: negative shift count"},
        {VL_BINARY_OP_RSHIFT, x, vl_obj_new_int_from_ll_big(-5), "ValueError: negative shift count"},
        {VL_BINARY_OP_LSHIFT, VL_OBJ_NEW_SMALL_INT(1), x, "OverflowError: overflow converting long int to machine word"},
    };
    // Zero divisors and negative counts appear both as small integers and as objects, since either
    // form may arrive. The last row fails on its shift count, because 2^40 does not fit a machine
    // word.
    for (auto &c : cases) {
        EXPECT_EQ(exc_text(try_binary(c.op, c.lhs, c.rhs, &res)), c.text);
    }
    // operators the int type does not answer are left to the runtime
    for (vl_binary_op_t op : {VL_BINARY_OP_NOT_EQUAL, VL_BINARY_OP_IN, VL_BINARY_OP_MAT_MULTIPLY,
                              VL_BINARY_OP_REVERSE_ADD, VL_BINARY_OP_CONTAINS}) {
        // Declining is reported by a null handle and not by an exception, which is why no handler
        // is needed around these calls.
        EXPECT_EQ(vl_obj_int_binary_op(op, x, VL_OBJ_NEW_SMALL_INT(1)), OBJ_NULL_HANDLE) << op;
    }
    EXPECT_EQ(vl_obj_int_binary_op(VL_BINARY_OP_ADD, x, vl_const_none), OBJ_NULL_HANDLE);
    // the slots decline operands of other types instead of reading them as numbers
    EXPECT_EQ(vl_obj_int_binary_op(VL_BINARY_OP_ADD, vl_const_none, x), OBJ_NULL_HANDLE);
    EXPECT_EQ(vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, vl_const_empty_tuple()), OBJ_NULL_HANDLE);
}

TEST_F(IntTest, MixedOperandsBoolsFloatsAndSequences) {
    vl_obj_t x = p40();
    // True takes part in arithmetic as 1 and, on the next line, false in a comparison as 0.
    EXPECT_EQ(text(vl_obj_int_binary_op(VL_BINARY_OP_ADD, x, vl_const_true)), "1099511627777");
    EXPECT_EQ(vl_obj_int_binary_op(VL_BINARY_OP_MORE, x, vl_const_false), vl_const_true);
    vl_obj_t f = vl_obj_int_binary_op(VL_BINARY_OP_MULTIPLY, x, vl_obj_new_float(0.5f));
    // Half of 2^40 is 2^39, which a float holds exactly, so the comparison needs no tolerance.
    EXPECT_EQ(vl_obj_float_get(f), 549755813888.0f);
    EXPECT_EQ(vl_obj_int_binary_op(VL_BINARY_OP_EQUAL, x, vl_obj_new_float(1099511627776.0f)), vl_const_true);
    // an int beyond the float range still compares as a finite number
    vl_obj_t huge = vl_obj_int_binary_op(VL_BINARY_OP_LSHIFT, VL_OBJ_NEW_SMALL_INT(1), VL_OBJ_NEW_SMALL_INT(200));
    vl_obj_t inf = vl_obj_new_float(INFINITY);
    // 2^200 is past the float range, so a plain conversion would give infinity: the numbers would
    // then compare equal, and the less-than here would be false.
    EXPECT_EQ(vl_obj_int_binary_op(VL_BINARY_OP_LESS, huge, inf), vl_const_true);
    EXPECT_EQ(vl_obj_int_binary_op(VL_BINARY_OP_EQUAL, huge, inf), vl_const_false);
    EXPECT_EQ(vl_obj_int_binary_op(VL_BINARY_OP_MORE, vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, huge), vl_obj_new_float(-INFINITY)),
              vl_const_true);
    // repetition of a sequence by an int on the left
    vl_obj_t items[1] = {vl_const_none};
    // The int is the left operand, so its own operator has to recognise the sequence on the right
    // and repeat it.
    vl_obj_t rep = vl_obj_int_binary_op(VL_BINARY_OP_MULTIPLY, VL_OBJ_NEW_SMALL_INT(3), vl_obj_new_tuple(1, items));
    EXPECT_EQ(vmtest::repr(rep), "(None, None, None)");
}

TEST_F(IntTest, UnaryOperatorsAnswerOnlyWhatIntegersSupport) {
    vl_obj_t x = p40();
    vl_obj_t small = VL_OBJ_NEW_SMALL_INT(5);
    // These operators must be declined for both representations, so the small and the object form
    // are tried in turn.
    for (vl_unary_op_t op : {VL_UNARY_OP_NOT, VL_UNARY_OP_LEN, VL_UNARY_OP_COMPLEX_MAYBE, VL_UNARY_OP_SIZEOF}) {
        EXPECT_EQ(vl_obj_int_unary_op(op, small), OBJ_NULL_HANDLE) << op;
        EXPECT_EQ(vl_obj_int_unary_op(op, x), OBJ_NULL_HANDLE) << op;
    }
    EXPECT_EQ(vl_obj_int_unary_op(VL_UNARY_OP_INVERT, small), VL_OBJ_NEW_SMALL_INT(-6));
    EXPECT_EQ(vl_obj_int_unary_op(VL_UNARY_OP_ABS, VL_OBJ_NEW_SMALL_INT(-5)), small);
    // The smallest small integer has no small counterpart: its negation, 2^30, is one above the
    // maximum and has to become an object.
    EXPECT_EQ(text(vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, VL_OBJ_NEW_SMALL_INT(VL_SMALL_INT_MIN))), "1073741824");
    // Comparing handles here shows that plus, and abs of a number that is not negative, return the
    // operand itself and not a copy.
    EXPECT_EQ(vl_obj_int_unary_op(VL_UNARY_OP_POSITIVE, x), x);
    EXPECT_EQ(vl_obj_int_unary_op(VL_UNARY_OP_ABS, x), x);
    EXPECT_EQ(text(vl_obj_int_unary_op(VL_UNARY_OP_ABS, vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, x))),
              "1099511627776");
    EXPECT_EQ(vl_obj_int_unary_op(VL_UNARY_OP_BOOL, vl_obj_new_int_from_ll_big(0)), vl_const_false);
    // big results of the unary operators stay objects whatever the value
    vl_obj_t neg1 = vl_obj_int_unary_op(VL_UNARY_OP_INVERT, vl_obj_new_int_from_ll_big(0));
    EXPECT_FALSE(vl_obj_is_small_int(neg1));
    EXPECT_TRUE(vl_obj_equal(neg1, VL_OBJ_NEW_SMALL_INT(-1)));
}

TEST_F(IntTest, HashesAgreeAcrossRepresentationsAndWithFloats) {
    // The expected hashes follow the low 32 bits of the magnitude with the sign applied: 2^40
    // gives 0, 2^40 + 5 gives 5, and its negative gives -5.
    EXPECT_EQ(vl_obj_hash(p40()), VL_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(vl_obj_hash(from_hex("10000000005")), VL_OBJ_NEW_SMALL_INT(5));
    EXPECT_EQ(vl_obj_hash(from_hex("-10000000005")), VL_OBJ_NEW_SMALL_INT(-5));
    EXPECT_EQ(vl_obj_hash(vl_obj_new_int_from_ll_big(-77)), vl_obj_hash(VL_OBJ_NEW_SMALL_INT(-77)));
    // The float 2^40 and the int 2^40 compare equal, so they must hash alike, or a hash table
    // would treat them as different keys.
    EXPECT_EQ(vl_obj_hash(vl_obj_new_float(1099511627776.0f)), vl_obj_hash(p40()));
    EXPECT_EQ(vl_obj_hash(vl_obj_new_float(-3.0f)), vl_obj_hash(vl_obj_new_int_from_ll(-3)));
}

// ---------------------------------------------------------------------------
// Construction and conversion

TEST_F(IntTest, MachineWordConstructorsAndReaders) {
    // VL_SMALL_INT_MAX is 2^30 - 1. The next line goes one past it, which still fits the 32-bit
    // word but no longer the handle.
    EXPECT_TRUE(vl_obj_is_small_int(vl_obj_new_int(VL_SMALL_INT_MAX)));
    EXPECT_EQ(text(vl_obj_new_int(VL_SMALL_INT_MAX + 1)), "1073741824");
    EXPECT_EQ(text(vl_obj_new_int(INT32_MIN)), "-2147483648");
    EXPECT_TRUE(vl_obj_is_small_int(vl_obj_new_int_from_uint(0x3FFFFFFF)));
    EXPECT_EQ(text(vl_obj_new_int_from_uint(0xFFFFFFFFu)), "4294967295");
    // values in the small range stay in the handle; the _big forms always
    // make objects
    EXPECT_EQ(vl_obj_new_int_from_ll(-5), VL_OBJ_NEW_SMALL_INT(-5));
    EXPECT_EQ(vl_obj_new_int_from_ull(VL_SMALL_INT_MAX), VL_OBJ_NEW_SMALL_INT(VL_SMALL_INT_MAX));
    EXPECT_EQ(text(vl_obj_new_int_from_ll(VL_SMALL_INT_MIN - 1LL)), "-1073741825");
    EXPECT_FALSE(vl_obj_is_small_int(vl_obj_new_int_from_ll_big(5)));
    EXPECT_FALSE(vl_obj_is_small_int(vl_obj_new_int_from_ull_big(0)));
    // The magnitude of INT64_MIN, 2^63, has no positive counterpart in a signed 64-bit type, so
    // this row covers taking the magnitude at that limit.
    EXPECT_EQ(text(vl_obj_new_int_from_ll(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(text(vl_obj_new_int_from_ull(UINT64_MAX)), "18446744073709551615");

    EXPECT_EQ(vl_obj_int_get_checked(from_hex("7fffffff")), INT32_MAX);
    EXPECT_EQ(vl_obj_int_get_checked(from_hex("-7fffffff")), -INT32_MAX);
    // These lie just outside what the checked reader accepts from an object. Its range is
    // symmetric, from -2147483647 to 2147483647, so -80000000 raises as well.
    for (const char *h : {"80000000", "-80000000", "10000000000"}) {
        vl_obj_t v = from_hex(h);
        vl_obj_t exc = catch_raise([](void *ctx) { vl_obj_int_get_checked(*static_cast<vl_obj_t *>(ctx)); }, &v);
        EXPECT_EQ(exc_text(exc), "OverflowError: overflow converting long int to machine word") << h;
    }
    // Truncation keeps the low 32 bits of the signed value: -(2^32 + 5) leaves -5, and 1fffffffe
    // on the next line leaves fffffffe, which reads as -2.
    EXPECT_EQ(vl_obj_int_get_truncated(from_hex("-100000005")), -5);
    EXPECT_EQ(vl_obj_get_int_truncated(from_hex("1fffffffe")), -2);
    EXPECT_EQ(vl_obj_int_sign(from_hex("-10000000000")), -1);
    EXPECT_EQ(vl_obj_int_sign(vl_obj_new_int_from_ll_big(0)), 0);
    EXPECT_EQ(vl_obj_int_as_float_impl(p40()), 1099511627776.0f);
}

TEST_F(IntTest, FloatsConvertByTruncation) {
    struct {
        float f;
        const char *text;
    } cases[] = {
        {1099511627776.0f, "1099511627776"}, {-0.5f, "0"}, {3.75f, "3"}, {-0.0f, "0"},
        {-1073741824.0f, "-1073741824"}, {1073741824.0f, "1073741824"}, {-3.0e20f, "-300000006012263202816"},
        {1e-30f, "0"},
    };
    // Fractions are cut towards zero, so -0.5 gives 0. The long expected text for -3.0e20f is the
    // exact value of the nearest float, whose neighbours are 2^45 apart.
    for (auto &c : cases) {
        vl_obj_t v = vl_obj_new_int_from_float(c.f);
        EXPECT_EQ(text(v), c.text) << c.f;
        // Below 2^30 in magnitude the result must be a small handle. The bound is strict because
        // +2^30 itself needs an object.
        if (std::fabs(c.f) < 1073741824.0f) {
            EXPECT_TRUE(vl_obj_is_small_int(v));
        }
    }
    struct {
        float f;
        const char *text;
    } errors[] = {
        {NAN, "ValueError: can't convert NaN to int"},
        {INFINITY, "OverflowError: can't convert inf to int"},
        {-INFINITY, "OverflowError: can't convert inf to int"},
    };
    for (auto &e : errors) {
        vl_obj_t exc = catch_raise([](void *ctx) { vl_obj_new_int_from_float(*static_cast<float *>(ctx)); }, &e.f);
        EXPECT_EQ(exc_text(exc), e.text);
    }
}

TEST_F(IntTest, DigitTextStopsAtTheFirstNonDigit) {
    const char *s = "1_000_000_000_000z";
    const char *p = s;
    // The length includes the final z, so it is the digit check and not the length that ends the
    // parse. The sign comes from the flag, since the text has none.
    vl_obj_t v = vl_obj_new_int_from_str_len(&p, strlen(s), true, 10);
    EXPECT_EQ(text(v), "-1000000000000");
    // The pointer is left on the first character not used, here the z, so a caller can tell how
    // much was read.
    EXPECT_EQ(p, s + strlen(s) - 1);
    const char *z = "zz";
    p = z;
    // In base 36 the letter z is the digit 35, so the value is 35 * 36 + 35 = 1295.
    EXPECT_EQ(text(vl_obj_new_int_from_str_len(&p, 2, false, 36)), "1295");
}

struct make_new_t {
    // Positional arguments come first in args and keyword name and value pairs follow. With n_args
    // 0 and n_kw 1, the pair starts at args[0].
    size_t n_args, n_kw;
    vl_obj_t args[4];
    vl_obj_t result;
};
vl_obj_t try_make_new(make_new_t *m) {
    return catch_raise(
        [](void *ctx) {
            auto *m = static_cast<make_new_t *>(ctx);
            // The constructor is called directly, without the runtime's call path, so the argument
            // count and keyword errors tested below are raised within this call.
            m->result = vl_obj_int_make_new(&vl_type_int, m->n_args, m->n_kw, m->args);
        },
        m);
}

TEST_F(IntTest, ConstructorFromTextNumbersAndOtherObjects) {
    auto str = [](const char *s) { return vl_obj_new_str(s, strlen(s)); };
    struct {
        size_t n;
        vl_obj_t a, b;
        const char *out;
    } cases[] = {
        {0, 0, 0, "0"},
        {1, str("1_000_000_000_000"), 0, "1000000000000"},
        {1, str("  -12345678901234567890  "), 0, "-12345678901234567890"},
        {2, str("0x10"), VL_OBJ_NEW_SMALL_INT(0), "16"},
        {2, str("ff"), VL_OBJ_NEW_SMALL_INT(16), "255"},
        {1, vl_obj_new_float(3.75f), 0, "3"},
        {1, vl_obj_new_float(-1e12f), 0, "-999999995904"},
        {1, vl_const_true, 0, "1"},
        {1, p40(), 0, "1099511627776"},
    };
    // The count n decides how many of a and b are passed, and unused ones are 0. With base 0 the
    // prefix picks the base, so 0x10 gives 16. The float nearest to -1e12 is -999999995904, which
    // explains that row.
    for (auto &c : cases) {
        make_new_t m{c.n, 0, {c.a, c.b}};
        vl_obj_t exc = try_make_new(&m);
        ASSERT_EQ(exc, OBJ_NULL_HANDLE) << c.out << ": " << exc_text(exc);
        EXPECT_EQ(text(m.result), c.out);
    }
    make_new_t same{1, 0, {p40()}};
    try_make_new(&same);
    // An int argument comes back as the very same object, with no copy made.
    EXPECT_EQ(same.result, same.args[0]);

    struct {
        size_t n, n_kw;
        vl_obj_t a, b;
        const char *text;
    } errors[] = {
        {1, 0, str("0x10"), 0, "ValueError: invalid syntax for integer with base 10"},
        {1, 0, vl_obj_new_float(NAN), 0, "ValueError: can't convert NaN to int"},
        {1, 0, vl_obj_new_float(-INFINITY), 0, "OverflowError: can't convert inf to int"},
        {1, 0, vl_const_none, 0, "TypeError: can't convert NoneType to int"},
        {2, 0, VL_OBJ_NEW_SMALL_INT(5), VL_OBJ_NEW_SMALL_INT(10), "TypeError: can't convert int to int"},
        {2, 0, str("12"), VL_OBJ_NEW_SMALL_INT(1), "ValueError: base must be 2-36"},
        {3, 0, str("1"), VL_OBJ_NEW_SMALL_INT(10), "TypeError: function expected at most 2 arguments, got 3"},
        {0, 1, VL_OBJ_NEW_QSTR(VL_QSTR_base), VL_OBJ_NEW_SMALL_INT(10),
         "TypeError: function doesn't take keyword arguments"},
    };
    for (auto &e : errors) {
        // The second argument is repeated in the third place for the row that passes three. The
        // other rows stop earlier by their counts.
        make_new_t m{e.n, e.n_kw, {e.a, e.b, e.b}};
        EXPECT_EQ(exc_text(try_make_new(&m)), e.text);
    }
}

// ---------------------------------------------------------------------------
// Methods

TEST_F(IntTest, BitLength) {
    struct {
        vl_obj_t v;
        int bits;
    } cases[] = {
        {VL_OBJ_NEW_SMALL_INT(0), 0}, {VL_OBJ_NEW_SMALL_INT(VL_SMALL_INT_MIN), 31}, {VL_OBJ_NEW_SMALL_INT(-1), 1},
        {VL_OBJ_NEW_SMALL_INT(255), 8}, {p40(), 41}, {vl_obj_new_int_from_ll_big(0), 0}, {from_hex("-ffff"), 16},
        {from_hex("10000"), 17},
    };
    // The length is that of the magnitude, without a sign bit: -1 needs 1 bit, and the smallest
    // small integer, -(2^30), needs 31.
    for (auto &c : cases) {
        method_call_t m{c.v, VL_QSTR_bit_length, 0};
        ASSERT_EQ(try_method(&m), OBJ_NULL_HANDLE);
        EXPECT_EQ(m.result, VL_OBJ_NEW_SMALL_INT(c.bits)) << text(c.v);
    }
}

TEST_F(IntTest, FromBytesReadsUnsignedValuesInEitherOrder) {
    // The two bytes read as 1 when the low byte comes first and as 256 when the high byte does, so
    // a mix-up of the orders shows at once.
    const byte one_zero[] = {0x01, 0x00};
    vl_obj_t b = vl_obj_new_bytes(one_zero, 2);
    vl_obj_t cls = VL_OBJ_FROM_PTR(&vl_type_int);
    struct {
        vl_obj_t bytes, order;
        const char *out;
    } cases[] = {
        {b, VL_OBJ_NEW_QSTR(VL_QSTR_little), "1"},
        {b, VL_OBJ_NEW_QSTR(VL_QSTR_big), "256"},
        {vl_obj_new_bytes(reinterpret_cast<const byte *>(""), 0), VL_OBJ_NEW_QSTR(VL_QSTR_big), "0"},
        {vl_obj_new_bytes(reinterpret_cast<const byte *>("\xff\xff\xff\xff\xff"), 5), VL_OBJ_NEW_QSTR(VL_QSTR_big),
         "1099511627775"},
        {vl_obj_new_bytes(reinterpret_cast<const byte *>("\x00\x00\x00\x40"), 4), VL_OBJ_NEW_QSTR(VL_QSTR_little),
         "1073741824"},
    };
    // Lengths are given explicitly in the table because some inputs contain zero bytes. The last
    // row reads 40000000 in hexadecimal, which is 2^30, the first value too large for a small
    // integer.
    for (auto &c : cases) {
        method_call_t m{cls, VL_QSTR_from_bytes, 2, {c.bytes, c.order}};
        vl_obj_t exc = try_method(&m);
        ASSERT_EQ(exc, OBJ_NULL_HANDLE) << c.out << ": " << exc_text(exc);
        EXPECT_EQ(text(m.result), c.out);
    }
    // byteorder defaults to big
    method_call_t dflt{cls, VL_QSTR_from_bytes, 1, {b}};
    ASSERT_EQ(try_method(&dflt), OBJ_NULL_HANDLE);
    EXPECT_EQ(dflt.result, VL_OBJ_NEW_SMALL_INT(256));

    // The order name is a valid string but neither little nor big. from_bytes refuses it, whereas
    // to_bytes accepts the same name in the next test.
    method_call_t bad_order{cls, VL_QSTR_from_bytes, 2, {b, VL_OBJ_NEW_QSTR(VL_QSTR_bytes)}};
    EXPECT_EQ(exc_text(try_method(&bad_order)), "ValueError: Invalid byteorder");
    method_call_t signed_{cls, VL_QSTR_from_bytes, 1, {b}, VL_QSTR_signed, vl_const_true};
    EXPECT_EQ(exc_text(try_method(&signed_)), "NotImplementedError: signed=True");
    method_call_t no_buffer{cls, VL_QSTR_from_bytes, 1, {VL_OBJ_NEW_SMALL_INT(3)}};
    EXPECT_EQ(exc_text(try_method(&no_buffer)), "TypeError: object with buffer protocol required");
}

TEST_F(IntTest, ToBytesDefaultsAndLengthErrors) {
    // With no arguments the length defaults to one byte, and 255 is the largest unsigned value
    // that fits.
    method_call_t one{VL_OBJ_NEW_SMALL_INT(255), VL_QSTR_to_bytes, 0};
    ASSERT_EQ(try_method(&one), OBJ_NULL_HANDLE);
    EXPECT_EQ(bytes_hex(one.result), "ff");
    // any order other than little is big-endian here
    method_call_t odd{VL_OBJ_NEW_SMALL_INT(258), VL_QSTR_to_bytes, 2,
                      {VL_OBJ_NEW_SMALL_INT(2), VL_OBJ_NEW_QSTR(VL_QSTR_bytes)}};
    ASSERT_EQ(try_method(&odd), OBJ_NULL_HANDLE);
    // 258 is 0102 in hexadecimal, so the output shows the high byte first.
    EXPECT_EQ(bytes_hex(odd.result), "0102");
    method_call_t neg{VL_OBJ_NEW_SMALL_INT(1), VL_QSTR_to_bytes, 1, {VL_OBJ_NEW_SMALL_INT(-1)}};
    vl_obj_t exc = try_method(&neg);
    ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_ValueError));
    // The exception carries no message, so its empty argument tuple is checked in place of its
    // text.
    EXPECT_EQ(VL_OBJ_TO_PTR<vl_obj_exception_t>(exc)->args->len, 0u);
    method_call_t long_buf{from_hex("-123456789abcdef0123"), VL_QSTR_to_bytes, 2,
                           {VL_OBJ_NEW_SMALL_INT(24), VL_OBJ_NEW_QSTR(VL_QSTR_little)}, VL_QSTR_signed, vl_const_true};
    ASSERT_EQ(try_method(&long_buf), OBJ_NULL_HANDLE);
    // The magnitude fills ten bytes. In two's complement its lowest byte 23 becomes dd, the
    // following ones are inverted, and the remaining fourteen bytes are sign extension, all ff.
    EXPECT_EQ(bytes_hex(long_buf.result), "ddfe1032547698badcfeffffffffffffffffffffffffffff");
}

// ---------------------------------------------------------------------------
// The number layer directly

TEST_F(IntTest, NumberLayerKeepsOperandsWhenMemoryRunsOut) {
    // z = 2^1000 - 1 with exactly its digits allocated; with the heap
    // locked every growth of a digit array fails
    mpz_t big, z, one, dest;
    // The reference value is built as (1 << 1000) - 1 and then copied to z, so z can later be
    // compared with a number that the failing steps do not touch.
    mpz_init_from_int(&big, 1);
    mpz_shl_inpl(&big, &big, 1000);
    mpz_init_from_int(&one, 1);
    mpz_sub_inpl(&big, &big, &one);
    mpz_init_zero(&z);
    mpz_set(&z, &big);
    // The exact size, 32 digits of 32 bits, is a precondition of the test: spare digits could let
    // a step finish without asking the locked heap for memory.
    ASSERT_EQ(z.alloc, (1000 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE);
    mpz_init_from_int(&dest, -7);
    struct ctx_t {
        mpz_t *z, *dest;
        int step;
    } ctx{&z, &dest, 0};
    // The steps share the same z, so a step that damaged it would also spoil those after it. The
    // checks therefore run after every step and print its number.
    for (int step = 0; step < 4; step++) {
        ctx.step = step;
        gc_lock();
        vl_obj_t exc = catch_raise(
            [](void *c) {
                auto *x = static_cast<ctx_t *>(c);
                switch (x->step) {
                    // The product goes to a separate destination, while the other three steps
                    // write over their own operand, where a partial result would destroy the
                    // input.
                    case 0: mpz_mul_inpl(x->dest, x->z, x->z); break;
                    case 1: mpz_shl_inpl(x->z, x->z, 100); break;
                    case 2: mpz_add_inpl(x->z, x->z, x->z); break;
                    default: mpz_not_inpl(x->z, x->z); break;
                }
            },
            &ctx);
        // The heap is unlocked before the checks, as soon as the handler has returned, so the lock
        // covers nothing but the failing step.
        gc_unlock();
        EXPECT_TRUE(vmtest::exc_is(exc, &vl_type_MemoryError)) << step;
        // the top digit holds the last 1000 mod 32 = 8 bits
        EXPECT_EQ(z.len, (1000 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE) << step;
        EXPECT_EQ(z.dig[z.len - 1], 0xFFu) << step;
        EXPECT_EQ(mpz_cmp(&z, &big), 0) << step;
        EXPECT_EQ(mpz_hash(&z), -1) << step;   // low 32 bits all ones
        EXPECT_FALSE(z.neg) << step;
        int32_t d;
        // The destination of the failed multiplication must still hold its old value, -7.
        EXPECT_TRUE(mpz_as_int_checked(&dest, &d) && d == -7) << step;
    }
    mpz_deinit(&big);
    mpz_deinit(&z);
    mpz_deinit(&one);
    mpz_deinit(&dest);
}

// The counter is at namespace scope so that the hook, a lambda without captures, can reach it.
int background_runs = 0;

TEST_F(IntTest, LongMultiplicationRunsBackgroundWork) {
    background_runs = 0;
    vl_set_background_hook([] { background_runs++; });
    vl_obj_t a = vl_obj_int_binary_op(VL_BINARY_OP_LSHIFT, VL_OBJ_NEW_SMALL_INT(3), VL_OBJ_NEW_SMALL_INT(3000));
    // Building the operand may already run the hook, so the count is taken here and just the
    // difference is checked.
    int before = background_runs;
    // The operand has 3002 bits, two for the 3 and 3000 from the shift, which makes 94 digits of
    // 32 bits and so at least 94 runs of the hook.
    vl_obj_int_binary_op(VL_BINARY_OP_MULTIPLY, a, a);
    vl_set_background_hook(nullptr);
    // at least one pass per row of digits the square is made of
    EXPECT_GE(size_t(background_runs - before), (3002 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE);
}

TEST_F(IntTest, PrintingSmallMagnitudesNeedsNoHeap) {
    // The number is made before the heap is locked. From then on an allocation while printing
    // would fail, so the right text shows that printing did without one.
    vl_obj_t v = from_hex("-ffffffff", false);
    gc_lock();
    std::string s = vmtest::repr(v);
    gc_unlock();
    EXPECT_EQ(s, "-4294967295");
}

// Digits of |v| in base by repeated division by the base (the number
// layer's long division), most significant first, as a reference.
std::string text_by_division(vl_obj_t v, int base, char base_char) {
    vl_obj_t b = VL_OBJ_NEW_SMALL_INT(base);
    // The sign is dropped here, and callers put the minus in front themselves.
    if (vl_obj_int_sign(v) < 0) {
        v = vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, v);
    }
    std::string out;
    // Testing at the end lets zero produce one digit, "0", instead of an empty string.
    do {
        vl_obj_t qr = vl_obj_int_binary_op(VL_BINARY_OP_DIVMOD, v, b);
        vl_obj_t *items = VL_OBJ_TO_PTR<vl_obj_tuple_t>(qr)->items;
        int d = vl_obj_int_get_checked(items[1]);
        // Remainders come out lowest digit first, so they are inserted at the front. For 23 in
        // base 12 the remainder 11 gives B when base_char is A, then the quotient 1 gives 1: "1B".
        out.insert(out.begin(), char(d < 10 ? '0' + d : base_char + d - 10));
        v = items[0];
    } while (vl_obj_int_sign(v) != 0);
    return out;
}

TEST_F(IntTest, TextInBasesThatAreNotPowersOfTwo) {
    // below and above the length where writing splits the number in halves
    for (int shift : {200, 3000, 26000}) {
        vl_obj_t one = VL_OBJ_NEW_SMALL_INT(1);
        vl_obj_t x = vl_obj_int_binary_op(VL_BINARY_OP_LSHIFT, one, VL_OBJ_NEW_SMALL_INT(shift));
        // an irregular value: 2^shift / 7 + 12345, and its negative
        x = vl_obj_int_binary_op(VL_BINARY_OP_FLOOR_DIVIDE, x, VL_OBJ_NEW_SMALL_INT(7));
        x = vl_obj_int_binary_op(VL_BINARY_OP_ADD, x, VL_OBJ_NEW_SMALL_INT(12345));
        vl_obj_t neg = vl_obj_int_unary_op(VL_UNARY_OP_NEGATIVE, x);
        for (int base : {3, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15}) {
            // The reference uses the same letter case as the call under test, since bases above 10
            // write letters.
            std::string want = text_by_division(x, base, 'A');
            ASSERT_EQ(text(x, base, "", 0, 'A'), want) << base << " " << shift;
            ASSERT_EQ(text(neg, base, "", 0, 'A'), "-" + want) << base << " " << shift;
            // read back in the same base
            const char *p = want.c_str();
            // The digits have no sign, but the flag asks for a negative number, so the result is
            // compared with neg and not with x.
            vl_obj_t back = vl_obj_new_int_from_str_len(&p, want.size(), true, unsigned(base));
            EXPECT_TRUE(int_equal(back, neg)) << base << " " << shift;
            EXPECT_EQ(size_t(p - want.c_str()), want.size());
            // an exactly sized digit array, or one digit larger
            const mpz_t &bz = VL_OBJ_TO_PTR<vl_obj_int_t>(back)->mpz;
            EXPECT_LE(bz.alloc, vl_max(bz.len + 1, uint32_t(MPZ_NUM_DIG_FOR_INT))) << base << " " << shift;
        }
        // separators every 4 digits from the right in bases other than 10
        std::string sep = text(x, 7, "", '_', 'a');
        std::string plain = text_by_division(x, 7, 'a');
        // A separator is added for each full group of four that still has a digit to its left: 9
        // digits get (9 - 1) / 4 = 2 and 8 digits get 1.
        EXPECT_EQ(sep.size(), plain.size() + (plain.size() - 1) / 4);
        // The last nine characters must be two groups of four around one separator, which shows
        // that grouping starts from the right.
        EXPECT_EQ(sep.substr(sep.size() - 9), plain.substr(plain.size() - 8, 4) + "_" + plain.substr(plain.size() - 4));
        // A digit count that is a multiple of four must not leave a separator in front.
        EXPECT_NE(sep[0], '_');
    }
}

TEST_F(IntTest, LongTextConversionsRaiseMemoryErrorInAFullHeap) {
    // 3^20000 (9543 digits): long enough for the split in both directions
    vl_obj_t x = vl_obj_int_binary_op(VL_BINARY_OP_POWER, VL_OBJ_NEW_SMALL_INT(3), VL_OBJ_NEW_SMALL_INT(20000));
    // The expected text is made while there is still room, since the heap is filled later on.
    std::string want = text(x);
    ASSERT_EQ(want.size(), 9543u);
    ASSERT_EQ(want.substr(0, 8), "26613034");
    struct try_t {
        vl_obj_t x;
        const std::string *want;
        bool write;
        std::string got;
        vl_obj_t back;
    };
    // the port allocator emptied first, so that the heap cannot grow
    void *port_blocks[64];
    size_t n_port = 0;
    // Takes the largest free block again and again until what remains is under 64 bytes or the
    // array is full. The assignment inside the condition keeps size for the allocation below.
    for (size_t size; n_port < 64 && (size = port_heap_get_largest_free_size()) >= 64;) {
        void *p = port_malloc(size, false);
        if (p == nullptr) {
            break;
        }
        port_blocks[n_port++] = p;
    }
    int failures = 0, successes = 0;
    for (bool write : {true, false}) {
        // the heap filled with a chain of blocks, the smallest last; some
        // KiB of those are given back
        for (size_t spare : {0, 8, 24, 32, 36, 40, 44, 48, 56}) {
            // Clears what the previous attempt left behind, so that each attempt fills the heap
            // from a similar state.
            gc_collect();
            void **chain = nullptr;
            // Large blocks take most of the space and 64-byte blocks then fill the gaps. New
            // blocks go to the head of the chain, so the small ones are the first to be freed.
            for (size_t size : {size_t(1) << 10, size_t(64)}) {
                void **b;
                while ((b = static_cast<void **>(m_malloc_maybe(size))) != nullptr) {
                    // The first word links to the older block and the second records the size. The
                    // links keep the whole chain reachable from the local variable if a collection
                    // runs while the heap is being filled.
                    b[0] = chain;
                    b[1] = reinterpret_cast<void *>(size);
                    chain = b;
                }
            }
            // Frees blocks until at least the wanted number of bytes has been returned or the
            // chain ends. With spare 0 nothing is freed and the conversion meets a full heap.
            for (size_t freed = 0; freed < spare * 1024 && chain != nullptr;) {
                void **next = static_cast<void **>(*chain);
                freed += reinterpret_cast<size_t>(chain[1]);
                m_free(chain);
                chain = next;
            }
            try_t t{x, &want, write, "", OBJ_NULL_HANDLE};
            vl_obj_t exc = catch_raise(
                [](void *c) {
                    auto *t = static_cast<try_t *>(c);
                    if (t->write) {
                        t->got = text(t->x);
                    } else {
                        const char *p = t->want->c_str();
                        t->back = vl_obj_new_int_from_str_len(&p, t->want->size(), false, 10);
                    }
                },
                &t);
            // given back at once: a stale copy of a pointer on the machine
            // stack could keep the chain alive through collections
            while (chain != nullptr) {
                // The link is read before the block is freed, since its contents may not be used
                // afterwards.
                void **next = static_cast<void **>(*chain);
                m_free(chain);
                chain = next;
            }
            // Either outcome is accepted for a given amount of room, but a failure has to be a
            // MemoryError and a success has to give the complete, correct value.
            if (exc != OBJ_NULL_HANDLE) {
                ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_MemoryError)) << spare;
                failures++;
            } else {
                successes++;
                if (write) {
                    EXPECT_EQ(t.got, want) << spare;
                } else {
                    EXPECT_TRUE(int_equal(t.back, x)) << spare;
                }
            }
        }
    }
    for (size_t i = 0; i < n_port; i++) {
        port_free(port_blocks[i]);
    }
    // Both counts must be above zero, which shows that the amounts of spare room fall on both
    // sides of what the conversions need.
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
    // the heap is whole again
    EXPECT_EQ(text(x), want);
}

TEST_F(IntTest, FormatSizeCoversEveryBase) {
    // The size is an upper bound and not an exact length: 4294967295 with a sign and a terminator
    // takes 12 characters. The separator on the next line adds three more places, as in
    // 4,294,967,295.
    EXPECT_EQ(vl_int_format_size(32, 10, nullptr, 0), 13u);
    EXPECT_EQ(vl_int_format_size(32, 10, "", ','), 16u);
    EXPECT_EQ(vl_int_format_size(32, 16, "0x", '_'), 15u);
    // Base 2 needs the most room: 32 digits, a sign and a terminator make 34, within the 35
    // expected.
    EXPECT_EQ(vl_int_format_size(32, 2, nullptr, 0), 35u);
    // Writing stops at base 16, while the constructor reads bases up to 36, so 17 is the first
    // base refused here.
    vl_obj_t exc = catch_raise([](void *) { vl_int_format_size(32, 17, nullptr, 0); }, nullptr);
    EXPECT_EQ(exc_text(exc), "ValueError: base must be 2-16");
}

}  // namespace
