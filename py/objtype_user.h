// User classes and their instances: class creation, the method resolution
// order, attribute rules with descriptors and properties, special methods
// behind the type slots, super, and the subclass tests.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"

// An instance of a user class. subobj has one word per native base (0 or
// 1): the native object of the built-in part, or the placeholder
// vl_native_base_init_wrapper_obj until it is constructed.
struct vl_obj_instance_t {
    vl_obj_base_t base;
    vl_map_t members;
    vl_obj_t subobj[];
};

struct vl_obj_super_t {
    vl_obj_base_t base;
    const vl_obj_type_t *type;
    vl_obj_t obj;
};

extern const vl_obj_type_t vl_type_super;
extern const vl_obj_type_t vl_type_native_base_init_wrapper;
extern const vl_obj_base_t vl_native_base_init_wrapper_obj;
// The dictionary of `object`: __init__, __new__, __setattr__, __delattr__.
extern const vl_obj_dict_t vl_object_locals_dict;

inline bool vl_obj_is_instance_type(const vl_obj_type_t *t) { return (t->flags & TYPE_FLAG_USER_CLASS) != 0; }

// type(name, bases, dict).
vl_obj_t vl_obj_new_type(vl_obj_t name, vl_obj_t bases, vl_obj_t dict);
// Class attributes the generic type lookup does not answer: __bases__,
// __dict__, and stores and deletions. True when handled (dest as for attr
// slots).
bool vl_type_attr_user(vl_obj_t self_in, qstr attr, vl_obj_t *dest);

vl_obj_t vl_obj_new_instance(const vl_obj_type_t *cls, const vl_obj_type_t **native_base);
vl_obj_t vl_obj_instance_make_new(const vl_obj_type_t *self, size_t n_args, size_t n_kw, const vl_obj_t *args);
// The first half of calling a user class, for a caller that runs __init__
// itself: when cls is a user class without a __new__ of its own or a
// native base, makes the instance, loads its __init__ into init (method
// and self, as a method load; init[0] null when there is none) and returns
// the instance. Null otherwise: the class is then called as usual.
vl_obj_t vl_obj_instance_new_for_init(vl_obj_t cls, vl_obj_t *init);
// The second half: calls the loaded __init__ (if any) with the arguments
// and returns o.
vl_obj_t vl_obj_instance_call_init(vl_obj_t o, const vl_obj_t *init, size_t n_args, size_t n_kw,
                                   const vl_obj_t *args);
// The TypeError of an __init__ that returned something other than None.
void vl_obj_instance_check_init_result(vl_obj_t ret);
void vl_obj_instance_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest);

// obj itself when its type is native_type, its native part when its type
// derives from native_type, else null.
vl_obj_t vl_obj_cast_to_native_base(vl_obj_t obj, const vl_obj_type_t *native_type);
// Raises while native is still the placeholder.
void vl_obj_assert_native_inited(vl_obj_t native);

void vl_load_super_method(qstr attr, vl_obj_t *slots);
