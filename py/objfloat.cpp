// float: IEEE single precision folded into the handle, with Python's
// floor-division and modulo sign rules.
#include <cmath>

#include "py/nativepart.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Prints the same text for each print kind. The number is formatted into a local buffer and then
// completed so that it still reads as a float.
static void float_print(const vl_print_t *print, vl_obj_t o_in, vl_print_kind_t kind) {
    vl_float_t f = vl_obj_float_get(o_in);
    char buf[33];
    int len = vl_format_float(f, buf, sizeof(buf), 'g', 99, '\0');
    print->print_strn(print->data, buf, size_t(len));
    // A whole number such as 3.0 can format as "3", so ".0" is added to tell it from an int. An
    // 'e' means an exponent is present, and the 'n' test catches both "inf" and "nan".
    if (!memchr(buf, '.', size_t(len)) && !memchr(buf, 'e', size_t(len)) && !memchr(buf, 'n', size_t(len))) {
        print->print_strn(print->data, ".0", 2);
    }
}

// Tries the cheapest and most specific sources first: no argument gives 0.0, a float is returned
// as the same handle, text is parsed, and the rest goes through numeric conversion.
static vl_obj_t float_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    if (n_kw != 0 || n_args > 1) {
        vl_raise_TypeError(VL_ERROR_TEXT("function takes at most 1 argument"));
    }
    if (n_args == 0) {
        return vl_obj_new_float(0);
    }
    vl_obj_t arg = args[0];
    if (vl_obj_is_float(arg)) {
        return arg;
    }
    if (vl_obj_is_str(vl_obj_native_part(arg))) {
        arg = vl_obj_native_part(arg);   // the text of a derived str
    }
    vl_buffer_info_t info;
    if (vl_obj_is_str(arg) || vl_obj_is_type(arg, &vl_type_bytes)) {
        size_t len;
        const char *s = vl_obj_str_get_data(arg, &len);
        return vl_parse_num_decimal(s, len, false, false, nullptr);
    }
    // Other objects that expose a readable buffer have their bytes parsed as decimal text, just
    // like bytes. This must precede the numeric conversion below.
    if (vl_get_buffer(arg, &info, VL_BUFFER_READ)) {
        return vl_parse_num_decimal(static_cast<const char *>(info.buf), info.len, false, false, nullptr);
    }
    return vl_obj_new_float(vl_obj_get_float(arg));
}

// Truncates toward zero, then hashes as the integer of that value (also
// beyond the small-int range), so equal numbers hash alike. Infinities and
// NaN have fixed hashes.
vl_obj_t vl_float_hash(vl_float_t f) {
    // NaN and the infinities have no integer value, so they must return before the conversion to
    // an integer at the end.
    if (std::isnan(f)) {
        return VL_OBJ_NEW_SMALL_INT(0);
    }
    if (std::isinf(f)) {
        return VL_OBJ_NEW_SMALL_INT(f > 0 ? 314159 : -314159);
    }
    // 2.0 hashes as the int 2, which dictionaries need because the two compare equal. 2.5 gets
    // that hash too, which is a harmless collision.
    return vl_obj_hash(vl_obj_new_int_from_float(std::trunc(f)));
}

static vl_obj_t float_unary_op(vl_unary_op_t op, vl_obj_t o_in) {
    vl_float_t val = vl_obj_float_get(o_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            // NaN counts as true because it differs from 0, while -0.0 counts as false.
            return vl_obj_new_bool(val != 0);
        case VL_UNARY_OP_HASH:
            return vl_float_hash(val);
        case VL_UNARY_OP_POSITIVE:
        case VL_UNARY_OP_FLOAT_MAYBE:
            return o_in;
        case VL_UNARY_OP_NEGATIVE:
            return vl_obj_new_float(-val);
        case VL_UNARY_OP_ABS:
            return vl_obj_new_float(std::fabs(val));
        default:
            // The null handle reports that float does not implement the operator.
            return OBJ_NULL_HANDLE;
    }
}

VL_NORETURN static void divide_by_zero() {
    vl_raise_msg(&vl_type_ZeroDivisionError, VL_ERROR_TEXT("divide by zero"));
}

// Computes quotient and remainder with Python's rule that the remainder takes the sign of b. b
// must not be zero; callers test that first. For a = -7, b = 2, fmod gives -1 and div is -3; the
// signs differ, so mod becomes 1 and div -4.
static void float_divmod(vl_float_t a, vl_float_t b, vl_float_t *floordiv, vl_float_t *mod_out) {
    vl_float_t mod = std::fmod(a, b);
    vl_float_t div = (a - mod) / b;
    // A zero remainder needs no correction of the quotient, but still carries the sign of b, so 4
    // and -2 give -0.0.
    if (mod == 0) {
        mod = std::copysign(0.0f, b);
    } else if ((mod < 0) != (b < 0)) {
        mod += b;
        div -= 1;
    }
    vl_float_t fd;
    // div should already be whole, but rounding can leave it slightly off. If it came out just
    // below 3, floor gives 2 and the gap above 0.5 lifts it back to 3.
    if (div != 0) {
        fd = std::floor(div);
        if (div - fd > 0.5f) {
            fd += 1;
        }
    } else {
        // A zero quotient keeps the sign of the true quotient: 0.0 divided by -3.0 gives -0.0.
        fd = std::copysign(0.0f, a / b);
    }
    *floordiv = fd;
    *mod_out = mod;
}

// Takes the left operand as a bare float, so callers that already hold a number can use it without
// a float object. A null handle means the operand type or the operator is not supported.
vl_obj_t vl_obj_float_binary_op(vl_binary_op_t op, vl_float_t lhs, vl_obj_t rhs_in) {
    vl_float_t rhs;
    // A complex right operand promotes the left one to a complex with zero imaginary part. It is
    // tested first because the type list below excludes complex.
    if (vl_obj_is_type(rhs_in, &vl_type_complex)) {
        return vl_obj_complex_binary_op(op, lhs, 0, rhs_in);
    }
    // Being convertible is not enough: the right operand must also be a float, small int, bool or
    // int. rhs is read only after the conversion has succeeded.
    if (!vl_obj_get_float_maybe(rhs_in, &rhs) || !(vl_obj_is_float(rhs_in) || vl_obj_is_small_int(rhs_in) ||
                                                   vl_obj_is_bool(rhs_in) || vl_obj_is_type(rhs_in, &vl_type_int))) {
        return OBJ_NULL_HANDLE;
    }
    switch (op) {
        case VL_BINARY_OP_EQUAL:
            return vl_obj_new_bool(lhs == rhs);
        case VL_BINARY_OP_LESS:
            return vl_obj_new_bool(lhs < rhs);
        case VL_BINARY_OP_MORE:
            return vl_obj_new_bool(lhs > rhs);
        case VL_BINARY_OP_LESS_EQUAL:
            return vl_obj_new_bool(lhs <= rhs);
        case VL_BINARY_OP_MORE_EQUAL:
            return vl_obj_new_bool(lhs >= rhs);
        // Floats are immutable, so the in-place operators share the plain ones and return a new
        // value.
        case VL_BINARY_OP_ADD:
        case VL_BINARY_OP_INPLACE_ADD:
            return vl_obj_new_float(lhs + rhs);
        case VL_BINARY_OP_SUBTRACT:
        case VL_BINARY_OP_INPLACE_SUBTRACT:
            return vl_obj_new_float(lhs - rhs);
        case VL_BINARY_OP_MULTIPLY:
        case VL_BINARY_OP_INPLACE_MULTIPLY:
            return vl_obj_new_float(lhs * rhs);
        case VL_BINARY_OP_TRUE_DIVIDE:
        case VL_BINARY_OP_INPLACE_TRUE_DIVIDE:
            // -0.0 also equals 0 and raises here, where plain IEEE division would give an infinity
            // or NaN.
            if (rhs == 0) {
                divide_by_zero();
            }
            return vl_obj_new_float(lhs / rhs);
        case VL_BINARY_OP_FLOOR_DIVIDE:
        case VL_BINARY_OP_INPLACE_FLOOR_DIVIDE:
        case VL_BINARY_OP_DIVMOD: {
            if (rhs == 0) {
                divide_by_zero();
            }
            vl_float_t fd, mod;
            float_divmod(lhs, rhs, &fd, &mod);
            if (op == VL_BINARY_OP_DIVMOD) {
                vl_obj_t items[2] = {vl_obj_new_float(fd), vl_obj_new_float(mod)};
                return vl_obj_new_tuple(2, items);
            }
            return vl_obj_new_float(fd);
        }
        case VL_BINARY_OP_MODULO:
        case VL_BINARY_OP_INPLACE_MODULO: {
            if (rhs == 0) {
                divide_by_zero();
            }
            // Same sign rule as in float_divmod, without the quotient: -7 % 3 has fmod -1, and
            // adding 3 gives 2.
            vl_float_t m = std::fmod(lhs, rhs);
            if (m == 0) {
                m = std::copysign(0.0f, rhs);
            } else if ((m < 0) != (rhs < 0)) {
                m += rhs;
            }
            return vl_obj_new_float(m);
        }
        case VL_BINARY_OP_POWER:
        case VL_BINARY_OP_INPLACE_POWER:
            // Zero to a finite negative power raises, but an exponent of minus infinity goes on to
            // pow, which returns infinity.
            if (lhs == 0 && rhs < 0 && std::isfinite(rhs)) {
                divide_by_zero();
            }
            // A negative base with a fractional exponent has no real result, so it is computed as
            // complex; (-2.0) ** 3.0 stays real. NaN differs from its own floor, so it needs the
            // explicit test to stay on the float path.
            if (lhs < 0 && rhs != std::floor(rhs) && !std::isnan(rhs)) {
                return vl_obj_complex_binary_op(VL_BINARY_OP_POWER, lhs, 0, vl_obj_new_complex(rhs, 0));
            }
            return vl_obj_new_float(std::pow(lhs, rhs));
        default:
            return OBJ_NULL_HANDLE;
    }
}

static vl_obj_t float_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    // Reflected operators must be diverted first, since the switch in vl_obj_float_binary_op has
    // no case for them.
    if (vl_binary_op_is_reflected(op)) {
        // lhs is the native part of a derived instance on the right
        return vl_native_reflected_op(op, lhs_in, rhs_in);
    }
    return vl_obj_float_binary_op(op, vl_obj_float_get(lhs_in), vl_native_rhs(op, rhs_in));
}

// The equality flags fit the comparisons above: NaN is not equal to itself, and a float can equal
// an object of another numeric type.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_float, VL_QSTR_float,
    TYPE_FLAG_EQ_IRREFLEXIVE | TYPE_FLAG_EQ_ANY_TYPE | TYPE_FLAG_JSON,
    make_new, float_make_new, print, float_print, unary_op, float_unary_op, binary_op, float_binary_op);
