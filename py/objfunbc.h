// Callables made from compiled code: bytecode functions (plain, generator
// and coroutine kinds), closures with their cells, and generator instances.
#pragma once

#include "py/bc.h"
#include "py/obj.h"
#include "py/vm.h"

// A bytecode function. extra_args holds the positional defaults in order,
// then, when the function has keyword-only defaults, one dict of them.
struct vl_obj_fun_bc_t {
    vl_obj_base_t base;
    const vl_module_context_t *context;
    vl_raw_code_t *const *child_table;
    const byte *bytecode;
    vl_obj_t extra_args[];
};

extern const vl_obj_type_t vl_type_fun_bc;
extern const vl_obj_type_t vl_type_gen_wrap;
extern const vl_obj_type_t vl_type_coro_wrap;
extern const vl_obj_type_t vl_type_closure;
extern const vl_obj_type_t vl_type_cell;
extern const vl_obj_type_t vl_type_gen_instance;
extern const vl_obj_type_t vl_type_coro_instance;

// Whether o is a bytecode function of any kind.
bool vl_obj_is_fun_bc(vl_obj_t o);

// def_args: null, or two handles (positional-defaults tuple or null,
// keyword-defaults dict or null).
vl_obj_t vl_obj_new_fun_bc(const vl_obj_t *def_args, const byte *bytecode, const vl_module_context_t *context,
                           vl_raw_code_t *const *child_table);
// Attribute loads of function objects: __name__ and __globals__.
void vl_obj_fun_bc_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest);
// The function's simple name.
qstr vl_obj_fun_get_name(vl_obj_t fun);

struct vl_obj_cell_t {
    vl_obj_base_t base;
    vl_obj_t obj;   // null while unbound
};
vl_obj_t vl_obj_new_cell(vl_obj_t value);
inline vl_obj_t vl_obj_cell_get(vl_obj_t cell) { return VL_OBJ_TO_PTR<vl_obj_cell_t>(cell)->obj; }
inline void vl_obj_cell_set(vl_obj_t cell, vl_obj_t value) { VL_OBJ_TO_PTR<vl_obj_cell_t>(cell)->obj = value; }

struct vl_obj_closure_t {
    vl_obj_base_t base;
    vl_obj_t fun;
    size_t n_closed;
    vl_obj_t closed[];
};
vl_obj_t vl_obj_new_closure(vl_obj_t fun, size_t n_closed, const vl_obj_t *closed);

// A generator or coroutine instance: the frame lives inside it.
// pend_exc: None when idle, null while executing, else an exception to
// raise at the next resume. code_state.ip null: finished.
struct vl_obj_gen_instance_t {
    vl_obj_base_t base;
    vl_obj_t pend_exc;
    vl_code_state_t code_state;
};

// Resumes gen with send_value or throw_value (one of them, the other null);
// *ret receives the yielded value, the return value or the exception.
vl_vm_return_kind_t vl_obj_gen_resume(vl_obj_t gen, vl_obj_t send_value, vl_obj_t throw_value, vl_obj_t *ret);
// Resumes any iterator the way yield from needs.
vl_vm_return_kind_t vl_resume(vl_obj_t obj, vl_obj_t send_value, vl_obj_t throw_value, vl_obj_t *ret);
