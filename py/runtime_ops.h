// The runtime layer between the interpreter and the object model: name
// lookup, operators, attribute access with method binding, calls with
// argument expansion, iteration and unpacking. Included by py/runtime.h.
#pragma once

#include "py/obj.h"
#include "py/runtime.h"
#include "py/vlstate.h"

// Special-method names of the operators, as interned-string numbers (all
// among the first 256); 0 (the empty name) where an operator has none.
extern const uint8_t vl_unary_op_method_name[VL_UNARY_OP_NUM_RUNTIME];
extern const uint8_t vl_binary_op_method_name[VL_BINARY_OP_NUM_RUNTIME];

// Distances between the three forms of an arithmetic operator.
constexpr unsigned VL_BINARY_OP_INPLACE_TO_PLAIN = VL_BINARY_OP_OR - VL_BINARY_OP_INPLACE_OR;
constexpr unsigned VL_BINARY_OP_PLAIN_TO_REVERSE = VL_BINARY_OP_REVERSE_OR - VL_BINARY_OP_OR;
static_assert(VL_BINARY_OP_INPLACE_TO_PLAIN == 13 && VL_BINARY_OP_PLAIN_TO_REVERSE == 15);

// ---------------------------------------------------------------------------
// Names in the current globals and locals

inline vl_obj_dict_t *vl_locals_get() { return VL_STATE_THREAD(dict_locals); }
inline vl_obj_dict_t *vl_globals_get() { return VL_STATE_THREAD(dict_globals); }
inline void vl_locals_set(vl_obj_dict_t *d) { VL_STATE_THREAD(dict_locals) = d; }
inline void vl_globals_set(vl_obj_dict_t *d) { VL_STATE_THREAD(dict_globals) = d; }

vl_obj_t vl_load_name(qstr qst);
vl_obj_t vl_load_global(qstr qst);
// A name that is not in the globals: the built-ins, or NameError.
vl_obj_t vl_load_builtin(qstr qst);
void vl_store_name(qstr qst, vl_obj_t obj);
void vl_store_global(qstr qst, vl_obj_t obj);
void vl_delete_name(qstr qst);
void vl_delete_global(qstr qst);
vl_obj_t vl_load_build_class();

// The globals dictionary of the built-in module `builtins`, or null when no
// such module is built in.
vl_obj_dict_t *vl_builtins_dict();

// ---------------------------------------------------------------------------
// Operators

vl_obj_t vl_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs);

// ---------------------------------------------------------------------------
// Attributes

vl_obj_t vl_load_attr(vl_obj_t base, qstr attr);
void vl_load_method(vl_obj_t base, qstr attr, vl_obj_t *dest);
void vl_load_method_protected(vl_obj_t obj, qstr attr, vl_obj_t *dest, bool catch_all_exc);
void vl_convert_member_lookup(vl_obj_t self, const vl_obj_type_t *type, vl_obj_t member, vl_obj_t *dest);
void vl_store_attr(vl_obj_t base, qstr attr, vl_obj_t value);

// A native method read from its type rather than from an instance: calling
// it checks that the first argument is exactly of that type.
struct vl_obj_checked_fun_t {
    vl_obj_base_t base;
    const vl_obj_type_t *type;
    vl_obj_t fun;
};
extern const vl_obj_type_t vl_type_checked_fun;

// ---------------------------------------------------------------------------
// Calls

inline vl_obj_t vl_call_function_2(vl_obj_t fun, vl_obj_t arg1, vl_obj_t arg2) {
    vl_obj_t args[2] = {arg1, arg2};
    return vl_call_function_n_kw(fun, 2, 0, args);
}
vl_obj_t vl_call_method_n_kw(size_t n_args, size_t n_kw, const vl_obj_t *args);
vl_obj_t vl_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const vl_obj_t *args);
// The first half of that call: the flat positional values and keyword
// pairs (*n_pos, then *n_kw pairs at *items) in an area on the Python stack,
// whose start is returned for the caller to release after the call.
void *vl_call_flatten_var_args(bool have_self, size_t n_args_n_kw, const vl_obj_t *args, vl_obj_t **items,
                               size_t *n_pos, size_t *n_kw);

// ---------------------------------------------------------------------------
// Iteration and unpacking

vl_obj_t vl_getiter(vl_obj_t o, vl_obj_iter_buf_t *iter_buf);
vl_obj_t vl_iternext(vl_obj_t o);
vl_obj_t vl_iternext_allow_raise(vl_obj_t o);
vl_fun_1_t type_get_iternext(const vl_obj_type_t *type);
// Builds an iterator over o.__getitem__(0), (1), ... in iter_buf (which
// must not be null); dest holds the loaded __getitem__ and its self.
vl_obj_t vl_obj_new_getitem_iter(const vl_obj_t *dest, vl_obj_iter_buf_t *iter_buf);

void vl_unpack_sequence(vl_obj_t seq, size_t n, vl_obj_t *items);
void vl_unpack_ex(vl_obj_t seq, size_t n_in, vl_obj_t *items);
