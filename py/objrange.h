// range: an immutable arithmetic sequence of machine words, and its
// iterator. The length is derived from start, stop and step, never stored.
#pragma once

#include "py/obj.h"

struct vl_obj_range_t {
    vl_obj_base_t base;
    vl_int_t start;
    vl_int_t stop;
    vl_int_t step;    // never 0
};

// Iterator state; cur == stop (or past it) once exhausted.
struct vl_obj_range_it_t {
    vl_obj_base_t base;
    vl_int_t cur;
    vl_int_t stop;
    vl_int_t step;
};
static_assert(sizeof(vl_obj_range_it_t) <= sizeof(vl_obj_iter_buf_t), "range iterators fit the caller's buffer");

extern const vl_obj_type_t vl_type_range;
extern const vl_obj_type_t vl_type_range_it;

vl_obj_t vl_obj_new_range(vl_int_t start, vl_int_t stop, vl_int_t step);
// Number of items (0 … 2^32 - 1, so it is computed in 64 bits).
int64_t vl_obj_range_len(const vl_obj_range_t *r);
// An iterator over (start, stop, step) in iter_buf (heap when null).
vl_obj_t vl_obj_new_range_iterator(vl_int_t start, vl_int_t stop, vl_int_t step, vl_obj_iter_buf_t *iter_buf);
