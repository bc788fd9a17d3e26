// Operands of built-in types that may be instances of user classes derived
// from them. Such an instance carries the built-in value as its native part
// (py/objtype_user.h); native code must read that part, never the instance
// record, as its own.
//
// Methods receive the instance as self and cast it with
// vl_obj_cast_to_native_base. Operator slots receive the native part on
// the left, but the other operand may still be an instance: the helpers
// below give the value a slot may read, and compute the reflected forms
// through which a native part on the right of an operator is reached.
#pragma once

#include "py/obj.h"

// o itself, or the native part of o when o is an instance of a user class
// with a built-in base and that part has been constructed. Never raises.
vl_obj_t vl_obj_native_part(vl_obj_t o);

// The reflected operators (REVERSE_OR .. REVERSE_POWER).
constexpr bool vl_binary_op_is_reflected(vl_binary_op_t op) {
    return op >= VL_BINARY_OP_REVERSE_OR && op <= VL_BINARY_OP_REVERSE_POWER;
}

// The right operand as a binary-op slot may read it. Plain and in-place
// arithmetic keep an instance as it is: the runtime then tries the
// reflected form on it, which gives its own reflected method a turn before
// its native part is used. Comparisons, `in`, equality and divmod are never
// tried reflected, so they see the native part at once.
inline vl_obj_t vl_native_rhs(vl_binary_op_t op, vl_obj_t rhs) {
    if (op >= VL_BINARY_OP_INPLACE_OR && op <= VL_BINARY_OP_POWER) {
        return rhs;
    }
    return vl_obj_native_part(rhs);
}

// A reflected operator reaching a native value lhs (the native part of an
// instance that was the right operand): computes rhs OP lhs with the slot
// of rhs's own type (of its native part when it is an instance). Null when
// that slot declines. The slot is called directly, not through the runtime,
// so that a decline cannot come back here reflected again.
vl_obj_t vl_native_reflected_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs);
