// bool: False and True are immediates; arithmetic treats them as 0 and 1.
#include "py/obj.h"
#include "py/runtime.h"

// Prints, constructs and operates on the two boolean constants, telling them apart by comparing
// handles, and passes operators on to int once the operand has become 0 or 1.
static void bool_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    bool value = self_in == vl_const_true;
    if (kind == PRINT_JSON) {
        vl_print_str(print, value ? "true" : "false");
    } else {
        vl_print_str(print, value ? "True" : "False");
    }
}

static vl_obj_t bool_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    if (n_kw != 0 || n_args > 1) {
        vl_raise_TypeError(VL_ERROR_TEXT("function takes at most 1 argument"));
    }
    // The count is tested first, so bool() gives False without reading args.
    return vl_obj_new_bool(n_args == 1 && vl_obj_is_true(args[0]));
}

static inline vl_obj_t bool_as_int(vl_obj_t o) {
    return VL_OBJ_NEW_SMALL_INT(o == vl_const_true ? 1 : 0);
}

static vl_obj_t bool_unary_op(vl_unary_op_t op, vl_obj_t o_in) {
    if (op == VL_UNARY_OP_LEN) {
        return OBJ_NULL_HANDLE;
    }
    if (op == VL_UNARY_OP_BOOL) {
        return o_in;
    }
    return vl_unary_op(op, bool_as_int(o_in));
}

static vl_obj_t bool_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    const vl_obj_type_t *int_type = &vl_type_int;
    // Only the left operand is converted; int's own slot receives rhs_in as it came. True + 2
    // becomes 1 + 2 and gives the int 3, not a boolean.
    return VL_OBJ_TYPE_GET_SLOT(int_type, binary_op)(op, bool_as_int(lhs_in), rhs_in);
}

// bool derives from int, so isinstance(True, int) holds and int's methods
// are found on booleans.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_bool, VL_QSTR_bool, TYPE_FLAG_EQ_ANY_TYPE | TYPE_FLAG_JSON,
    make_new, bool_make_new, print, bool_print, unary_op, bool_unary_op, binary_op, bool_binary_op,
    parent, &vl_type_int);
