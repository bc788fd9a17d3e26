// Attribute tuples: read-only tuples whose items can also be read as named
// attributes (the records of os.stat, os.uname, sys.implementation...).
//
// The record is a tuple record followed by one word: a pointer to the len
// field names. Indexing, iteration, comparison, len and hashing are the
// tuple's; only printing and attribute loads are its own.
#pragma once

#include "py/obj.h"

extern const vl_obj_type_t vl_type_attrtuple;

// A new attribute tuple of n items; fields (n interned names) must outlive
// it, normally a constant table.
vl_obj_t vl_obj_new_attrtuple(const qstr *fields, size_t n, const vl_obj_t *items);

// A constant attribute tuple of N items in read-only memory:
//   static constinit const qstr foo_fields[] = {VL_QSTR_a, VL_QSTR_b};
//   constinit const vl_rom_attrtuple_t<2> foo_obj = {
//       {&vl_type_attrtuple}, 2, {VL_ROM_INT(1), VL_ROM_NONE}, foo_fields};
template <size_t N> struct vl_rom_attrtuple_t {
    vl_obj_base_t base;
    size_t len;
    vl_rom_obj_t items[N];
    const qstr *fields;
};

// The field names of an attribute tuple (its len items follow the header).
inline const qstr *vl_obj_attrtuple_fields(const vl_obj_tuple_t *t) {
    const qstr *fields;
    memcpy(&fields, &t->items[t->len], sizeof(fields));
    return fields;
}
