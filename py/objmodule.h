// Module objects and the table of modules built into the firmware.
//
// A built-in module is one constant record over a constant globals
// dictionary. Its file adds it to the table itself:
//
//   constinit const vl_rom_map_elem_t foo_module_globals_table[] = {
//       {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_foo)},
//       ...
//   };
//   VL_DEFINE_CONST_DICT(foo_module_globals, foo_module_globals_table);
//   VL_DEFINE_CONST_MODULE(foo_module, foo_module_globals);
//   VL_REGISTER_MODULE(VL_QSTR_foo, foo_module);
//
// tools/makemoduledefs.py collects the VL_REGISTER_MODULE and
// VL_REGISTER_EXTENSIBLE_MODULE lines of every firmware source into
// genhdr/moduledefs.generated.h, which py/objmodule.cpp turns into the two
// constant tables, sorted by name. A name spelled with _dot_ is a dotted
// module name (VL_QSTR_a_dot_b is "a.b").
#pragma once

#include "py/map.h"
#include "py/obj.h"

struct vl_obj_module_t {
    vl_obj_base_t base;
    vl_obj_dict_t *globals;
};

extern const vl_obj_type_t vl_type_module;

// The extern declaration gives the record external linkage (a namespace-scope
// const would otherwise be local to its file), so the module table can
// reach it.
#define VL_DEFINE_CONST_MODULE(module_name, globals_dict)  \
    extern const vl_obj_module_t module_name;              \
    constinit const vl_obj_module_t module_name = {{&vl_type_module}, const_cast<vl_obj_dict_t *>(&(globals_dict))}

// Markers read by the build's module collector; in the code they only check
// that the module record exists.
#define VL_REGISTER_MODULE(module_qstr, module_name) \
    static_assert(sizeof(module_name) == sizeof(vl_obj_module_t), "a registered module is a module record")
#define VL_REGISTER_EXTENSIBLE_MODULE(module_qstr, module_name) VL_REGISTER_MODULE(module_qstr, module_name)

// One entry of a built-in module table.
struct vl_builtin_module_t {
    uint16_t name;   // qstr
    const vl_obj_module_t *module;
};

// The two tables, sorted by name: modules a file cannot replace, and the
// extensible ones that a file of the same name on sys.path takes precedence
// over.
extern const vl_builtin_module_t vl_builtin_module_table[];
extern const size_t vl_builtin_module_table_len;
extern const vl_builtin_module_t vl_builtin_extensible_module_table[];
extern const size_t vl_builtin_extensible_module_table_len;

// The module of that name in one of the tables, or OBJ_NULL_HANDLE. "usys"
// finds sys. A module with an __init__ attribute has it called on every
// lookup.
vl_obj_t vl_module_get_builtin(qstr module_name, bool extensible);
// The globals of a built-in module, without the __init__ call; null when
// there is no such module.
vl_obj_dict_t *vl_module_builtin_globals(qstr module_name);

// The module registered under name in sys.modules, created (with __name__
// set) and registered if absent.
vl_obj_t vl_obj_new_module(qstr module_name);

// Attributes kept outside a module's fixed dictionary: keys is a list of
// qstrs ending in 0 (VL_QSTR_NULL), values the matching words. Handles a
// load (dest[0] null) or a store/delete (dest[0] sentinel) of attr when it is
// one of the keys.
void vl_module_generic_attr(qstr attr, vl_obj_t *dest, const uint16_t *keys, vl_obj_t *values);

// The module whose globals are the interpreter's dict_main; its record
// holds no dictionary, so read module globals through
// vl_obj_module_get_globals.
extern const vl_obj_module_t vl_module___main__;
vl_obj_dict_t *vl_obj_module_get_globals(vl_obj_t module);
