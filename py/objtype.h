// Records of the built-in types that change how a class member is read:
// staticmethod, classmethod and property.
#pragma once

#include "py/obj.h"

struct vl_obj_static_class_method_t {
    vl_obj_base_t base;
    vl_obj_t fun;
};

// Accessors in the order getter, setter, deleter; None where absent.
struct vl_obj_property_t {
    vl_obj_base_t base;
    vl_obj_t proxy[3];
};

extern const vl_obj_type_t vl_type_staticmethod;
extern const vl_obj_type_t vl_type_classmethod;
extern const vl_obj_type_t vl_type_property;

// The three accessors of a property; *n_proxy is always 3.
const vl_obj_t *vl_obj_property_get(vl_obj_t self_in, size_t *n_proxy);
