// Module objects: attribute access through the module's globals dictionary,
// printing, the built-in module tables and the modules every interpreter
// has (__main__, __future__, vellum).
#include "py/objmodule.h"

#include "py/gc.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/vlstate.h"

// sys keeps some attributes outside its fixed dictionary (py/modsys.cpp).
bool vl_module_sys_attr(qstr attr, vl_obj_t *dest);
// Declared ahead of its uses because the attribute code below recognises the sys module by
// comparing record addresses with this one.
extern const vl_obj_module_t vl_module_sys;

// The dictionary object and its map are set up in two steps, the map with room for n entries.
// Callers here pass 1, for a first entry they add straight away.
static vl_obj_dict_t *new_dict(size_t n) {
    vl_obj_dict_t *d = vl_obj_malloc<vl_obj_dict_t>(&vl_type_dict);
    vl_map_init(&d->map, n);
    return d;
}

// The __main__ record is constant and holds a null globals pointer, so it is recognised by address
// and answered from the VM state. Reading self->globals directly would give null for it.
vl_obj_dict_t *vl_obj_module_get_globals(vl_obj_t self_in) {
    const vl_obj_module_t *self = VL_OBJ_TO_PTR<const vl_obj_module_t>(self_in);
    if (self == &vl_module___main__) {
        return VL_STATE_VM(dict_main);
    }
    return self->globals;
}

static vl_obj_dict_t *module_globals(vl_obj_t self_in) {
    return vl_obj_module_get_globals(self_in);
}

// Gives the null handle both for a missing key and for a module that has no dictionary, so callers
// such as module_print need no null check of their own.
static vl_obj_t module_lookup(vl_obj_dict_t *globals, qstr attr) {
    if (globals == nullptr) {
        return OBJ_NULL_HANDLE;
    }
    const vl_map_elem_t *elem = vl_map_find(&globals->map, VL_OBJ_NEW_QSTR(attr));
    return elem == nullptr ? OBJ_NULL_HANDLE : elem->value;
}

// A __name__ that is missing or not a string prints as an empty name. The file part appears only
// when __file__ is a string: a module a loaded from a.py prints as <module 'a' from 'a.py'>,
// otherwise as <module 'a'>. The final quote and bracket close either form.
static void module_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    vl_obj_dict_t *globals = module_globals(self_in);
    vl_obj_t name = module_lookup(globals, VL_QSTR___name__);
    vl_obj_t file = module_lookup(globals, VL_QSTR___file__);
    const char *name_str = "";
    size_t name_len = 0;
    if (name != OBJ_NULL_HANDLE && vl_obj_is_str(name)) {
        name_str = vl_obj_str_get_data(name, &name_len);
    }
    vl_print_str(print, "<module '");
    vl_print_strn(print, name_str, name_len, 0, ' ', 0);
    if (file != OBJ_NULL_HANDLE && vl_obj_is_str(file)) {
        size_t file_len;
        const char *file_str = vl_obj_str_get_data(file, &file_len);
        vl_print_str(print, "' from '");
        vl_print_strn(print, file_str, file_len, 0, ' ', 0);
    }
    vl_print_str(print, "'>");
}

// Tries the sources in a fixed order and stops at the first that answers: the globals, the name
// __dict__, the module's own __getattr__, and last the extra attributes of sys. If none answers,
// dest[0] stays null, which is how the caller learns that the attribute does not exist.
static void module_load_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    vl_obj_dict_t *globals = module_globals(self_in);
    vl_obj_t value = module_lookup(globals, attr);
    if (value != OBJ_NULL_HANDLE) {
        dest[0] = value;
        return;
    }
    // Tested after the globals, so an entry that the module itself stores under __dict__ wins over
    // the dictionary object.
    if (attr == VL_QSTR___dict__) {
        dest[0] = VL_OBJ_FROM_PTR(globals);
        return;
    }
    // The hook runs only for names the globals lack. A request for __getattr__ itself skips this
    // step, since the lookup above has already missed it.
    if (attr != VL_QSTR___getattr__) {
        vl_obj_t getattr = module_lookup(globals, VL_QSTR___getattr__);
        if (getattr != OBJ_NULL_HANDLE) {
            dest[0] = vl_call_function_1(getattr, VL_OBJ_NEW_QSTR(attr));
            return;
        }
    }
    if (VL_OBJ_TO_PTR<vl_obj_module_t>(self_in) == &vl_module_sys) {
        vl_module_sys_attr(attr, dest);
    }
}

// Stores and deletions: dest[1] is the value, null for a deletion; dest[0]
// becomes null on success.
static void module_store_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    const vl_obj_module_t *self = VL_OBJ_TO_PTR<const vl_obj_module_t>(self_in);
    vl_obj_dict_t *globals = module_globals(self_in);
    // Returning here, or from the fixed-dictionary case below, leaves dest[0] non-null, so the
    // caller sees the store as refused.
    if (globals == nullptr) {
        return;
    }
    // A fixed dictionary cannot take new entries. Only two modules accept stores all the same:
    // sys, through its separate attribute handler, and builtins, told apart by its __name__ entry.
    if (globals->map.is_fixed) {
        if (self == &vl_module_sys) {
            vl_module_sys_attr(attr, dest);
            return;
        }
        if (module_lookup(globals, VL_QSTR___name__) != VL_OBJ_NEW_QSTR(VL_QSTR_builtins)) {
            return;
        }
        // builtins: assignments go to the override dictionary, which name
        // lookup consults before the built-in table
        vl_obj_dict_t *override = VL_STATE_VM(vl_module_builtins_override_dict);
        // The override dictionary is created on the first assignment. A deletion before that has
        // nothing to remove, so it raises KeyError without allocating, and the built-in table
        // itself is never changed.
        if (override == nullptr) {
            if (dest[1] == OBJ_NULL_HANDLE) {
                vl_raise_type_arg(&vl_type_KeyError, VL_OBJ_NEW_QSTR(attr));
            }
            override = new_dict(1);
            VL_STATE_VM(vl_module_builtins_override_dict) = override;
        }
        // From here on, builtins and ordinary modules share one path. Deleting a built-in name
        // that was never overridden therefore raises KeyError below, as it is absent from this
        // dictionary.
        globals = override;
    }
    vl_obj_t key = VL_OBJ_NEW_QSTR(attr);
    if (dest[1] == OBJ_NULL_HANDLE) {
        vl_map_elem_t *elem = vl_map_lookup(&globals->map, key, VL_MAP_LOOKUP_REMOVE_IF_FOUND);
        if (elem == nullptr) {
            vl_raise_type_arg(&vl_type_KeyError, key);
        }
        // The lookup hands back the removed slot with its old value still in it; clearing it drops
        // the last reference the map holds to that value.
        elem->value = OBJ_NULL_HANDLE;
    } else {
        vl_map_lookup(&globals->map, key, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    }
    dest[0] = OBJ_NULL_HANDLE;
}

// The incoming dest[0] picks the operation: null asks for a load, and anything else marks a store
// or deletion whose value is in dest[1].
static void module_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] == OBJ_NULL_HANDLE) {
        module_load_attr(self_in, attr, dest);
    } else {
        module_store_attr(self_in, attr, dest);
    }
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_module, VL_QSTR_module, 0, print, module_print, attr, module_attr);

// keys[i] and values[i] belong together, so both arrays must keep the same order. A deletion
// writes the null handle into values[i], and a later load of that name then leaves dest[0] null,
// just as for an unknown attribute. When no key matches, dest is left untouched.
void vl_module_generic_attr(qstr attr, vl_obj_t *dest, const uint16_t *keys, vl_obj_t *values) {
    for (size_t i = 0; keys[i] != VL_QSTR_NULL; i++) {
        if (keys[i] != attr) {
            continue;
        }
        if (dest[0] == OBJ_NULL_HANDLE) {
            dest[0] = values[i];
        } else {
            values[i] = dest[1];
            dest[0] = OBJ_NULL_HANDLE;
        }
        return;
    }
}

// One lookup both finds and reserves the entry. A non-null value means the module is already
// registered and is returned as it is; a null value means the slot was just added and must be
// filled or taken out again.
vl_obj_t vl_obj_new_module(qstr module_name) {
    vl_obj_dict_t *loaded = VL_STATE_VM(vl_loaded_modules_dict);
    vl_map_elem_t *elem = vl_map_lookup(&loaded->map, VL_OBJ_NEW_QSTR(module_name), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value != OBJ_NULL_HANDLE) {
        return elem->value;
    }
    // The entry is in the map with a null value until the module exists: an
    // allocation failure below must not leave it there.
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and non-zero when something inside raises. The handler
    // is popped before the finished module is stored, so other code never finds a half-built
    // module under this name.
    if (nlr_push(&nlr) == 0) {
        vl_obj_module_t *o = vl_obj_malloc<vl_obj_module_t>(&vl_type_module);
        o->globals = new_dict(1);
        vl_map_lookup(&o->globals->map, VL_OBJ_NEW_QSTR(VL_QSTR___name__), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
            VL_OBJ_NEW_QSTR(module_name);
        nlr_pop();
        elem->value = VL_OBJ_FROM_PTR(o);
        return elem->value;
    }
    // Reached only after a raise: the reserved entry is removed by key, then the same exception is
    // passed on to the caller.
    vl_map_lookup(&loaded->map, VL_OBJ_NEW_QSTR(module_name), VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    nlr_jump(nlr.ret_val);
}

// ---------------------------------------------------------------------------
// Modules of the core

// __main__: its globals are the interpreter's dict_main of the current run.
constinit const vl_obj_module_t vl_module___main__ = {{&vl_type_module}, nullptr};
VL_REGISTER_MODULE(VL_QSTR___main__, vl_module___main__);

constinit const vl_rom_map_elem_t vl_module___future___globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR___future__)},
    {VL_ROM_QSTR(VL_QSTR_annotations), VL_ROM_TRUE},
};
VL_DEFINE_CONST_DICT(vl_module___future___globals, vl_module___future___globals_table);
VL_DEFINE_CONST_MODULE(vl_module___future__, vl_module___future___globals);
VL_REGISTER_MODULE(VL_QSTR___future__, vl_module___future__);

// vellum.const is the identity at run time; the compiler folds
// NAME = const(value) itself.
VL_DEFINE_CONST_FUN_OBJ_1(vl_vellum_const_obj, vl_identity);
constinit const vl_rom_map_elem_t vl_module_vellum_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_vellum)},
    {VL_ROM_QSTR(VL_QSTR_const), VL_ROM_PTR(&vl_vellum_const_obj)},
};
VL_DEFINE_CONST_DICT(vl_module_vellum_globals, vl_module_vellum_globals_table);
VL_DEFINE_CONST_MODULE(vl_module_vellum, vl_module_vellum_globals);
VL_REGISTER_MODULE(VL_QSTR_vellum, vl_module_vellum);

// ---------------------------------------------------------------------------
// The built-in module tables

#if __has_include("genhdr/moduledefs.generated.h")
#include "genhdr/moduledefs.generated.h"
#else
// Without the collector step only the modules of the core are built in.
#define VL_REGISTERED_MODULES(X)                  \
    X(VL_QSTR___future__, vl_module___future__) \
    X(VL_QSTR___main__, vl_module___main__)     \
    X(VL_QSTR_sys, vl_module_sys)               \
    X(VL_QSTR_vellum, vl_module_vellum)
// Expands to nothing, so the extensible table below holds just its terminator: one element, minus
// one, gives a length of 0, and searches of it find nothing.
#define VL_REGISTERED_EXTENSIBLE_MODULES(X)
#define VL_REGISTERED_MODULE_DECLS(X) \
    X(vl_module___future__) X(vl_module___main__) X(vl_module_sys) X(vl_module_vellum)
#endif

// Declares each listed record so that the tables can take its address, including records such as
// vl_module_sys that are defined in another source.
#define VL_MODULE_DECL(module_name) extern const vl_obj_module_t module_name;
VL_REGISTERED_MODULE_DECLS(VL_MODULE_DECL)
#undef VL_MODULE_DECL

#define VL_MODULE_ENTRY(module_qstr, module_name) {uint16_t(module_qstr), &module_name},
constinit const vl_builtin_module_t vl_builtin_module_table[] = {
    VL_REGISTERED_MODULES(VL_MODULE_ENTRY)
};
constinit const size_t vl_builtin_module_table_len = VL_ARRAY_SIZE(vl_builtin_module_table);
constinit const vl_builtin_module_t vl_builtin_extensible_module_table[] = {
    VL_REGISTERED_EXTENSIBLE_MODULES(VL_MODULE_ENTRY){0, nullptr},
};
// the table ends in a terminator so that it is never empty
constinit const size_t vl_builtin_extensible_module_table_len = VL_ARRAY_SIZE(vl_builtin_extensible_module_table) - 1;
#undef VL_MODULE_ENTRY

// A linear scan by qstr that does not depend on the order of the entries. It is bounded by len, so
// the extensible table's terminator is not compared.
static const vl_obj_module_t *find_builtin(const vl_builtin_module_t *table, size_t len, qstr module_name) {
    for (size_t i = 0; i < len; i++) {
        if (table[i].name == module_name) {
            return table[i].module;
        }
    }
    return nullptr;
}

// Goes through vl_obj_module_get_globals, so asking for __main__ yields the live dict_main, not
// the null pointer in its record.
vl_obj_dict_t *vl_module_builtin_globals(qstr module_name) {
    const vl_obj_module_t *m = find_builtin(vl_builtin_module_table, vl_builtin_module_table_len, module_name);
    return m == nullptr ? nullptr : vl_obj_module_get_globals(VL_OBJ_FROM_PTR(m));
}

vl_obj_t vl_module_get_builtin(qstr module_name, bool extensible) {
    const vl_obj_module_t *m =
        extensible ? find_builtin(vl_builtin_extensible_module_table, vl_builtin_extensible_module_table_len, module_name)
                   : find_builtin(vl_builtin_module_table, vl_builtin_module_table_len, module_name);
    // The usys alias is tried only after the table search fails, whichever table was asked for,
    // and it returns before the __init__ step.
    if (m == nullptr) {
        if (module_name == VL_QSTR_usys) {
            return VL_OBJ_FROM_PTR(&vl_module_sys);
        }
        return OBJ_NULL_HANDLE;
    }
    // The result of __init__ is discarded. An exception it raises is not caught here, so it
    // reaches whoever asked for the module.
    vl_obj_t init = module_lookup(vl_obj_module_get_globals(VL_OBJ_FROM_PTR(m)), VL_QSTR___init__);
    if (init != OBJ_NULL_HANDLE) {
        vl_call_function_0(init);
    }
    return VL_OBJ_FROM_PTR(m);
}
