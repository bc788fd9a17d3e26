// The dict and OrderedDict types, their live views (keys, values, items),
// and the C interface through which the interpreter and native modules
// build and read dictionaries. The record itself and the one-line constant
// dictionary definition are in py/map.h.
#pragma once

#include "py/map.h"
#include "py/obj.h"

extern const vl_obj_type_t vl_type_dict_view;

// The shared empty read-only dictionary.
extern const vl_obj_dict_t vl_const_empty_dict_obj;
inline vl_obj_t vl_const_empty_dict() { return VL_OBJ_FROM_PTR(&vl_const_empty_dict_obj); }

enum vl_dict_view_kind_t : uint8_t {
    VL_DICT_VIEW_ITEMS = 0,
    VL_DICT_VIEW_KEYS = 1,
    VL_DICT_VIEW_VALUES = 2,
};

struct vl_obj_dict_view_t {
    vl_obj_base_t base;
    vl_obj_t dict;
    vl_dict_view_kind_t kind;
};

// Keeps only the slot index: changes to the dictionary during iteration
// are not detected, and a grown table is walked on from the same index.
struct vl_obj_dict_view_it_t {
    vl_obj_base_t base;
    vl_dict_view_kind_t kind;
    vl_obj_t dict;
    size_t cur;
};
static_assert(sizeof(vl_obj_dict_view_it_t) <= sizeof(vl_obj_iter_buf_t), "built in the caller's buffer");

vl_obj_t vl_obj_new_dict(size_t n_args);
void vl_obj_dict_init(vl_obj_dict_t *dict, size_t n_args);
size_t vl_obj_dict_len(vl_obj_t self_in);
// The value under key; KeyError(key) when absent.
vl_obj_t vl_obj_dict_get(vl_obj_t self_in, vl_obj_t key);
// Adds or replaces (TypeError when the dictionary is read-only); returns
// the dictionary.
vl_obj_t vl_obj_dict_store(vl_obj_t self_in, vl_obj_t key, vl_obj_t value);
// Removes; KeyError(key) when absent. Returns the dictionary.
vl_obj_t vl_obj_dict_delete(vl_obj_t self_in, vl_obj_t key);
vl_obj_t vl_obj_dict_copy(vl_obj_t self_in);
// Dict and OrderedDict records (the types whose constructor is dict's).
bool vl_obj_is_dict_or_ordereddict(vl_obj_t o);
// TypeError (no message) when the dictionary is read-only.
void vl_ensure_not_fixed(const vl_obj_dict_t *dict);
// The next live entry at a slot index >= *cur, advancing *cur past it;
// null at the end.
vl_map_elem_t *dict_iter_next(vl_obj_dict_t *dict, size_t *cur);

inline vl_map_t *vl_obj_dict_get_map(vl_obj_t dict) {
    return &VL_OBJ_TO_PTR<vl_obj_dict_t>(dict)->map;
}

// Generic methods that go through a type's subscription slot (load, store,
// delete) or its CONTAINS operator; shared by the dict, set and other
// attribute tables.
struct vl_obj_fun_builtin_fixed_t;
extern const vl_obj_fun_builtin_fixed_t vl_op_getitem_obj;
extern const vl_obj_fun_builtin_fixed_t vl_op_setitem_obj;
extern const vl_obj_fun_builtin_fixed_t vl_op_delitem_obj;
extern const vl_obj_fun_builtin_fixed_t vl_op_contains_obj;
