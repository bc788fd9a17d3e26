// filter(function, iterable): the items for which function (or, with None,
// the item itself) is true.
#include "py/builtin.h"
#include "py/runtime.h"

// The source iterator is obtained before the record is allocated, so a non-iterable argument
// raises first. The function is only stored; it is not called until items are requested.
static vl_obj_t filter_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 2, 2, false);
    vl_obj_t iter = vl_getiter(args[1], nullptr);
    vl_obj_filter_t *o = vl_obj_malloc<vl_obj_filter_t>(type);
    o->fun = args[0];
    o->iter = iter;
    return VL_OBJ_FROM_PTR(o);
}

static vl_obj_t filter_iternext(vl_obj_t self_in) {
    vl_obj_filter_t *self = VL_OBJ_TO_PTR<vl_obj_filter_t>(self_in);
    vl_obj_t next;
    // Consumes rejected items until one passes, and returns the item, not the verdict:
    // filter(None, [0, 3]) skips 0 and yields 3.
    while ((next = vl_iternext(self->iter)) != OBJ_NULL_HANDLE) {
        vl_obj_t verdict = self->fun == vl_const_none ? next : vl_call_function_1(self->fun, next);
        if (vl_obj_is_true(verdict)) {
            return next;
        }
    }
    return OBJ_NULL_HANDLE;
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_filter, VL_QSTR_filter, TYPE_ITER_ITERNEXT,
    make_new, filter_make_new, iternext, filter_iternext);
