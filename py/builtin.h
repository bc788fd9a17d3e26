// The built-in functions and the lazy iterator types of the `builtins`
// module (enumerate, filter, map, zip, reversed), the polymorphic iterator
// that also owns a finaliser, and the helpers behind isinstance/issubclass.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

// ---------------------------------------------------------------------------
// Iterator types. Each is TYPE_ITER_ITERNEXT with make_new and iternext.

struct vl_obj_enumerate_t {
    vl_obj_base_t base;
    vl_obj_t iter;
    // 64 bits, so that a count started near the top of the word still
    // yields the right (big) integers instead of wrapping
    long long cur;
};

struct vl_obj_filter_t {
    vl_obj_base_t base;
    vl_obj_t fun;   // the predicate, or None for truth
    vl_obj_t iter;
};

struct vl_obj_map_t {
    vl_obj_base_t base;
    size_t n_iters;
    vl_obj_t fun;
    vl_obj_t iters[];
};

struct vl_obj_zip_t {
    vl_obj_base_t base;
    size_t n_iters;
    vl_obj_t iters[];
};

struct vl_obj_reversed_t {
    vl_obj_base_t base;
    vl_obj_t seq;
    vl_uint_t cur_index;   // items not yet produced
};

extern const vl_obj_type_t vl_type_enumerate;
extern const vl_obj_type_t vl_type_filter;
extern const vl_obj_type_t vl_type_map;
extern const vl_obj_type_t vl_type_zip;
extern const vl_obj_type_t vl_type_reversed;

// A polymorphic iterator whose resources are released when the collector
// frees it: allocate it with vl_obj_malloc_with_finaliser and the type
// vl_type_polymorph_iter_with_finaliser; __del__ calls finaliser(self).
struct vl_obj_polymorph_iter_with_finaliser_t {
    vl_obj_base_t base;
    vl_fun_1_t iternext;
    vl_fun_1_t finaliser;
};
extern const vl_obj_type_t vl_type_polymorph_iter_with_finaliser;

// ---------------------------------------------------------------------------
// Class tests

// Whether a is a subclass of classinfo (a class, or a tuple of classes);
// TypeError when classinfo is neither.
bool vl_builtin_is_subclass(vl_obj_t a, vl_obj_t classinfo);

// ---------------------------------------------------------------------------
// Function objects of the module (the names the rest of the core calls).

extern const vl_obj_fun_builtin_var_t vl_builtin___build_class___obj;
extern const vl_obj_fun_builtin_var_t vl_builtin___import___obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin___repl_print___obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_next_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_isinstance_obj;
extern const vl_obj_fun_builtin_fixed_t vl_builtin_issubclass_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_compile_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_eval_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_exec_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_input_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_print_obj;
extern const vl_obj_fun_builtin_var_t vl_builtin_help_obj;

// The code object made by compile(): the module function and the context
// whose globals exec/eval replace.
struct vl_module_context_t;
struct vl_obj_code_t {
    vl_obj_base_t base;
    vl_obj_t module_fun;
    vl_module_context_t *context;
};
extern const vl_obj_type_t vl_type_code;

// The builtins module's globals.
struct vl_obj_dict_t;
extern const vl_obj_dict_t vl_module_builtins_globals;
