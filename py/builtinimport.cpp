// The import machinery: finding modules and packages on sys.path through
// the mount table, running .py and .vly files in their module, relative
// imports, and the `import` statement's three steps.
#include <cstring>

#include "extmod/vfs.h"
#include "py/execsource.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/objboundmeth.h"
#include "py/objdict.h"
#include "py/objfunbc.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/persistentcode.h"
#include "py/runtime.h"

namespace {

constexpr size_t PATH_BUF_SIZE = 96;

vl_obj_t dict_lookup(vl_obj_dict_t *dict, qstr name) {
    vl_map_elem_t *e = vl_map_lookup(&dict->map, VL_OBJ_NEW_QSTR(name), VL_MAP_LOOKUP);
    return e != nullptr ? e->value : OBJ_NULL_HANDLE;
}

void dict_set(vl_obj_dict_t *dict, qstr name, vl_obj_t value) {
    vl_map_lookup(&dict->map, VL_OBJ_NEW_QSTR(name), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

bool is_file(vstr_t *path) {
    return vl_vfs_import_stat(vstr_null_terminated_str(path)) == VL_IMPORT_STAT_FILE;
}

// path (without extension) + ".py", else + ".vly": the path is left with
// the extension that names a file, or ".vly" when neither does.
bool stat_file_py_or_vly(vstr_t *path) {
    vstr_add_str(path, ".py");
    if (is_file(path)) {
        return true;
    }
    vstr_cut_tail_bytes(path, 3);
    vstr_add_str(path, ".vly");
    return is_file(path);
}

// Examines a candidate module path (no extension). DIR: a package, the
// path left as the directory; FILE: the path names the module's file.
vl_import_stat_t stat_module(vstr_t *path) {
    size_t base = path->len;
    vl_import_stat_t st = vl_vfs_import_stat(vstr_null_terminated_str(path));
    if (st == VL_IMPORT_STAT_DIR) {
        vstr_add_str(path, "/__init__");
        bool has_init = stat_file_py_or_vly(path);
        path->len = base;
        if (has_init) {
            return VL_IMPORT_STAT_DIR;
        }
        if (stat_file_py_or_vly(path)) {
            return VL_IMPORT_STAT_FILE;
        }
        path->len = base;
        return VL_IMPORT_STAT_DIR;
    }
    if (stat_file_py_or_vly(path)) {
        return VL_IMPORT_STAT_FILE;
    }
    path->len = base;
    return VL_IMPORT_STAT_NO_EXIST;
}

// Searches sys.path for a top-level module: the first entry that gives a
// result wins.
vl_import_stat_t find_top_level(qstr name, vstr_t *path) {
    size_t n;
    vl_obj_t *items;
    vl_obj_get_array(VL_STATE_VM(vl_sys_path), &n, &items);
    for (size_t i = 0; i < n; i++) {
        path->len = 0;
        size_t len;
        const char *entry = vl_obj_str_get_data(items[i], &len);
        if (len > 0) {
            vstr_add_strn(path, entry, len);
            vstr_add_byte(path, '/');
        }
        vstr_add_str(path, qstr_str(name));
        vl_import_stat_t st = stat_module(path);
        if (st != VL_IMPORT_STAT_NO_EXIST) {
            return st;
        }
    }
    return VL_IMPORT_STAT_NO_EXIST;
}

// Runs one .py or .vly file in the module.
void do_load(vl_obj_t module, vstr_t *path) {
    vl_obj_dict_t *globals = vl_obj_module_get_globals(module);
    qstr file = qstr_from_strn(path->buf, path->len);
    if (path->len >= 3 && memcmp(path->buf + path->len - 3, ".py", 3) == 0) {
        vl_lexer_t *lex = vl_lexer_new_from_file(file);
        dict_set(globals, VL_QSTR___file__, VL_OBJ_NEW_QSTR(lex->source_name));
        vl_parse_compile_execute(lex, VL_PARSE_FILE_INPUT, globals, globals);
        return;
    }
    vl_compiled_module_t cm;
    vl_module_context_t *context = vl_obj_malloc<vl_module_context_t>(&vl_type_module);
    context->globals = globals;
    cm.context = context;
    vl_raw_code_load_file(file, &cm);
    dict_set(globals, VL_QSTR___file__, VL_OBJ_NEW_QSTR(file));
    vl_call_in_scope(vl_make_function_from_proto_fun(cm.rc, context, nullptr), globals, globals);
}

// Takes a half-made module out of sys.modules when its loading raises.
struct loading_t {
    nlr_jump_callback_node_t node;
    qstr name;
};

void forget_module(void *ctx) {
    loading_t *l = static_cast<loading_t *>(ctx);
    vl_obj_dict_t *loaded = VL_STATE_VM(vl_loaded_modules_dict);
    vl_map_lookup(&loaded->map, VL_OBJ_NEW_QSTR(l->name), VL_MAP_LOOKUP_REMOVE_IF_FOUND);
}

VL_NORETURN void no_module(qstr full) {
    vl_raise_msg_varg(&vl_type_ImportError, VL_ERROR_TEXT("no module named '%q'"), full);
}

// One level of a dotted name: full is the name so far, leaf its last
// component, parent the module of the level above (null at the top).
vl_obj_t process_level(qstr full, qstr leaf, vl_obj_t parent) {
    vl_obj_t sys_path = VL_STATE_VM(vl_sys_path);
    size_t n_path;
    vl_obj_t *path_items;
    vl_obj_get_array(sys_path, &n_path, &path_items);
    if (n_path > 0) {
        vl_obj_t loaded = dict_lookup(VL_STATE_VM(vl_loaded_modules_dict), full);
        if (loaded != OBJ_NULL_HANDLE) {
            return loaded;
        }
    }

    char buf[PATH_BUF_SIZE];
    vstr_t path;
    vstr_init_fixed_buf(&path, sizeof(buf), buf);
    vl_import_stat_t st;
    if (parent == OBJ_NULL_HANDLE) {
        vl_obj_t builtin = vl_module_get_builtin(full, false);
        if (builtin != OBJ_NULL_HANDLE) {
            return builtin;
        }
        st = find_top_level(full, &path);
        if (st == VL_IMPORT_STAT_NO_EXIST) {
            builtin = vl_module_get_builtin(full, true);
            if (builtin != OBJ_NULL_HANDLE) {
                return builtin;
            }
            no_module(full);
        }
    } else {
        vl_obj_dict_t *parent_globals = vl_obj_module_get_globals(parent);
        if (parent_globals->map.is_fixed) {
            vl_obj_t sub = dict_lookup(parent_globals, leaf);
            if (sub != OBJ_NULL_HANDLE && vl_obj_is_type(sub, &vl_type_module)) {
                return sub;
            }
        }
        vl_obj_t parent_path = dict_lookup(parent_globals, VL_QSTR___path__);
        if (parent_path == OBJ_NULL_HANDLE) {
            no_module(full);
        }
        size_t len;
        const char *text = vl_obj_str_get_data(parent_path, &len);
        vstr_add_strn(&path, text, len);
        vstr_add_byte(&path, '/');
        vstr_add_str(&path, qstr_str(leaf));
        st = stat_module(&path);
        if (st == VL_IMPORT_STAT_NO_EXIST) {
            no_module(full);
        }
    }

    vl_obj_t module = vl_obj_new_module(full);
    loading_t loading;
    loading.name = full;
    nlr_push_jump_callback(&loading.node, forget_module);
    if (st == VL_IMPORT_STAT_DIR) {
        vl_obj_dict_t *globals = vl_obj_module_get_globals(module);
        dict_set(globals, VL_QSTR___path__, vl_obj_new_str(path.buf, path.len));
        vstr_add_str(&path, "/__init__");
        if (stat_file_py_or_vly(&path)) {
            do_load(module, &path);
        }
    } else {
        do_load(module, &path);
    }
    gc_collect();
    if (parent != OBJ_NULL_HANDLE) {
        dict_set(vl_obj_module_get_globals(parent), leaf, module);
    }
    nlr_pop_jump_callback(false);
    return module;
}

// The absolute name of a relative import.
qstr resolve_relative(const char *name, size_t name_len, vl_int_t level, vl_obj_t globals_in) {
    vl_obj_dict_t *globals;
    if (globals_in != OBJ_NULL_HANDLE && globals_in != vl_const_none) {
        if (vl_obj_get_type(globals_in) != &vl_type_dict) {
            vl_raise_type(&vl_type_TypeError);
        }
        globals = VL_OBJ_TO_PTR<vl_obj_dict_t>(globals_in);
    } else {
        globals = vl_globals_get();
    }
    vl_obj_t this_name = dict_lookup(globals, VL_QSTR___name__);
    size_t len = 0;
    const char *text = this_name != OBJ_NULL_HANDLE ? vl_obj_str_get_data(this_name, &len) : "";
    if (dict_lookup(globals, VL_QSTR___path__) != OBJ_NULL_HANDLE) {
        level--;   // a package's __init__: the package itself is the first level
    }
    for (; level > 0 && len > 0; level--) {
        while (len > 0 && text[len - 1] != '.') {
            len--;
        }
        if (len > 0) {
            len--;   // the '.'
        }
    }
    if (len == 0) {
        vl_raise_msg(&vl_type_ImportError, VL_ERROR_TEXT("can't perform relative import"));
    }
    vstr_t abs;
    vstr_init(&abs, len + 1 + name_len);
    vstr_add_strn(&abs, text, len);
    if (name_len > 0) {
        vstr_add_byte(&abs, '.');
        vstr_add_strn(&abs, name, name_len);
    }
    qstr q = qstr_from_strn(abs.buf, abs.len);
    vstr_clear(&abs);
    return q;
}

}  // namespace

vl_obj_t vl_builtin___import___default(size_t n_args, const vl_obj_t *args) {
    vl_obj_t fromlist = n_args >= 4 ? args[3] : vl_const_none;
    vl_int_t level = n_args >= 5 ? vl_obj_get_int(args[4]) : 0;
    if (level < 0) {
        vl_raise_type(&vl_type_ValueError);
    }
    size_t name_len;
    const char *name = vl_obj_str_get_data(args[0], &name_len);
    qstr full;
    if (level > 0) {
        full = resolve_relative(name, name_len, level, n_args >= 2 ? args[1] : OBJ_NULL_HANDLE);
    } else {
        if (name_len == 0) {
            vl_raise_type(&vl_type_ValueError);
        }
        full = qstr_from_strn(name, name_len);
    }
    const char *text = qstr_str(full);
    size_t len = strlen(text);
    vl_obj_t top = OBJ_NULL_HANDLE;
    vl_obj_t module = OBJ_NULL_HANDLE;
    size_t start = 0;
    for (size_t i = 0; i <= len; i++) {
        if (i < len && text[i] != '.') {
            continue;
        }
        qstr level_name = i == len ? full : qstr_from_strn(text, i);
        qstr leaf = qstr_from_strn(text + start, i - start);
        module = process_level(level_name, leaf, module);
        if (top == OBJ_NULL_HANDLE) {
            top = module;
        }
        start = i + 1;
    }
    return fromlist == vl_const_none ? top : module;
}

vl_obj_t vl_import_name(qstr name, vl_obj_t fromlist, vl_obj_t level) {
    vl_obj_t args[5] = {VL_OBJ_NEW_QSTR(name), VL_OBJ_FROM_PTR(vl_globals_get()), vl_const_none, fromlist, level};
    vl_obj_dict_t *overrides = VL_STATE_VM(vl_module_builtins_override_dict);
    if (overrides != nullptr) {
        vl_map_elem_t *elem = vl_map_lookup(&overrides->map, VL_OBJ_NEW_QSTR(VL_QSTR___import__), VL_MAP_LOOKUP);
        if (elem != nullptr) {
            return vl_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return vl_builtin___import___default(5, args);
}

vl_obj_t vl_import_from(vl_obj_t module, qstr name) {
    vl_obj_t dest[2];
    vl_load_method_maybe(module, name, dest);
    if (dest[0] != OBJ_NULL_HANDLE) {
        return dest[1] == OBJ_NULL_HANDLE ? dest[0] : vl_obj_new_bound_meth(dest[0], dest[1]);
    }
    // a submodule of a package not imported yet
    vl_obj_t pkg_name = OBJ_NULL_HANDLE;
    if (vl_obj_is_type(module, &vl_type_module)) {
        vl_obj_dict_t *globals = vl_obj_module_get_globals(module);
        if (dict_lookup(globals, VL_QSTR___path__) != OBJ_NULL_HANDLE) {
            pkg_name = dict_lookup(globals, VL_QSTR___name__);
        }
    }
    if (pkg_name == OBJ_NULL_HANDLE) {
        vl_raise_msg_varg(&vl_type_ImportError, VL_ERROR_TEXT("can't import name %q"), name);
    }
    size_t len;
    const char *text = vl_obj_str_get_data(pkg_name, &len);
    vstr_t sub;
    vstr_init(&sub, len + 1 + strlen(qstr_str(name)));
    vstr_add_strn(&sub, text, len);
    vstr_add_byte(&sub, '.');
    vstr_add_str(&sub, qstr_str(name));
    qstr sub_name = qstr_from_strn(sub.buf, sub.len);
    vstr_clear(&sub);
    vl_obj_t args[5] = {VL_OBJ_NEW_QSTR(sub_name), vl_const_none, vl_const_none, vl_const_true,
                        VL_OBJ_NEW_SMALL_INT(0)};
    return vl_builtin___import___default(5, args);
}

void vl_import_all(vl_obj_t module) {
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
