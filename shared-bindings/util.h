// Helpers of the hardware bindings: constant property records, the print
// slot of enumeration types, and the error of a deinitialised object.
#pragma once

#include "py/map.h"
#include "py/nativehelpers.h"
#include "py/objtype.h"

// A property in a constant locals table: the same layout as the heap's
// property record, with the accessors stored as addresses so that the
// record is a constant.
struct tw_rom_property_t {
    vl_obj_base_t base;
    vl_rom_obj_t proxy[3];   // getter, setter, deleter
};
static_assert(sizeof(tw_rom_property_t) == sizeof(vl_obj_property_t), "same layout as a property");

#define TW_PROPERTY_GETTER(var, getter_obj) \
    constinit const tw_rom_property_t var = {{&vl_type_property}, {VL_ROM_PTR(&(getter_obj)), VL_ROM_NONE, VL_ROM_NONE}}
#define TW_PROPERTY_GETSET(var, getter_obj, setter_obj)                                                      \
    constinit const tw_rom_property_t var = {{&vl_type_property},                                         \
                                             {VL_ROM_PTR(&(getter_obj)), VL_ROM_PTR(&(setter_obj)), VL_ROM_NONE}}

// An enumeration type over a constant locals table, printed as
// "module.Type.NAME".
#define TW_ENUM_TYPE(var, type_qstr, module_qstr, locals)                                           \
    static void var##_print(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind) {             \
        tw_enum_obj_print_helper(module_qstr, print, o, kind);                                       \
    }                                                                                                \
    VL_DEFINE_CONST_OBJ_TYPE(var, type_qstr, 0, print, var##_print, locals_dict, &(locals))
