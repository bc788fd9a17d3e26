// Argument checking: native arity checks, argument tables, the validators
// and the five shapes of native function objects.
#include <gtest/gtest.h>

#include <string>

#include "py/map.h"
#include "py/runtime.h"
#include "tests/unit/vm_fixture.h"

namespace {

using namespace vmtest;

// Checks how native functions judge their arguments, from the bare arity check through
// table-driven parsing and single-value validators to calls of whole function objects. Most tests
// pack a call into a small struct, run it through raised_text and compare the resulting string,
// where "" means that nothing was raised. Results come back through the same struct, or through
// the got variables that the native sample functions fill. The expected texts are exact, so
// rewording a message in the runtime breaks these tests.
class ArgcheckTest : public vmtest::VmTest {};

// Text of what fn raises, or "" when it returns.
std::string raised_text(void (*fn)(void *), void *ctx = nullptr) {
    // fn is a plain function pointer, so the lambdas passed here can't capture; whatever they need
    // has to travel through ctx.
    vl_obj_t e = vmtest::catch_raise(fn, ctx);
    return e == OBJ_NULL_HANDLE ? "" : vmtest::exc_text(e);
}

// One arity question: the counts of a call, the packed signature, and the expected text, "" for a
// call that is accepted.
struct num_case_t {
    size_t n_args, n_kw;
    uint32_t sig;
    const char *want;
};

TEST_F(ArgcheckTest, ArityCheckMessages) {
    const uint32_t one_to_two = VL_OBJ_FUN_MAKE_SIG(1, 2, false);
    // The wording depends on the signature: equal minimum and maximum give "takes N positional", a
    // range gives "missing" or "at most". The raw 0x40004 acts as exactly two arguments, which
    // ties the checker to a literal and not just to the macro. 70000 guards against a count cut to
    // 16 bits, which would be 4464 and pass under the maximum of 65535.
    const num_case_t cases[] = {
        {1, 0, one_to_two, ""},
        {2, 0, one_to_two, ""},
        {3, 0, one_to_two, "TypeError: function expected at most 2 arguments, got 3"},
        {0, 0, one_to_two, "TypeError: function missing 1 required positional arguments"},
        {1, 1, one_to_two, "TypeError: function doesn't take keyword arguments"},
        {1, 1, VL_OBJ_FUN_MAKE_SIG(1, 2, true), ""},
        {0, 0, VL_OBJ_FUN_MAKE_SIG(3, 5, true), "TypeError: function missing 3 required positional arguments"},
        {2, 0, 0x40004, ""},
        {1, 0, 0x40004, "TypeError: function takes 2 positional arguments but 1 were given"},
        {0, 1, 0, "TypeError: function doesn't take keyword arguments"},
        {1, 0, 0, "TypeError: function takes 0 positional arguments but 1 were given"},
        {70000, 0, VL_OBJ_FUN_MAKE_SIG(0, VL_OBJ_FUN_ARGS_MAX, false),
         "TypeError: function expected at most 65535 arguments, got 70000"},
    };
    for (const num_case_t &c : cases) {
        // The context pointer is not const, so the lambda gets a copy of the const case.
        num_case_t copy = c;
        EXPECT_EQ(raised_text(
                      [](void *ctx) {
                          num_case_t *k = static_cast<num_case_t *>(ctx);
                          vl_arg_check_num_sig(k->n_args, k->n_kw, k->sig);
                      },
                      &copy),
                  c.want)
            << c.n_args << " args, " << c.n_kw << " keywords, sig " << std::hex << c.sig;
    }
    // Both counts must come back out of the packed value undisturbed by the keyword flag, which is
    // set here.
    EXPECT_EQ(VL_OBJ_FUN_SIG_MIN(VL_OBJ_FUN_MAKE_SIG(3, 9, true)), 3u);
    EXPECT_EQ(VL_OBJ_FUN_SIG_MAX(VL_OBJ_FUN_MAKE_SIG(3, 9, true)), 9u);
}

// ---------------------------------------------------------------------------
// Argument tables

enum { ARG_value, ARG_limit, ARG_chain, ARG_file };
// The rows must stay in the order of the enum above, because the tests index the output by it. A
// row added here also needs a slot in parse_t::out.
constinit const vl_arg_t table[] = {
    {VL_QSTR_value, VL_ARG_INT | VL_ARG_REQUIRED, {.u_int = 0}},
    {VL_QSTR_limit, VL_ARG_INT, {.u_int = 7}},
    {VL_QSTR_chain, VL_ARG_BOOL, {.u_bool = true}},
    {VL_QSTR_file, VL_ARG_OBJ | VL_ARG_KW_ONLY, {.u_rom_obj = VL_ROM_NONE}},
};

// args holds the positional values first and then n_kw pairs of name and value, so n_pos + 2 *
// n_kw may not exceed 8. out gets one slot for each row of the table.
struct parse_t {
    size_t n_pos;
    size_t n_kw;
    vl_obj_t args[8];
    vl_arg_val_t out[4];
};

// Takes the struct by reference so that the parsed values can be read from p.out after a return of
// "".
std::string parse(parse_t &p) {
    return raised_text(
        [](void *ctx) {
            parse_t *q = static_cast<parse_t *>(ctx);
            vl_arg_parse_all_kw_array(q->n_pos, q->n_kw, q->args, VL_ARRAY_SIZE(table), table, q->out);
        },
        &p);
}


TEST_F(ArgcheckTest, ParsesPositionalKeywordAndDefaultValues) {
    // Only the required value is given; the other three slots must be filled from the table's
    // defaults.
    parse_t p{1, 0, {I(5)}, {}};
    ASSERT_EQ(parse(p), "");
    EXPECT_EQ(p.out[ARG_value].u_int, 5);
    EXPECT_EQ(p.out[ARG_limit].u_int, 7);
    EXPECT_TRUE(p.out[ARG_chain].u_bool);
    EXPECT_EQ(p.out[ARG_file].u_obj, vl_const_none);

    vl_obj_t some = vl_obj_new_str("f", 1);
    // Two positionals and three pairs fill all 8 slots. The positionals take value and limit, file
    // and chain are good keywords, so the pair for value is what remains to be refused.
    p = {2, 3, {I(1), vl_const_true, Q(VL_QSTR_file), some, Q(VL_QSTR_chain), I(0), Q(VL_QSTR_value), I(9)}, {}};
    // value given twice: positionally and by keyword.
    EXPECT_EQ(parse(p), "TypeError: unexpected keyword argument 'value'");

    // None is taken for a bool row by its truth and turns the default true into false, while
    // limit, which is not given, keeps its 7.
    p = {1, 2, {I(1), Q(VL_QSTR_file), some, Q(VL_QSTR_chain), vl_const_none}, {}};
    ASSERT_EQ(parse(p), "");
    EXPECT_EQ(p.out[ARG_file].u_obj, some);
    EXPECT_FALSE(p.out[ARG_chain].u_bool);
    EXPECT_EQ(p.out[ARG_limit].u_int, 7);

    // A required argument may come by keyword, and True converts to the int 1.
    p = {0, 1, {Q(VL_QSTR_value), vl_const_true}, {}};
    ASSERT_EQ(parse(p), "");
    EXPECT_EQ(p.out[ARG_value].u_int, 1);
}

TEST_F(ArgcheckTest, ReportsEveryKindOfBadCall) {
    // The table has four rows but file is keyword-only, so a fourth positional is already one too
    // many; five exceed the whole table. A lone limit still leaves value missing. A name outside
    // the table is "unexpected", while a known name given twice is "extra", since its first pair
    // has already been used.
    struct {
        parse_t p;
        const char *want;
    } cases[] = {
        {{0, 0, {}, {}}, "TypeError: 'value' argument required"},
        {{0, 1, {Q(VL_QSTR_limit), I(1)}, {}}, "TypeError: 'value' argument required"},
        {{4, 0, {I(1), I(2), I(3), I(4)}, {}}, "TypeError: extra positional arguments given"},
        {{5, 0, {I(1), I(2), I(3), I(4), I(5)}, {}}, "TypeError: extra positional arguments given"},
        {{1, 1, {I(1), Q(VL_QSTR_args), I(2)}, {}}, "TypeError: unexpected keyword argument 'args'"},
        {{1, 2, {I(1), Q(VL_QSTR_limit), I(2), Q(VL_QSTR_limit), I(3)}, {}},
         "TypeError: extra keyword arguments given"},
        {{1, 0, {vl_const_none}, {}}, "TypeError: can't convert NoneType to int"},
    };
    // Not const, because parse writes into the case's out array.
    for (auto &c : cases) {
        EXPECT_EQ(parse(c.p), c.want);
    }
}

TEST_F(ArgcheckTest, ParsesWithHashedKeywordMapOrNone) {
    parse_t p{1, 0, {I(3)}, {}};
    vl_map_t kws;
    vl_map_init(&kws, 0);
    // The lookup adds the key and returns its element, whose value is then set.
    vl_map_lookup(&kws, Q(VL_QSTR_limit), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(11);
    vl_arg_parse_all(p.n_pos, p.args, &kws, VL_ARRAY_SIZE(table), table, p.out);
    EXPECT_EQ(p.out[ARG_limit].u_int, 11);
    // A null map stands for a call without keywords. Reusing p.out shows that the 11 from the call
    // before is overwritten by the default 7.
    vl_arg_parse_all(p.n_pos, p.args, nullptr, VL_ARRAY_SIZE(table), table, p.out);
    EXPECT_EQ(p.out[ARG_limit].u_int, 7);

    // The map now holds limit and args; limit is in the table, so the complaint must name args.
    vl_map_lookup(&kws, Q(VL_QSTR_args), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
    struct ctx_t {
        parse_t *p;
        vl_map_t *kws;
    } ctx{&p, &kws};
    EXPECT_EQ(raised_text(
                  [](void *c) {
                      ctx_t *k = static_cast<ctx_t *>(c);
                      vl_arg_parse_all(k->p->n_pos, k->p->args, k->kws, VL_ARRAY_SIZE(table), table, k->p->out);
                  },
                  &ctx),
              "TypeError: unexpected keyword argument 'args'");
}

// ---------------------------------------------------------------------------
// Validators

TEST_F(ArgcheckTest, ValidatorsAcceptAndReturnTheValue) {
    // Values sit right on the bounds, which are inclusive: 3 passes a minimum of 3, and 5 passes
    // the range 0 to 5.
    EXPECT_EQ(vl_arg_validate_int_min(3, 3, VL_QSTR_value), 3);
    EXPECT_EQ(vl_arg_validate_int_max(-9, -9, VL_QSTR_value), -9);
    EXPECT_EQ(vl_arg_validate_int_range(5, 0, 5, VL_QSTR_value), 5);
    // Accepted conversions: True counts as the int 1, and an int serves where a float is wanted.
    EXPECT_EQ(vl_arg_validate_type_int(vl_const_true, VL_QSTR_value), 1);
    EXPECT_EQ(vl_arg_validate_type_float(I(2), VL_QSTR_value), 2.0f);
    EXPECT_EQ(vl_arg_validate_float_range(1.0f, 0, 1, VL_QSTR_value), 1.0f);
    EXPECT_EQ(vl_arg_validate_obj_float_range(vl_obj_new_float(0.5f), 0, 1, VL_QSTR_value), 0.5f);
    // The null handle stands for an argument that was not given and yields the default 2.5. A
    // given 0 must not be mistaken for that, so the next line expects 0.0.
    EXPECT_EQ(vl_arg_validate_obj_float_non_negative(OBJ_NULL_HANDLE, 2.5f, VL_QSTR_value), 2.5f);
    EXPECT_EQ(vl_arg_validate_obj_float_non_negative(I(0), 2.5f, VL_QSTR_value), 0.0f);
    EXPECT_EQ(vl_arg_validate_length(4, 4, VL_QSTR_value), 4u);
    EXPECT_EQ(vl_arg_validate_length_min(9, 4, VL_QSTR_value), 9u);
    EXPECT_EQ(vl_arg_validate_length_range(4, 4, 6, VL_QSTR_value), 4u);
    EXPECT_EQ(vl_arg_validate_index_range(-1, -1, 1, VL_QSTR_value), -1);
    vl_obj_t tuple = vl_obj_new_tuple(0, nullptr);
    EXPECT_EQ(vl_arg_validate_type(tuple, &vl_type_tuple, VL_QSTR_value), tuple);
    EXPECT_EQ(vl_arg_validate_type_or_none(vl_const_none, &vl_type_tuple, VL_QSTR_value), vl_const_none);
}

TEST_F(ArgcheckTest, ValidatorsRaiseUniformMessages) {
    // The lambdas carry their values as constants, so ctx stays unused. Ranges are tried on both
    // sides, as -1 and 6 for 0 to 5. NaN compares false with both bounds, so it is caught only if
    // the check asks for being inside the range, not for being outside. A negative default is
    // refused like a given value, and an index out of range raises IndexError where the other
    // bounds raise ValueError.
    struct {
        void (*fn)(void *);
        const char *want;
    } cases[] = {
        {[](void *) { vl_arg_validate_int_min(2, 3, VL_QSTR_value); }, "ValueError: value must be >= 3"},
        {[](void *) { vl_arg_validate_int_max(4, 3, VL_QSTR_value); }, "ValueError: value must be <= 3"},
        {[](void *) { vl_arg_validate_int_range(-1, 0, 5, VL_QSTR_limit); }, "ValueError: limit must be 0-5"},
        {[](void *) { vl_arg_validate_int_range(6, 0, 5, VL_QSTR_limit); }, "ValueError: limit must be 0-5"},
        {[](void *) { vl_arg_validate_type_int(vl_const_none, VL_QSTR_value); },
         "TypeError: value must be of type int, not NoneType"},
        {[](void *) { vl_arg_validate_type_int(vl_obj_new_float(1.5f), VL_QSTR_value); },
         "TypeError: value must be of type int, not float"},
        {[](void *) { vl_arg_validate_type_float(vl_obj_new_str("x", 1), VL_QSTR_value); },
         "TypeError: value must be of type float, not str"},
        {[](void *) { vl_arg_validate_float_range(1.5f, 0, 1, VL_QSTR_value); }, "ValueError: value must be 0-1"},
        {[](void *) { vl_arg_validate_float_range(__builtin_nanf(""), 0, 1, VL_QSTR_value); },
         "ValueError: value must be 0-1"},
        {[](void *) { vl_arg_validate_obj_float_range(vl_const_none, 0, 1, VL_QSTR_value); },
         "TypeError: value must be of type float, not NoneType"},
        {[](void *) { vl_arg_validate_obj_float_non_negative(vl_obj_new_float(-0.5f), 1.0f, VL_QSTR_value); },
         "ValueError: value must be >= 0"},
        {[](void *) { vl_arg_validate_obj_float_non_negative(OBJ_NULL_HANDLE, -1.0f, VL_QSTR_value); },
         "ValueError: value must be >= 0"},
        {[](void *) { vl_arg_validate_length(3, 4, VL_QSTR_args); }, "ValueError: args length must be 4"},
        {[](void *) { vl_arg_validate_length_min(3, 4, VL_QSTR_args); }, "ValueError: args length must be >= 4"},
        {[](void *) { vl_arg_validate_length_range(7, 4, 6, VL_QSTR_args); }, "ValueError: args length must be 4-6"},
        {[](void *) { vl_arg_validate_index_range(2, -1, 1, VL_QSTR_value); }, "IndexError: value out of range"},
        {[](void *) { vl_arg_validate_type(I(1), &vl_type_tuple, VL_QSTR_tb); },
         "TypeError: tb must be of type tuple, not int"},
        // An absent argument fails validation instead of being read.
        {[](void *) { vl_arg_validate_type(OBJ_NULL_HANDLE, &vl_type_tuple, VL_QSTR_tb); },
         "TypeError: tb must be of type tuple, not NoneType"},
        {[](void *) { vl_arg_validate_type(vl_const_none, &vl_type_tuple, VL_QSTR_tb); },
         "TypeError: tb must be of type tuple, not NoneType"},
        {[](void *) { vl_arg_validate_type_or_none(I(1), &vl_type_tuple, VL_QSTR_tb); },
         "TypeError: tb must be of type tuple or None, not int"},
        {[](void *) { vl_arg_error_invalid(VL_QSTR_file); }, "ValueError: Invalid file"},
        {[](void *) { vl_arg_error_unimpl_kw(); },
         "NotImplementedError: keyword argument(s) not implemented - use normal args instead"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(raised_text(c.fn), c.want);
    }
}

TEST_F(ArgcheckTest, ValidateTypeRejectsSubclasses) {
    // KeyError derives from LookupError: the exact type is required.
    vl_obj_t e = vl_obj_new_exception(&vl_type_KeyError);
    // The same object passes for its own type, so the refusal below is due to the base class
    // alone.
    EXPECT_EQ(vl_arg_validate_type(e, &vl_type_KeyError, VL_QSTR_value), e);
    EXPECT_EQ(raised_text([](void *ctx) {
                  vl_arg_validate_type(*static_cast<vl_obj_t *>(ctx), &vl_type_LookupError, VL_QSTR_value);
              },
                          &e),
              "TypeError: value must be of type LookupError, not KeyError");
}

// ---------------------------------------------------------------------------
// Native function objects

vl_obj_t got[4];
// Written by the sample functions at each call and read by the tests right after it. A call
// refused by the arity check never reaches the function, so the old count stays.
size_t got_n;
vl_map_t *got_kw;

// The fixed-arity samples return 100 plus their number of arguments, so the result alone tells
// which of them ran.
vl_obj_t f0() {
    got_n = 0;
    return I(100);
}
vl_obj_t f1(vl_obj_t a) {
    got_n = 1;
    got[0] = a;
    return I(101);
}
vl_obj_t f2(vl_obj_t a, vl_obj_t b) {
    got_n = 2;
    got[0] = a;
    got[1] = b;
    return I(102);
}
vl_obj_t f3(vl_obj_t a, vl_obj_t b, vl_obj_t c) {
    got_n = 3;
    got[0] = a;
    got[1] = b;
    got[2] = c;
    return I(103);
}
// Records the count but never reads args, so a test may leave the argument slots unset.
vl_obj_t fvar(size_t n, const vl_obj_t *args) {
    got_n = n;
    return I(104);
}
vl_obj_t fkw(size_t n, const vl_obj_t *args, vl_map_t *kw) {
    got_n = n;
    got_kw = kw;
    // Returns the value passed for limit, or 105 when there is none; a test can thus see from the
    // result that the pairs arrived in the map.
    const vl_map_elem_t *e = vl_map_find(kw, Q(VL_QSTR_limit));
    return e != nullptr ? e->value : I(105);
}

VL_DEFINE_CONST_FUN_OBJ_0(f0_obj, f0);
VL_DEFINE_CONST_FUN_OBJ_1(f1_obj, f1);
VL_DEFINE_CONST_FUN_OBJ_2(f2_obj, f2);
VL_DEFINE_CONST_FUN_OBJ_3(f3_obj, f3);
VL_DEFINE_CONST_FUN_OBJ_VAR(fvar_obj, 1, fvar);
// Shares fvar with the object above, so the two differ only in the signature that is checked
// before the call.
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fbetween_obj, 1, 2, fvar);
VL_DEFINE_CONST_FUN_OBJ_KW(fkw_obj, 1, fkw);

// Laid out like parse_t: positionals first, then name and value pairs, in at most 6 slots. result
// keeps its null handle when the call raises.
struct call_t {
    vl_obj_t fun;
    size_t n_args, n_kw;
    vl_obj_t args[6];
    vl_obj_t result;
};

std::string call(call_t &c) {
    return raised_text(
        [](void *ctx) {
            call_t *k = static_cast<call_t *>(ctx);
            k->result = vl_call_function_n_kw(k->fun, k->n_args, k->n_kw, k->args);
        },
        &c);
}

TEST_F(ArgcheckTest, FixedArityFunctionsCheckThenPassArgumentsInOrder) {
    const vl_obj_t funs[4] = {VL_OBJ_FROM_PTR(&f0_obj), VL_OBJ_FROM_PTR(&f1_obj), VL_OBJ_FROM_PTR(&f2_obj),
                              VL_OBJ_FROM_PTR(&f3_obj)};
    // For each arity from 0 to 3: a good call, a call with one argument too many, and a good count
    // plus one keyword.
    for (size_t n = 0; n < 4; n++) {
        EXPECT_TRUE(vl_obj_is_native_fun(funs[n]));
        call_t c{funs[n], n, 0, {I(1), I(2), I(3)}, OBJ_NULL_HANDLE};
        ASSERT_EQ(call(c), "");
        EXPECT_EQ(c.result, I(vl_int_t(100 + n)));
        ASSERT_EQ(got_n, n);
        for (size_t i = 0; i < n; i++) {
            // The arguments are 1, 2, 3 in order, so got[i] must be i + 1; swapped arguments would
            // show here.
            EXPECT_EQ(got[i], I(vl_int_t(i + 1)));
        }
        call_t wrong{funs[n], n + 1, 0, {I(1), I(2), I(3), I(4)}, OBJ_NULL_HANDLE};
        EXPECT_EQ(call(wrong), "TypeError: function takes " + std::to_string(n) +
                                   " positional arguments but " + std::to_string(n + 1) + " were given");
        call_t kw{funs[n], n, 1, {I(1), I(2), I(3)}, OBJ_NULL_HANDLE};
        // The pair goes right behind the n positionals, overwriting what stood there; for n = 3 it
        // takes slots 3 and 4. The positional count is right, so only the keyword can be the
        // reason for the refusal.
        kw.args[n] = Q(VL_QSTR_limit);
        kw.args[n + 1] = I(9);
        EXPECT_EQ(call(kw), "TypeError: function doesn't take keyword arguments");
    }
    // The query must also answer for a small int and for the null handle, neither of which is a
    // function object.
    EXPECT_FALSE(vl_obj_is_native_fun(I(1)));
    EXPECT_FALSE(vl_obj_is_native_fun(OBJ_NULL_HANDLE));
    EXPECT_EQ(vmtest::repr(VL_OBJ_FROM_PTR(&f2_obj)), "<function>");
}

TEST_F(ArgcheckTest, VariableArityFunctionsCheckTheirSignature) {
    // Five arguments pass, as this shape sets a minimum of 1 and no maximum that the test could
    // hit.
    call_t c{VL_OBJ_FROM_PTR(&fvar_obj), 5, 0, {}, OBJ_NULL_HANDLE};
    EXPECT_EQ(call(c), "");
    EXPECT_EQ(got_n, 5u);
    c = {VL_OBJ_FROM_PTR(&fvar_obj), 0, 0, {}, OBJ_NULL_HANDLE};
    EXPECT_EQ(call(c), "TypeError: function missing 1 required positional arguments");
    c = {VL_OBJ_FROM_PTR(&fbetween_obj), 3, 0, {}, OBJ_NULL_HANDLE};
    EXPECT_EQ(call(c), "TypeError: function expected at most 2 arguments, got 3");
    // One positional is within 1 to 2, which leaves the keyword as the only fault.
    c = {VL_OBJ_FROM_PTR(&fbetween_obj), 1, 1, {I(1), Q(VL_QSTR_limit), I(2)}, OBJ_NULL_HANDLE};
    EXPECT_EQ(call(c), "TypeError: function doesn't take keyword arguments");

    // The keyword shape gets a map over the call's pairs.
    c = {VL_OBJ_FROM_PTR(&fkw_obj), 1, 2, {I(1), Q(VL_QSTR_chain), I(5), Q(VL_QSTR_limit), I(6)}, OBJ_NULL_HANDLE};
    ASSERT_EQ(call(c), "");
    // 6 and not the fallback 105: limit was found although the pair for chain comes before it. The
    // count of 1 below shows that pairs are not counted as positionals.
    EXPECT_EQ(c.result, I(6));
    EXPECT_EQ(got_n, 1u);
    // A keyword does not make up for the missing positional: the minimum of 1 counts positionals
    // only.
    c = {VL_OBJ_FROM_PTR(&fkw_obj), 0, 1, {Q(VL_QSTR_limit), I(6)}, OBJ_NULL_HANDLE};
    EXPECT_EQ(call(c), "TypeError: function missing 1 required positional arguments");
}

}  // namespace
