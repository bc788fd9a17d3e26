// Helpers shared by native modules: enumeration constants, protocol
// look-up, the generic __exit__, start/end bounds over buffers, objects made
// of properties, and the error of a deinitialised object.
#pragma once

#include "py/argcheck.h"
#include "py/obj.h"
#include "py/objfun.h"

// A member of an enumeration type: a constant object in read-only memory,
// listed by name in its type's locals dictionary in declaration order.
struct tw_enum_obj_t {
    vl_obj_base_t base;
    int16_t value;
    int16_t name;   // qstr
};

//   TW_ENUM_MEMBER(direction_input, digitalio_direction_type, 0, VL_QSTR_INPUT);
#define TW_ENUM_MEMBER(var, enum_type, member_value, member_qstr) \
    constinit const tw_enum_obj_t var = {{&(enum_type)}, int16_t(member_value), int16_t(member_qstr)}

// Prints "module.Type.NAME" whatever the print kind. An enumeration type's
// print slot calls it with its module's name.
void tw_enum_obj_print_helper(qstr module_name, const vl_print_t *print, vl_obj_t member, vl_print_kind_t kind);
// The first member of type (in table order) with that value, or None.
vl_obj_t tw_enum_find(const vl_obj_type_t *type, int value);
// The value of obj, which must be exactly a member of type (TypeError naming
// arg_name otherwise).
int16_t tw_enum_value(const vl_obj_type_t *type, vl_obj_t obj, qstr arg_name);

// The protocol record of obj's type when its name is protocol_name, else
// null. A protocol record starts with its 16-bit name.
const void *vl_proto_get(uint16_t protocol_name, vl_obj_t obj);
// As vl_proto_get; a missing protocol raises TypeError.
const void *vl_proto_get_or_throw(uint16_t protocol_name, vl_obj_t obj);

// __exit__(self, type, value, traceback) of objects owning hardware: calls
// self.deinit() and returns None, so an exception in the with body
// propagates.
extern const vl_obj_fun_builtin_var_t default___exit___obj;
vl_obj_t default___exit__(size_t n_args, const vl_obj_t *args);

// Turns start/end item indices over a buffer of *length items into a start
// and a count (stored back into *length; 0 when end is before start).
void normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length);

// Stores every present value (not the null handle) as the attribute named
// by its argument, in table order, so property setters validate them.
void properties_construct_helper(vl_obj_t self, const vl_arg_t *args, const vl_arg_val_t *vals, size_t n_args);
// Prints "Type(name=value, ...)" with the repr of each attribute named by
// the table.
void properties_print_helper(const vl_print_t *print, vl_obj_t self, const vl_arg_t *args, size_t n_args);

VL_NORETURN void raise_deinited_error();
