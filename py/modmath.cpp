// The math module: every argument is converted to float first; results are
// single precision from the C library's float functions.
#include <cmath>

#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

// Wraps the C library's float functions as Python callables and lists them, with e and pi, in the
// module's constant table. A call converts its arguments, computes, and boxes the result as a
// float, an integer, a bool or a tuple. Domain errors are caught in two ways: by testing the
// arguments beforehand, or by passing the result through checked, which looks for a NaN that the
// computation introduced.
constexpr vl_obj_t rom_float(float f) {
    uint32_t u = __builtin_bit_cast(uint32_t, f);
    // The two low mantissa bits give way to the tag 2, and the offset is added modulo 2^32. For
    // pi, 0x40490FDB becomes 0x40490FDA and then 0xC0C90FDA. Being constexpr, this lets the
    // constants sit in the constinit table.
    return ((u & 0xFFFFFFFCu) | 2) + 0x80800000u;
}

VL_NORETURN void math_error() {
    vl_raise_ValueError(VL_ERROR_TEXT("math domain error"));
}

vl_float_t arg(vl_obj_t o) {
    return vl_obj_get_float(o);
}

// A result that is NaN for an argument that is not means the argument lay
// outside the function's domain.
vl_obj_t checked(vl_float_t x, vl_float_t r) {
    // acos(2) and sin(inf) raise here, while a NaN argument passes through as NaN. An infinite
    // result is not an error: exp(1000) returns inf.
    if (std::isnan(r) && !std::isnan(x)) {
        math_error();
    }
    return vl_obj_new_float(r);
}

// expr is evaluated with the converted argument in scope as x, so it must use that name. The
// object it defines, math_name_obj, is what the module table points to.
#define MATH_FUN_1(name, expr)                                    \
    vl_obj_t math_##name(vl_obj_t x_in) {                        \
        vl_float_t x = arg(x_in);                                 \
        return checked(x, (expr));                                \
    }                                                             \
    VL_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name);

MATH_FUN_1(exp, std::exp(x))
MATH_FUN_1(cos, std::cos(x))
MATH_FUN_1(sin, std::sin(x))
MATH_FUN_1(tan, std::tan(x))
MATH_FUN_1(acos, std::acos(x))
MATH_FUN_1(asin, std::asin(x))
MATH_FUN_1(atan, std::atan(x))
MATH_FUN_1(fabs, std::fabs(x))
MATH_FUN_1(radians, x * 0.017453292f)
MATH_FUN_1(degrees, x * 57.295776f)

vl_obj_t math_sqrt(vl_obj_t x_in) {
    vl_float_t x = arg(x_in);
    // NaN and negative zero both fail this comparison and go on to std::sqrt, which returns them
    // unchanged.
    if (x < 0) {
        math_error();
    }
    return vl_obj_new_float(std::sqrt(x));
}
VL_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

vl_obj_t math_pow(vl_obj_t x_in, vl_obj_t y_in) {
    vl_float_t x = arg(x_in);
    vl_float_t y = arg(y_in);
    // C's pow gives an infinity here, not a NaN, so checked would let it through. A negative x
    // with a fractional y does give NaN and is left to checked.
    if (x == 0 && y < 0) {
        math_error();
    }
    return checked(x, std::pow(x, y));
}
VL_DEFINE_CONST_FUN_OBJ_2(math_pow_obj, math_pow);

// y comes first, as in C. The signs of both arguments select the quadrant, so atan2(1, -1) is
// about 2.356, and atan2(0, 0) is 0 rather than an error.
vl_obj_t math_atan2(vl_obj_t y_in, vl_obj_t x_in) {
    return vl_obj_new_float(std::atan2(arg(y_in), arg(x_in)));
}
VL_DEFINE_CONST_FUN_OBJ_2(math_atan2_obj, math_atan2);

vl_obj_t math_copysign(vl_obj_t x_in, vl_obj_t y_in) {
    // the magnitude bits of x with the sign bit of y
    return vl_obj_new_float(std::copysign(arg(x_in), arg(y_in)));
}
VL_DEFINE_CONST_FUN_OBJ_2(math_copysign_obj, math_copysign);

vl_obj_t math_fmod(vl_obj_t x_in, vl_obj_t y_in) {
    vl_float_t x = arg(x_in);
    vl_float_t y = arg(y_in);
    // The remainder is undefined in both cases. Otherwise the result takes the sign of x, unlike
    // Python's % operator: fmod(-7, 3) is -1.
    if (y == 0 || std::isinf(x)) {
        math_error();
    }
    return vl_obj_new_float(std::fmod(x, y));
}
VL_DEFINE_CONST_FUN_OBJ_2(math_fmod_obj, math_fmod);

vl_obj_t math_log(size_t n_args, const vl_obj_t *args) {
    vl_float_t x = arg(args[0]);
    if (x <= 0) {
        math_error();
    }
    vl_float_t l = std::log(x);
    if (n_args == 2) {
        vl_float_t base = arg(args[1]);
        // Base 1 is refused because its logarithm is 0 and would be the divisor below. For log(8,
        // 2) the quotient is 2.079 / 0.693, about 3.
        if (base <= 0 || base == 1) {
            math_error();
        }
        l /= std::log(base);
    }
    return vl_obj_new_float(l);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

// ceil, floor and trunc give integers, long ones when large; infinities
// and NaN cannot be integers.
vl_obj_t to_int(vl_float_t r) {
    if (std::isinf(r)) {
        vl_raise_msg(&vl_type_OverflowError, VL_ERROR_TEXT("can't convert inf to int"));
    }
    if (std::isnan(r)) {
        vl_raise_ValueError(VL_ERROR_TEXT("can't convert NaN to int"));
    }
    return vl_obj_new_int_from_float(r);
}

// Rounding happens while the value is still a float, so to_int receives a whole number, an
// infinity or a NaN. For -2.5, ceil and trunc give -2 and floor gives -3.
vl_obj_t math_ceil(vl_obj_t x_in) { return to_int(std::ceil(arg(x_in))); }
vl_obj_t math_floor(vl_obj_t x_in) { return to_int(std::floor(arg(x_in))); }
vl_obj_t math_trunc(vl_obj_t x_in) { return to_int(std::trunc(arg(x_in))); }
VL_DEFINE_CONST_FUN_OBJ_1(math_ceil_obj, math_ceil);
VL_DEFINE_CONST_FUN_OBJ_1(math_floor_obj, math_floor);
VL_DEFINE_CONST_FUN_OBJ_1(math_trunc_obj, math_trunc);

// Splits x into m * 2^e with the magnitude of m in [0.5, 1), so 8.0 gives (0.5, 4). Zero gives
// (0.0, 0).
vl_obj_t math_frexp(vl_obj_t x_in) {
    int e = 0;
    vl_float_t m = std::frexp(arg(x_in), &e);
    vl_obj_t items[2] = {vl_obj_new_float(m), VL_OBJ_NEW_SMALL_INT(e)};
    return vl_obj_new_tuple(2, items);
}
VL_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

// The inverse of frexp: ldexp(0.5, 4) is 8.0. The exponent must convert to an integer, and a
// result too large for single precision becomes inf.
vl_obj_t math_ldexp(vl_obj_t x_in, vl_obj_t e_in) {
    return vl_obj_new_float(std::ldexp(arg(x_in), int(vl_obj_get_int(e_in))));
}
VL_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

// Both parts are floats and carry the sign of x, fraction first: -2.75 gives (-0.75, -2.0).
vl_obj_t math_modf(vl_obj_t x_in) {
    vl_float_t ip;
    vl_float_t fp = std::modf(arg(x_in), &ip);
    vl_obj_t items[2] = {vl_obj_new_float(fp), vl_obj_new_float(ip)};
    return vl_obj_new_tuple(2, items);
}
VL_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

vl_obj_t math_isfinite(vl_obj_t x_in) { return vl_obj_new_bool(std::isfinite(arg(x_in))); }
vl_obj_t math_isinf(vl_obj_t x_in) { return vl_obj_new_bool(std::isinf(arg(x_in))); }
vl_obj_t math_isnan(vl_obj_t x_in) { return vl_obj_new_bool(std::isnan(arg(x_in))); }
VL_DEFINE_CONST_FUN_OBJ_1(math_isfinite_obj, math_isfinite);
VL_DEFINE_CONST_FUN_OBJ_1(math_isinf_obj, math_isinf);
VL_DEFINE_CONST_FUN_OBJ_1(math_isnan_obj, math_isnan);

}  // namespace

// e and pi are stored as tagged values in the entry itself, whereas the functions are stored as
// pointers to their objects.
constinit const vl_rom_map_elem_t math_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_math)},
    {VL_ROM_QSTR(VL_QSTR_e), vl_rom_obj_t{.u = rom_float(2.7182817f)}},
    {VL_ROM_QSTR(VL_QSTR_pi), vl_rom_obj_t{.u = rom_float(3.1415927f)}},
    {VL_ROM_QSTR(VL_QSTR_sqrt), VL_ROM_PTR(&math_sqrt_obj)},
    {VL_ROM_QSTR(VL_QSTR_pow), VL_ROM_PTR(&math_pow_obj)},
    {VL_ROM_QSTR(VL_QSTR_exp), VL_ROM_PTR(&math_exp_obj)},
    {VL_ROM_QSTR(VL_QSTR_log), VL_ROM_PTR(&math_log_obj)},
    {VL_ROM_QSTR(VL_QSTR_cos), VL_ROM_PTR(&math_cos_obj)},
    {VL_ROM_QSTR(VL_QSTR_sin), VL_ROM_PTR(&math_sin_obj)},
    {VL_ROM_QSTR(VL_QSTR_tan), VL_ROM_PTR(&math_tan_obj)},
    {VL_ROM_QSTR(VL_QSTR_acos), VL_ROM_PTR(&math_acos_obj)},
    {VL_ROM_QSTR(VL_QSTR_asin), VL_ROM_PTR(&math_asin_obj)},
    {VL_ROM_QSTR(VL_QSTR_atan), VL_ROM_PTR(&math_atan_obj)},
    {VL_ROM_QSTR(VL_QSTR_atan2), VL_ROM_PTR(&math_atan2_obj)},
    {VL_ROM_QSTR(VL_QSTR_ceil), VL_ROM_PTR(&math_ceil_obj)},
    {VL_ROM_QSTR(VL_QSTR_copysign), VL_ROM_PTR(&math_copysign_obj)},
    {VL_ROM_QSTR(VL_QSTR_fabs), VL_ROM_PTR(&math_fabs_obj)},
    {VL_ROM_QSTR(VL_QSTR_floor), VL_ROM_PTR(&math_floor_obj)},
    {VL_ROM_QSTR(VL_QSTR_fmod), VL_ROM_PTR(&math_fmod_obj)},
    {VL_ROM_QSTR(VL_QSTR_frexp), VL_ROM_PTR(&math_frexp_obj)},
    {VL_ROM_QSTR(VL_QSTR_ldexp), VL_ROM_PTR(&math_ldexp_obj)},
    {VL_ROM_QSTR(VL_QSTR_modf), VL_ROM_PTR(&math_modf_obj)},
    {VL_ROM_QSTR(VL_QSTR_isfinite), VL_ROM_PTR(&math_isfinite_obj)},
    {VL_ROM_QSTR(VL_QSTR_isinf), VL_ROM_PTR(&math_isinf_obj)},
    {VL_ROM_QSTR(VL_QSTR_isnan), VL_ROM_PTR(&math_isnan_obj)},
    {VL_ROM_QSTR(VL_QSTR_trunc), VL_ROM_PTR(&math_trunc_obj)},
    {VL_ROM_QSTR(VL_QSTR_radians), VL_ROM_PTR(&math_radians_obj)},
    {VL_ROM_QSTR(VL_QSTR_degrees), VL_ROM_PTR(&math_degrees_obj)},
};
VL_DEFINE_CONST_DICT(math_module_globals, math_module_globals_table);
VL_DEFINE_CONST_MODULE(math_module, math_module_globals);
VL_REGISTER_MODULE(VL_QSTR_math, math_module);
