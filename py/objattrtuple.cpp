// Attribute tuples: a tuple record with the field-name pointer after the
// items, sharing the tuple's slots for everything but print and attr.
#include "py/objattrtuple.h"

#include "py/objtuple.h"
#include "py/runtime.h"

static_assert(offsetof(vl_rom_attrtuple_t<1>, items) == offsetof(vl_obj_tuple_t, items),
              "constant attribute tuples share the tuple layout");
static_assert(offsetof(vl_rom_attrtuple_t<2>, fields) == offsetof(vl_obj_tuple_t, items) + 2 * sizeof(vl_obj_t),
              "the field names follow the items");

static void attrtuple_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    const vl_obj_tuple_t *self = VL_OBJ_TO_PTR<const vl_obj_tuple_t>(self_in);
    const qstr *fields = vl_obj_attrtuple_fields(self);
    vl_print_str(print, "(");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            vl_print_str(print, ", ");
        }
        vl_printf(print, "%q=", fields[i]);
        vl_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    vl_print_str(print, ")");
}

// Loads of a field name only; every other name and every store is left
// unhandled, which the runtime reports as not found.
static void attrtuple_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != OBJ_NULL_HANDLE) {
        return;
    }
    const vl_obj_tuple_t *self = VL_OBJ_TO_PTR<const vl_obj_tuple_t>(self_in);
    const qstr *fields = vl_obj_attrtuple_fields(self);
    for (size_t i = 0; i < self->len; i++) {
        if (fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_attrtuple, VL_QSTR_tuple, 0,
    print, attrtuple_print, unary_op, vl_obj_tuple_unary_op, binary_op, vl_obj_tuple_binary_op,
    subscr, vl_obj_tuple_subscr, attr, attrtuple_attr, getiter, vl_obj_tuple_getiter);

vl_obj_t vl_obj_new_attrtuple(const qstr *fields, size_t n, const vl_obj_t *items) {
    vl_obj_tuple_t *o = static_cast<vl_obj_tuple_t *>(
        vl_obj_malloc_helper(sizeof(vl_obj_tuple_t) + (n + 1) * sizeof(vl_obj_t), &vl_type_attrtuple));
    o->len = n;
    for (size_t i = 0; i < n; i++) {
        o->items[i] = items[i];
    }
    memcpy(&o->items[n], &fields, sizeof(fields));
    return VL_OBJ_FROM_PTR(o);
}
