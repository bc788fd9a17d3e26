// enumerate(iterable, start=0): pairs (count, item) over any iterable.
#include "py/builtin.h"
#include "py/runtime.h"

// Pairs each item of a source iterator with a running count: the constructor stores the iterator
// and the starting count, and each step takes one item, builds a tuple and advances the count.
static vl_obj_t enumerate_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    enum { ARG_iterable, ARG_start };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_iterable, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_start, VL_ARG_INT, {.u_int = 0}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all_kw_array(n_args, n_kw, args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // the source is asked for its iterator now, so a non-iterable fails here
    vl_obj_t iter = vl_getiter(vals[ARG_iterable].u_obj, nullptr);
    vl_obj_enumerate_t *o = vl_obj_malloc<vl_obj_enumerate_t>(type);
    o->iter = iter;
    o->cur = vals[ARG_start].u_int;
    return VL_OBJ_FROM_PTR(o);
}

static vl_obj_t enumerate_iternext(vl_obj_t self_in) {
    vl_obj_enumerate_t *self = VL_OBJ_TO_PTR<vl_obj_enumerate_t>(self_in);
    vl_obj_t next = vl_iternext(self->iter);
    // The end of the source is passed on before the count is touched or a tuple is allocated.
    if (next == OBJ_NULL_HANDLE) {
        return OBJ_NULL_HANDLE;
    }
    // The current count is used before it advances, so start=5 over "ab" yields (5, 'a') and then
    // (6, 'b').
    vl_obj_t items[2] = {vl_obj_new_int_from_ll(self->cur), next};
    self->cur += 1;
    return vl_obj_new_tuple(2, items);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_enumerate, VL_QSTR_enumerate, TYPE_ITER_ITERNEXT,
    make_new, enumerate_make_new, iternext, enumerate_iternext);
