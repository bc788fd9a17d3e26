// The set and frozenset types over the hash sets of py/map.h, and the C
// interface the interpreter uses for set displays and comprehensions.
#pragma once

#include "py/map.h"
#include "py/obj.h"

struct vl_obj_set_t {
    vl_obj_base_t base;
    vl_set_t set;
};

// A polymorph iterator: walks the table by slot index.
struct vl_obj_set_it_t {
    vl_obj_base_t base;
    vl_fun_1_t iternext;
    vl_obj_set_t *set;
    size_t cur;
};
static_assert(sizeof(vl_obj_set_it_t) <= sizeof(vl_obj_iter_buf_t), "built in the caller's buffer");

extern const vl_obj_type_t vl_type_set;
extern const vl_obj_type_t vl_type_frozenset;

// A new set of type set, sized for n, holding the n items.
vl_obj_t vl_obj_new_set(size_t n, const vl_obj_t *items);
void vl_obj_set_store(vl_obj_t self_in, vl_obj_t item);
