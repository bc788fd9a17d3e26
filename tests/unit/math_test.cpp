// The math module through its module object, as Python code reaches it.
#include <cmath>

#include "py/objmodule.h"
#include "py/runtime_ops.h"
#include "vm_fixture.h"

using namespace vmtest;

// Calls functions of the built-in math module through attribute lookup and compares the printed
// result, or the text or type of the raised exception, with what is expected. A table row is
// copied into a call_t, and do_call runs it inside catch_raise, so an exception comes back as a
// handle instead of ending the test. The constants are read as attributes, without a call.
class MathTest : public VmTest {
protected:
    vl_obj_t fun(qstr name) {
        vl_obj_t m = vl_module_get_builtin(VL_QSTR_math, false);
        EXPECT_NE(m, OBJ_NULL_HANDLE);
        return vl_load_attr(m, name);
    }
};

// Takes one call into do_call through its void pointer and brings the result back. n says how many
// entries of args are passed.
struct call_t {
    vl_obj_t f;
    size_t n;
    vl_obj_t args[2];
    vl_obj_t result;
};

static void do_call(void *ctx) {
    call_t *c = static_cast<call_t *>(ctx);
    // The 0 means no keyword arguments. If the call raises, result keeps the 0 it was initialised
    // with.
    c->result = vl_call_function_n_kw(c->f, c->n, 0, c->args);
}

static vl_obj_t F(float f) { return vl_obj_new_float(f); }

TEST_F(MathTest, Functions) {
    struct {
        qstr name;
        size_t n;
        vl_obj_t a, b;
        // Comparing printed text checks the result's type too: floor must give the int -3, not
        // -3.0.
        const char *want;
    } cases[] = {
        {VL_QSTR_sqrt, 1, VL_OBJ_NEW_SMALL_INT(16), 0, "4.0"},
        {VL_QSTR_pow, 2, F(2), F(10), "1024.0"},
        {VL_QSTR_floor, 1, F(-2.5f), 0, "-3"},
        {VL_QSTR_ceil, 1, F(2.1f), 0, "3"},
        {VL_QSTR_trunc, 1, F(-2.7f), 0, "-2"},
        {VL_QSTR_floor, 1, F(1e20f), 0, "100000028392366800896"},   // the handle keeps 22 mantissa bits
        {VL_QSTR_frexp, 1, F(8), 0, "(0.5, 4)"},
        {VL_QSTR_modf, 1, F(2.5f), 0, "(0.5, 2.0)"},
        {VL_QSTR_ldexp, 2, F(0.5f), VL_OBJ_NEW_SMALL_INT(4), "8.0"},
        {VL_QSTR_copysign, 2, F(3), F(-0.0f), "-3.0"},
        {VL_QSTR_fabs, 1, VL_OBJ_NEW_SMALL_INT(-5), 0, "5.0"},
        {VL_QSTR_log, 2, F(8), F(2), "3.0"},
        {VL_QSTR_isnan, 1, F(NAN), 0, "True"},
        {VL_QSTR_isinf, 1, F(1), 0, "False"},
        {VL_QSTR_isfinite, 1, F(1), 0, "True"},
        {VL_QSTR_degrees, 1, F(3.1415927f), 0, "179.99998"},
        {VL_QSTR_atan2, 2, F(1), F(1), "0.785398"},
        {VL_QSTR_fmod, 2, F(7), F(3), "1.0"},
    };
    for (auto &c : cases) {
        call_t call = {fun(c.name), c.n, {c.a, c.b}, 0};
        vl_obj_t exc = catch_raise(do_call, &call);
        // Must stop here on an exception, because call.result then holds no object to print.
        ASSERT_EQ(exc, OBJ_NULL_HANDLE) << qstr_str(c.name) << ": " << exc_text(exc);
        EXPECT_EQ(repr(call.result), c.want) << qstr_str(c.name);
    }
}

TEST_F(MathTest, DomainErrors) {
    struct {
        qstr name;
        size_t n;
        vl_obj_t a, b;
    } cases[] = {
        {VL_QSTR_sqrt, 1, F(-1), 0}, {VL_QSTR_log, 1, F(0), 0}, {VL_QSTR_log, 2, F(8), F(1)},
        {VL_QSTR_log, 2, F(8), F(-2)}, {VL_QSTR_acos, 1, F(2), 0},
    };
    for (auto &c : cases) {
        call_t call = {fun(c.name), c.n, {c.a, c.b}, 0};
        EXPECT_EQ(exc_text(catch_raise(do_call, &call)), "ValueError: math domain error") << qstr_str(c.name);
    }
    // Infinity has no integer value, so floor reports overflow rather than a domain error.
    call_t inf = {fun(VL_QSTR_floor), 1, {F(INFINITY)}, 0};
    EXPECT_TRUE(exc_is(catch_raise(do_call, &inf), &vl_type_OverflowError));
    call_t str = {fun(VL_QSTR_sqrt), 1, {VL_OBJ_NEW_QSTR(VL_QSTR_math)}, 0};
    EXPECT_EQ(exc_text(catch_raise(do_call, &str)), "TypeError: can't convert str to float");
}

TEST_F(MathTest, Constants) {
    vl_obj_t m = vl_module_get_builtin(VL_QSTR_math, false);
    // The 32-bit float nearest to pi prints as 3.1415927; the handle's shorter mantissa gives
    // 3.1415925.
    EXPECT_EQ(repr(vl_load_attr(m, VL_QSTR_pi)), "3.1415925");
    EXPECT_EQ(repr(vl_load_attr(m, VL_QSTR_e)), "2.718282");
    EXPECT_EQ(repr(vl_load_attr(m, VL_QSTR___name__)), "'math'");
}
