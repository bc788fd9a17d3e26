// Native function objects in their five shapes: fixed arity 0 to 3 without
// keywords, and variable arity with a signature word (py/argcheck.h) that
// may allow keywords. Each shape's call slot checks the arity before the C
// function runs, so native code sees only argument counts it declared.
//
// Constant function objects are defined with the VL_DEFINE_CONST_FUN_OBJ_*
// macros; their address is the object's handle.
#pragma once

#include "py/argcheck.h"
#include "py/obj.h"

struct vl_map_t;

typedef vl_obj_t (*vl_fun_0_t)();
typedef vl_obj_t (*vl_fun_2_t)(vl_obj_t, vl_obj_t);
typedef vl_obj_t (*vl_fun_3_t)(vl_obj_t, vl_obj_t, vl_obj_t);
typedef vl_obj_t (*vl_fun_var_t)(size_t n_args, const vl_obj_t *args);
// Keyword shape: the keyword map holds the call's (key, value) pairs.
typedef vl_obj_t (*vl_fun_kw_t)(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args);

// Fixed arity; the type says how many arguments (0 to 3).
struct vl_obj_fun_builtin_fixed_t {
    vl_obj_base_t base;
    union {
        vl_fun_0_t _0;
        vl_fun_1_t _1;
        vl_fun_2_t _2;
        vl_fun_3_t _3;
    } fun;
};

struct vl_obj_fun_builtin_var_t {
    vl_obj_base_t base;
    uint32_t sig;
    union {
        vl_fun_var_t var;
        vl_fun_kw_t kw;
    } fun;
};

extern const vl_obj_type_t vl_type_fun_builtin_0;
extern const vl_obj_type_t vl_type_fun_builtin_1;
extern const vl_obj_type_t vl_type_fun_builtin_2;
extern const vl_obj_type_t vl_type_fun_builtin_3;
extern const vl_obj_type_t vl_type_fun_builtin_var;

// Whether o is a native function object of any shape.
inline bool vl_obj_is_native_fun(vl_obj_t o) {
    return vl_obj_is_obj(o) && o != OBJ_NULL_HANDLE && o != OBJ_SENTINEL_HANDLE &&
           (VL_OBJ_TO_PTR<const vl_obj_base_t>(o)->type->flags & TYPE_FLAG_NATIVE_FUNCTION) != 0;
}

#define VL_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    constinit const vl_obj_fun_builtin_fixed_t obj_name = {{&vl_type_fun_builtin_0}, {._0 = fun_name}}
#define VL_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    constinit const vl_obj_fun_builtin_fixed_t obj_name = {{&vl_type_fun_builtin_1}, {._1 = fun_name}}
#define VL_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    constinit const vl_obj_fun_builtin_fixed_t obj_name = {{&vl_type_fun_builtin_2}, {._2 = fun_name}}
#define VL_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    constinit const vl_obj_fun_builtin_fixed_t obj_name = {{&vl_type_fun_builtin_3}, {._3 = fun_name}}
// At least n_args_min positional arguments, no keywords.
#define VL_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)                                \
    constinit const vl_obj_fun_builtin_var_t obj_name = {                                         \
        {&vl_type_fun_builtin_var}, VL_OBJ_FUN_MAKE_SIG(n_args_min, VL_OBJ_FUN_ARGS_MAX, false), \
        {.var = fun_name}}
// Between n_args_min and n_args_max positional arguments, no keywords.
#define VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name)                          \
    constinit const vl_obj_fun_builtin_var_t obj_name = {                                                       \
        {&vl_type_fun_builtin_var}, VL_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
// At least n_args_min positional arguments and any keywords.
#define VL_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)                                \
    constinit const vl_obj_fun_builtin_var_t obj_name = {                                        \
        {&vl_type_fun_builtin_var}, VL_OBJ_FUN_MAKE_SIG(n_args_min, VL_OBJ_FUN_ARGS_MAX, true), \
        {.kw = fun_name}}
