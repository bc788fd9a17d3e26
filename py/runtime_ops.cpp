// Unary and binary operators over the type slots, with the small-int fast
// paths and the in-place and reflected fall-backs; attribute lookup and
// store with the binding of methods, static and class methods and
// properties; the checked function made from a native method read off its
// type.
#include "py/runtime.h"

#include "py/map.h"
#include "py/objboundmeth.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/objtype_user.h"
#include "py/stackctrl.h"

// ---------------------------------------------------------------------------
// Operator names

// Not constexpr, and never defined: reaching it stops the compilation of
// the tables below.
void operator_name_outside_the_first_256_interned_strings();

namespace {
// The byte tables hold only while the operator names stay in the first 256
// interned strings (the fixed static pool).
consteval uint8_t qstr_byte(qstr q) {
    if (q >= 256) {
        operator_name_outside_the_first_256_interned_strings();
    }
    return uint8_t(q);
}
}  // namespace

// Indexed by operator value, so the entries must keep the order of the enum; the operators without
// a method name still take a slot to hold that order. vl_unary_op reads it only to word its
// TypeError, and each entry fits a byte because qstr_byte refuses larger ids.
constinit const uint8_t vl_unary_op_method_name[VL_UNARY_OP_NUM_RUNTIME] = {
    qstr_byte(VL_QSTR___pos__), qstr_byte(VL_QSTR___neg__), qstr_byte(VL_QSTR___invert__), qstr_byte(VL_QSTR_),
    qstr_byte(VL_QSTR___bool__), qstr_byte(VL_QSTR___len__), qstr_byte(VL_QSTR___hash__), qstr_byte(VL_QSTR___abs__),
    qstr_byte(VL_QSTR___int__), qstr_byte(VL_QSTR___float__), qstr_byte(VL_QSTR___complex__), qstr_byte(VL_QSTR_),
};

// Indexed by operator value, and the in-place, plain and reflected blocks must list their thirteen
// operators in the same order, since vl_binary_op moves between the blocks by adding a fixed
// offset. In this table __iadd__ is entry 14, __add__ entry 27 and __radd__ entry 42. An operator
// inserted in one block has to be inserted in all three.
constinit const uint8_t vl_binary_op_method_name[VL_BINARY_OP_NUM_RUNTIME] = {
    qstr_byte(VL_QSTR___lt__), qstr_byte(VL_QSTR___gt__), qstr_byte(VL_QSTR___eq__), qstr_byte(VL_QSTR___le__),
    qstr_byte(VL_QSTR___ge__), qstr_byte(VL_QSTR___ne__),
    // in, is, exception match
    qstr_byte(VL_QSTR_), qstr_byte(VL_QSTR_), qstr_byte(VL_QSTR_),
    // in-place forms: only += and -= have names of their own
    qstr_byte(VL_QSTR_), qstr_byte(VL_QSTR_), qstr_byte(VL_QSTR_), qstr_byte(VL_QSTR_), qstr_byte(VL_QSTR_),
    qstr_byte(VL_QSTR___iadd__), qstr_byte(VL_QSTR___isub__), qstr_byte(VL_QSTR_), qstr_byte(VL_QSTR_),
    qstr_byte(VL_QSTR_), qstr_byte(VL_QSTR_), qstr_byte(VL_QSTR_), qstr_byte(VL_QSTR_),
    // plain forms
    qstr_byte(VL_QSTR___or__), qstr_byte(VL_QSTR___xor__), qstr_byte(VL_QSTR___and__), qstr_byte(VL_QSTR___lshift__),
    qstr_byte(VL_QSTR___rshift__), qstr_byte(VL_QSTR___add__), qstr_byte(VL_QSTR___sub__), qstr_byte(VL_QSTR___mul__),
    qstr_byte(VL_QSTR___matmul__), qstr_byte(VL_QSTR___floordiv__), qstr_byte(VL_QSTR___truediv__),
    qstr_byte(VL_QSTR___mod__), qstr_byte(VL_QSTR___pow__),
    qstr_byte(VL_QSTR___divmod__), qstr_byte(VL_QSTR___contains__),
    // reflected forms
    qstr_byte(VL_QSTR___ror__), qstr_byte(VL_QSTR___rxor__), qstr_byte(VL_QSTR___rand__),
    qstr_byte(VL_QSTR___rlshift__), qstr_byte(VL_QSTR___rrshift__), qstr_byte(VL_QSTR___radd__),
    qstr_byte(VL_QSTR___rsub__), qstr_byte(VL_QSTR___rmul__), qstr_byte(VL_QSTR___rmatmul__),
    qstr_byte(VL_QSTR___rfloordiv__), qstr_byte(VL_QSTR___rtruediv__), qstr_byte(VL_QSTR___rmod__),
    qstr_byte(VL_QSTR___rpow__),
};

// ---------------------------------------------------------------------------
// Unary operators

vl_obj_t vl_unary_op(vl_unary_op_t op, vl_obj_t arg) {
    // Negation is answered here for every type through the truth test, so neither the small-int
    // switch nor a type's unary_op slot is asked for it.
    if (op == VL_UNARY_OP_NOT) {
        return vl_obj_new_bool(!vl_obj_is_true(arg));
    }
    if (vl_obj_is_small_int(arg)) {
        vl_int_t val = VL_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case VL_UNARY_OP_POSITIVE:
            case VL_UNARY_OP_HASH:
            case VL_UNARY_OP_INT_MAYBE:
                return arg;
            case VL_UNARY_OP_BOOL:
                return vl_obj_new_bool(val != 0);
            // A non-negative value is its own absolute value and the same handle goes back. A
            // negative one falls into the negation below, so abs(-5) and -(-5) take one path,
            // including the one result that is too large for a small int.
            case VL_UNARY_OP_ABS:
                if (val >= 0) {
                    return arg;
                }
                [[fallthrough]];
            case VL_UNARY_OP_NEGATIVE:
                // -(-1073741824) is the one negation that leaves the range
                return vl_obj_new_int_from_ll(-static_cast<long long>(val));
            case VL_UNARY_OP_INVERT:
                // Inverting cannot leave the small-int range: the two ends map onto each other,
                // ~(-1073741824) being 1073741823, so no range check is needed as it is for
                // negation.
                return VL_OBJ_NEW_SMALL_INT(~val);
            default:
                // length, float conversion and the rest are the int type's
                // to answer, as for every other integer
                break;
        }
    } else if (op == VL_UNARY_OP_HASH && vl_obj_is_str_or_bytes(arg)) {
        return vl_obj_hash(arg);
    }
    // Reached by non-integers and by the small-int operators left to the int type. A slot that
    // returns the null handle declines the operator, and control goes on to the defaults at the
    // end. A type that has the slot but declines the hash therefore ends in a TypeError; the
    // identity hash is for types with no slot at all.
    const vl_obj_type_t *type = vl_obj_get_type(arg);
    if (VL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        vl_obj_t result = VL_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (result != OBJ_NULL_HANDLE) {
            return result;
        }
    } else if (op == VL_UNARY_OP_HASH) {
        // objects without operators hash by identity
        return vl_obj_t(arg << 1) | 1;
    }
    // Defaults once the type has given no answer. An object that says nothing about its truth is
    // true. The MAYBE conversions return the null handle instead of raising, so their callers must
    // test for it. Every other operator is a TypeError.
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_const_true;
        case VL_UNARY_OP_INT_MAYBE:
        case VL_UNARY_OP_FLOAT_MAYBE:
        case VL_UNARY_OP_COMPLEX_MAYBE:
            return OBJ_NULL_HANDLE;
        default:
            vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("unsupported type for %q: '%s'"),
                              qstr(vl_unary_op_method_name[op]), vl_obj_get_type_str(arg));
    }
}

// ---------------------------------------------------------------------------
// Binary operators

VL_NORETURN static void raise_unsupported_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                      qstr(vl_binary_op_method_name[op]), vl_obj_get_type_qstr(lhs), vl_obj_get_type_qstr(rhs));
}

VL_NORETURN static void raise_zero_division() {
    vl_raise_msg(&vl_type_ZeroDivisionError, VL_ERROR_TEXT("division by zero"));
}

VL_NORETURN static void raise_negative_shift() {
    vl_raise_ValueError(VL_ERROR_TEXT("negative shift count"));
}

// The float operator on a small int lhs converted to float; the error, if
// the float type declines, names the operands as written.
static vl_obj_t float_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    vl_obj_t r = vl_obj_float_binary_op(op, vl_float_t(VL_OBJ_SMALL_INT_VALUE(lhs)), rhs);
    if (r == OBJ_NULL_HANDLE) {
        raise_unsupported_binary_op(op, lhs, rhs);
    }
    return r;
}

// The complex counterpart of float_op: the small int enters as the real part with an imaginary
// part of 0, and a declined operator raises with the original operands.
static vl_obj_t complex_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    vl_obj_t r = vl_obj_complex_binary_op(op, vl_float_t(VL_OBJ_SMALL_INT_VALUE(lhs)), 0, rhs);
    if (r == OBJ_NULL_HANDLE) {
        raise_unsupported_binary_op(op, lhs, rhs);
    }
    return r;
}

// Floor division and modulo of machine words, rounding towards minus
// infinity; b is not 0.
static vl_int_t floor_div(vl_int_t a, vl_int_t b) {
    // C++ division truncates towards zero, so the quotient is one too high when there is a
    // remainder and the signs differ. For -7 and 2, q is -3 with remainder -1, and the correction
    // gives -4. For -8 and 2 there is no remainder and -4 stands.
    vl_int_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        q -= 1;
    }
    return q;
}

static vl_int_t floor_mod(vl_int_t a, vl_int_t b) {
    // The remainder takes the sign of the divisor, which keeps a == floor_div(a, b) * b +
    // floor_mod(a, b). For -7 and 2, m is -1 and becomes 1; for 7 and -2, m is 1 and becomes -1.
    vl_int_t m = a % b;
    if (m != 0 && ((m < 0) != (b < 0))) {
        m += b;
    }
    return m;
}

// Result of the small-int arithmetic: a value, or "continue with the
// generic dispatch with lhs made a big integer".
static bool small_int_binary_op(vl_binary_op_t op, vl_int_t a, vl_int_t b, vl_obj_t rhs, vl_obj_t *result) {
    // Small ints are immutable, so an in-place operator computes the same value as its plain form
    // and is folded into it. Only this local op changes: when the function returns false, the
    // caller still dispatches the operator as it was given.
    if (op >= VL_BINARY_OP_INPLACE_OR && op <= VL_BINARY_OP_INPLACE_POWER) {
        op = vl_binary_op_t(op + VL_BINARY_OP_INPLACE_TO_PLAIN);
    }
    switch (op) {
        case VL_BINARY_OP_OR:
            *result = VL_OBJ_NEW_SMALL_INT(a | b);
            return true;
        case VL_BINARY_OP_XOR:
            *result = VL_OBJ_NEW_SMALL_INT(a ^ b);
            return true;
        case VL_BINARY_OP_AND:
            *result = VL_OBJ_NEW_SMALL_INT(a & b);
            return true;
        case VL_BINARY_OP_LSHIFT: {
            if (b < 0) {
                raise_negative_shift();
            }
            // The shifted value must itself be a small int: the bounds test
            // on a alone lets -1 << 31 through, which fits no small int.
            if (b <= 31) {
                // The product is formed in 64 bits, where a small int shifted by up to 31 cannot
                // overflow, and is then tested against the small-int range. 1 << 29 is kept as
                // 536870912, while 1 << 30 is 1073741824, one above the maximum, and goes to the
                // big-integer path. Shifts beyond 31 are settled here only for 0.
                long long r = static_cast<long long>(a) * (1LL << b);
                if (r >= VL_SMALL_INT_MIN && r <= VL_SMALL_INT_MAX) {
                    *result = VL_OBJ_NEW_SMALL_INT(vl_int_t(r));
                    return true;
                }
            } else if (a == 0) {
                *result = VL_OBJ_NEW_SMALL_INT(0);
                return true;
            }
            return false;
        }
        case VL_BINARY_OP_RSHIFT:
            // Shifting a word by its width or more is undefined in C++, so the count is capped at
            // 31. By then only the sign is left: 5 >> 100 gives 0 and -5 >> 100 gives -1, as floor
            // rounding requires.
            if (b < 0) {
                raise_negative_shift();
            }
            *result = VL_OBJ_NEW_SMALL_INT(a >> (b > 31 ? 31 : b));
            return true;
        // Two small ints add up to between -2147483648 and 2147483646, which a 32-bit word holds,
        // so the sum itself cannot overflow. It may still leave the small-int range, which is why
        // it goes through vl_obj_new_int and not the small-int macro. Subtraction has the same
        // margin.
        case VL_BINARY_OP_ADD:
            *result = vl_obj_new_int(a + b);
            return true;
        case VL_BINARY_OP_SUBTRACT:
            *result = vl_obj_new_int(a - b);
            return true;
        case VL_BINARY_OP_MULTIPLY: {
            // The product needs 64 bits before it can be judged. 40000 * 40000 is 1600000000,
            // which fits the word and is passed to vl_obj_new_int; 50000 * 50000 is 2500000000,
            // above INT32_MAX, and is left to the int type.
            long long p = static_cast<long long>(a) * b;
            if (p < INT32_MIN || p > INT32_MAX) {
                return false;
            }
            *result = vl_obj_new_int(vl_int_t(p));
            return true;
        }
        case VL_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                raise_zero_division();
            }
            // -1073741824 // -1 leaves the small-int range
            *result = vl_obj_new_int(floor_div(a, b));
            return true;
        // The result is smaller in magnitude than the divisor, which is a small int, so it can be
        // stored as one without a range check, unlike the quotient above.
        case VL_BINARY_OP_MODULO:
            if (b == 0) {
                raise_zero_division();
            }
            *result = VL_OBJ_NEW_SMALL_INT(floor_mod(a, b));
            return true;
        case VL_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                raise_zero_division();
            }
            *result = vl_obj_new_float(vl_float_t(a) / vl_float_t(b));
            return true;
        case VL_BINARY_OP_POWER: {
            // A negative exponent gives a fraction, so the float operator takes over with the base
            // converted; rhs is passed on as the original handle. Exponent 0 skips the loop below
            // and leaves ans at 1, also for base 0.
            if (b < 0) {
                *result = float_op(VL_BINARY_OP_POWER, VL_OBJ_NEW_SMALL_INT(a), rhs);
                return true;
            }
            // square and multiply, low bit first; every product is checked
            long long ans = 1;
            long long x = a;
            // For 3 ** 5 the exponent bits are 101: ans becomes 3, x goes to 9 and then 81, and
            // the last bit makes ans 243. An overflow of 64 bits returns false, and the int type
            // starts again from the original operands.
            while (b > 0) {
                if (b & 1) {
                    if (__builtin_mul_overflow(ans, x, &ans)) {
                        return false;
                    }
                }
                b >>= 1;
                // Leaving before the next squaring matters, because that square would not be used
                // and could overflow. In 2 ** 62, x is 2^32 when the last bit is consumed;
                // squaring it again would fail although the answer, 2^62, fits.
                if (b == 0) {
                    break;
                }
                if (__builtin_mul_overflow(x, x, &x)) {
                    return false;
                }
            }
            *result = vl_obj_new_int_from_ll(ans);
            return true;
        }
        case VL_BINARY_OP_DIVMOD: {
            if (b == 0) {
                raise_zero_division();
            }
            // divmod(-7, 2) yields (-4, 1). Only the quotient can leave the small-int range, so
            // only it goes through vl_obj_new_int.
            vl_obj_t items[2] = {vl_obj_new_int(floor_div(a, b)), VL_OBJ_NEW_SMALL_INT(floor_mod(a, b))};
            *result = vl_obj_new_tuple(2, items);
            return true;
        }
        case VL_BINARY_OP_LESS:
            *result = vl_obj_new_bool(a < b);
            return true;
        case VL_BINARY_OP_MORE:
            *result = vl_obj_new_bool(a > b);
            return true;
        case VL_BINARY_OP_LESS_EQUAL:
            *result = vl_obj_new_bool(a <= b);
            return true;
        case VL_BINARY_OP_MORE_EQUAL:
            *result = vl_obj_new_bool(a >= b);
            return true;
        default:
            raise_unsupported_binary_op(op, VL_OBJ_NEW_SMALL_INT(a), rhs);
    }
}

static bool is_exception_class(vl_obj_t o) {
    return vl_obj_is_exception_type(o);
}

// Evaluates one binary operator in stages: operators with rules of their own, then small-int
// arithmetic, then the type slots, where a null handle means declined. The early returns come
// first because equality, identity and exception matching must not reach a type's binary_op slot
// from here.
vl_obj_t vl_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    if (op == VL_BINARY_OP_EQUAL || op == VL_BINARY_OP_NOT_EQUAL) {
        return vl_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == VL_BINARY_OP_IS) {
        return vl_obj_new_bool(lhs == rhs);
    }
    if (op == VL_BINARY_OP_IN && vl_obj_is_str(lhs) && vl_obj_is_str(rhs)) {
        return vl_obj_new_bool(vl_str_text_contains(rhs, lhs));
    }
    if (op == VL_BINARY_OP_EXCEPTION_MATCH) {
        if (is_exception_class(rhs)) {
            return vl_obj_new_bool(vl_obj_exception_match(lhs, VL_OBJ_TO_PTR<const vl_obj_type_t>(rhs)));
        }
        if (vl_obj_is_type(rhs, &vl_type_tuple)) {
            size_t n;
            vl_obj_t *items;
            vl_obj_tuple_get(rhs, &n, &items);
            // Classes are checked and matched from left to right and the first match ends the
            // scan, so an entry that is no exception class raises only if nothing before it
            // matched. An empty tuple matches nothing.
            for (size_t i = 0; i < n; i++) {
                if (!is_exception_class(items[i])) {
                    raise_unsupported_binary_op(op, lhs, rhs);
                }
                if (vl_obj_exception_match(lhs, VL_OBJ_TO_PTR<const vl_obj_type_t>(items[i]))) {
                    return vl_const_true;
                }
            }
            return vl_const_false;
        }
        raise_unsupported_binary_op(op, lhs, rhs);
    }

    // Two small ints normally finish here without any slot lookup. A small int beside a float or
    // complex is widened and answered by that type's operator, which either returns a value or
    // raises. With any other right operand, the generic dispatch below starts with the int type.
    if (vl_obj_is_small_int(lhs)) {
        vl_int_t a = VL_OBJ_SMALL_INT_VALUE(lhs);
        if (vl_obj_is_small_int(rhs)) {
            if (op == VL_BINARY_OP_IN) {
                raise_unsupported_binary_op(op, lhs, rhs);
            }
            vl_obj_t result;
            if (small_int_binary_op(op, a, VL_OBJ_SMALL_INT_VALUE(rhs), rhs, &result)) {
                return result;
            }
            // the result needs a big integer: let the int type compute it
            lhs = vl_obj_new_int_from_ll_big(a);
        } else if (vl_obj_is_float(rhs)) {
            return float_op(op, lhs, rhs);
        } else if (vl_obj_is_type(rhs, &vl_type_complex)) {
            return complex_op(op, lhs, rhs);
        }
    }

    // Membership is a question to the container, so the operands are swapped: from here on lhs is
    // the container and rhs the item sought. The fallback after the loop relies on this order.
    if (op == VL_BINARY_OP_IN) {
        op = VL_BINARY_OP_CONTAINS;
        vl_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }

    // Each pass asks the type of the current lhs, and a refusal moves op one step: in-place to
    // plain, then plain to reflected with the operands swapped. For a += b this means __iadd__ on
    // a, __add__ on a, then __radd__ on b. Comparisons, divmod and containment have no next step
    // and leave at once. Since a reflected operator is in neither range, the loop ends after at
    // most three passes.
    for (;;) {
        const vl_obj_type_t *type = vl_obj_get_type(lhs);
        if (VL_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            vl_obj_t r = VL_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (r != OBJ_NULL_HANDLE) {
                return r;
            }
        }
        if (op >= VL_BINARY_OP_INPLACE_OR && op <= VL_BINARY_OP_INPLACE_POWER) {
            op = vl_binary_op_t(op + VL_BINARY_OP_INPLACE_TO_PLAIN);
            continue;
        }
        if (op >= VL_BINARY_OP_OR && op <= VL_BINARY_OP_POWER) {
            op = vl_binary_op_t(op + VL_BINARY_OP_PLAIN_TO_REVERSE);
            vl_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
            continue;
        }
        break;
    }
    if (op >= VL_BINARY_OP_REVERSE_OR && op <= VL_BINARY_OP_REVERSE_POWER) {
        // name the operator and the operands as written
        op = vl_binary_op_t(op - VL_BINARY_OP_PLAIN_TO_REVERSE);
        vl_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    // A container whose type does not answer the membership test is iterated and compared item by
    // item, stopping at the first equal one. The iterator may live in iter_buf on this stack
    // frame, so it must not outlast the call.
    if (op == VL_BINARY_OP_CONTAINS) {
        vl_obj_iter_buf_t iter_buf;
        vl_obj_t iter = vl_getiter(lhs, &iter_buf);
        vl_obj_t next;
        while ((next = vl_iternext(iter)) != OBJ_NULL_HANDLE) {
            if (vl_obj_equal(next, rhs)) {
                return vl_const_true;
            }
        }
        return vl_const_false;
    }
    raise_unsupported_binary_op(op, lhs, rhs);
}

// ---------------------------------------------------------------------------
// Attributes

static bool is_type_object(vl_obj_t o) {
    return vl_obj_is_obj(o) && vl_obj_get_type(o) == &vl_type_type;
}

// Ties a native method to the type it was read from, so that checked_fun_call can test the first
// argument before native code treats it as that type's struct.
static vl_obj_t new_checked_fun(const vl_obj_type_t *type, vl_obj_t fun) {
    vl_obj_checked_fun_t *o = vl_obj_malloc<vl_obj_checked_fun_t>(&vl_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return VL_OBJ_FROM_PTR(o);
}

// Turns a member found in a type's table into what a load yields: dest[0] is the value or callable
// and dest[1], if set, the first argument to pass to it. self is null when the lookup was made on
// the type itself. Several branches leave dest[1] untouched, so callers must set it to the null
// handle beforehand.
void vl_convert_member_lookup(vl_obj_t self, const vl_obj_type_t *type, vl_obj_t member, vl_obj_t *dest) {
    if (!vl_obj_is_obj(member)) {
        dest[0] = member;
        return;
    }
    const vl_obj_type_t *mtype = vl_obj_get_type(member);
    if (mtype->flags & TYPE_FLAG_METHOD_BINDING) {
        if ((mtype->flags & TYPE_FLAG_NATIVE_FUNCTION) != 0) {
            if (type->flags & TYPE_FLAG_USER_CLASS) {
                // native functions stored in a user class act as static
                dest[0] = member;
            } else if (self == OBJ_NULL_HANDLE && type != &vl_type_object) {
                dest[0] = new_checked_fun(type, member);
            } else {
                dest[0] = member;
                dest[1] = self;
            }
        } else {
            dest[0] = member;
            dest[1] = self;
        }
    } else if (mtype == &vl_type_staticmethod) {
        dest[0] = VL_OBJ_TO_PTR<vl_obj_static_class_method_t>(member)->fun;
    } else if (mtype == &vl_type_classmethod) {
        dest[0] = VL_OBJ_TO_PTR<vl_obj_static_class_method_t>(member)->fun;
        // The class passed is the one the lookup started from: the type itself, the class object
        // in self, or the class of the instance. A class method inherited from a base thus
        // receives the derived class and not the base that defines it.
        if (self == OBJ_NULL_HANDLE) {
            dest[1] = VL_OBJ_FROM_PTR(type);
        } else if (is_type_object(self)) {
            dest[1] = self;
        } else {
            dest[1] = VL_OBJ_FROM_PTR(vl_obj_get_type(self));
        }
    } else if (mtype == &vl_type_property && self != OBJ_NULL_HANDLE && !(type->flags & TYPE_FLAG_USER_CLASS)) {
        size_t n;
        const vl_obj_t *proxy = vl_obj_property_get(member, &n);
        if (proxy[0] == vl_const_none) {
            vl_raise_msg(&vl_type_AttributeError, VL_ERROR_TEXT("unreadable attribute"));
        }
        // A property of a native type is evaluated during the load, so dest[0] is the getter's
        // result and any exception it raises passes through. On a user class, or without an
        // instance, the property object itself is returned by the last branch.
        dest[0] = vl_call_function_1(proxy[0], self);
    } else {
        dest[0] = member;
    }
}

static vl_map_elem_t *locals_dict_lookup(const vl_obj_type_t *type, qstr attr) {
    if (!VL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return nullptr;
    }
    const vl_obj_dict_t *locals = VL_OBJ_TYPE_GET_SLOT(type, locals_dict);
    return vl_map_lookup(const_cast<vl_map_t *>(&locals->map), VL_OBJ_NEW_QSTR(attr), VL_MAP_LOOKUP);
}

static vl_obj_t builtin_next_function() {
    vl_obj_dict_t *builtins = vl_builtins_dict();
    if (builtins == nullptr) {
        return OBJ_NULL_HANDLE;
    }
    vl_map_elem_t *elem = vl_map_lookup(&builtins->map, VL_OBJ_NEW_QSTR(VL_QSTR_next), VL_MAP_LOOKUP);
    return elem == nullptr ? OBJ_NULL_HANDLE : elem->value;
}

// Loads on instances of user classes, the commonest attribute access
// (self.x, self.method()), by the same rules as the class's attr slot but
// with handle comparisons only: the members map, then the class and its
// single user-class bases. False, with nothing decided, wherever the full
// rules are needed: accessors, several bases or a native base on the way,
// a property, tables holding other keys, or a name found nowhere (which
// may go to __getattr__).
static VL_ALWAYSINLINE bool instance_load_fast(vl_obj_t obj, const vl_obj_type_t *type, qstr attr, vl_obj_t *dest) {
    if (attr == VL_QSTR___class__ || attr == VL_QSTR___next__) {
        return false;   // answered before any attribute table is asked
    }
    // Instance members come before class attributes, so a value stored on the instance hides a
    // method of the same name. A members map with other keys can only be skipped if it is empty;
    // otherwise the name might be in it and the full lookup must decide. For a plain value dest[1]
    // is not written, so callers clear it first.
    const vl_obj_instance_t *self = VL_OBJ_TO_PTR<const vl_obj_instance_t>(obj);
    vl_obj_t key = VL_OBJ_NEW_QSTR(attr);
    if (vl_map_is_qstr_table(&self->members)) {
        const vl_map_elem_t *elem = vl_map_find_qstr(&self->members, key);
        if (elem != nullptr) {
            dest[0] = elem->value;
            return true;
        }
    } else if (self->members.used != 0) {
        return false;
    }
    if (attr == VL_QSTR___dict__ || (type->flags & TYPE_FLAG_HAS_ACCESSORS) != 0) {
        return false;
    }
    for (const vl_obj_type_t *t = type;;) {
        const vl_map_t *locals = &VL_OBJ_TYPE_GET_SLOT(t, locals_dict)->map;
        if (!vl_map_is_qstr_table(locals)) {
            return false;
        }
        const vl_map_elem_t *elem = vl_map_find_qstr(locals, key);
        if (elem != nullptr) {
            vl_obj_t member = elem->value;
            if (vl_obj_is_obj(member)) {
                const vl_obj_type_t *mtype = vl_obj_get_type(member);
                if ((mtype->flags & (TYPE_FLAG_METHOD_BINDING | TYPE_FLAG_NATIVE_FUNCTION)) == TYPE_FLAG_METHOD_BINDING) {
                    // a Python function: the method bound to the instance
                    dest[0] = member;
                    dest[1] = obj;
                    return true;
                }
                if (mtype == &vl_type_property) {
                    return false;
                }
            }
            // Static and class methods, native functions and plain values share the general
            // binding rules. obj is passed as self, so a class method found on base t still binds
            // the instance's own class.
            vl_convert_member_lookup(obj, t, member, dest);
            return true;
        }
        if (!VL_OBJ_TYPE_HAS_SLOT(t, parent)) {
            return false;
        }
        // The parent slot holds either a type or an object grouping several bases, and the type
        // field of the common object header tells them apart before the cast.
        const vl_obj_base_t *parent = static_cast<const vl_obj_base_t *>(VL_OBJ_TYPE_GET_SLOT(t, parent));
        if (parent->type != &vl_type_type) {
            return false;   // several bases
        }
        t = reinterpret_cast<const vl_obj_type_t *>(parent);
        if (!vl_obj_is_instance_type(t)) {
            return false;   // object or a native base
        }
    }
}

// Looks up attr and reports a miss as two null handles instead of raising; property getters and
// attr slots run on the way can still raise. The order is fixed names, the instance fast path, the
// type's attr slot, then its locals table.
void vl_load_method_maybe(vl_obj_t obj, qstr attr, vl_obj_t *dest) {
    dest[0] = OBJ_NULL_HANDLE;
    dest[1] = OBJ_NULL_HANDLE;
    const vl_obj_type_t *type = vl_obj_get_type(obj);
    if (attr == VL_QSTR___class__) {
        dest[0] = VL_OBJ_FROM_PTR(type);
        return;
    }
    // Iterators need not carry a __next__ entry: the builtin next is returned with obj as its
    // argument, so obj.__next__() runs next(obj). If there is no such builtin, the ordinary lookup
    // goes on.
    if (attr == VL_QSTR___next__ && (type->flags & TYPE_FLAG_ITER_MASK) != TYPE_ITER_GETITER) {
        dest[0] = builtin_next_function();
        if (dest[0] != OBJ_NULL_HANDLE) {
            dest[1] = obj;
            return;
        }
    }
    if (vl_obj_is_instance_type(type) && instance_load_fast(obj, type, attr, dest)) {
        return;
    }
    if (VL_OBJ_TYPE_HAS_SLOT(type, attr)) {
        VL_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        // An attr slot leaves the sentinel in dest[1] to ask for the locals table to be searched
        // as well. Any other value is final, a miss included. The sentinel must be cleared before
        // going on, or it would be taken for a bound argument.
        if (dest[1] != OBJ_SENTINEL_HANDLE) {
            return;
        }
        dest[0] = OBJ_NULL_HANDLE;
        dest[1] = OBJ_NULL_HANDLE;
    }
    vl_map_elem_t *elem = locals_dict_lookup(type, attr);
    if (elem != nullptr) {
        if (vl_obj_is_type(elem->value, &vl_type_property) && !(type->flags & TYPE_FLAG_HAS_ACCESSORS)) {
            return;
        }
        vl_convert_member_lookup(obj, type, elem->value, dest);
    }
}

void vl_load_method(vl_obj_t obj, qstr attr, vl_obj_t *dest) {
    const vl_obj_type_t *type = vl_obj_get_type(obj);
    if (vl_obj_is_instance_type(type)) {
        // The fast path writes dest[1] only when it binds something, so a stale value here would
        // be passed as an extra first argument.
        dest[1] = OBJ_NULL_HANDLE;
        if (instance_load_fast(obj, type, attr, dest)) {
            return;
        }
    }
    vl_load_method_maybe(obj, attr, dest);
    if (dest[0] != OBJ_NULL_HANDLE) {
        return;
    }
    if (is_type_object(obj)) {
        vl_raise_msg_varg(&vl_type_AttributeError, VL_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                          qstr(VL_OBJ_TO_PTR<const vl_obj_type_t>(obj)->name), attr);
    }
    vl_raise_msg_varg(&vl_type_AttributeError, VL_ERROR_TEXT("'%s' object has no attribute '%q'"),
                      vl_obj_get_type_str(obj), attr);
}

vl_obj_t vl_load_attr(vl_obj_t obj, qstr attr) {
    vl_obj_t dest[2];
    const vl_obj_type_t *type = vl_obj_get_type(obj);
    if (vl_obj_is_instance_type(type)) {
        dest[1] = OBJ_NULL_HANDLE;
        if (instance_load_fast(obj, type, attr, dest)) {
            // Code that calls at once can use the dest pair directly, but an attribute read as a
            // value needs one object, so a method and its first argument are joined in a bound
            // method.
            return dest[1] == OBJ_NULL_HANDLE ? dest[0] : vl_obj_new_bound_meth(dest[0], dest[1]);
        }
    }
    vl_load_method(obj, attr, dest);
    if (dest[1] == OBJ_NULL_HANDLE) {
        return dest[0];
    }
    return vl_obj_new_bound_meth(dest[0], dest[1]);
}

// Like vl_load_method_maybe, but an AttributeError raised during the lookup, for example by a
// property getter, also counts as a miss. With catch_all_exc every exception does.
void vl_load_method_protected(vl_obj_t obj, qstr attr, vl_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_load_method_maybe(obj, attr, dest);
        // The handler must be removed on the normal way out, because nlr lives in this stack frame
        // and a later raise would jump into a frame that is gone.
        nlr_pop();
        return;
    }
    vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);
    if (!catch_all_exc && !vl_obj_exception_match(exc, &vl_type_AttributeError)) {
        // Other exceptions are raised again with the same object for the next outer handler.
        nlr_jump(nlr.ret_val);
    }
    // The lookup may have been interrupted after writing to dest, so both entries are reset to
    // report a miss.
    dest[0] = OBJ_NULL_HANDLE;
    dest[1] = OBJ_NULL_HANDLE;
}

// Stores value under attr, or deletes the attribute when value is the null handle. Deletions do
// not take the instance shortcut, since that would leave a null value in the members map.
void vl_store_attr(vl_obj_t obj, qstr attr, vl_obj_t value) {
    const vl_obj_type_t *type = vl_obj_get_type(obj);
    if (vl_obj_is_instance_type(type) && (type->flags & TYPE_FLAG_HAS_ACCESSORS) == 0 && value != OBJ_NULL_HANDLE) {
        // without accessors a store on an instance goes to its members map
        vl_map_t *members = &VL_OBJ_TO_PTR<vl_obj_instance_t>(obj)->members;
        vl_obj_t key = VL_OBJ_NEW_QSTR(attr);
        // Overwriting an existing name needs just the quick search; the general lookup is used to
        // add a name, or when the table holds other keys.
        vl_map_elem_t *elem = vl_map_is_qstr_table(members) ? vl_map_find_qstr(members, key) : nullptr;
        if (elem == nullptr) {
            elem = vl_map_lookup(members, key, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
        elem->value = value;
        return;
    }
    if (VL_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // The sentinel in dest[0] tells the attr slot that this is a store or delete and not a
        // load. The slot reports success by setting dest[0] to the null handle; anything else ends
        // in the AttributeError below.
        vl_obj_t dest[2] = {OBJ_SENTINEL_HANDLE, value};
        VL_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[0] == OBJ_NULL_HANDLE) {
            return;
        }
    } else {
        vl_map_elem_t *elem = locals_dict_lookup(type, attr);
        if (elem != nullptr && vl_obj_is_type(elem->value, &vl_type_property)) {
            size_t n;
            const vl_obj_t *proxy = vl_obj_property_get(elem->value, &n);
            if (value != OBJ_NULL_HANDLE) {
                // proxy holds getter, setter and deleter in that order, and n says how many are
                // present, so n is tested before an entry is read. A missing or None accessor
                // makes the attribute read-only for that operation.
                if (n >= 2 && proxy[1] != vl_const_none) {
                    vl_call_function_2(proxy[1], obj, value);
                    return;
                }
            } else if (n == 3 && proxy[2] != vl_const_none) {
                vl_call_function_1(proxy[2], obj);
                return;
            }
        }
    }
    vl_raise_msg_varg(&vl_type_AttributeError, VL_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// ---------------------------------------------------------------------------
// Checked functions

static vl_obj_t checked_fun_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_obj_checked_fun_t *self = VL_OBJ_TO_PTR<vl_obj_checked_fun_t>(self_in);
    if (n_args > 0) {
        const vl_obj_type_t *arg0_type = vl_obj_get_type(args[0]);
        // The comparison is for the exact type, so an instance of a derived type is refused too. A
        // call without positional arguments goes straight on to the wrapped function.
        if (arg0_type != self->type) {
            vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("%q must be of type %q, not %q"), qstr(VL_QSTR_self),
                              qstr(self->type->name), qstr(arg0_type->name));
        }
    }
    return vl_call_function_n_kw(self->fun, n_args, n_kw, args);
}

static void checked_fun_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    // the wrapped method answers for its name
    if (dest[0] == OBJ_NULL_HANDLE) {
        vl_load_method_maybe(VL_OBJ_TO_PTR<vl_obj_checked_fun_t>(self_in)->fun, attr, dest);
    }
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_checked_fun, VL_QSTR_function, 0, call, checked_fun_call, attr, checked_fun_attr);
