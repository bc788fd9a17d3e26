// array.array, bytearray and memoryview: one record layout and one
// implementation, the buffer protocol over them, and the constructors that
// native modules use to hand bulk data to Python code.
#pragma once

#include "py/obj.h"
#include "py/objstr.h"

// Shared by the three types. The element count and pointer sit in the third
// and fourth words, where a str/bytes object keeps its length and data, so
// the text methods read a byte array's bytes through the common layout.
struct vl_obj_array_t {
    vl_obj_base_t base;
    size_t typecode : 8;   // element code in bits 0..6; see the flag bits below
    size_t free : 24;      // arrays: unused slots after len; views: first visible element
    size_t len;            // elements
    void *items;
};
static_assert(sizeof(vl_obj_array_t) == 16, "an array fits one heap block");

// A memory view also knows the object whose storage it shows when that
// object can resize (an array or byte array): its element pointer is then
// read from that object at every access, so a view never points at storage
// that has been reallocated and freed. source is null for fixed storage.
struct vl_obj_memoryview_t {
    vl_obj_array_t a;
    vl_obj_t source;
};

// Bit 7 of typecode: for a memory view, "writable"; for an array or byte
// array, "items is memory that is not the heap's" (wrapped by reference),
// which is never reallocated or freed through the heap.
constexpr unsigned VL_ARRAY_TYPECODE_FLAG_RW = 0x80;
constexpr unsigned VL_ARRAY_TYPECODE_FLAG_BY_REF = 0x80;
constexpr size_t VL_ARRAY_FREE_MAX = 0xFFFFFF;

extern const vl_obj_type_t vl_type_array;
extern const vl_obj_type_t vl_type_bytearray;
extern const vl_obj_type_t vl_type_memoryview;

// append(x) and extend(iterable) of array and bytearray, for the shared
// method table.
struct vl_obj_fun_builtin_fixed_t;
extern const vl_obj_fun_builtin_fixed_t array_append_obj;
extern const vl_obj_fun_builtin_fixed_t array_extend_obj;
vl_obj_t vl_obj_array_append(vl_obj_t self_in, vl_obj_t arg);
vl_obj_t vl_obj_array_extend(vl_obj_t self_in, vl_obj_t arg);

// A byte array holding a copy of n bytes (items may be null: n zero bytes).
vl_obj_t vl_obj_new_bytearray(size_t n, const void *items);
// A byte array over the caller's memory, without copying. Growing it moves
// its contents to the heap; the caller's memory is never reallocated.
vl_obj_t vl_obj_new_bytearray_by_ref(size_t n, void *items);
// A writable view of n elements of typecode at items (caller memory).
vl_obj_t vl_obj_new_memoryview(byte typecode, size_t n, void *items);

// The element count and storage of an array or byte array.
inline void vl_obj_array_get(vl_obj_t self_in, size_t *len, void **items) {
    vl_obj_array_t *o = VL_OBJ_TO_PTR<vl_obj_array_t>(self_in);
    *len = o->len;
    *items = o->items;
}
