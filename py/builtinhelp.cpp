// help(): the welcome text, the list of built-in modules, and the contents
// of a module, a class or an object's class.
#include "py/builtin.h"

#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"

#ifndef TALLOW_VERSION_TEXT
#define TALLOW_VERSION_TEXT "1.0.0"
#endif

// Width of one column in print_modules. A longer name spills into the next column's space, and the
// padding after it is counted from there.
static constexpr size_t HELP_COLUMN_WIDTH = 18;
static constexpr size_t HELP_COLUMNS = 4;

static const vl_print_t *help_print() { return &vl_sys_stdout_print; }

static void print_welcome() {
    const vl_print_t *print = help_print();
    vl_cprintf(print, VL_ERROR_TEXT("Welcome to Mossgate Tallow %s!\r\n\r\nVisit "), TALLOW_VERSION_TEXT);
    vl_print_str(print, "https://tallow.mossgate.org");
    vl_cprintf(print, VL_ERROR_TEXT(" for more information.\r\n\r\nTo list built-in modules type "));
    vl_print_str(print, "`help(\"modules\")`.\r\n");
}

// Byte order of two names, with a prefix sorting first: memcmp covers only the shorter length, so
// "io" and "ios" tie there and the length decides.
static bool qstr_before(qstr a, qstr b) {
    size_t la, lb;
    const byte *da = qstr_data(a, &la);
    const byte *db = qstr_data(b, &lb);
    int c = memcmp(da, db, la < lb ? la : lb);
    return c < 0 || (c == 0 && la < lb);
}

// Every built-in module name, sorted, in columns read top to bottom.
static void print_modules() {
    const vl_print_t *print = help_print();
    size_t n = vl_builtin_module_table_len + vl_builtin_extensible_module_table_len;
    qstr *names = m_new<qstr>(n);
    for (size_t i = 0; i < vl_builtin_module_table_len; i++) {
        names[i] = vl_builtin_module_table[i].name;
    }
    for (size_t i = 0; i < vl_builtin_extensible_module_table_len; i++) {
        names[vl_builtin_module_table_len + i] = vl_builtin_extensible_module_table[i].name;
    }
    // the two tables are each sorted: an insertion sort merges them cheaply
    for (size_t i = 1; i < n; i++) {
        // Names before index i are already in order. Stopping at the first name that q does not
        // precede keeps equal names in table order.
        qstr q = names[i];
        size_t j = i;
        while (j > 0 && qstr_before(q, names[j - 1])) {
            names[j] = names[j - 1];
            j--;
        }
        names[j] = q;
    }
    // Rounded up, so a partly filled last column still gets its row: 10 names in 4 columns give
    // (10 + 3) / 4 = 3 rows.
    size_t rows = (n + HELP_COLUMNS - 1) / HELP_COLUMNS;
    for (size_t r = 0; r < rows; r++) {
        for (size_t c = 0; c < HELP_COLUMNS; c++) {
            // Column-major index: with 10 names and 3 rows, row 0 shows names 0, 3, 6 and 9. Row 1
            // shows 1, 4 and 7, then reaches index 10 and stops.
            size_t i = r + c * rows;
            if (i >= n) {
                break;
            }
            size_t len = qstr_len(names[i]);
            vl_printf(print, "%q", names[i]);
            // Between 1 and 18 spaces, so neighbours never touch: a 5-letter name gets 13, an
            // 18-letter name 18, and a 20-letter name 16.
            size_t pad = HELP_COLUMN_WIDTH - len % HELP_COLUMN_WIDTH;
            for (size_t k = 0; k < pad; k++) {
                vl_print_str(print, " ");
            }
        }
        vl_print_str(print, "\n");
    }
    m_free(names);
    vl_cprintf(print, VL_ERROR_TEXT("Plus any modules on the filesystem\r\n"));
}

// Null is accepted because type_dict returns it for a type without a locals_dict slot; nothing is
// printed then.
static void print_dict_entries(const vl_obj_dict_t *dict) {
    if (dict == nullptr) {
        return;
    }
    const vl_print_t *print = help_print();
    const vl_map_t *map = &dict->map;
    // The loop runs over allocated slots, not used ones, so empty and deleted slots have to be
    // skipped.
    for (size_t i = 0; i < map->alloc; i++) {
        if (!vl_map_slot_is_filled(map->table[i].key)) {
            continue;
        }
        vl_print_str(print, "  ");
        vl_obj_print_helper(print, map->table[i].key, PRINT_STR);
        vl_print_str(print, " -- ");
        vl_obj_print_helper(print, map->table[i].value, PRINT_STR);
        vl_print_str(print, "\n");
    }
}

static const vl_obj_dict_t *type_dict(const vl_obj_type_t *type) {
    return VL_OBJ_TYPE_HAS_SLOT(type, locals_dict) ? VL_OBJ_TYPE_GET_SLOT(type, locals_dict) : nullptr;
}

// A class passed in shows its own dict, while an instance shows the dict of its type. Entries of
// base classes are not followed.
static void print_object_help(vl_obj_t obj) {
    const vl_print_t *print = help_print();
    vl_print_str(print, "object ");
    vl_obj_print_helper(print, obj, PRINT_STR);
    vl_printf(print, " is of type %q\r\n", vl_obj_get_type_qstr(obj));
    if (vl_obj_is_type(obj, &vl_type_module)) {
        print_dict_entries(vl_obj_module_get_globals(obj));
    } else if (vl_obj_is_type(obj, &vl_type_type)) {
        print_dict_entries(type_dict(VL_OBJ_TO_PTR<const vl_obj_type_t>(obj)));
    } else {
        print_dict_entries(type_dict(vl_obj_get_type(obj)));
    }
}

static vl_obj_t builtin_help(size_t n_args, const vl_obj_t *args) {
    // The argument is compared as an object handle with the interned name, not by text. Anything
    // else, other strings included, is described as an object.
    if (n_args == 0) {
        print_welcome();
    } else if (args[0] == VL_OBJ_NEW_QSTR(VL_QSTR_modules)) {
        print_modules();
    } else {
        print_object_help(args[0]);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_help_obj, 0, 1, builtin_help);
