// complex: a pair of single-precision floats.
#include <cmath>

#include "py/nativepart.h"
#include "py/runtime.h"

// Gives Python its complex numbers: heap objects holding two floats, with construction, printing,
// arithmetic, hashing and read access to the parts. An operator unpacks the left record and hands
// its floats to the shared arithmetic, which converts the right operand itself and boxes the
// result in a new object. A null handle in place of a result means the operation or operand is not
// supported here, and the caller decides what follows. The parts are not written after
// construction, so a result may be the operand itself.
struct vl_obj_complex_t {
    vl_obj_base_t base;
    vl_float_t real;
    vl_float_t imag;
};

vl_obj_t vl_obj_new_complex(vl_float_t real, vl_float_t imag) {
    vl_obj_complex_t *o = vl_obj_malloc<vl_obj_complex_t>(&vl_type_complex);
    o->real = real;
    o->imag = imag;
    return VL_OBJ_FROM_PTR(o);
}

// On false neither output has been written. The type of the unary operator's answer is checked
// again before its fields are read.
bool vl_obj_complex_get_maybe(vl_obj_t o, vl_float_t *real, vl_float_t *imag) {
    if (!vl_obj_is_type(o, &vl_type_complex)) {
        vl_obj_t r = vl_unary_op(VL_UNARY_OP_COMPLEX_MAYBE, o);
        if (r == OBJ_NULL_HANDLE || !vl_obj_is_type(r, &vl_type_complex)) {
            return false;
        }
        o = r;
    }
    vl_obj_complex_t *c = VL_OBJ_TO_PTR<vl_obj_complex_t>(o);
    *real = c->real;
    *imag = c->imag;
    return true;
}

static void print_part(const vl_print_t *print, vl_float_t f, char sign) {
    char buf[33];
    int len = vl_format_float(f, buf, sizeof(buf), 'g', 99, sign);
    print->print_strn(print->data, buf, size_t(len));
}

static void complex_print(const vl_print_t *print, vl_obj_t o_in, vl_print_kind_t kind) {
    vl_obj_complex_t *o = VL_OBJ_TO_PTR<vl_obj_complex_t>(o_in);
    // Negative zero compares equal to 0, so the sign bit is tested too: a real part of -0.0 takes
    // the bracketed form and its sign stays visible.
    if (o->real == 0 && !std::signbit(o->real)) {
        print_part(print, o->imag, '\0');
        vl_print_str(print, "j");
    } else {
        vl_print_str(print, "(");
        print_part(print, o->real, '\0');
        print_part(print, o->imag, '+');
        vl_print_str(print, "j)");
    }
}

static vl_obj_t complex_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    if (n_kw != 0 || n_args > 2) {
        vl_raise_TypeError(VL_ERROR_TEXT("function takes at most 2 arguments"));
    }
    vl_float_t re = 0, im = 0;
    if (n_args >= 1) {
        vl_obj_get_complex(args[0], &re, &im);
    }
    if (n_args == 2) {
        vl_float_t re2, im2;
        vl_obj_get_complex(args[1], &re2, &im2);
        // The second argument is multiplied by j and added, and it may itself be complex:
        // complex(1, 2j) has im2 = 2, so re = 1 - 2 = -1 and im = 0.
        re -= im2;
        im += re2;
    }
    return vl_obj_new_complex(re, im);
}

static vl_obj_t complex_unary_op(vl_unary_op_t op, vl_obj_t o_in) {
    vl_obj_complex_t *o = VL_OBJ_TO_PTR<vl_obj_complex_t>(o_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(o->real != 0 || o->imag != 0);
        case VL_UNARY_OP_HASH:
            // The hashes are unwrapped before the XOR and wrapped again after it, so only their
            // integer values are mixed, not the handle encoding.
            return VL_OBJ_NEW_SMALL_INT(VL_OBJ_SMALL_INT_VALUE(vl_float_hash(o->real)) ^
                                        VL_OBJ_SMALL_INT_VALUE(vl_float_hash(o->imag)));
        case VL_UNARY_OP_POSITIVE:
        case VL_UNARY_OP_COMPLEX_MAYBE:   // reached for the native part of a derived instance
            return o_in;
        case VL_UNARY_OP_NEGATIVE:
            return vl_obj_new_complex(-o->real, -o->imag);
        case VL_UNARY_OP_ABS:
            return vl_obj_new_float(std::hypot(o->real, o->imag));
        default:
            return OBJ_NULL_HANDLE;
    }
}

// The left operand comes as two plain floats, so a caller needs no complex object for it.
vl_obj_t vl_obj_complex_binary_op(vl_binary_op_t op, vl_float_t lr, vl_float_t li, vl_obj_t rhs_in) {
    vl_float_t rr, ri;
    if (!vl_obj_get_complex_maybe(rhs_in, &rr, &ri)) {
        return OBJ_NULL_HANDLE;
    }
    switch (op) {
        case VL_BINARY_OP_EQUAL:
            return vl_obj_new_bool(lr == rr && li == ri);
        case VL_BINARY_OP_ADD:
        case VL_BINARY_OP_INPLACE_ADD:
            return vl_obj_new_complex(lr + rr, li + ri);
        case VL_BINARY_OP_SUBTRACT:
        case VL_BINARY_OP_INPLACE_SUBTRACT:
            return vl_obj_new_complex(lr - rr, li - ri);
        case VL_BINARY_OP_MULTIPLY:
        case VL_BINARY_OP_INPLACE_MULTIPLY:
            // For example (1+2j) * (3+4j) gives 3 - 8 = -5 and 4 + 6 = 10.
            return vl_obj_new_complex(lr * rr - li * ri, lr * ri + li * rr);
        case VL_BINARY_OP_TRUE_DIVIDE:
        case VL_BINARY_OP_INPLACE_TRUE_DIVIDE: {
            // Multiplying both sides by the divisor's conjugate leaves the real divisor d. For
            // (-5+10j) / (3+4j), d is 25 and the parts are (-15 + 40) / 25 = 1 and (30 + 20) / 25
            // = 2.
            vl_float_t d = rr * rr + ri * ri;
            if (d == 0) {
                vl_raise_msg(&vl_type_ZeroDivisionError, VL_ERROR_TEXT("complex divide by zero"));
            }
            return vl_obj_new_complex((lr * rr + li * ri) / d, (li * rr - lr * ri) / d);
        }
        case VL_BINARY_OP_POWER:
        case VL_BINARY_OP_INPLACE_POWER: {
            // This test comes before the one for a zero base, so 0 to the power 0 is 1.
            if (rr == 0 && ri == 0) {
                return vl_obj_new_complex(1, 0);
            }
            // A zero base has no finite logarithm and must not reach the polar formula below.
            if (lr == 0 && li == 0) {
                if (ri != 0 || rr < 0) {
                    vl_raise_msg(&vl_type_ZeroDivisionError, VL_ERROR_TEXT("0.0 to a complex power"));
                }
                return vl_obj_new_complex(0, 0);
            }
            // Computes exp(rhs * ln(lhs)) in polar form. For 1j ** 2, ln_r is 0 and theta is pi/2,
            // so mag is 1 and ang is pi, which gives -1 up to rounding.
            vl_float_t ln_r = std::log(std::hypot(lr, li));
            vl_float_t theta = std::atan2(li, lr);
            vl_float_t mag = std::exp(rr * ln_r - ri * theta);
            vl_float_t ang = ri * ln_r + rr * theta;
            return vl_obj_new_complex(mag * std::cos(ang), mag * std::sin(ang));
        }
        default:
            return OBJ_NULL_HANDLE;
    }
}

static vl_obj_t complex_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    if (vl_binary_op_is_reflected(op)) {
        // lhs is the native part of a derived instance on the right
        return vl_native_reflected_op(op, lhs_in, rhs_in);
    }
    vl_obj_complex_t *l = VL_OBJ_TO_PTR<vl_obj_complex_t>(lhs_in);
    return vl_obj_complex_binary_op(op, l->real, l->imag, vl_native_rhs(op, rhs_in));
}

// The two parts as read-only attributes.
static void complex_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != OBJ_NULL_HANDLE) {
        return;   // stores and deletes are refused
    }
    const vl_obj_complex_t *self = VL_OBJ_TO_PTR<const vl_obj_complex_t>(self_in);
    if (attr == VL_QSTR_real) {
        dest[0] = vl_obj_new_float(self->real);
    } else if (attr == VL_QSTR_imag) {
        dest[0] = vl_obj_new_float(self->imag);
    }
}

// A NaN part makes a number unequal to itself, and equality accepts other types that convert to
// complex; the two flags go with these rules.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_complex, VL_QSTR_complex, TYPE_FLAG_EQ_IRREFLEXIVE | TYPE_FLAG_EQ_ANY_TYPE,
    make_new, complex_make_new, print, complex_print, unary_op, complex_unary_op, binary_op, complex_binary_op,
    attr, complex_attr);
