// reversed(seq): a sequence's items from the last to the first, or whatever
// the object's own __reversed__ returns.
#include "py/builtin.h"
#include "py/runtime.h"

// The object's own __reversed__ takes precedence; without one, the argument must support len() and
// integer subscripts.
static vl_obj_t reversed_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 1, 1, false);
    vl_obj_t dest[2];
    vl_load_method_maybe(args[0], VL_QSTR___reversed__, dest);
    if (dest[0] != OBJ_NULL_HANDLE) {
        return vl_call_method_n_kw(0, 0, dest);
    }
    vl_obj_t len = vl_obj_len(args[0]);
    vl_obj_reversed_t *o = vl_obj_malloc<vl_obj_reversed_t>(type);
    o->seq = args[0];
    // cur_index is one past the next item to hand out, so a length of 3 yields items 2, 1 and 0.
    // The length is read only here, so items appended later are not visited.
    o->cur_index = vl_uint_t(vl_obj_get_int(len));
    return VL_OBJ_FROM_PTR(o);
}

static vl_obj_t reversed_iternext(vl_obj_t self_in) {
    vl_obj_reversed_t *self = VL_OBJ_TO_PTR<vl_obj_reversed_t>(self_in);
    // Testing before the decrement keeps the unsigned index from wrapping at 0.
    if (self->cur_index == 0) {
        return OBJ_NULL_HANDLE;
    }
    self->cur_index -= 1;
    return vl_obj_subscr(self->seq, vl_obj_new_int_from_uint(self->cur_index), OBJ_SENTINEL_HANDLE);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_reversed, VL_QSTR_reversed, TYPE_ITER_ITERNEXT,
    make_new, reversed_make_new, iternext, reversed_iternext);
