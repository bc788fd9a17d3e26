// float: single precision, folded into the handle.
#include <cmath>

#include "py/obj.h"
#include "py/runtime.h"

static void float_print(const vl_print_t *print, vl_obj_t o_in, vl_print_kind_t kind) {
    vl_float_t f = vl_obj_float_get(o_in);
    char buf[32];
    int len = vl_format_float(f, buf, sizeof(buf), 'g', 7, '\0');
    vl_print_strn(print, buf, size_t(len), 0, ' ', 0);
    if (std::isfinite(f) && !memchr(buf, '.', size_t(len)) && !memchr(buf, 'e', size_t(len))) {
        vl_print_str(print, ".0");
    }
}

// Equal numbers must hash alike whatever their type: an integral float
// hashes as the integer of the same value, also beyond the small-int range.
// Infinities and NaN have fixed hashes.
vl_obj_t vl_float_hash(vl_float_t f) {
    if (std::isnan(f)) {
        return VL_OBJ_NEW_SMALL_INT(0);
    }
    if (std::isinf(f)) {
        return VL_OBJ_NEW_SMALL_INT(f > 0 ? 314159 : -314159);
    }
    if (f == std::floor(f) && std::fabs(f) < 9.2e18f) {
        long long v = static_cast<long long>(f);
        return vl_unary_op(VL_UNARY_OP_HASH, vl_obj_new_int_from_ll(v));
    }
    uint32_t u;
    memcpy(&u, &f, 4);
    return VL_OBJ_NEW_SMALL_INT(vl_int_t(u >> 2));
}

static vl_obj_t float_unary_op(vl_unary_op_t op, vl_obj_t o_in) {
    vl_float_t val = vl_obj_float_get(o_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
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
            return OBJ_NULL_HANDLE;
    }
}

static vl_obj_t float_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    vl_float_t lhs = vl_obj_float_get(lhs_in);
    vl_float_t rhs;
    if (!vl_obj_get_float_maybe(rhs_in, &rhs)) {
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
        case VL_BINARY_OP_ADD:
        case VL_BINARY_OP_INPLACE_ADD:
            return vl_obj_new_float(lhs + rhs);
        case VL_BINARY_OP_SUBTRACT:
        case VL_BINARY_OP_INPLACE_SUBTRACT:
            return vl_obj_new_float(lhs - rhs);
        case VL_BINARY_OP_MULTIPLY:
        case VL_BINARY_OP_INPLACE_MULTIPLY:
            return vl_obj_new_float(lhs * rhs);
        default:
            return OBJ_NULL_HANDLE;
    }
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_float, VL_QSTR_float,
    TYPE_FLAG_EQ_IRREFLEXIVE | TYPE_FLAG_EQ_ANY_TYPE | TYPE_FLAG_JSON,
    print, float_print, unary_op, float_unary_op, binary_op, float_binary_op);

bool vl_obj_complex_get_maybe(vl_obj_t o, vl_float_t *real, vl_float_t *imag) {
    vl_obj_t r = vl_unary_op(VL_UNARY_OP_COMPLEX_MAYBE, o);
    (void)real;
    (void)imag;
    (void)r;
    return false;
}
