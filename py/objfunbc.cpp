// Bytecode functions and their call path (frame on the Python stack,
// argument binding, the interpreter), closures and cells.
#include <cstring>

#include "py/gc.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objfunbc.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// ---------------------------------------------------------------------------
// Argument binding

VL_NORETURN static void raise_positional_count(size_t want, size_t got) {
    // The wanted count is the maximum when too many arguments were given and the minimum, without
    // defaults, when too few were. The casts are needed because %d reads an int from the variable
    // arguments.
    vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                      int(want), int(got));
}

// Used for a parameter filled twice and for a repeated name inside **kwargs. key must be a qstr
// handle, as its value is printed with %q.
VL_NORETURN static void raise_multiple_values(vl_obj_t key) {
    vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("function got multiple values for argument '%q'"),
                      VL_OBJ_QSTR_VALUE(key));
}

void vl_setup_code_state(vl_code_state_t *code_state, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const byte *ip = code_state->fun_bc->bytecode;
    vl_bc_signature_t sig;
    vl_bc_decode_signature(&ip, &sig);
    vl_setup_code_state_sig(code_state, sig, ip, n_args, n_kw, args);
}

// Binds a call with keywords to a function whose parameters are all
// positional ones (no *args, **kwargs or keyword-only parameters, no
// keyword defaults), given at most n_pos positional values.
static void setup_named(vl_code_state_t *code_state, const vl_bc_signature_t &sig, const byte *ip, size_t n_args,
                        size_t n_kw, const vl_obj_t *args) {
    const vl_obj_fun_bc_t *self = code_state->fun_bc;
    size_t n_info, n_cell;
    vl_bc_decode_sizes(&ip, &n_info, &n_cell);
    const byte *code_info = ip;
    const size_t n_pos = sig.n_pos_args;
    const size_t first_def = n_pos - sig.n_def_pos_args;

    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    vl_clear_words(code_state->state, code_state->n_state);
    vl_obj_t *fastn = &code_state->state[code_state->n_state - 1];
    for (size_t i = 0; i < n_args; i++) {
        fastn[-vl_int_t(i)] = args[i];
    }
    const uint16_t *qstr_table = self->context->constants.qstr_table;
    const byte *names = vl_decode_uint_skip(code_info);   // past the function's name
    const vl_obj_t *kw_args = args + n_args;
    for (size_t k = 0; k < n_kw; k++) {
        vl_obj_t key = kw_args[2 * k];
        const byte *p = names;
        size_t i = 0;
        while (VL_OBJ_NEW_QSTR(qstr_table[vl_decode_uint(&p)]) != key) {
            if (++i == n_pos) {
                vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("unexpected keyword argument '%q'"),
                                  VL_OBJ_QSTR_VALUE(key));
            }
        }
        if (fastn[-vl_int_t(i)] != OBJ_NULL_HANDLE) {
            raise_multiple_values(key);
        }
        fastn[-vl_int_t(i)] = kw_args[2 * k + 1];
    }
    for (size_t i = n_pos; i-- > first_def;) {
        if (fastn[-vl_int_t(i)] == OBJ_NULL_HANDLE) {
            fastn[-vl_int_t(i)] = self->extra_args[i - first_def];
        }
    }
    for (size_t i = first_def; i-- > n_args;) {
        if (fastn[-vl_int_t(i)] == OBJ_NULL_HANDLE) {
            vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("function missing required positional argument #%d"),
                              int(i));
        }
    }
    const byte *cells = code_info + n_info;
    vl_make_cells(code_state, cells, n_cell);
    code_state->ip = cells + n_cell;
}

void vl_setup_code_state_sig(vl_code_state_t *code_state, const vl_bc_signature_t &sig, const byte *ip,
                             size_t n_args, size_t n_kw, const vl_obj_t *args) {
    if (n_kw == 0 && vl_bc_binds_by_position(sig, n_args)) {
        vl_setup_code_state_positional(code_state, sig, ip, nullptr, 0, OBJ_NULL_HANDLE, args, n_args);
        return;
    }
    if (n_kw != 0 && n_args <= sig.n_pos_args && sig.n_kwonly_args == 0 && sig.n_pos_args > 0 &&
        sig.n_pos_args <= sig.n_state &&
        (sig.scope_flags & (SCOPE_FLAG_VARARGS | SCOPE_FLAG_VARKEYWORDS | SCOPE_FLAG_DEFKWARGS)) == 0) {
        setup_named(code_state, sig, ip, n_args, n_kw, args);
        return;
    }
    const vl_obj_fun_bc_t *self = code_state->fun_bc;
    size_t n_info, n_cell;
    vl_bc_decode_sizes(&ip, &n_info, &n_cell);
    const byte *code_info = ip;

    size_t n_state = code_state->n_state;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    vl_obj_t *fastn = &code_state->state[n_state - 1];
    vl_clear_words(code_state->state, n_state);

    const size_t n_pos = sig.n_pos_args;
    const size_t n_kwonly = sig.n_kwonly_args;
    const size_t n_def = sig.n_def_pos_args;
    const size_t first_def = n_pos - n_def;
    const bool has_kw_defaults = (sig.scope_flags & SCOPE_FLAG_DEFKWARGS) != 0;
    const vl_obj_t *kw_args = args + n_args;
    // where *args goes, then **kwargs
    vl_obj_t *var = fastn - n_pos - n_kwonly;

    if (n_args > n_pos) {
        if (!(sig.scope_flags & SCOPE_FLAG_VARARGS)) {
            raise_positional_count(n_pos, n_args);
        }
        *var-- = vl_obj_new_tuple(n_args - n_pos, args + n_pos);
        n_args = n_pos;
    } else {
        if (sig.scope_flags & SCOPE_FLAG_VARARGS) {
            *var-- = vl_const_empty_tuple();
        }
        if (n_kw == 0 && !has_kw_defaults) {
            if (n_args < first_def) {
                raise_positional_count(first_def, n_args);
            }
            for (size_t i = n_args; i < n_pos; i++) {
                fastn[-vl_int_t(i)] = self->extra_args[i - first_def];
            }
        }
    }
    for (size_t i = 0; i < n_args; i++) {
        fastn[-vl_int_t(i)] = args[i];
    }

    if (n_kw > 0 || has_kw_defaults) {
        vl_obj_t kw_dict = OBJ_NULL_HANDLE;
        if (sig.scope_flags & SCOPE_FLAG_VARKEYWORDS) {
            kw_dict = vl_obj_new_dict(n_kw);
            *var = kw_dict;
        }
        const uint16_t *qstr_table = self->context->constants.qstr_table;
        const byte *names = vl_decode_uint_skip(code_info);   // past the function's name
        for (size_t k = 0; k < n_kw; k++) {
            vl_obj_t key = kw_args[2 * k];
            vl_obj_t value = kw_args[2 * k + 1];
            const byte *p = names;
            bool matched = false;
            for (size_t i = 0; i < n_pos + n_kwonly; i++) {
                if (VL_OBJ_NEW_QSTR(qstr_table[vl_decode_uint(&p)]) == key) {
                    if (fastn[-vl_int_t(i)] != OBJ_NULL_HANDLE) {
                        raise_multiple_values(key);
                    }
                    fastn[-vl_int_t(i)] = value;
                    matched = true;
                    break;
                }
            }
            if (matched) {
                continue;
            }
            if (kw_dict == OBJ_NULL_HANDLE) {
                vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("unexpected keyword argument '%q'"),
                                  VL_OBJ_QSTR_VALUE(key));
            }
            vl_map_t *map = &VL_OBJ_TO_PTR<vl_obj_dict_t>(kw_dict)->map;
            if (vl_map_lookup(map, key, VL_MAP_LOOKUP) != nullptr) {
                raise_multiple_values(key);
            }
            vl_obj_dict_store(kw_dict, key, value);
        }
        for (size_t i = n_pos; i-- > first_def;) {
            if (fastn[-vl_int_t(i)] == OBJ_NULL_HANDLE) {
                fastn[-vl_int_t(i)] = self->extra_args[i - first_def];
            }
        }
        for (size_t i = first_def; i-- > 0;) {
            if (fastn[-vl_int_t(i)] == OBJ_NULL_HANDLE) {
                vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("function missing required positional argument #%d"),
                                  int(i));
            }
        }
        if (n_kwonly > 0) {
            const byte *p = names;
            for (size_t i = 0; i < n_pos; i++) {
                p = vl_decode_uint_skip(p);
            }
            for (size_t i = 0; i < n_kwonly; i++) {
                vl_obj_t name = VL_OBJ_NEW_QSTR(qstr_table[vl_decode_uint(&p)]);
                vl_obj_t *slot = &fastn[-vl_int_t(n_pos + i)];
                if (*slot != OBJ_NULL_HANDLE) {
                    continue;
                }
                if (has_kw_defaults) {
                    vl_obj_t defaults = self->extra_args[n_def];
                    vl_map_elem_t *elem =
                        vl_map_lookup(&VL_OBJ_TO_PTR<vl_obj_dict_t>(defaults)->map, name, VL_MAP_LOOKUP);
                    if (elem != nullptr) {
                        *slot = elem->value;
                        continue;
                    }
                }
                vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("function missing required keyword argument '%q'"),
                                  VL_OBJ_QSTR_VALUE(name));
            }
        }
    } else {
        if (n_kwonly > 0) {
            vl_raise_msg(&vl_type_TypeError, VL_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (sig.scope_flags & SCOPE_FLAG_VARKEYWORDS) {
            *var = vl_obj_new_dict(0);
        }
    }

    // captured locals become cells holding their bound values
    const byte *cells = code_info + n_info;
    vl_make_cells(code_state, cells, n_cell);
    code_state->ip = cells + n_cell;
}

// ---------------------------------------------------------------------------
// Bytecode functions

bool vl_obj_is_fun_bc(vl_obj_t o) {
    if (!vl_obj_is_obj(o) || o == OBJ_NULL_HANDLE) {
        return false;
    }
    const vl_obj_type_t *t = vl_obj_get_type(o);
    // Generators and coroutines use the same function record and differ only in type; see
    // vl_make_function_from_proto_fun.
    return t == &vl_type_fun_bc || t == &vl_type_gen_wrap || t == &vl_type_coro_wrap;
}

// Valid only for objects that vl_obj_is_fun_bc accepts. It steps over the signature and the sizes,
// whose bytes have the top bit set except for the last one of each, and then reads the name's
// index, the first entry of the code info.
qstr vl_obj_fun_get_name(vl_obj_t fun_in) {
    const vl_obj_fun_bc_t *fun = VL_OBJ_TO_PTR<vl_obj_fun_bc_t>(fun_in);
    const byte *ip = fun->bytecode;
    while (*ip++ & 0x80) {   // signature
    }
    while (*ip++ & 0x80) {   // sizes
    }
    return fun->context->constants.qstr_table[vl_decode_uint_value(ip)];
}

static void fun_bc_print(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind) {
    vl_printf(print, "<function %q at %p>", vl_obj_fun_get_name(o), VL_OBJ_TO_PTR(o));
}

static vl_obj_t fun_bc_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_cstack_check();
    vl_obj_fun_bc_t *self = VL_OBJ_TO_PTR<vl_obj_fun_bc_t>(self_in);
    const byte *ip = self->bytecode;
    vl_bc_signature_t sig;
    vl_bc_decode_signature(&ip, &sig);

    vl_code_state_t *code_state =
        static_cast<vl_code_state_t *>(vl_pystack_alloc(vl_code_state_size(sig.n_state, sig.n_exc_stack)));
    code_state->fun_bc = self;
    code_state->n_state = uint16_t(sig.n_state);
    vl_setup_code_state_sig(code_state, sig, ip, n_args, n_kw, args);

    code_state->old_globals = vl_globals_get();
    vl_globals_set(self->context->globals);
    vl_vm_return_kind_t kind = vl_execute_bytecode(code_state, OBJ_NULL_HANDLE);
    vl_globals_set(code_state->old_globals);

    vl_obj_t result = kind == VL_VM_RETURN_NORMAL ? *code_state->sp : code_state->state[0];
    vl_pystack_free(code_state);
    if (kind != VL_VM_RETURN_NORMAL) {
        nlr_jump(VL_OBJ_TO_PTR(result));
    }
    return result;
}

// __name__ and __globals__, loads only.
void vl_obj_fun_bc_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    // A load arrives with dest[0] null; other requests return with dest untouched.
    if (dest[0] != OBJ_NULL_HANDLE) {
        return;
    }
    if (attr == VL_QSTR___name__) {
        dest[0] = VL_OBJ_NEW_QSTR(vl_obj_fun_get_name(self_in));
    } else if (attr == VL_QSTR___globals__) {
        // This is the function's own globals dict, not a copy, so changes made through it are seen
        // by the function.
        dest[0] = VL_OBJ_FROM_PTR(VL_OBJ_TO_PTR<vl_obj_fun_bc_t>(self_in)->context->globals);
    }
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_fun_bc, VL_QSTR_function, TYPE_FLAG_METHOD_BINDING, print, fun_bc_print, call,
                         fun_bc_call, attr, vl_obj_fun_bc_attr);

// The call binds defaults by the counts in the function's signature, so the
// values made by the defining code must match them: always so for compiled
// code, checked here for code loaded from a file. Positional defaults come
// as a tuple, keyword-only ones as a dict.
static void check_defaults(const byte *bytecode, const vl_obj_t *def_args) {
    vl_bc_signature_t sig;
    const byte *ip = bytecode;
    vl_bc_decode_signature(&ip, &sig);
    bool has_pos = def_args != nullptr && def_args[0] != OBJ_NULL_HANDLE;
    bool has_kw = def_args != nullptr && def_args[1] != OBJ_NULL_HANDLE;
    if ((has_pos && (!vl_obj_is_type(def_args[0], &vl_type_tuple) ||
                     VL_OBJ_TO_PTR<vl_obj_tuple_t>(def_args[0])->len != sig.n_def_pos_args)) ||
        (!has_pos && sig.n_def_pos_args != 0) || (has_kw && !vl_obj_is_type(def_args[1], &vl_type_dict)) ||
        has_kw != ((sig.scope_flags & SCOPE_FLAG_DEFKWARGS) != 0)) {
        vl_raise_ValueError(VL_ERROR_TEXT("incompatible .vly file"));
    }
}

vl_obj_t vl_obj_new_fun_bc(const vl_obj_t *def_args, const byte *bytecode, const vl_module_context_t *context,
                           vl_raw_code_t *const *child_table) {
    check_defaults(bytecode, def_args);
    size_t n_pos_defaults = 0;
    size_t n_extra = 0;
    if (def_args != nullptr) {
        if (def_args[0] != OBJ_NULL_HANDLE) {
            n_pos_defaults = VL_OBJ_TO_PTR<vl_obj_tuple_t>(def_args[0])->len;
            n_extra = n_pos_defaults;
        }
        if (def_args[1] != OBJ_NULL_HANDLE) {
            n_extra += 1;
        }
    }
    vl_obj_fun_bc_t *o = vl_obj_malloc_var<vl_obj_fun_bc_t, vl_obj_t>(n_extra, &vl_type_fun_bc);
    o->context = context;
    o->child_table = child_table;
    o->bytecode = bytecode;
    if (n_pos_defaults > 0) {
        memcpy(o->extra_args, VL_OBJ_TO_PTR<vl_obj_tuple_t>(def_args[0])->items, n_pos_defaults * sizeof(vl_obj_t));
    }
    if (def_args != nullptr && def_args[1] != OBJ_NULL_HANDLE) {
        o->extra_args[n_pos_defaults] = def_args[1];
    }
    return VL_OBJ_FROM_PTR(o);
}

// Builds a plain function and then swaps its type, which selects what a call does. is_async is
// tested first and wins if both flags are set.
vl_obj_t vl_make_function_from_proto_fun(const vl_raw_code_t *rc, const vl_module_context_t *context,
                                         const vl_obj_t *def_args) {
    vl_obj_t fun = vl_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    if (rc->is_async) {
        VL_OBJ_TO_PTR<vl_obj_base_t>(fun)->type = &vl_type_coro_wrap;
    } else if (rc->is_generator) {
        VL_OBJ_TO_PTR<vl_obj_base_t>(fun)->type = &vl_type_gen_wrap;
    }
    return fun;
}

vl_obj_t vl_make_closure_from_proto_fun(const vl_raw_code_t *rc, const vl_module_context_t *context,
                                        size_t n_closed_over, const vl_obj_t *args) {
    const vl_obj_t *def_args = nullptr;
    // n_closed_over packs the cell count in its low 8 bits and a flag in 0x100 saying that two
    // default words come first. With 0x102, args holds the two default words and then 2 cells.
    if (n_closed_over & 0x100) {
        def_args = args;
        args += 2;
    }
    vl_obj_t fun = vl_make_function_from_proto_fun(rc, context, def_args);
    return vl_obj_new_closure(fun, n_closed_over & 0xFF, args);
}

// ---------------------------------------------------------------------------
// Cells

VL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(vl_type_cell, VL_QSTR_, 0);

// value may be null for a local that is not assigned yet. Code holding the same cell sees later
// changes to its content.
vl_obj_t vl_obj_new_cell(vl_obj_t value) {
    vl_obj_cell_t *o = vl_obj_malloc<vl_obj_cell_t>(&vl_type_cell);
    o->obj = value;
    return VL_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------
// Closures: the captured cells go in front of the call's own arguments.

// Argument arrays up to this many words live in the caller's frame.
constexpr size_t CLOSURE_STACK_ARGS = 5;

// The function sees the cells as its first positional arguments, so they are added to the
// positional count and the caller's own values shift behind them.
static vl_obj_t closure_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_obj_closure_t *self = VL_OBJ_TO_PTR<vl_obj_closure_t>(self_in);
    // A keyword takes two words: 2 cells, 1 positional value and 1 keyword make 5 words, which
    // still fits the local array.
    size_t n_total = self->n_closed + n_args + 2 * n_kw;
    vl_obj_t stack_args[CLOSURE_STACK_ARGS];
    vl_obj_t *all = n_total <= CLOSURE_STACK_ARGS ? stack_args : m_new<vl_obj_t>(n_total);
    memcpy(all, self->closed, self->n_closed * sizeof(vl_obj_t));
    if (n_args + n_kw > 0) {   // args may be null for a call without arguments
        memcpy(all + self->n_closed, args, (n_args + 2 * n_kw) * sizeof(vl_obj_t));
    }
    vl_obj_t res = vl_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, all);
    // Only an array taken from the heap is released; the local one is recognised by its address.
    if (all != stack_args) {
        m_free(all);
    }
    return res;
}

// Loads are passed on to the wrapped function, so __name__ and __globals__ work on a closure too.
// Other requests leave dest unchanged.
static void closure_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] == OBJ_NULL_HANDLE) {
        vl_load_method_maybe(VL_OBJ_TO_PTR<vl_obj_closure_t>(self_in)->fun, attr, dest);
    }
}

static void closure_print(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind) {
    vl_obj_print_helper(print, VL_OBJ_TO_PTR<vl_obj_closure_t>(o)->fun, kind);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_closure, VL_QSTR_closure, TYPE_FLAG_METHOD_BINDING, print, closure_print, call,
                         closure_call, attr, closure_attr);

// The handles are copied, so the caller may reuse its array, but the cells themselves stay shared
// with the enclosing function.
vl_obj_t vl_obj_new_closure(vl_obj_t fun, size_t n_closed, const vl_obj_t *closed) {
    vl_obj_closure_t *o = vl_obj_malloc_var<vl_obj_closure_t, vl_obj_t>(n_closed, &vl_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    if (n_closed > 0) {
        memcpy(o->closed, closed, n_closed * sizeof(vl_obj_t));
    }
    return VL_OBJ_FROM_PTR(o);
}
