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

// ---------------------------------------------------------------------------
// Binding by position: the common call, with only positional values, to a
// function without *args, **kwargs or keyword-only parameters, given at
// least its required and at most all of its positional parameters.

inline bool vl_bc_binds_by_position(const vl_bc_signature_t &sig, size_t n_given) {
    return (sig.scope_flags & (SCOPE_FLAG_VARARGS | SCOPE_FLAG_VARKEYWORDS | SCOPE_FLAG_DEFKWARGS)) == 0 &&
           sig.n_kwonly_args == 0 && n_given <= sig.n_pos_args && n_given + sig.n_def_pos_args >= sig.n_pos_args &&
           sig.n_pos_args <= sig.n_state;
}

// Clears n words from p with plain stores. Frames are a few words, less
// than a call of memset costs; the empty asm keeps the compiler from
// turning the loop back into that call.
inline void vl_clear_words(vl_obj_t *p, size_t n) {
    static_assert(OBJ_NULL_HANDLE == 0, "a cleared word is the null handle");
    for (; n != 0; n--) {
        *p++ = OBJ_NULL_HANDLE;
        __asm__("" : "+r"(p));
    }
}

// Fills the n_pos parameters of a fresh frame (fun_bc and n_state set) and
// clears the rest of its state. The parameters get, in order, the n_lead
// values of lead (a closure's cells), then self unless it is null (a bound
// method's or a constructor's), then the n_args values of args, then the
// defaults of those not given (n_lead + n_args, with self, is at least
// n_pos - n_def). Also sets the empty value and handler stacks.
inline void vl_bind_by_position(vl_code_state_t *code_state, size_t n_pos, size_t n_def, const vl_obj_t *lead,
                                size_t n_lead, vl_obj_t self, const vl_obj_t *args, size_t n_args) {
    const size_t n_state = code_state->n_state;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    // local i is state[n_state - 1 - i]: the parameters fill the top
    vl_obj_t *local = &code_state->state[n_state - 1];
    for (size_t i = 0; i < n_lead; i++) {
        *local-- = lead[i];
    }
    if (self != OBJ_NULL_HANDLE) {
        *local-- = self;
    }
    for (size_t i = 0; i < n_args; i++) {
        *local-- = args[i];
    }
    size_t n_given = size_t(&code_state->state[n_state - 1] - local);
    if (n_given < n_pos) {
        const vl_obj_t *defaults = code_state->fun_bc->extra_args;
        for (size_t i = n_given - (n_pos - n_def); i < n_def; i++) {
            *local-- = defaults[i];
        }
    }
    vl_clear_words(code_state->state, n_state - n_pos);
}

// Replaces each captured local named by the cell list (n_cell local
// numbers) with a new cell holding its bound value.
inline void vl_make_cells(vl_code_state_t *code_state, const byte *cells, size_t n_cell) {
    vl_obj_t *fastn = &code_state->state[code_state->n_state - 1];
    for (size_t i = 0; i < n_cell; i++) {
        vl_obj_t *captured = &fastn[-vl_int_t(cells[i])];
        *captured = vl_obj_new_cell(*captured);
    }
}

// Binds a call by position into a fresh frame (fun_bc and n_state set) as
// vl_bind_by_position does, makes the cells and sets ip to the first
// opcode; after_sig points just past the signature.
inline void vl_setup_code_state_positional(vl_code_state_t *code_state, const vl_bc_signature_t &sig,
                                           const byte *after_sig, const vl_obj_t *lead, size_t n_lead,
                                           vl_obj_t self, const vl_obj_t *args, size_t n_args) {
    size_t n_info, n_cell;
    vl_bc_decode_sizes(&after_sig, &n_info, &n_cell);
    vl_bind_by_position(code_state, sig.n_pos_args, sig.n_def_pos_args, lead, n_lead, self, args, n_args);
    const byte *cells = after_sig + n_info;
    vl_make_cells(code_state, cells, n_cell);
    code_state->ip = cells + n_cell;
}

// ---------------------------------------------------------------------------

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
