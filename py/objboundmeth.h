// Bound methods: a callable together with the object it was read from.
#pragma once

#include "py/obj.h"

struct vl_obj_bound_meth_t {
    vl_obj_base_t base;
    vl_obj_t meth;
    vl_obj_t self;
};

extern const vl_obj_type_t vl_type_bound_meth;

vl_obj_t vl_obj_new_bound_meth(vl_obj_t meth, vl_obj_t self);
// Calls meth with self in front of the n_args positional values and n_kw
// keyword pairs of args.
vl_obj_t vl_call_method_self_n_kw(vl_obj_t meth, vl_obj_t self, size_t n_args, size_t n_kw, const vl_obj_t *args);
