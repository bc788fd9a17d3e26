// int: small integers live in the handle. Values outside the 31-bit range
// become integer objects (the arbitrary-precision part of the type).
#include "py/obj.h"
#include "py/runtime.h"

#include <climits>

vl_obj_t vl_obj_new_int_from_ll(long long value) {
    if (value >= VL_SMALL_INT_MIN && value <= VL_SMALL_INT_MAX) {
        return VL_OBJ_NEW_SMALL_INT(vl_int_t(value));
    }
    return vl_obj_new_int_from_ll_big(value);
}

vl_obj_t vl_obj_new_int(vl_int_t value) {
    if (VL_SMALL_INT_FITS(value)) {
        return VL_OBJ_NEW_SMALL_INT(value);
    }
    return vl_obj_new_int_from_ll_big(value);
}

vl_obj_t vl_obj_new_int_from_uint(vl_uint_t value) {
    if ((value & ~vl_uint_t(VL_SMALL_INT_MAX)) == 0) {
        return VL_OBJ_NEW_SMALL_INT(vl_int_t(value));
    }
    return vl_obj_new_int_from_ll_big(static_cast<long long>(value));
}

vl_obj_t vl_obj_new_int_from_ull(unsigned long long value) {
    if (value <= (unsigned long long)VL_SMALL_INT_MAX) {
        return VL_OBJ_NEW_SMALL_INT(vl_int_t(value));
    }
    if (value > (unsigned long long)LLONG_MAX) {
        return vl_obj_new_int_from_ull_big(value);
    }
    return vl_obj_new_int_from_ll_big(static_cast<long long>(value));
}

static void int_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    if (vl_obj_is_small_int(self_in)) {
        vl_print_int(print, unsigned(VL_OBJ_SMALL_INT_VALUE(self_in)), true, 10, 'a', 0, ' ', 0);
    } else {
        vl_obj_int_print_big(print, self_in);
    }
}

// The small-int part of the unary operators. Only the operators that make
// sense for integers are answered; the others report "not supported".
static vl_obj_t small_int_unary_op(vl_unary_op_t op, vl_int_t val) {
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(val != 0);
        case VL_UNARY_OP_HASH:
        case VL_UNARY_OP_POSITIVE:
        case VL_UNARY_OP_INT_MAYBE:
            return VL_OBJ_NEW_SMALL_INT(val);
        case VL_UNARY_OP_NEGATIVE:
            return vl_obj_new_int_from_ll(-static_cast<long long>(val));
        case VL_UNARY_OP_INVERT:
            return VL_OBJ_NEW_SMALL_INT(~val);
        case VL_UNARY_OP_ABS:
            return vl_obj_new_int_from_ll(val < 0 ? -static_cast<long long>(val) : val);
        case VL_UNARY_OP_FLOAT_MAYBE:
            return vl_obj_new_float(vl_float_t(val));
        default:
            return OBJ_NULL_HANDLE;
    }
}

static vl_obj_t int_unary_op(vl_unary_op_t op, vl_obj_t o_in) {
    if (vl_obj_is_small_int(o_in)) {
        return small_int_unary_op(op, VL_OBJ_SMALL_INT_VALUE(o_in));
    }
    return vl_obj_int_unary_op_big(op, o_in);
}

static vl_obj_t int_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    if (vl_obj_is_small_int(lhs_in) && vl_obj_is_small_int(rhs_in)) {
        long long l = VL_OBJ_SMALL_INT_VALUE(lhs_in);
        long long r = VL_OBJ_SMALL_INT_VALUE(rhs_in);
        switch (op) {
            case VL_BINARY_OP_EQUAL:
                return vl_obj_new_bool(l == r);
            case VL_BINARY_OP_NOT_EQUAL:
                return vl_obj_new_bool(l != r);
            case VL_BINARY_OP_LESS:
                return vl_obj_new_bool(l < r);
            case VL_BINARY_OP_MORE:
                return vl_obj_new_bool(l > r);
            case VL_BINARY_OP_LESS_EQUAL:
                return vl_obj_new_bool(l <= r);
            case VL_BINARY_OP_MORE_EQUAL:
                return vl_obj_new_bool(l >= r);
            case VL_BINARY_OP_ADD:
            case VL_BINARY_OP_INPLACE_ADD:
                return vl_obj_new_int_from_ll(l + r);
            case VL_BINARY_OP_SUBTRACT:
            case VL_BINARY_OP_INPLACE_SUBTRACT:
                return vl_obj_new_int_from_ll(l - r);
            case VL_BINARY_OP_MULTIPLY:
            case VL_BINARY_OP_INPLACE_MULTIPLY:
                return vl_obj_new_int_from_ll(l * r);
            case VL_BINARY_OP_OR:
            case VL_BINARY_OP_INPLACE_OR:
                return vl_obj_new_int_from_ll(l | r);
            case VL_BINARY_OP_AND:
            case VL_BINARY_OP_INPLACE_AND:
                return vl_obj_new_int_from_ll(l & r);
            case VL_BINARY_OP_XOR:
            case VL_BINARY_OP_INPLACE_XOR:
                return vl_obj_new_int_from_ll(l ^ r);
            default:
                break;
        }
    }
    return vl_obj_int_binary_op_big(op, lhs_in, rhs_in);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_int, VL_QSTR_int, TYPE_FLAG_JSON,
    print, int_print, unary_op, int_unary_op, binary_op, int_binary_op);
