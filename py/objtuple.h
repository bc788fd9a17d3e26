// The tuple's record-level interface beyond py/obj.h: its iterator, its
// slot functions (reused by tuple-compatible record types such as the
// attribute tuples) and the early release of an unreferenced tuple.
#pragma once

#include "py/obj.h"

// The polymorphic iterator over a tuple, built in the caller's buffer.
struct vl_obj_tuple_it_t {
    vl_obj_base_t base;
    vl_fun_1_t iternext;
    vl_obj_tuple_t *tuple;
    size_t cur;
};
static_assert(sizeof(vl_obj_tuple_it_t) <= sizeof(vl_obj_iter_buf_t), "tuple iterators fit the caller's buffer");

vl_obj_t vl_obj_tuple_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);
void vl_obj_tuple_print(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind);
vl_obj_t vl_obj_tuple_unary_op(vl_unary_op_t op, vl_obj_t self_in);
vl_obj_t vl_obj_tuple_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs);
vl_obj_t vl_obj_tuple_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value);

// Frees a tuple its creator knows to be unreferenced (a partly filled zip
// result); the shared empty tuple is left alone.
void vl_obj_tuple_del(vl_obj_t self_in);

// Items of at most this many handles can be allocated: beyond it the byte
// count of the array would wrap around a 32-bit size.
constexpr size_t VL_SEQ_MAX_ITEMS = (SIZE_MAX - 64) / sizeof(vl_obj_t);

// Raises MemoryError when n handles cannot be represented as an allocation
// size (the allocation itself would be a few bytes after wrapping).
void vl_seq_check_alloc(size_t n);
