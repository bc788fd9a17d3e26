// Compiling and running source: parse, compile and call the module
// function in given globals and locals (the file runner and module
// loading).
#include "py/builtinexec.h"

#include <cstring>

#include "py/compile.h"
#include "py/map.h"
#include "py/objboundmeth.h"
#include "py/objdict.h"
#include "py/objfunbc.h"
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

// Restores the caller's globals and locals when a jump passes.
struct saved_scope_t {
    nlr_jump_callback_node_t node;
    vl_obj_dict_t *globals;
    vl_obj_dict_t *locals;
};

void restore_scope(void *ctx) {
    saved_scope_t *s = static_cast<saved_scope_t *>(ctx);
    vl_globals_set(s->globals);
    vl_locals_set(s->locals);
}

}  // namespace

vl_obj_t vl_parse_compile_execute(vl_lexer_t *lex, vl_parse_input_kind_t input_kind, vl_obj_dict_t *globals,
                                  vl_obj_dict_t *locals) {
    saved_scope_t saved;
    saved.globals = vl_globals_get();
    saved.locals = vl_locals_get();
    nlr_push_jump_callback(&saved.node, restore_scope);
    if (globals != nullptr) {
        vl_globals_set(globals);
        vl_locals_set(locals);
    }
    qstr source_name = lex->source_name;
    vl_parse_tree_t tree = vl_parse(lex, input_kind);
    // the compiler binds the module function to the current globals
    vl_obj_t fun = vl_compile(&tree, source_name, input_kind == VL_PARSE_SINGLE_INPUT);
    vl_obj_t ret = fun;
    if (globals != nullptr) {
        ret = vl_call_function_0(fun);
    }
    nlr_pop_jump_callback(true);
    return ret;
}

// ---------------------------------------------------------------------------
// Stand-ins for the import steps until the import machinery is linked in:
// built-in modules only.

// The import algorithm, when the import machinery is linked in.
vl_obj_t vl_builtin___import___default(size_t n_args, const vl_obj_t *args) __attribute__((weak));

__attribute__((weak)) vl_obj_t vl_import_name(qstr name, vl_obj_t fromlist, vl_obj_t level) {
    vl_obj_t args[5] = {VL_OBJ_NEW_QSTR(name), VL_OBJ_FROM_PTR(vl_globals_get()), vl_const_none, fromlist, level};
    vl_obj_dict_t *overrides = VL_STATE_VM(vl_module_builtins_override_dict);
    if (overrides != nullptr) {
        vl_map_elem_t *elem = vl_map_lookup(&overrides->map, VL_OBJ_NEW_QSTR(VL_QSTR___import__), VL_MAP_LOOKUP);
        if (elem != nullptr) {
            return vl_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    if (vl_builtin___import___default != nullptr) {
        return vl_builtin___import___default(5, args);
    }
    // built-in modules only
    vl_obj_t module = vl_module_get_builtin(name, false);
    if (module == OBJ_NULL_HANDLE) {
        module = vl_module_get_builtin(name, true);
    }
    if (module == OBJ_NULL_HANDLE) {
        vl_raise_msg_varg(&vl_type_ImportError, VL_ERROR_TEXT("no module named '%q'"), name);
    }
    const char *text = qstr_str(name);
    const char *dot = strchr(text, '.');
    if (fromlist == vl_const_none && dot != nullptr) {
        // `import a.b` binds the top-level package
        qstr top = qstr_from_strn(text, size_t(dot - text));
        vl_obj_t top_module = vl_module_get_builtin(top, false);
        if (top_module != OBJ_NULL_HANDLE) {
            return top_module;
        }
    }
    return module;
}

__attribute__((weak)) vl_obj_t vl_import_from(vl_obj_t module, qstr name) {
    vl_obj_t dest[2];
    vl_load_method_maybe(module, name, dest);
    if (dest[0] == OBJ_NULL_HANDLE) {
        vl_raise_msg_varg(&vl_type_ImportError, VL_ERROR_TEXT("can't import name %q"), name);
    }
    return dest[1] == OBJ_NULL_HANDLE ? dest[0] : vl_obj_new_bound_meth(dest[0], dest[1]);
}

__attribute__((weak)) void vl_import_all(vl_obj_t module) {
    vl_obj_dict_t *globals = vl_obj_module_get_globals(module);
    vl_map_t *map = &globals->map;
    for (size_t i = 0; i < map->alloc; i++) {
        vl_obj_t key = map->table[i].key;
        if (!vl_map_slot_is_filled(key)) {
            continue;
        }
        qstr q = VL_OBJ_QSTR_VALUE(key);
        if (qstr_str(q)[0] != '_') {
            vl_store_name(q, map->table[i].value);
        }
    }
}
