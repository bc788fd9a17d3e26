// map(function, *iterables): function applied to one item of every
// iterable at a time, until the shortest is exhausted.
#include "py/builtin.h"
#include "py/runtime.h"

static vl_obj_t map_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 2, VL_OBJ_FUN_ARGS_MAX, false);
    vl_obj_map_t *o = vl_obj_malloc_var<vl_obj_map_t, vl_obj_t>(n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; i++) {
        o->iters[i] = vl_getiter(args[i + 1], nullptr);
    }
    return VL_OBJ_FROM_PTR(o);
}

static vl_obj_t map_iternext(vl_obj_t self_in) {
    vl_obj_map_t *self = VL_OBJ_TO_PTR<vl_obj_map_t>(self_in);
    vl_obj_t *items = m_new<vl_obj_t>(self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        vl_obj_t next = vl_iternext(self->iters[i]);
        if (next == OBJ_NULL_HANDLE) {
            // the iterators before this one have advanced; that is not undone
            m_free(items);
            return OBJ_NULL_HANDLE;
        }
        items[i] = next;
    }
    return vl_call_function_n_kw(self->fun, self->n_iters, 0, items);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_map, VL_QSTR_map, TYPE_ITER_ITERNEXT,
    make_new, map_make_new, iternext, map_iternext);
