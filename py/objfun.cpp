// Native function objects: the call slots of the five shapes.
#include "py/objfun.h"

#include "py/map.h"
#include "py/runtime.h"

// The fixed shapes check with the signature of exactly n arguments and no
// keywords: 0, 0x20002, 0x40004, 0x60006.
static_assert(VL_OBJ_FUN_MAKE_SIG(0, 0, false) == 0 && VL_OBJ_FUN_MAKE_SIG(1, 1, false) == 0x20002 &&
              VL_OBJ_FUN_MAKE_SIG(2, 2, false) == 0x40004 && VL_OBJ_FUN_MAKE_SIG(3, 3, false) == 0x60006);

static const vl_obj_fun_builtin_fixed_t *fixed_self(vl_obj_t self_in) {
    return VL_OBJ_TO_PTR<const vl_obj_fun_builtin_fixed_t>(self_in);
}

static vl_obj_t fun_builtin_0_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num_sig(n_args, n_kw, VL_OBJ_FUN_MAKE_SIG(0, 0, false));
    return fixed_self(self_in)->fun._0();
}

static vl_obj_t fun_builtin_1_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num_sig(n_args, n_kw, VL_OBJ_FUN_MAKE_SIG(1, 1, false));
    return fixed_self(self_in)->fun._1(args[0]);
}

static vl_obj_t fun_builtin_2_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num_sig(n_args, n_kw, VL_OBJ_FUN_MAKE_SIG(2, 2, false));
    return fixed_self(self_in)->fun._2(args[0], args[1]);
}

static vl_obj_t fun_builtin_3_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num_sig(n_args, n_kw, VL_OBJ_FUN_MAKE_SIG(3, 3, false));
    return fixed_self(self_in)->fun._3(args[0], args[1], args[2]);
}

static vl_obj_t fun_builtin_var_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const vl_obj_fun_builtin_var_t *self = VL_OBJ_TO_PTR<const vl_obj_fun_builtin_var_t>(self_in);
    vl_arg_check_num_sig(n_args, n_kw, self->sig);
    if (VL_OBJ_FUN_SIG_TAKES_KW(self->sig)) {
        // The keyword pairs follow the positional values and have the
        // layout of map entries, so the map borrows them in place.
        vl_map_t kw_args;
        vl_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

// No print slot: the generic printer shows "<function>".
#define FUN_BUILTIN_FLAGS (TYPE_FLAG_METHOD_BINDING | TYPE_FLAG_NATIVE_FUNCTION)
VL_DEFINE_CONST_OBJ_TYPE(vl_type_fun_builtin_0, VL_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_0_call);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_fun_builtin_1, VL_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_1_call);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_fun_builtin_2, VL_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_2_call);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_fun_builtin_3, VL_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_3_call);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_fun_builtin_var, VL_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_var_call);
