// The bytecode interpreter: runs one frame, keeps its value stack and
// handler entries, unwinds finally and with blocks on return, break and
// continue, records one traceback entry per frame an exception passes, and
// polls for pending events at jumps and after method calls.
//
// Registers (ip, sp) live in locals while bytecode runs. The frame's ip is
// stored before every opcode, so after a raise the handler knows which
// opcode failed whatever callee raised; FOR_ITER and YIELD_FROM also store
// sp before the call whose StopIteration they treat as exhaustion.
#include "py/vm.h"

#include "py/opcodes.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objfunbc.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Imports, provided by the import machinery.
vl_obj_t vl_import_name(qstr name, vl_obj_t fromlist, vl_obj_t level);
vl_obj_t vl_import_from(vl_obj_t module, qstr name);
void vl_import_all(vl_obj_t module);
// super().m lookup, provided with the classes.
void vl_load_super_method(qstr attr, vl_obj_t *slots);

// ---------------------------------------------------------------------------
// Pending events

void vl_handle_pending_internal(vl_handle_pending_t mode) {
    background_callback_run_all();
    if (mode == VL_HANDLE_PENDING_CALLBACKS_ONLY) {
        return;
    }
    // Other contexts store into the slot; taking it is one atomic exchange,
    // so an interrupt between the read and the clear cannot be lost.
    vl_obj_t exc = __atomic_exchange_n(&VL_STATE_THREAD(vl_pending_exception), OBJ_NULL_HANDLE, __ATOMIC_SEQ_CST);
    if (exc != OBJ_NULL_HANDLE && mode == VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        vl_raise(exc);
    }
}

void vl_sched_keyboard_interrupt() {
    vl_obj_t exc = VL_STATE_VM(vl_kbd_exception);
    vl_obj_exception_clear_traceback(exc);
    __atomic_store_n(&VL_STATE_THREAD(vl_pending_exception), exc, __ATOMIC_SEQ_CST);
}

// ---------------------------------------------------------------------------
// Dispatch table: one handler per opcode, one per compact range, and the
// invalid-opcode handler for every other byte.

namespace {

enum handler_t : uint8_t {
    H_default,
#define VL_VM_HANDLER_ID(name, byte, arg, se) H_##name,
    VL_FOR_EACH_OPCODE(VL_VM_HANDLER_ID)
#undef VL_VM_HANDLER_ID
    H_LOAD_CONST_SMALL_INT_MULTI,
    H_LOAD_FAST_MULTI,
    H_STORE_FAST_MULTI,
    H_UNARY_OP_MULTI,
    H_BINARY_OP_MULTI,
    H_NUM,
};

struct entry_index_t {
    uint8_t h[256];
};

constexpr entry_index_t make_entry_index() {
    entry_index_t t{};
#define VL_VM_HANDLER_AT(name, byte, arg, se) t.h[byte] = H_##name;
    VL_FOR_EACH_OPCODE(VL_VM_HANDLER_AT)
#undef VL_VM_HANDLER_AT
    for (unsigned i = 0; i < VL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM; i++) {
        t.h[VL_BC_LOAD_CONST_SMALL_INT_MULTI + i] = H_LOAD_CONST_SMALL_INT_MULTI;
    }
    for (unsigned i = 0; i < VL_BC_LOAD_FAST_MULTI_NUM; i++) {
        t.h[VL_BC_LOAD_FAST_MULTI + i] = H_LOAD_FAST_MULTI;
        t.h[VL_BC_STORE_FAST_MULTI + i] = H_STORE_FAST_MULTI;
    }
    for (unsigned i = 0; i < VL_BC_UNARY_OP_MULTI_NUM; i++) {
        t.h[VL_BC_UNARY_OP_MULTI + i] = H_UNARY_OP_MULTI;
    }
    for (unsigned i = 0; i < VL_BC_BINARY_OP_MULTI_NUM; i++) {
        t.h[VL_BC_BINARY_OP_MULTI + i] = H_BINARY_OP_MULTI;
    }
    return t;
}

constinit const entry_index_t entry_index = make_entry_index();

constexpr unsigned count_invalid() {
    constexpr entry_index_t t = make_entry_index();
    unsigned n = 0;
    for (unsigned i = 0; i < 256; i++) {
        n += t.h[i] == H_default ? 1 : 0;
    }
    return n;
}
static_assert(count_invalid() == 49, "49 byte values are not opcodes");

// Variable-length numbers inline: the hot operands are short.
inline size_t decode_uint(const byte *&ip) {
    size_t u = 0;
    byte b;
    do {
        b = *ip++;
        u = (u << 7) | (b & 0x7F);
    } while (b & 0x80);
    return u;
}

inline vl_obj_t raw_word(const void *p) { return vl_obj_t(reinterpret_cast<uintptr_t>(p)); }

// The exception of the most recent handler running with one, from e down.
vl_obj_t active_exception(vl_exc_stack_t *e, vl_exc_stack_t *bottom) {
    for (; e >= bottom; e--) {
        if (e->prev_exc != OBJ_NULL_HANDLE) {
            return e->prev_exc;
        }
    }
    return OBJ_NULL_HANDLE;
}

// __context__ goes into the native record directly: a user exception's
// attribute store would land in its members map.
void set_context(vl_obj_t exc, vl_obj_t context) {
    vl_obj_exception_t *rec = vl_obj_exception_native_ptr(exc);
    if (rec != nullptr && context != exc) {
        rec->context = VL_OBJ_TO_PTR<vl_obj_exception_t>(context);
    }
}

// A frame entered from bytecode without leaving the loop sits on the Python
// stack right after this record (and after the call's arguments copied for
// a closure); the frame it was called from resumes when it ends.
struct frame_link_t {
    vl_code_state_t *caller;
    void *block;   // start of the allocation: what to free
};

inline frame_link_t *frame_link(vl_code_state_t *code_state) {
    return reinterpret_cast<frame_link_t *>(code_state) - 1;
}

// The bytecode function a call from bytecode can enter in place: a plain
// function, or a closure over one (its cells go in front of the arguments).
// A native function of fixed arity 1 or 2 called with that many positional
// arguments: called directly, *result set. False for anything else.
inline bool call_native_fixed(vl_obj_t f, size_t n_args, size_t n_kw, const vl_obj_t *args, vl_obj_t *result) {
    if (n_kw != 0 || !vl_obj_is_obj(f)) {
        return false;
    }
    const vl_obj_type_t *type = vl_obj_get_type(f);
    const vl_obj_fun_builtin_fixed_t *nf = VL_OBJ_TO_PTR<const vl_obj_fun_builtin_fixed_t>(f);
    if (type == &vl_type_fun_builtin_1 && n_args == 1) {
        *result = nf->fun._1(args[0]);
        return true;
    }
    if (type == &vl_type_fun_builtin_2 && n_args == 2) {
        *result = nf->fun._2(args[0], args[1]);
        return true;
    }
    return false;
}

inline vl_obj_fun_bc_t *enterable_function(vl_obj_t f, vl_obj_closure_t **closure) {
    if (!vl_obj_is_obj(f)) {
        return nullptr;
    }
    const vl_obj_type_t *type = vl_obj_get_type(f);
    if (type == &vl_type_fun_bc) {
        *closure = nullptr;
        return VL_OBJ_TO_PTR<vl_obj_fun_bc_t>(f);
    }
    if (type == &vl_type_closure) {
        vl_obj_closure_t *c = VL_OBJ_TO_PTR<vl_obj_closure_t>(f);
        if (vl_obj_get_type(c->fun) == &vl_type_fun_bc) {
            *closure = c;
            return VL_OBJ_TO_PTR<vl_obj_fun_bc_t>(c->fun);
        }
    }
    return nullptr;
}

// Makes the frame of a call of fun: the link record, the arguments (a
// closure's cells first) when they must be gathered, and the frame with the
// arguments bound. Raises, in the caller's context, for a full Python stack
// or arguments that do not fit the signature.
VL_NOINLINE vl_code_state_t *push_frame(vl_code_state_t *caller, vl_obj_fun_bc_t *f, vl_obj_closure_t *closure,
                                       size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const byte *ip = f->bytecode;
    vl_bc_signature_t sig;
    vl_bc_decode_signature(&ip, &sig);
    size_t n_gathered = closure != nullptr ? closure->n_closed + n_args + 2 * n_kw : 0;
    size_t head = n_gathered * sizeof(vl_obj_t) + sizeof(frame_link_t);
    byte *block = static_cast<byte *>(vl_pystack_alloc(head + vl_code_state_size(sig.n_state, sig.n_exc_stack)));
    vl_code_state_t *cs = reinterpret_cast<vl_code_state_t *>(block + head);
    if (closure != nullptr) {
        vl_obj_t *all = reinterpret_cast<vl_obj_t *>(block);
        memcpy(all, closure->closed, closure->n_closed * sizeof(vl_obj_t));
        memcpy(all + closure->n_closed, args, (n_args + 2 * n_kw) * sizeof(vl_obj_t));
        args = all;
        n_args += closure->n_closed;
    }
    frame_link_t *link = frame_link(cs);
    link->caller = caller;
    link->block = block;
    cs->fun_bc = f;
    cs->n_state = uint16_t(sig.n_state);
    vl_setup_code_state_sig(cs, sig, ip, n_args, n_kw, args);
    cs->old_globals = vl_globals_get();
    vl_globals_set(f->context->globals);
    return cs;
}

// Ends a frame entered in place: the globals of its caller come back and
// its Python stack is released. Returns the caller.
inline vl_code_state_t *pop_frame(vl_code_state_t *code_state) {
    frame_link_t *link = frame_link(code_state);
    vl_globals_set(code_state->old_globals);
    vl_code_state_t *caller = link->caller;
    vl_pystack_free(link->block);
    return caller;
}

VL_NOINLINE void add_traceback(vl_code_state_t *code_state, vl_obj_t exc) {
    const vl_obj_fun_bc_t *fun = code_state->fun_bc;
    vl_bc_prelude_t prelude;
    vl_bc_prelude_decode(fun->bytecode, &prelude);
    const uint16_t *qstr_table = fun->context->constants.qstr_table;
    size_t offset = size_t(code_state->ip - prelude.bytecode);
    size_t line = vl_bc_get_line(prelude.line_info, prelude.line_info_top, offset);
    vl_obj_exception_add_traceback(exc, qstr_table[0], line, qstr_table[prelude.name_index]);
}

// Exit argument sets of WITH_CLEANUP, built in the slots from args on.
VL_NOINLINE vl_obj_t call_exit(vl_obj_t *args, vl_obj_t type, vl_obj_t value) {
    args[2] = type;
    args[3] = value;
    args[4] = vl_const_none;
    return vl_call_method_n_kw(3, 0, args);
}

}  // namespace

// ---------------------------------------------------------------------------
// The interpreter loop. With computed goto each handler ends in its own
// indirect jump; otherwise the same handlers are cases of one switch.

#if !defined(VL_VM_COMPUTED_GOTO)
#if defined(__GNUC__)
#define VL_VM_COMPUTED_GOTO (1)
#else
#define VL_VM_COMPUTED_GOTO (0)
#endif
#endif

#if VL_VM_COMPUTED_GOTO
#define DISPATCH()                              \
    do {                                        \
        code_state->ip = ip;                    \
        goto *entry_table[entry_index.h[*ip++]]; \
    } while (0)
#define ENTRY(name) entry_##name
#else
#define DISPATCH() goto dispatch_loop
#define ENTRY(name) case H_##name
#endif

vl_vm_return_kind_t vl_execute_bytecode(vl_code_state_t *code_state, vl_obj_t inject_exc_in) {
#if VL_VM_COMPUTED_GOTO
    static const void *const entry_table[H_NUM] = {
        &&entry_default,
#define VL_VM_HANDLER_LABEL(name, byte, arg, se) &&entry_##name,
        VL_FOR_EACH_OPCODE(VL_VM_HANDLER_LABEL)
#undef VL_VM_HANDLER_LABEL
        &&entry_LOAD_CONST_SMALL_INT_MULTI,
        &&entry_LOAD_FAST_MULTI,
        &&entry_STORE_FAST_MULTI,
        &&entry_UNARY_OP_MULTI,
        &&entry_BINARY_OP_MULTI,
    };
#endif

    // Changed after the non-local return point is registered and read after
    // a jump lands on it, so kept in memory.
    volatile vl_obj_t inject_exc = inject_exc_in;
    volatile bool resume_after_call = false;
    // Calls of bytecode functions from here switch frames instead of
    // recursing: code_state is the running frame, base_state the one this
    // call of the loop was given. The frame's registers below change only
    // at a switch, which registers the non-local return point again.
    vl_code_state_t *const base_state = code_state;
    vl_obj_t *fastn;
    vl_exc_stack_t *exc_stack;
    vl_exc_stack_t *volatile exc_sp;
    const vl_obj_fun_bc_t *fun;
    const uint16_t *qstr_table;
    const vl_obj_t *obj_table;
    nlr_buf_t nlr;
#define LOAD_FRAME()                                                                                 \
    do {                                                                                             \
        fastn = &code_state->state[code_state->n_state - 1];                                          \
        exc_stack = reinterpret_cast<vl_exc_stack_t *>(&code_state->state[code_state->n_state]);      \
        exc_sp = exc_stack + code_state->exc_sp_idx - 1;                                              \
        fun = code_state->fun_bc;                                                                     \
        qstr_table = fun->context->constants.qstr_table;                                              \
        obj_table = fun->context->constants.obj_table;                                                \
    } while (0)
    LOAD_FRAME();

#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define DECODE_QSTR qstr qst = qstr_table[decode_uint(ip)]
#define DECODE_UINT size_t unum = decode_uint(ip)
#define DECODE_SLABEL int off = vl_bc_decode_jump(&ip, true)
#define DECODE_ULABEL int off = vl_bc_decode_jump(&ip, false)
    // Raising from inside the loop: the frame's own point is removed and the
    // handler is entered directly, as if the jump had landed.
#define RAISE(o)                            \
    do {                                    \
        nlr_pop();                          \
        nlr.ret_val = VL_OBJ_TO_PTR(o);     \
        goto exception_handler;             \
    } while (0)
#define PUSH_EXC_BLOCK(target, finally)                                                       \
    do {                                                                                       \
        vl_exc_stack_t *e = exc_sp + 1;                                                        \
        e->handler = (target);                                                                 \
        e->val_sp = reinterpret_cast<uintptr_t>(sp) | ((finally) ? VL_EXC_SP_FINALLY_TAG : 0); \
        e->prev_exc = OBJ_NULL_HANDLE;                                                         \
        exc_sp = e;                                                                            \
    } while (0)

outer_dispatch_loop:
    if (nlr_push(&nlr) != 0) {
        goto exception_handler;
    }
    {
        const byte *ip = code_state->ip;
        vl_obj_t *sp = code_state->sp;
        // the callee of a call made in place: what to call and with what
        vl_obj_fun_bc_t *call_fun;
        vl_obj_closure_t *call_closure;
        size_t call_n_args, call_n_kw;
        const vl_obj_t *call_args;

        if (VL_UNLIKELY(resume_after_call)) {
            // a frame entered in place has returned into this one, whose ip
            // is still at the call
            resume_after_call = false;
            byte op = *ip++;
            decode_uint(ip);
            if (op == VL_BC_CALL_METHOD) {
                goto pending_exception_check;
            }
            DISPATCH();
        }

        if (inject_exc != OBJ_NULL_HANDLE && *ip != VL_BC_YIELD_FROM) {
            vl_obj_t exc = inject_exc;
            inject_exc = OBJ_NULL_HANDLE;
            exc = vl_make_raise_obj(exc);
            RAISE(exc);
        }

#if VL_VM_COMPUTED_GOTO
        DISPATCH();
#else
    dispatch_loop:
        code_state->ip = ip;
        switch (entry_index.h[*ip++]) {
#endif

        // Constants, names, attributes, subscripts

        ENTRY(LOAD_CONST_FALSE) : PUSH(vl_const_false);
        DISPATCH();
        ENTRY(LOAD_CONST_NONE) : PUSH(vl_const_none);
        DISPATCH();
        ENTRY(LOAD_CONST_TRUE) : PUSH(vl_const_true);
        DISPATCH();
        ENTRY(LOAD_CONST_SMALL_INT) : {
            vl_int_t v = vl_decode_sint(&ip);
            PUSH(VL_OBJ_NEW_SMALL_INT(v));
            DISPATCH();
        }
        ENTRY(LOAD_CONST_STRING) : {
            DECODE_QSTR;
            PUSH(VL_OBJ_NEW_QSTR(qst));
            DISPATCH();
        }
        ENTRY(LOAD_CONST_OBJ) : {
            DECODE_UINT;
            PUSH(obj_table[unum]);
            DISPATCH();
        }
        ENTRY(LOAD_NULL) : PUSH(OBJ_NULL_HANDLE);
        DISPATCH();
        ENTRY(LOAD_FAST_N) : {
            DECODE_UINT;
            vl_obj_t v = fastn[-vl_int_t(unum)];
            if (VL_UNLIKELY(v == OBJ_NULL_HANDLE)) {
                goto local_unbound;
            }
            PUSH(v);
            DISPATCH();
        }
        ENTRY(LOAD_FAST_MULTI) : {
            vl_obj_t v = fastn[-vl_int_t(ip[-1] - VL_BC_LOAD_FAST_MULTI)];
            if (VL_UNLIKELY(v == OBJ_NULL_HANDLE)) {
                goto local_unbound;
            }
            PUSH(v);
            DISPATCH();
        }
        ENTRY(LOAD_DEREF) : {
            DECODE_UINT;
            vl_obj_t v = vl_obj_cell_get(fastn[-vl_int_t(unum)]);
            if (VL_UNLIKELY(v == OBJ_NULL_HANDLE)) {
                goto local_unbound;
            }
            PUSH(v);
            DISPATCH();
        }
        ENTRY(LOAD_NAME) : {
            DECODE_QSTR;
            PUSH(vl_load_name(qst));
            DISPATCH();
        }
        ENTRY(LOAD_GLOBAL) : {
            DECODE_QSTR;
            PUSH(vl_load_global(qst));
            DISPATCH();
        }
        ENTRY(LOAD_ATTR) : {
            DECODE_QSTR;
            SET_TOP(vl_load_attr(TOP(), qst));
            DISPATCH();
        }
        ENTRY(LOAD_METHOD) : {
            DECODE_QSTR;
            vl_load_method(*sp, qst, sp);
            sp += 1;
            DISPATCH();
        }
        ENTRY(LOAD_SUPER_METHOD) : {
            DECODE_QSTR;
            sp -= 1;
            vl_load_super_method(qst, sp - 1);
            DISPATCH();
        }
        ENTRY(LOAD_BUILD_CLASS) : PUSH(vl_load_build_class());
        DISPATCH();
        ENTRY(LOAD_SUBSCR) : {
            vl_obj_t index = POP();
            vl_obj_t ch = vl_obj_str_ascii_index(TOP(), index);
            SET_TOP(ch != OBJ_NULL_HANDLE ? ch : vl_obj_subscr(TOP(), index, OBJ_SENTINEL_HANDLE));
            DISPATCH();
        }
        ENTRY(STORE_FAST_N) : {
            DECODE_UINT;
            fastn[-vl_int_t(unum)] = POP();
            DISPATCH();
        }
        ENTRY(STORE_FAST_MULTI) : fastn[-vl_int_t(ip[-1] - VL_BC_STORE_FAST_MULTI)] = POP();
        DISPATCH();
        ENTRY(STORE_DEREF) : {
            DECODE_UINT;
            vl_obj_cell_set(fastn[-vl_int_t(unum)], POP());
            DISPATCH();
        }
        ENTRY(STORE_NAME) : {
            DECODE_QSTR;
            vl_store_name(qst, POP());
            DISPATCH();
        }
        ENTRY(STORE_GLOBAL) : {
            DECODE_QSTR;
            vl_store_global(qst, POP());
            DISPATCH();
        }
        ENTRY(STORE_ATTR) : {
            DECODE_QSTR;
            vl_store_attr(sp[0], qst, sp[-1]);
            sp -= 2;
            DISPATCH();
        }
        ENTRY(STORE_SUBSCR) : {
            vl_obj_subscr(sp[-1], sp[0], sp[-2]);
            sp -= 3;
            DISPATCH();
        }
        ENTRY(DELETE_FAST) : {
            DECODE_UINT;
            if (fastn[-vl_int_t(unum)] == OBJ_NULL_HANDLE) {
                goto local_unbound;
            }
            fastn[-vl_int_t(unum)] = OBJ_NULL_HANDLE;
            DISPATCH();
        }
        ENTRY(DELETE_DEREF) : {
            DECODE_UINT;
            vl_obj_t cell = fastn[-vl_int_t(unum)];
            if (vl_obj_cell_get(cell) == OBJ_NULL_HANDLE) {
                goto local_unbound;
            }
            vl_obj_cell_set(cell, OBJ_NULL_HANDLE);
            DISPATCH();
        }
        ENTRY(DELETE_NAME) : {
            DECODE_QSTR;
            vl_delete_name(qst);
            DISPATCH();
        }
        ENTRY(DELETE_GLOBAL) : {
            DECODE_QSTR;
            vl_delete_global(qst);
            DISPATCH();
        }

        // Stack manipulation

        ENTRY(DUP_TOP) : {
            vl_obj_t v = TOP();
            PUSH(v);
            DISPATCH();
        }
        ENTRY(DUP_TOP_TWO) : sp += 2;
        sp[0] = sp[-2];
        sp[-1] = sp[-3];
        DISPATCH();
        ENTRY(POP_TOP) : sp -= 1;
        DISPATCH();
        ENTRY(ROT_TWO) : {
            vl_obj_t v = sp[0];
            sp[0] = sp[-1];
            sp[-1] = v;
            DISPATCH();
        }
        ENTRY(ROT_THREE) : {
            vl_obj_t top = sp[0];
            sp[0] = sp[-1];
            sp[-1] = sp[-2];
            sp[-2] = top;
            DISPATCH();
        }

        // Jumps: each ends at the pending-event check

        ENTRY(JUMP) : {
            DECODE_SLABEL;
            ip += off;
            goto pending_exception_check;
        }
        ENTRY(POP_JUMP_IF_TRUE) : {
            DECODE_SLABEL;
            vl_obj_t cond = POP();
            if (cond == vl_const_true || (cond != vl_const_false && vl_obj_is_true(cond))) {
                ip += off;
            }
            goto pending_exception_check;
        }
        ENTRY(POP_JUMP_IF_FALSE) : {
            DECODE_SLABEL;
            vl_obj_t cond = POP();
            if (cond == vl_const_false || (cond != vl_const_true && !vl_obj_is_true(cond))) {
                ip += off;
            }
            goto pending_exception_check;
        }
        ENTRY(JUMP_IF_TRUE_OR_POP) : {
            DECODE_ULABEL;
            if (vl_obj_is_true(TOP())) {
                ip += off;
            } else {
                sp -= 1;
            }
            goto pending_exception_check;
        }
        ENTRY(JUMP_IF_FALSE_OR_POP) : {
            DECODE_ULABEL;
            if (vl_obj_is_true(TOP())) {
                sp -= 1;
            } else {
                ip += off;
            }
            goto pending_exception_check;
        }
        ENTRY(POP_EXCEPT_JUMP) : {
            DECODE_ULABEL;
            exc_sp = exc_sp - 1;
            ip += off;
            goto pending_exception_check;
        }

        // Blocks

        ENTRY(SETUP_WITH) : {
            DECODE_ULABEL;
            vl_obj_t cm = TOP();
            vl_load_method(cm, VL_QSTR___exit__, sp);
            vl_load_method(cm, VL_QSTR___enter__, sp + 2);
            vl_obj_t r = vl_call_method_n_kw(0, 0, sp + 2);
            sp += 1;
            PUSH_EXC_BLOCK(ip + off, true);
            exc_sp->val_sp |= VL_EXC_SP_WITH_TAG;
            PUSH(r);
            DISPATCH();
        }
        ENTRY(SETUP_EXCEPT) : {
            DECODE_ULABEL;
            PUSH_EXC_BLOCK(ip + off, false);
            DISPATCH();
        }
        ENTRY(SETUP_FINALLY) : {
            DECODE_ULABEL;
            PUSH_EXC_BLOCK(ip + off, true);
            DISPATCH();
        }
        ENTRY(WITH_CLEANUP) : {
            // (exit, self, X): X None for a normal end, a small int for an
            // unwind in progress (with its value or address below), else the
            // exception. The slots above the top are scratch for the call.
            vl_obj_t x = TOP();
            if (x == vl_const_none) {
                sp -= 2;
                call_exit(sp, vl_const_none, vl_const_none);
                SET_TOP(vl_const_none);
            } else if (vl_obj_is_small_int(x)) {
                vl_obj_t d = sp[-1];
                sp -= 3;
                call_exit(sp, vl_const_none, vl_const_none);
                sp[0] = d;
                sp[1] = x;
                sp += 1;
            } else {
                sp -= 2;
                vl_obj_t ret = call_exit(sp, VL_OBJ_FROM_PTR(vl_obj_get_type(x)), x);
                SET_TOP(vl_obj_is_true(ret) ? vl_const_none : x);
            }
            DISPATCH();
        }
        ENTRY(END_FINALLY) : {
            // Falling through, a block never leaves more than it was set up
            // with (a with block less its __exit__ and self); the loader's
            // stack check relies on this bound for code it cannot follow.
            vl_obj_t *base = vl_exc_val_sp(exc_sp) - ((exc_sp->val_sp & VL_EXC_SP_WITH_TAG) ? 2 : 0);
            exc_sp = exc_sp - 1;
            vl_obj_t x = POP();
            if (x == vl_const_none) {
                if (VL_UNLIKELY(sp > base)) {
                    sp = base;
                }
                DISPATCH();
            }
            if (vl_obj_is_small_int(x)) {
                vl_int_t n = VL_OBJ_SMALL_INT_VALUE(x);
                if (n < 0) {
                    goto unwind_return;
                }
                PUSH(vl_obj_t(n));
                goto unwind_jump;
            }
            RAISE(x);
        }

        // Iteration

        ENTRY(GET_ITER) : SET_TOP(vl_getiter(TOP(), nullptr));
        DISPATCH();
        ENTRY(GET_ITER_STACK) : {
            vl_obj_t obj = TOP();
            vl_obj_iter_buf_t *buf = reinterpret_cast<vl_obj_iter_buf_t *>(sp);
            vl_obj_t it = vl_getiter(obj, buf);
            if (it != VL_OBJ_FROM_PTR(buf)) {
                sp[0] = OBJ_NULL_HANDLE;
                sp[1] = it;
            }
            sp += 3;
            DISPATCH();
        }
        ENTRY(FOR_ITER) : {
            DECODE_ULABEL;
            code_state->sp = sp;
            vl_obj_t it = sp[-3] == OBJ_NULL_HANDLE ? sp[-2] : VL_OBJ_FROM_PTR(&sp[-3]);
            vl_obj_t v = vl_iternext_allow_raise(it);
            if (v == OBJ_NULL_HANDLE) {
                sp -= 4;
                ip += off;
            } else {
                PUSH(v);
            }
            DISPATCH();
        }

        // Building and unpacking

        ENTRY(BUILD_TUPLE) : {
            DECODE_UINT;
            sp -= unum;
            sp[1] = vl_obj_new_tuple(unum, sp + 1);
            sp += 1;
            DISPATCH();
        }
        ENTRY(BUILD_LIST) : {
            DECODE_UINT;
            sp -= unum;
            sp[1] = vl_obj_new_list(unum, sp + 1);
            sp += 1;
            DISPATCH();
        }
        ENTRY(BUILD_MAP) : {
            DECODE_UINT;
            PUSH(vl_obj_new_dict(unum));
            DISPATCH();
        }
        ENTRY(STORE_MAP) : {
            sp -= 2;
            vl_obj_dict_store(sp[0], sp[2], sp[1]);
            DISPATCH();
        }
        ENTRY(BUILD_SET) : {
            DECODE_UINT;
            sp -= unum;
            sp[1] = vl_obj_new_set(unum, sp + 1);
            sp += 1;
            DISPATCH();
        }
        ENTRY(BUILD_SLICE) : {
            DECODE_UINT;
            vl_obj_t step = vl_const_none;
            if (unum == 3) {
                step = POP();
            }
            vl_obj_t stop = POP();
            vl_obj_t start = TOP();
            // the object being subscripted lies below the bounds
            if ((*ip == VL_BC_LOAD_SUBSCR || *ip == VL_BC_STORE_SUBSCR) &&
                (vl_obj_get_type(sp[-1])->flags & TYPE_FLAG_STACK_SLICE_OK)) {
                vl_obj_slice_t slice = {{&vl_type_slice}, start, stop, step};
                vl_obj_t slice_obj = VL_OBJ_FROM_PTR(&slice);
                if (*ip++ == VL_BC_LOAD_SUBSCR) {
                    sp -= 1;
                    SET_TOP(vl_obj_subscr(TOP(), slice_obj, OBJ_SENTINEL_HANDLE));
                } else {
                    vl_obj_subscr(sp[-1], slice_obj, sp[-2]);
                    sp -= 3;
                }
                DISPATCH();
            }
            SET_TOP(vl_obj_new_slice(start, stop, step));
            DISPATCH();
        }
        ENTRY(STORE_COMP) : {
            DECODE_UINT;
            vl_obj_t coll = sp[-vl_int_t(unum >> 2)];
            if ((unum & 3) == 0) {
                vl_obj_list_append(coll, sp[0]);
                sp -= 1;
            } else if ((unum & 3) == 1) {
                vl_obj_dict_store(coll, sp[0], sp[-1]);
                sp -= 2;
            } else {
                vl_obj_set_store(coll, sp[0]);
                sp -= 1;
            }
            DISPATCH();
        }
        ENTRY(UNPACK_SEQUENCE) : {
            DECODE_UINT;
            vl_unpack_sequence(sp[0], unum, sp);
            sp += unum - 1;
            DISPATCH();
        }
        ENTRY(UNPACK_EX) : {
            DECODE_UINT;
            vl_unpack_ex(sp[0], unum, sp);
            sp += (unum & 0xFF) + ((unum >> 8) & 0xFF);
            DISPATCH();
        }

        // Functions and calls

        ENTRY(MAKE_FUNCTION) : {
            DECODE_UINT;
            PUSH(vl_make_function_from_proto_fun(fun->child_table[unum], fun->context, nullptr));
            DISPATCH();
        }
        ENTRY(MAKE_FUNCTION_DEFARGS) : {
            DECODE_UINT;
            sp -= 1;
            SET_TOP(vl_make_function_from_proto_fun(fun->child_table[unum], fun->context, sp));
            DISPATCH();
        }
        ENTRY(MAKE_CLOSURE) : {
            DECODE_UINT;
            size_t n_closed = *ip++;
            sp -= n_closed;
            sp[1] = vl_make_closure_from_proto_fun(fun->child_table[unum], fun->context, n_closed, sp + 1);
            sp += 1;
            DISPATCH();
        }
        ENTRY(MAKE_CLOSURE_DEFARGS) : {
            DECODE_UINT;
            size_t n_closed = *ip++;
            sp -= 2 + n_closed;
            sp[1] = vl_make_closure_from_proto_fun(fun->child_table[unum], fun->context, 0x100 | n_closed, sp + 1);
            sp += 1;
            DISPATCH();
        }
        ENTRY(CALL_FUNCTION) : {
            DECODE_UINT;
            size_t n = unum & 0xFF, m = (unum >> 8) & 0xFF;
            sp -= n + 2 * m;
            call_fun = enterable_function(*sp, &call_closure);
            if (call_fun != nullptr) {
                call_n_args = n;
                call_n_kw = m;
                call_args = sp + 1;
                goto enter_frame;
            }
            vl_obj_t result;
            if (call_native_fixed(*sp, n, m, sp + 1, &result)) {
                SET_TOP(result);
                DISPATCH();
            }
            SET_TOP(vl_call_function_n_kw(*sp, n, m, sp + 1));
            DISPATCH();
        }
        ENTRY(CALL_FUNCTION_VAR_KW) : {
            DECODE_UINT;
            sp -= (unum & 0xFF) + 2 * ((unum >> 8) & 0xFF) + 1;
            SET_TOP(vl_call_method_n_kw_var(false, unum, sp));
            DISPATCH();
        }
        ENTRY(CALL_METHOD) : {
            DECODE_UINT;
            size_t n = unum & 0xFF, m = (unum >> 8) & 0xFF;
            sp -= n + 2 * m + 1;
            call_fun = enterable_function(sp[0], &call_closure);
            if (call_fun != nullptr) {
                // the bound self, when there is one, is the first argument
                bool has_self = sp[1] != OBJ_NULL_HANDLE;
                call_n_args = n + has_self;
                call_n_kw = m;
                call_args = sp + 2 - has_self;
                goto enter_frame;
            }
            vl_obj_t result;
            bool has_self = sp[1] != OBJ_NULL_HANDLE;
            if (call_native_fixed(sp[0], n + has_self, m, sp + 2 - has_self, &result)) {
                SET_TOP(result);
                goto pending_exception_check;
            }
            SET_TOP(vl_call_method_n_kw(n, m, sp));
            goto pending_exception_check;
        }
        ENTRY(CALL_METHOD_VAR_KW) : {
            DECODE_UINT;
            sp -= (unum & 0xFF) + 2 * ((unum >> 8) & 0xFF) + 2;
            SET_TOP(vl_call_method_n_kw_var(true, unum, sp));
            DISPATCH();
        }

        // Operators

        ENTRY(LOAD_CONST_SMALL_INT_MULTI) :
            PUSH(VL_OBJ_NEW_SMALL_INT(vl_int_t(ip[-1]) - VL_BC_LOAD_CONST_SMALL_INT_MULTI -
                                      VL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS));
        DISPATCH();
        ENTRY(UNARY_OP_MULTI) : SET_TOP(vl_unary_op(vl_unary_op_t(ip[-1] - VL_BC_UNARY_OP_MULTI), TOP()));
        DISPATCH();
        ENTRY(BINARY_OP_MULTI) : {
            vl_obj_t rhs = POP();
            vl_obj_t lhs = TOP();
            vl_binary_op_t op = vl_binary_op_t(ip[-1] - VL_BC_BINARY_OP_MULTI);
            if ((lhs & rhs & 1) != 0) {
                // two small ints: a handle is 2v+1, so handles compare as
                // their values and sum and difference follow from them; a
                // result outside the small-int range goes the general way
                int32_t l = int32_t(lhs), r = int32_t(rhs), res;
                switch (op) {
                    case VL_BINARY_OP_LESS:
                        SET_TOP(vl_obj_new_bool(l < r));
                        DISPATCH();
                    case VL_BINARY_OP_MORE:
                        SET_TOP(vl_obj_new_bool(l > r));
                        DISPATCH();
                    case VL_BINARY_OP_EQUAL:
                        SET_TOP(vl_obj_new_bool(l == r));
                        DISPATCH();
                    case VL_BINARY_OP_LESS_EQUAL:
                        SET_TOP(vl_obj_new_bool(l <= r));
                        DISPATCH();
                    case VL_BINARY_OP_MORE_EQUAL:
                        SET_TOP(vl_obj_new_bool(l >= r));
                        DISPATCH();
                    case VL_BINARY_OP_NOT_EQUAL:
                        SET_TOP(vl_obj_new_bool(l != r));
                        DISPATCH();
                    case VL_BINARY_OP_ADD:
                    case VL_BINARY_OP_INPLACE_ADD:
                        if (!__builtin_add_overflow(l, int32_t(rhs - 1), &res)) {
                            SET_TOP(vl_obj_t(res));
                            DISPATCH();
                        }
                        break;
                    case VL_BINARY_OP_SUBTRACT:
                    case VL_BINARY_OP_INPLACE_SUBTRACT:
                        if (!__builtin_sub_overflow(l, int32_t(rhs - 1), &res)) {
                            SET_TOP(vl_obj_t(res));
                            DISPATCH();
                        }
                        break;
                    case VL_BINARY_OP_AND:
                    case VL_BINARY_OP_INPLACE_AND:
                        SET_TOP(lhs & rhs);
                        DISPATCH();
                    case VL_BINARY_OP_OR:
                    case VL_BINARY_OP_INPLACE_OR:
                        SET_TOP(lhs | rhs);
                        DISPATCH();
                    case VL_BINARY_OP_XOR:
                    case VL_BINARY_OP_INPLACE_XOR:
                        SET_TOP((lhs ^ rhs) | 1);
                        DISPATCH();
                    default:
                        break;
                }
            }
            if (vl_obj_is_qstr(lhs) && vl_obj_is_qstr(rhs) && op <= VL_BINARY_OP_NOT_EQUAL) {
                // two interned strings (single characters, names): equal
                // exactly when the handles are, ordered by their bytes
                if (op == VL_BINARY_OP_EQUAL || op == VL_BINARY_OP_NOT_EQUAL) {
                    SET_TOP(vl_obj_new_bool((lhs == rhs) == (op == VL_BINARY_OP_EQUAL)));
                    DISPATCH();
                }
                qstr lq = VL_OBJ_QSTR_VALUE(lhs), rq = VL_OBJ_QSTR_VALUE(rhs);
                int c;
                if (qstr_is_sorted_const(lq) && qstr_is_sorted_const(rq)) {
                    // build-time strings (every ASCII character among them)
                    // are numbered in byte order
                    c = lq < rq ? -1 : lq > rq ? 1 : 0;
                } else {
                    size_t llen, rlen;
                    const byte *ld = qstr_data(lq, &llen);
                    const byte *rd = qstr_data(rq, &rlen);
                    c = memcmp(ld, rd, llen < rlen ? llen : rlen);
                    if (c == 0) {
                        c = llen < rlen ? -1 : llen > rlen ? 1 : 0;
                    }
                }
                bool r;
                switch (op) {
                    case VL_BINARY_OP_LESS:
                        r = c < 0;
                        break;
                    case VL_BINARY_OP_MORE:
                        r = c > 0;
                        break;
                    case VL_BINARY_OP_LESS_EQUAL:
                        r = c <= 0;
                        break;
                    default:
                        r = c >= 0;
                        break;
                }
                SET_TOP(vl_obj_new_bool(r));
                DISPATCH();
            }
            SET_TOP(vl_binary_op(op, lhs, rhs));
            DISPATCH();
        }

        // Return, raise, yield

        ENTRY(RETURN_VALUE) : goto unwind_return;
        ENTRY(RAISE_LAST) : {
            vl_obj_t exc = active_exception(exc_sp, exc_stack);
            if (exc == OBJ_NULL_HANDLE) {
                exc = vl_obj_new_exception_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("no active exception to reraise"));
            }
            RAISE(exc);
        }
        ENTRY(RAISE_OBJ) : {
            vl_obj_t exc = vl_make_raise_obj(POP());
            vl_obj_t active = active_exception(exc_sp, exc_stack);
            if (active != OBJ_NULL_HANDLE) {
                set_context(exc, active);
            }
            RAISE(exc);
        }
        ENTRY(RAISE_FROM) : {
            vl_obj_t cause = POP();
            vl_obj_t exc = vl_make_raise_obj(POP());
            vl_obj_t active = active_exception(exc_sp, exc_stack);
            if (active != OBJ_NULL_HANDLE) {
                set_context(exc, active);
            }
            vl_store_attr(vl_obj_exception_get_native(exc), VL_QSTR___cause__, cause);
            RAISE(exc);
        }
        ENTRY(YIELD_VALUE) :
        yield:
            nlr_pop();
            code_state->ip = ip;
            code_state->sp = sp;
            code_state->exc_sp_idx = uint16_t(exc_sp - exc_stack + 1);
            return VL_VM_RETURN_YIELD;
        ENTRY(YIELD_FROM) : {
            vl_obj_t send = POP();
            code_state->sp = sp;
            vl_obj_t ret;
            vl_obj_t thrown = inject_exc;
            vl_vm_return_kind_t kind;
            if (thrown != OBJ_NULL_HANDLE) {
                inject_exc = OBJ_NULL_HANDLE;
                kind = vl_resume(TOP(), OBJ_NULL_HANDLE, thrown, &ret);
            } else {
                kind = vl_resume(TOP(), send, OBJ_NULL_HANDLE, &ret);
            }
            if (kind == VL_VM_RETURN_YIELD) {
                ip -= 1;
                PUSH(ret);
                goto yield;
            }
            if (kind == VL_VM_RETURN_NORMAL) {
                SET_TOP(ret);
                if (thrown != OBJ_NULL_HANDLE && vl_obj_exception_match(thrown, &vl_type_GeneratorExit)) {
                    RAISE(vl_make_raise_obj(thrown));
                }
                DISPATCH();
            }
            RAISE(ret);
        }

        // Imports

        ENTRY(IMPORT_NAME) : {
            DECODE_QSTR;
            vl_obj_t fromlist = POP();
            SET_TOP(vl_import_name(qst, fromlist, TOP()));
            DISPATCH();
        }
        ENTRY(IMPORT_FROM) : {
            DECODE_QSTR;
            vl_obj_t x = vl_import_from(TOP(), qst);
            PUSH(x);
            DISPATCH();
        }
        ENTRY(IMPORT_STAR) : vl_import_all(POP());
        DISPATCH();

        ENTRY(default) : {
            // not an opcode: escapes the frame at once, unseen by its handlers
            nlr_pop();
            nlr.ret_val = VL_OBJ_TO_PTR(vl_obj_new_exception_msg(&vl_type_NotImplementedError, VL_ERROR_TEXT("opcode")));
            goto exception_escapes_frame;
        }

        enter_frame : {
            // the result goes where the function was; the caller's ip stays
            // at the call, for its traceback and handlers if the callee raises
            code_state->sp = sp;
            code_state->exc_sp_idx = uint16_t(exc_sp - exc_stack + 1);
            vl_code_state_t *callee =
                push_frame(code_state, call_fun, call_closure, call_n_args, call_n_kw, call_args);
            nlr_pop();
            code_state = callee;
            LOAD_FRAME();
            goto outer_dispatch_loop;
        }

        ENTRY(UNWIND_JUMP) : {
            DECODE_SLABEL;
            PUSH(raw_word(ip + off));   // relative to the count byte that follows
            PUSH(vl_obj_t(*ip++));
        }
        unwind_jump : {
            vl_uint_t n = POP();
            while ((n & 0x7F) != 0) {
                n -= 1;
                if (vl_exc_is_finally(exc_sp)) {
                    if (exc_sp->handler >= ip) {
                        // run the finally body first; its END_FINALLY resumes here
                        PUSH(VL_OBJ_NEW_SMALL_INT(vl_int_t(n)));
                        ip = exc_sp->handler;
                        DISPATCH();
                    }
                    // a break/continue inside a running finally cancels it
                    if (vl_obj_is_small_int(sp[-1])) {
                        sp[-2] = sp[0];
                        sp -= 2;
                    } else {
                        sp[-1] = sp[0];
                        sp -= 1;
                    }
                }
                exc_sp = exc_sp - 1;
            }
            ip = reinterpret_cast<const byte *>(uintptr_t(POP()));
            if (n != 0) {
                sp -= 4;   // the for loop's iterator
            }
            goto pending_exception_check;
        }

        unwind_return:
            while (exc_sp >= exc_stack) {
                vl_exc_stack_t *e = exc_sp;
                if (vl_exc_is_finally(e)) {
                    if (e->handler >= ip) {
                        // the finally body runs with (value, -1) above its block
                        vl_obj_t *f = vl_exc_val_sp(e);
                        f[1] = sp[0];
                        f[2] = VL_OBJ_NEW_SMALL_INT(-1);
                        sp = f + 2;
                        ip = e->handler;
                        DISPATCH();
                    }
                    if (vl_obj_is_small_int(sp[-1])) {
                        sp[-2] = sp[0];
                        sp -= 2;
                    } else {
                        sp[-1] = sp[0];
                        sp -= 1;
                    }
                }
                exc_sp = e - 1;
            }
            nlr_pop();
            code_state->sp = sp;
            background_callback_run_all();
            if (code_state != base_state) {
                vl_obj_t result = *sp;
                code_state = pop_frame(code_state);
                LOAD_FRAME();
                *code_state->sp = result;
                resume_after_call = true;
                goto outer_dispatch_loop;
            }
            return VL_VM_RETURN_NORMAL;

        pending_exception_check:
            background_callback_run_all();
            if (VL_UNLIKELY(VL_STATE_THREAD(vl_pending_exception) != OBJ_NULL_HANDLE)) {
                vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
            }
            DISPATCH();

        local_unbound:
            vl_raise_msg(&vl_type_NameError, VL_ERROR_TEXT("local variable referenced before assignment"));

#if !VL_VM_COMPUTED_GOTO
        }
#endif
    }

exception_handler : {
    vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);
    const byte *ip = code_state->ip;
    byte op = *ip;

    if (vl_obj_is_subclass_fast(vl_obj_get_type(exc), &vl_type_StopIteration)) {
        if (op == VL_BC_FOR_ITER) {
            // exhaustion of the loop's iterator: leave the loop
            const byte *p = ip + 1;
            int off = vl_bc_decode_jump(&p, false);
            code_state->ip = p + off;
            code_state->sp -= 4;
            goto outer_dispatch_loop;
        }
        if (op == VL_BC_YIELD_FROM) {
            // the delegated-to iterator finished: its value is the result
            *code_state->sp = vl_obj_exception_get_value(exc);
            code_state->ip = ip + 1;
            goto outer_dispatch_loop;
        }
    }

    // END_FINALLY and a bare raise re-raise what this frame already recorded
    if (op != VL_BC_END_FINALLY && op != VL_BC_RAISE_LAST) {
        add_traceback(code_state, exc);
    }

    // handlers whose code raised are left
    vl_exc_stack_t *e = exc_sp;
    while (e >= exc_stack && e->handler <= ip) {
        e -= 1;
    }
    exc_sp = e;

    if (e >= exc_stack) {
        code_state->ip = e->handler;
        vl_obj_t *sp = vl_exc_val_sp(e);
        vl_obj_t active = active_exception(e, exc_stack);
        e->prev_exc = exc;
        if (active != OBJ_NULL_HANDLE && active != exc) {
            set_context(exc, active);
        }
        *++sp = exc;
        code_state->sp = sp;
        goto outer_dispatch_loop;
    }

}

exception_escapes_frame : {
    vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);
    if (code_state != base_state) {
        // into the caller, as raised by its call
        code_state = pop_frame(code_state);
        LOAD_FRAME();
        goto exception_handler;
    }
    code_state->state[0] = exc;
    return VL_VM_RETURN_EXCEPTION;
}
}
