// Integer objects for values outside the small-int range. This
// representation holds 64 bits; arbitrary precision replaces it in place
// behind the same functions.
#include "py/obj.h"
#include "py/runtime.h"

#include <climits>

struct vl_obj_int_t {
    vl_obj_base_t base;
    long long val;
};

vl_obj_t vl_obj_new_int_from_ll_big(long long value) {
    vl_obj_int_t *o = vl_obj_malloc<vl_obj_int_t>(&vl_type_int);
    o->val = value;
    return VL_OBJ_FROM_PTR(o);
}

vl_obj_t vl_obj_new_int_from_ull_big(unsigned long long value) {
    if (value > (unsigned long long)LLONG_MAX) {
        vl_raise_msg(&vl_type_OverflowError, VL_ERROR_TEXT("small int overflow"));
    }
    return vl_obj_new_int_from_ll_big(static_cast<long long>(value));
}

static long long big_value(vl_obj_t o) {
    if (vl_obj_is_small_int(o)) {
        return VL_OBJ_SMALL_INT_VALUE(o);
    }
    return VL_OBJ_TO_PTR<vl_obj_int_t>(o)->val;
}

static bool is_int(vl_obj_t o) {
    return vl_obj_is_small_int(o) || vl_obj_is_type(o, &vl_type_int);
}

void vl_obj_int_print_big(const vl_print_t *print, vl_obj_t self_in) {
    long long v = big_value(self_in);
    char buf[24];
    char *p = buf + sizeof(buf);
    unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) {
        *--p = '-';
    }
    print->print_strn(print->data, p, size_t(buf + sizeof(buf) - p));
}

static bool add_overflows(long long a, long long b, long long *r) { return __builtin_add_overflow(a, b, r); }
static bool sub_overflows(long long a, long long b, long long *r) { return __builtin_sub_overflow(a, b, r); }
static bool mul_overflows(long long a, long long b, long long *r) { return __builtin_mul_overflow(a, b, r); }

VL_NORETURN static void overflow() {
    vl_raise_msg(&vl_type_OverflowError, VL_ERROR_TEXT("small int overflow"));
}

vl_obj_t vl_obj_int_unary_op_big(vl_unary_op_t op, vl_obj_t o_in) {
    long long v = big_value(o_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(v != 0);
        case VL_UNARY_OP_HASH:
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(v));
        case VL_UNARY_OP_POSITIVE:
        case VL_UNARY_OP_INT_MAYBE:
            return o_in;
        case VL_UNARY_OP_NEGATIVE:
            if (v == LLONG_MIN) {
                overflow();
            }
            return vl_obj_new_int_from_ll(-v);
        case VL_UNARY_OP_INVERT:
            return vl_obj_new_int_from_ll(~v);
        case VL_UNARY_OP_ABS:
            if (v == LLONG_MIN) {
                overflow();
            }
            return vl_obj_new_int_from_ll(v < 0 ? -v : v);
        case VL_UNARY_OP_FLOAT_MAYBE:
            return vl_obj_new_float(vl_float_t(v));
        default:
            return OBJ_NULL_HANDLE;
    }
}

vl_obj_t vl_obj_int_binary_op_big(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    if (!is_int(rhs_in)) {
        if (rhs_in == vl_const_false || rhs_in == vl_const_true) {
            rhs_in = VL_OBJ_NEW_SMALL_INT(rhs_in == vl_const_true);
        } else {
            return OBJ_NULL_HANDLE;
        }
    }
    long long l = big_value(lhs_in);
    long long r = big_value(rhs_in);
    long long out;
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
            if (add_overflows(l, r, &out)) {
                overflow();
            }
            return vl_obj_new_int_from_ll(out);
        case VL_BINARY_OP_SUBTRACT:
        case VL_BINARY_OP_INPLACE_SUBTRACT:
            if (sub_overflows(l, r, &out)) {
                overflow();
            }
            return vl_obj_new_int_from_ll(out);
        case VL_BINARY_OP_MULTIPLY:
        case VL_BINARY_OP_INPLACE_MULTIPLY:
            if (mul_overflows(l, r, &out)) {
                overflow();
            }
            return vl_obj_new_int_from_ll(out);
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
            return OBJ_NULL_HANDLE;
    }
}

bool vl_obj_int_fits_word(vl_obj_t big, vl_int_t *out) {
    long long v = big_value(big);
    if (v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    *out = vl_int_t(v);
    return true;
}

vl_int_t vl_obj_int_truncate_word(vl_obj_t big) {
    return vl_int_t(uint32_t(static_cast<unsigned long long>(big_value(big))));
}

vl_float_t vl_obj_int_as_float(vl_obj_t big) {
    return vl_float_t(big_value(big));
}
