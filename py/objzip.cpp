// zip(*iterables): tuples of one item from every iterable, until the
// shortest is exhausted.
#include "py/builtin.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Steps several iterators side by side. Construction stores one iterator per argument in the
// object's trailing array, and iteration then takes from them in argument order. When one is
// exhausted the half-filled tuple is dropped, so items already drawn in that round are lost: with
// lengths 3 and 2, the third step consumes an item of the first iterator.
static vl_obj_t zip_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 0, VL_OBJ_FUN_ARGS_MAX, false);
    vl_obj_zip_t *o = vl_obj_malloc_var<vl_obj_zip_t, vl_obj_t>(n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = vl_getiter(args[i], nullptr);
    }
    return VL_OBJ_FROM_PTR(o);
}

static vl_obj_t zip_iternext(vl_obj_t self_in) {
    vl_obj_zip_t *self = VL_OBJ_TO_PTR<vl_obj_zip_t>(self_in);
    // Without this test, zip() would yield empty tuples forever, since no iterator could end it.
    if (self->n_iters == 0) {
        return OBJ_NULL_HANDLE;
    }
    vl_obj_t tuple = vl_obj_new_tuple(self->n_iters, nullptr);
    vl_obj_tuple_t *t = VL_OBJ_TO_PTR<vl_obj_tuple_t>(tuple);
    for (size_t i = 0; i < self->n_iters; i++) {
        vl_obj_t next = vl_iternext(self->iters[i]);
        if (next == OBJ_NULL_HANDLE) {
            // nobody else has seen the tuple
            vl_obj_tuple_del(tuple);
            return OBJ_NULL_HANDLE;
        }
        t->items[i] = next;
    }
    return tuple;
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_zip, VL_QSTR_zip, TYPE_ITER_ITERNEXT,
    make_new, zip_make_new, iternext, zip_iternext);
