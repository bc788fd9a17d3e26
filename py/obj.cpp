// Generic operations on handles: type, truth, equality, hashing, length,
// subscription, conversions and printing, all through the type slots.
#include "py/obj.h"

#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/vlstate.h"

// Answers questions about a handle by testing the cheap forms first (small ints, constants,
// strings) and then calling a slot of the object's type. A slot that returns the null handle has
// declined, and the code moves on to another attempt, a default answer or an exception. The _maybe
// conversions report failure to their caller, and the plain versions turn that failure into a
// TypeError. Truth testing and the generic iterator are built on the length and subscription
// functions here. Finalisation runs user code behind a protected call, so an exception raised
// there is printed and goes no further.
constinit const vl_obj_type_t *const vl_obj_immediate_types[4] = {
    &vl_type_str, &vl_type_NoneType, &vl_type_str, &vl_type_bool,
};

const char *vl_obj_get_type_str(vl_obj_t o) {
    return qstr_str(vl_obj_get_type(o)->name);
}

qstr vl_obj_get_type_qstr(vl_obj_t o) {
    return vl_obj_get_type(o)->name;
}

void vl_obj_print_helper(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind) {
    // Containers print their elements by coming back through here, so nesting depth becomes
    // machine stack depth. The check has to run before anything else uses more stack.
    vl_cstack_check();
    vl_background_tasks_hook();
    // A pending keyboard interrupt makes printing stop quietly, so a long or deeply nested print
    // ends soon after the user asks for it. The null test comes first so that having nothing
    // pending can never count as a match.
    if (VL_STATE_THREAD(vl_pending_exception) != OBJ_NULL_HANDLE &&
        VL_STATE_THREAD(vl_pending_exception) == VL_STATE_VM(vl_kbd_exception)) {
        return;
    }
    const vl_obj_type_t *type = vl_obj_get_type(o);
    // JSON output is refused before the slot runs, because a type without the flag would print
    // text that is not JSON. The check applies to nested values too, so one unsuitable element
    // raises TypeError after part of the output may already have been written.
    if (kind == PRINT_JSON && !(type->flags & TYPE_FLAG_JSON)) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("can't convert %q to %q"), qstr(type->name),
                          qstr(VL_QSTR_json));
    }
    if (VL_OBJ_TYPE_HAS_SLOT(type, print)) {
        VL_OBJ_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        vl_printf(print, "<%q>", qstr(type->name));
    }
}

void vl_obj_print(vl_obj_t o, vl_print_kind_t kind) {
    vl_obj_print_helper(&vl_sys_stdout_print, o, kind);
}

// Tries the constants and small ints, then the type's own boolean answer, then its length. An
// object that offers neither of the last two is true.
bool vl_obj_is_true(vl_obj_t arg) {
    if (arg == vl_const_false || arg == vl_const_none) {
        return false;
    }
    if (arg == vl_const_true) {
        return true;
    }
    if (vl_obj_is_small_int(arg)) {
        return VL_OBJ_SMALL_INT_VALUE(arg) != 0;
    }
    const vl_obj_type_t *type = vl_obj_get_type(arg);
    if (VL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        vl_obj_t result = VL_OBJ_TYPE_GET_SLOT(type, unary_op)(VL_UNARY_OP_BOOL, arg);
        // Null means the slot has no boolean answer, which is different from false, so the length
        // is still tried.
        if (result != OBJ_NULL_HANDLE) {
            return result == vl_const_true;
        }
    }
    vl_obj_t len = vl_obj_len_maybe(arg);
    if (len != OBJ_NULL_HANDLE) {
        // Comparing handles is enough here, since zero has a single small int encoding.
        return len != VL_OBJ_NEW_SMALL_INT(0);
    }
    return true;
}

bool vl_obj_is_callable(vl_obj_t o) {
    const vl_obj_type_t *type = vl_obj_get_type(o);
    if (!VL_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    // For a user class the call slot alone proves nothing about the instance, so the class must
    // also supply __call__. The lookup leaves dest[0] null when there is none and does not raise.
    if (type->flags & TYPE_FLAG_USER_CLASS) {
        vl_obj_t dest[2] = {OBJ_NULL_HANDLE, OBJ_NULL_HANDLE};
        vl_load_method_maybe(o, VL_QSTR___call__, dest);
        return dest[0] != OBJ_NULL_HANDLE;
    }
    return true;
}

bool vl_obj_is_str_or_bytes(vl_obj_t o) {
    if (vl_obj_is_qstr(o)) {
        return true;
    }
    if (!vl_obj_is_obj(o)) {
        return false;
    }
    // A type counts as str or bytes when it shares the binary_op function of str, so types are
    // recognised by behaviour and not by a list. Both slots are tested for presence before they
    // are read.
    const vl_obj_type_t *t = VL_OBJ_TO_PTR<vl_obj_base_t>(o)->type;
    return VL_OBJ_TYPE_HAS_SLOT(t, binary_op) && VL_OBJ_TYPE_HAS_SLOT(&vl_type_str, binary_op) &&
           VL_OBJ_TYPE_GET_SLOT(t, binary_op) == VL_OBJ_TYPE_GET_SLOT(&vl_type_str, binary_op);
}

// Equality as a chain of attempts: strings and small ints answer directly,
// then each operand's binary_op is asked (the left one first when it is an
// arbitrary object; the other operand when the left is a str or small int).
vl_obj_t vl_obj_equal_not_equal(vl_binary_op_t op, vl_obj_t o1, vl_obj_t o2) {
    // The two answers are swapped once here for !=, so the rest of the function can reason about
    // equality alone. For 3 != 4 the operands are unequal, local_false is returned, and that is
    // True.
    vl_obj_t local_true = op == VL_BINARY_OP_NOT_EQUAL ? vl_const_false : vl_const_true;
    vl_obj_t local_false = op == VL_BINARY_OP_NOT_EQUAL ? vl_const_true : vl_const_false;
    int pass_number = 0;

    if (o1 == o2) {
        if (vl_obj_is_small_int(o1)) {
            return local_true;
        }
        // Identity settles the matter unless the type says a value may differ from itself, as a
        // NaN does. Such an object goes on to its own slot.
        if (!(vl_obj_get_type(o1)->flags & TYPE_FLAG_EQ_IRREFLEXIVE)) {
            return local_true;
        }
    }

    if (vl_obj_is_str(o1)) {
        if (vl_obj_is_str(o2)) {
            // Interned strings with the same text share one handle, so two of them compare without
            // reading characters. If either one is not interned, the contents must be compared.
            if (vl_obj_is_qstr(o1) && vl_obj_is_qstr(o2)) {
                return o1 == o2 ? local_true : local_false;
            }
            return vl_obj_str_equal(o1, o2) ? local_true : local_false;
        }
        // A str on the left has no more to say about a non-str, so the operands are swapped and
        // the pass is marked as the last. Only the other operand's slot is then asked.
        pass_number = 1;
        vl_obj_t t = o1;
        o1 = o2;
        o2 = t;
    } else if (vl_obj_is_small_int(o1)) {
        // Equal small ints were already answered by the identity test, so two that reach this
        // point differ.
        if (vl_obj_is_small_int(o2)) {
            return local_false;
        }
        pass_number = 1;
        vl_obj_t t = o1;
        o1 = o2;
        o2 = t;
    }

    for (;;) {
        const vl_obj_type_t *type = vl_obj_get_type(o1);
        // A slot is asked about a foreign type only if its type carries TYPE_FLAG_EQ_ANY_TYPE.
        // Without the flag it sees operands of exactly its own type and may rely on that.
        if (VL_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
            ((type->flags & TYPE_FLAG_EQ_ANY_TYPE) || type == vl_obj_get_type(o2))) {
            vl_binary_op_fun_t f = VL_OBJ_TYPE_GET_SLOT(type, binary_op);
            // A type with its own __ne__ answers != directly, and its result is returned as it is,
            // whatever object that may be. If it declines, the code falls back to asking for
            // equality and inverting the answer.
            if (op == VL_BINARY_OP_NOT_EQUAL && (type->flags & TYPE_FLAG_EQ_OWN_NE)) {
                vl_obj_t r = f(VL_BINARY_OP_NOT_EQUAL, o1, o2);
                if (r != OBJ_NULL_HANDLE) {
                    return r;
                }
            }
            vl_obj_t r = f(VL_BINARY_OP_EQUAL, o1, o2);
            if (r != OBJ_NULL_HANDLE) {
                if (op == VL_BINARY_OP_EQUAL) {
                    return r;
                }
                // r says whether they are equal: equal gives the equal-case
                // answer (False for !=)
                return vl_obj_is_true(r) ? local_true : local_false;
            }
        }
        // The first operand declined, so the other gets one turn. The pass number stops the loop
        // from swapping back and forth for ever.
        if (pass_number == 0) {
            pass_number = 1;
            vl_obj_t t = o1;
            o1 = o2;
            o2 = t;
            continue;
        }
        break;
    }
    // Nobody answered, so identity decides. Distinct objects of unrelated types are therefore
    // unequal and do not raise.
    return o1 == o2 ? local_true : local_false;
}

bool vl_obj_equal(vl_obj_t o1, vl_obj_t o2) {
    // __eq__ may answer with any object: its truth decides, and an
    // exception raised by that test propagates
    vl_obj_t r = vl_obj_equal_not_equal(VL_BINARY_OP_EQUAL, o1, o2);
    if (r == vl_const_true || r == vl_const_false) {
        return r == vl_const_true;
    }
    return vl_obj_is_true(r);
}

// A heap object is identified by its address and any other handle by its own word. Addresses above
// the small int range need a big int, made from the unsigned value so that a high address does not
// come out negative.
vl_obj_t vl_obj_id(vl_obj_t o) {
    if (vl_obj_is_obj(o)) {
        uint32_t addr = o;
        if (addr <= uint32_t(VL_SMALL_INT_MAX)) {
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(addr));
        }
        return vl_obj_new_int_from_uint(addr);
    }
    return vl_obj_new_small_int_or_big(vl_int_t(o));
}

vl_obj_t vl_obj_hash(vl_obj_t o) {
    if (vl_obj_is_small_int(o)) {
        return o;
    }
    if (vl_obj_is_qstr(o)) {
        return VL_OBJ_NEW_SMALL_INT(vl_int_t(qstr_hash(VL_OBJ_QSTR_VALUE(o))));
    }
    if (vl_obj_is_str_or_bytes(o)) {
        return VL_OBJ_NEW_SMALL_INT(vl_int_t(vl_obj_str_get_hash(o)));
    }
    const vl_obj_type_t *type = vl_obj_get_type(o);
    if (!VL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // Without a unary_op slot the hash comes from the handle itself, so it follows identity:
        // 0x1000 gives 0x2001. The set low bit makes the result a small int handle.
        return vl_obj_t(o << 1) | 1;
    }
    vl_obj_t h = VL_OBJ_TYPE_GET_SLOT(type, unary_op)(VL_UNARY_OP_HASH, o);
    if (h == OBJ_NULL_HANDLE) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("unsupported type for %q: '%s'"),
                          qstr(VL_QSTR___hash__), vl_obj_get_type_str(o));
    }
    return h;
}

// Returns null when the object has no length, and leaves it to the caller to decide whether that
// is an error. Strings and bytes are tried before the slot.
vl_obj_t vl_obj_len_maybe(vl_obj_t o) {
    vl_obj_t ascii_len = vl_obj_str_ascii_len(o);
    if (ascii_len != OBJ_NULL_HANDLE) {
        return ascii_len;
    }
    size_t blen;
    if (vl_obj_bytes_len(o, &blen)) {
        return VL_OBJ_NEW_SMALL_INT(vl_int_t(blen));
    }
    const vl_obj_type_t *type = vl_obj_get_type(o);
    if (VL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return VL_OBJ_TYPE_GET_SLOT(type, unary_op)(VL_UNARY_OP_LEN, o);
    }
    return OBJ_NULL_HANDLE;
}

vl_obj_t vl_obj_len(vl_obj_t o) {
    vl_obj_t len = vl_obj_len_maybe(o);
    if (len == OBJ_NULL_HANDLE) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("object of type '%s' has no len()"),
                          vl_obj_get_type_str(o));
    }
    return len;
}

// One entry point serves three operations, chosen by value: the null handle deletes, the sentinel
// loads, and anything else is stored. The same encoding picks the error message when the slot is
// absent or declines.
vl_obj_t vl_obj_subscr(vl_obj_t base, vl_obj_t index, vl_obj_t value) {
    const vl_obj_type_t *type = vl_obj_get_type(base);
    if (VL_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        vl_obj_t ret = VL_OBJ_TYPE_GET_SLOT(type, subscr)(base, index, value);
        if (ret != OBJ_NULL_HANDLE) {
            return ret;
        }
    }
    if (value == OBJ_NULL_HANDLE) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("'%s' object doesn't support item deletion"),
                          vl_obj_get_type_str(base));
    } else if (value == OBJ_SENTINEL_HANDLE) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("'%s' object isn't subscriptable"),
                          vl_obj_get_type_str(base));
    } else {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("'%s' object doesn't support item assignment"),
                          vl_obj_get_type_str(base));
    }
}

// Turns an index into an offset from the start. With len 5, -2 becomes 3 in both modes. An index
// of 9 is clamped to 5 for a slice and raises IndexError otherwise, and -7 is clamped to 0 for a
// slice.
size_t vl_get_index(const vl_obj_type_t *type, size_t len, vl_obj_t index, bool is_slice) {
    vl_int_t i;
    if (vl_obj_is_small_int(index)) {
        i = VL_OBJ_SMALL_INT_VALUE(index);
    } else if (!vl_obj_get_int_maybe(index, &i)) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("%q indices must be integers, not %s"), qstr(type->name),
                          vl_obj_get_type_str(index));
    }
    // widen so that len + i cannot overflow
    int64_t v = i;
    if (v < 0) {
        v += int64_t(len);
    }
    // A slice bound may equal len, since it marks the end of a range, whereas an item index must
    // stay below it.
    if (is_slice) {
        if (v < 0) {
            v = 0;
        } else if (v > int64_t(len)) {
            v = int64_t(len);
        }
    } else if (v < 0 || v >= int64_t(len)) {
        vl_raise_msg_varg(&vl_type_IndexError, VL_ERROR_TEXT("%q out of range"), qstr(VL_QSTR_index));
    }
    return size_t(v);
}

// Returns false, leaving *value untouched, when arg is not convertible to an integer. It can still
// raise: an int too wide for a machine word gives OverflowError, so callers must not treat it as
// free of exceptions.
bool vl_obj_get_int_maybe(vl_obj_t arg, vl_int_t *value) {
    if (arg == vl_const_false) {
        *value = 0;
    } else if (arg == vl_const_true) {
        *value = 1;
    } else if (vl_obj_is_small_int(arg)) {
        *value = VL_OBJ_SMALL_INT_VALUE(arg);
    } else if (vl_obj_is_type(arg, &vl_type_int)) {
        // the checked conversion: OverflowError when it does not fit a word
        *value = vl_obj_int_get_checked(arg);
    } else {
        // Other types may offer an integer through their unary slot. The result is checked again,
        // because only a real int is accepted.
        vl_obj_t r = vl_unary_op(VL_UNARY_OP_INT_MAYBE, arg);
        if (r == OBJ_NULL_HANDLE) {
            return false;
        }
        if (vl_obj_is_small_int(r)) {
            *value = VL_OBJ_SMALL_INT_VALUE(r);
        } else if (vl_obj_is_type(r, &vl_type_int)) {
            *value = vl_obj_int_get_checked(r);
        } else {
            return false;
        }
    }
    return true;
}

vl_int_t vl_obj_get_int(vl_obj_t arg) {
    vl_int_t v;
    if (!vl_obj_get_int_maybe(arg, &v)) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("can't convert %s to int"), vl_obj_get_type_str(arg));
    }
    return v;
}

// Differs from vl_obj_get_int only for big ints, which are cut down to a word where the other
// would raise OverflowError.
vl_int_t vl_obj_get_int_truncated(vl_obj_t arg) {
    if (vl_obj_is_small_int(arg)) {
        return VL_OBJ_SMALL_INT_VALUE(arg);
    }
    if (vl_obj_is_type(arg, &vl_type_int)) {
        return vl_obj_int_truncate_word(arg);
    }
    return vl_obj_get_int(arg);
}

bool vl_obj_get_float_maybe(vl_obj_t arg, vl_float_t *value) {
    if (arg == vl_const_false) {
        *value = 0;
    } else if (arg == vl_const_true) {
        *value = 1;
    } else if (vl_obj_is_small_int(arg)) {
        *value = vl_float_t(VL_OBJ_SMALL_INT_VALUE(arg));
    } else if (vl_obj_is_float(arg)) {
        *value = vl_obj_float_get(arg);
    } else if (vl_obj_is_type(arg, &vl_type_int)) {
        *value = vl_obj_int_as_float(arg);
    } else {
        vl_obj_t r = vl_unary_op(VL_UNARY_OP_FLOAT_MAYBE, arg);
        if (r == OBJ_NULL_HANDLE || !vl_obj_is_float(r)) {
            return false;
        }
        *value = vl_obj_float_get(r);
    }
    return true;
}

vl_float_t vl_obj_get_float(vl_obj_t arg) {
    vl_float_t v;
    if (!vl_obj_get_float_maybe(arg, &v)) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("can't convert %s to float"), vl_obj_get_type_str(arg));
    }
    return v;
}

// Anything that converts to a float is a complex number with a zero imaginary part, so the complex
// type is consulted only after that fails.
bool vl_obj_get_complex_maybe(vl_obj_t arg, vl_float_t *real, vl_float_t *imag) {
    if (vl_obj_get_float_maybe(arg, real)) {
        *imag = 0;
        return true;
    }
    return vl_obj_complex_get_maybe(arg, real, imag);
}

void vl_obj_get_complex(vl_obj_t arg, vl_float_t *real, vl_float_t *imag) {
    if (!vl_obj_get_complex_maybe(arg, real, imag)) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("can't convert %s to complex"), vl_obj_get_type_str(arg));
    }
}

// Gives direct access to the elements. For a tuple, *items points into the object itself, so the
// pointer is good only while the tuple is alive, and writing through it would change the tuple.
void vl_obj_get_array(vl_obj_t o, size_t *len, vl_obj_t **items) {
    if (vl_obj_is_obj(o)) {
        const vl_obj_type_t *type = VL_OBJ_TO_PTR<vl_obj_base_t>(o)->type;
        // Types that share the tuple's iter function are read through the tuple layout, so a type
        // may reuse that function only if its record matches. The flag test comes first because
        // the flags say how the iter slot is to be interpreted.
        if (type == &vl_type_tuple ||
            (VL_OBJ_TYPE_HAS_SLOT(type, iter) && VL_OBJ_TYPE_HAS_SLOT(&vl_type_tuple, iter) &&
             (type->flags & TYPE_FLAG_ITER_MASK) == TYPE_ITER_GETITER &&
             VL_OBJ_TYPE_GET_SLOT(type, iter) == VL_OBJ_TYPE_GET_SLOT(&vl_type_tuple, iter))) {
            vl_obj_tuple_t *t = VL_OBJ_TO_PTR<vl_obj_tuple_t>(o);
            *len = t->len;
            *items = t->items;
            return;
        }
        if (type == &vl_type_list) {
            vl_obj_list_get(o, len, items);
            return;
        }
    }
    vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("object '%s' isn't a tuple or list"), vl_obj_get_type_str(o));
}

// Used for unpacking a known number of elements: once it returns, *items may be indexed from 0 to
// len - 1. A different length raises ValueError.
void vl_obj_get_array_fixed_n(vl_obj_t o, size_t len, vl_obj_t **items) {
    size_t seq_len;
    vl_obj_get_array(o, &seq_len, items);
    if (seq_len != len) {
        vl_raise_msg_varg(&vl_type_ValueError, VL_ERROR_TEXT("requested length %d but object has length %d"), int(len),
                          int(seq_len));
    }
}

bool vl_get_buffer(vl_obj_t obj, vl_buffer_info_t *bufinfo, unsigned flags) {
    const vl_obj_type_t *type = vl_obj_get_type(obj);
    // The slot reports success with 0. It receives only the access bits, since the raise flag is
    // dealt with here; with that flag set, the function never returns false.
    if (VL_OBJ_TYPE_HAS_SLOT(type, buffer) &&
        VL_OBJ_TYPE_GET_SLOT(type, buffer)(obj, bufinfo, flags & VL_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & VL_BUFFER_RAISE_IF_UNSUPPORTED) {
        vl_raise_TypeError(VL_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

vl_obj_t vl_identity(vl_obj_t o) {
    return o;
}

// A polymorph iterator over any object with len and subscr: buf[0] holds
// the object and buf[1] the position (a small int).
struct generic_subscr_iter_t {
    vl_obj_base_t base;
    vl_fun_1_t iternext;
    vl_obj_t obj;
    vl_obj_t pos;
};
// The iterator state is laid over the caller's buffer, so a field added to the struct must not
// make it outgrow that buffer.
static_assert(sizeof(generic_subscr_iter_t) <= sizeof(vl_obj_iter_buf_t));

static vl_obj_t generic_subscr_iternext(vl_obj_t self_in) {
    generic_subscr_iter_t *self = VL_OBJ_TO_PTR<generic_subscr_iter_t>(self_in);
    // The length is read again on each step, so an object that grows or shrinks during the loop is
    // followed and not read past its current end.
    vl_obj_t len = vl_obj_len(self->obj);
    if (VL_OBJ_SMALL_INT_VALUE(self->pos) >= VL_OBJ_SMALL_INT_VALUE(len)) {
        return OBJ_NULL_HANDLE;
    }
    vl_obj_t r = vl_obj_subscr(self->obj, self->pos, OBJ_SENTINEL_HANDLE);
    // The position moves on only after the load succeeds. If the subscription raises, it still
    // names the item that failed.
    self->pos = VL_OBJ_NEW_SMALL_INT(VL_OBJ_SMALL_INT_VALUE(self->pos) + 1);
    return r;
}

// Builds the iterator in iter_buf without allocating, so the returned handle is valid only as long
// as the caller keeps that buffer.
vl_obj_t vl_obj_generic_subscript_getiter(vl_obj_t o, vl_obj_iter_buf_t *iter_buf) {
    generic_subscr_iter_t *it = reinterpret_cast<generic_subscr_iter_t *>(iter_buf);
    it->base.type = &vl_type_polymorph_iter;
    it->iternext = generic_subscr_iternext;
    it->obj = o;
    it->pos = VL_OBJ_NEW_SMALL_INT(0);
    return VL_OBJ_FROM_PTR(it);
}

// Runs fun under a registration point of its own. A null return means that an exception was raised
// and printed.
vl_obj_t vl_call_function_1_protected(vl_obj_t fun, vl_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t ret = vl_call_function_1(fun, arg);
        // Only the normal path pops the point, because a jump that lands here has already unlinked
        // it.
        nlr_pop();
        return ret;
    }
    vl_obj_print_exception(&vl_plat_print, VL_OBJ_FROM_PTR(nlr.ret_val));
    return OBJ_NULL_HANDLE;
}

// Calls __del__ if the object has one and ignores its result. Exceptions are printed by the
// protected call, so the code doing the finalising carries on.
void vl_obj_finalise(vl_obj_t obj) {
    vl_obj_t dest[2] = {OBJ_NULL_HANDLE, OBJ_NULL_HANDLE};
    vl_load_method_maybe(obj, VL_QSTR___del__, dest);
    if (dest[0] != OBJ_NULL_HANDLE) {
        // The lookup fills dest[1] when the method is to be called with a self argument, and that
        // value is passed on. Otherwise the object itself is handed over as the argument.
        if (dest[1] != OBJ_NULL_HANDLE) {
            vl_call_function_1_protected(dest[0], dest[1]);
        } else {
            vl_call_function_1_protected(dest[0], obj);
        }
    }
}
