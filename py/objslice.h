// The slice object, slice resolution against a length, and the helpers that
// every sequence type shares: slice copying, lexicographic comparison,
// search, counting and repetition.
#pragma once

#include "py/obj.h"

struct vl_obj_slice_t {
    vl_obj_base_t base;
    vl_obj_t start;     // any handle; None when omitted
    vl_obj_t stop;
    vl_obj_t step;
};

// A slice resolved against a length. After vl_obj_slice_indices the bounds
// lie in 0..len (step > 0) or -1..len-1 (step < 0); step is never 0.
struct vl_bound_slice_t {
    vl_int_t start;
    vl_int_t stop;
    vl_int_t step;
};

extern const vl_obj_type_t vl_type_slice;

vl_obj_t vl_obj_new_slice(vl_obj_t start, vl_obj_t stop, vl_obj_t step);
void vl_obj_slice_get(vl_obj_t self_in, vl_obj_t *start, vl_obj_t *stop, vl_obj_t *step);

// Resolves a slice against `length` (at most VL_INT max). Raises ValueError
// for a zero step and TypeError for bounds that are not integers.
void vl_obj_slice_indices(vl_obj_t self_in, vl_int_t length, vl_bound_slice_t *result);

// The same resolution in 64-bit arithmetic, for lengths beyond a machine
// word (ranges can be up to 2^32 - 1 long).
struct vl_bound_slice_wide_t {
    int64_t start;
    int64_t stop;
    int64_t step;
};
void vl_obj_slice_indices_wide(vl_obj_t self_in, int64_t length, vl_bound_slice_wide_t *result);

// Resolves and adjusts for copying: afterwards start..stop-1 (step 1) is
// the contiguous run selected, and for other steps stop is the exclusive end
// that vl_seq_extract_slice walks to. True when step is exactly 1.
bool vl_seq_get_fast_slice_indexes(size_t len, vl_obj_t slice, vl_bound_slice_t *indexes);

// The number of items indexes select (as adjusted above; any step).
size_t vl_seq_slice_count(const vl_bound_slice_t *indexes);

// A new list of the items selected by indexes (as adjusted above; any step).
vl_obj_t vl_seq_extract_slice(const vl_obj_t *items, const vl_bound_slice_t *indexes);

// Lexicographic comparison for LESS, MORE, EQUAL, LESS_EQUAL, MORE_EQUAL
// (never NOT_EQUAL).
bool vl_seq_cmp_objs(vl_binary_op_t op, const vl_obj_t *items1, size_t len1, const vl_obj_t *items2, size_t len2);
// The same over item arrays and lengths read through pointers at every step
// (for lists, whose items an __eq__ or __lt__ may change or reallocate).
bool vl_seq_cmp_objs_at(vl_binary_op_t op, vl_obj_t *const *items1, const size_t *len1, vl_obj_t *const *items2,
                        const size_t *len2);
bool vl_seq_cmp_bytes(vl_binary_op_t op, const byte *data1, size_t len1, const byte *data2, size_t len2);

// The index and count methods of tuple (immutable items; lists use their
// own loops that re-read the array). args[0] is the sequence itself, then
// x [, start [, end]].
vl_obj_t vl_seq_index_obj(const vl_obj_t *items, size_t len, size_t n_args, const vl_obj_t *args);
vl_obj_t vl_seq_count_obj(const vl_obj_t *items, size_t len, vl_obj_t value);

// Repetition: the length of `times` copies of `item_count` items (raises
// OverflowError when it does not fit), and the copying of `len` items of
// `item_size` bytes each `times` times into dest.
size_t vl_seq_multiply_len(size_t item_count, size_t times);
void vl_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest);
