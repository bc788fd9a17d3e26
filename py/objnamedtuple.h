// collections.namedtuple: types built at run time whose instances are
// ordinary tuples with named fields.
#pragma once

#include "py/obj.h"

// A complete type record followed by the field names, in order.
struct vl_obj_namedtuple_type_t {
    vl_obj_full_type_t base;
    size_t n_fields;
    qstr fields[];
};

// A new named-tuple type called name with n_fields fields.
vl_obj_namedtuple_type_t *vl_obj_new_namedtuple_type(qstr name, size_t n_fields, const vl_obj_t *fields);

// namedtuple(name, fields): fields a sequence of names or one string split
// on whitespace.
vl_obj_t vl_obj_new_namedtuple(vl_obj_t name_in, vl_obj_t fields_in);
