// The list's interface beyond py/obj.h: in-place initialisation, direct
// access to the item array, the mutating operations behind the methods, the
// sort, and the list iterator.
//
// Invariant: slots len..alloc-1 of the item array hold the null handle, so
// the collector never keeps a removed item alive. alloc is never below 4.
#pragma once

#include "py/obj.h"

struct vl_map_t;

// The polymorphic iterator over a list; it compares cur with the list's
// current length at every step, so items appended meanwhile are visited.
struct vl_obj_list_it_t {
    vl_obj_base_t base;
    vl_fun_1_t iternext;
    vl_obj_list_t *list;
    size_t cur;
};
static_assert(sizeof(vl_obj_list_it_t) <= sizeof(vl_obj_iter_buf_t), "list iterators fit the caller's buffer");

constexpr size_t VL_LIST_MIN_ALLOC = 4;

// A list record in static storage: alloc = max(n, 4), len = n, zeroed items.
void vl_obj_list_init(vl_obj_list_t *o, size_t n);
// The caller keeps the slot invariant (nulls slots it gives up).
void vl_obj_list_set_len(vl_obj_t self_in, size_t len);
// Stores at an index normalised by vl_get_index (raises IndexError).
void vl_obj_list_store(vl_obj_t self_in, vl_obj_t index, vl_obj_t value);
// Removes and returns item i (already normalised); shrinks the array when it
// is less than half used. An empty list raises IndexError.
vl_obj_t vl_obj_list_pop(vl_obj_t self_in, size_t i);
vl_obj_t vl_obj_list_insert(vl_obj_t self_in, vl_obj_t index, vl_obj_t value);
vl_obj_t vl_obj_list_remove(vl_obj_t self_in, vl_obj_t value);
vl_obj_t vl_obj_list_clear(vl_obj_t self_in);
vl_obj_t vl_obj_list_extend(vl_obj_t self_in, vl_obj_t arg);
// The sort method (args[0] the list; keywords key and reverse), also used
// by sorted(). Returns None.
vl_obj_t vl_obj_list_sort(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs);
// The sort itself; key_fn null or None sorts the items themselves.
void vl_obj_list_sort_items(vl_obj_t self_in, vl_obj_t key_fn, bool reverse);

vl_obj_t vl_obj_list_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);
vl_obj_t vl_obj_list_getiter(vl_obj_t o_in, vl_obj_iter_buf_t *iter_buf);

// Items of a list or tuple in repr (or JSON) form, separated by ", ".
void vl_seq_print_items(const vl_print_t *print, const vl_obj_t *items, size_t len, vl_print_kind_t kind);
