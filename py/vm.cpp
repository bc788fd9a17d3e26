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
#include "py/objboundmeth.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objfunbc.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtype_user.h"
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
    // The interrupt reuses one exception object, so entries from an earlier raise must go. They
    // are cleared before the store below, because once the object is in the slot the interpreter
    // may take and raise it. The store replaces whatever exception was already pending.
    vl_obj_exception_clear_traceback(exc);
    __atomic_store_n(&VL_STATE_THREAD(vl_pending_exception), exc, __ATOMIC_SEQ_CST);
}

// ---------------------------------------------------------------------------
// Dispatch table: one handler per opcode, one per compact range, and the
// invalid-opcode handler for every other byte.

namespace {

// The order here is a contract with entry_table in vl_execute_bytecode, which lists its labels in
// the same sequence: default first, then the opcode list, then the compact ranges. H_default must
// stay first, since its value 0 is what a zeroed index table holds.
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

// Maps an opcode byte to a handler number. The array is wrapped in a struct so that a constexpr
// function can return it by value.
struct entry_index_t {
    uint8_t h[256];
};

constexpr entry_index_t make_entry_index() {
    // Zero initialisation already marks every byte as H_default; the lines below overwrite only
    // the bytes that are opcodes.
    entry_index_t t{};
#define VL_VM_HANDLER_AT(name, byte, arg, se) t.h[byte] = H_##name;
    VL_FOR_EACH_OPCODE(VL_VM_HANDLER_AT)
#undef VL_VM_HANDLER_AT
    for (unsigned i = 0; i < VL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM; i++) {
        // All bytes of a compact range share one handler, which recovers its operand from the
        // opcode byte at ip[-1]. For small integers, byte base + i pushes i minus the EXCESS
        // constant, so the first byte of the range stands for -EXCESS.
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

// Built at compile time, so dispatch depends on no start-up code having run.
constinit const entry_index_t entry_index = make_entry_index();

constexpr unsigned count_invalid() {
    constexpr entry_index_t t = make_entry_index();
    unsigned n = 0;
    for (unsigned i = 0; i < 256; i++) {
        n += t.h[i] == H_default ? 1 : 0;
    }
    return n;
}
// Adding an opcode on an unused byte, removing one or resizing a range changes this count and
// stops the build until the number is updated.
static_assert(count_invalid() == 49, "49 byte values are not opcodes");

// Operand decoders: each reads one operand at ip, moves ip past it and
// returns the value.
inline size_t decode_uint(const byte *&ip) { return vl_decode_uint(&ip); }

inline qstr decode_qstr(const byte *&ip, const uint16_t *qstr_table) { return qstr_table[decode_uint(ip)]; }

// Jump operands decode to the address they lead to: an offset relative to
// the byte after the operand, signed for J, forward for F.
inline const byte *decode_signed_target(const byte *&ip) {
    int off = vl_bc_decode_jump(&ip, true);
    return ip + off;
}

inline const byte *decode_forward_target(const byte *&ip) {
    int off = vl_bc_decode_jump(&ip, false);
    return ip + off;
}

// CALL_* operands: positional count in the low byte, keyword pairs above.
inline size_t call_n_args_of(size_t u) { return u & 0xFF; }
inline size_t call_n_kw_of(size_t u) { return (u >> 8) & 0xFF; }

// The first of a for loop's iterator slots when they are the topmost ones,
// and the iterator those slots hold.
inline vl_obj_t *iter_slots(vl_obj_t *sp) { return sp - (VL_OBJ_ITER_BUF_NSLOTS - 1); }
inline vl_obj_t iter_of_slots(vl_obj_t *slots) {
    return slots[0] == OBJ_NULL_HANDLE ? slots[1] : VL_OBJ_FROM_PTR(slots);
}

// A new handler entry above exc_sp for a block whose handler code is at
// handler, with the value stack at sp; returns the new top entry.
inline vl_exc_stack_t *push_exc_block(vl_exc_stack_t *exc_sp, const byte *handler, vl_obj_t *sp, uintptr_t tags) {
    vl_exc_stack_t *e = exc_sp + 1;
    e->handler = handler;
    e->val_sp = reinterpret_cast<uintptr_t>(sp) | tags;
    e->prev_exc = OBJ_NULL_HANDLE;
    return e;
}

// A finally body cancelled by a break, continue or return inside it (the
// destination or return value v on top): what the body was entered with
// goes. Below v lie either an earlier return value or destination with its
// small-int marker (two slots), or None or an exception (one slot).
inline vl_obj_t *cancel_running_finally(vl_obj_t *sp) {
    size_t n = vl_obj_is_small_int(sp[-1]) ? 2 : 1;
    sp[-vl_int_t(n)] = sp[0];
    return sp - n;
}

// Puts a code address on the value stack in the form of a handle. It is not an object: UNWIND_JUMP
// pushes it and unwind_jump casts it back to a pointer.
inline vl_obj_t raw_word(const void *p) { return vl_obj_t(reinterpret_cast<uintptr_t>(p)); }

// The exception of the most recent handler running with one, from e down.
vl_obj_t active_exception(vl_exc_stack_t *e, vl_exc_stack_t *bottom) {
    // With no open block, e starts one below bottom and the loop does not run. Entries whose
    // handler has not been entered hold the null handle in prev_exc and are skipped, so the
    // innermost handled exception wins.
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
    // An exception raised again while it is itself being handled must not become its own context,
    // as that would close the chain into a loop.
    if (rec != nullptr && context != exc) {
        rec->context = VL_OBJ_TO_PTR<vl_obj_exception_t>(context);
    }
}

// A frame entered from bytecode without leaving the loop sits on the Python
// stack right after this record (and after the call's arguments, when they
// had to be gathered for the general binding); the frame it was called
// from resumes when it ends.
struct frame_link_t {
    vl_code_state_t *caller;
    void *block;             // start of the allocation: what to free
    const byte *resume_ip;   // the caller's next opcode, after the call
    vl_obj_t constructed;    // an __init__ run for a class call: the new instance, the call's result; else null
};
static_assert(sizeof(frame_link_t) % 8 == 0, "the frame after the link stays 8-byte aligned");

inline frame_link_t *frame_link(vl_code_state_t *code_state) {
    return reinterpret_cast<frame_link_t *>(code_state) - 1;
}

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

// What a call from bytecode enters in place: a bytecode function and the
// values its parameters get before the call's own arguments.
struct callee_t {
    vl_obj_fun_bc_t *fun;
    const vl_obj_t *cells;   // a closure's captured cells
    size_t n_cells;
    vl_obj_t self;           // a bound method's or a constructor's self, or null
};

// A plain bytecode function, a closure over one, or a bound method of
// either: fills *c and says yes. Anything else is called the general way.
inline bool enterable(vl_obj_t f, callee_t *c) {
    if (!vl_obj_is_obj(f)) {
        return false;
    }
    const vl_obj_type_t *type = vl_obj_get_type(f);
    c->self = OBJ_NULL_HANDLE;
    if (type == &vl_type_bound_meth) {
        const vl_obj_bound_meth_t *bound = VL_OBJ_TO_PTR<const vl_obj_bound_meth_t>(f);
        f = bound->meth;
        if (!vl_obj_is_obj(f)) {
            return false;
        }
        c->self = bound->self;
        type = vl_obj_get_type(f);
    }
    if (type == &vl_type_fun_bc) {
        c->fun = VL_OBJ_TO_PTR<vl_obj_fun_bc_t>(f);
        c->cells = nullptr;
        c->n_cells = 0;
        return true;
    }
    if (type == &vl_type_closure) {
        vl_obj_closure_t *closure = VL_OBJ_TO_PTR<vl_obj_closure_t>(f);
        if (vl_obj_get_type(closure->fun) == &vl_type_fun_bc) {
            c->fun = VL_OBJ_TO_PTR<vl_obj_fun_bc_t>(closure->fun);
            c->cells = closure->closed;
            c->n_cells = closure->n_closed;
            return true;
        }
    }
    return false;
}

// Python stack for a frame entered in place: vl_pystack_alloc inline, which
// is left to raise when the stack is full.
inline byte *pystack_alloc(size_t n_bytes) {
    n_bytes = (n_bytes + 7) & ~size_t(7);
    uint8_t *cur = VL_STATE_THREAD(pystack_cur);
    if (VL_UNLIKELY(n_bytes > size_t(VL_STATE_THREAD(pystack_end) - cur))) {
        return static_cast<byte *>(vl_pystack_alloc(n_bytes));
    }
    VL_STATE_THREAD(pystack_cur) = cur + n_bytes;
    return cur;
}

// Makes the frame of a call of c from bytecode: the link record (caller
// and block set), then the frame with the arguments bound and the callee's
// globals made current. A call by position binds straight into the frame;
// any other call with leading values has them gathered with the arguments
// in front of the link for the general binding. Raises, in the caller's
// context, for a full Python stack or arguments that do not fit.
VL_NOINLINE vl_code_state_t *push_frame(vl_code_state_t *caller, const callee_t &c, size_t n_args, size_t n_kw,
                                       const vl_obj_t *args) {
    vl_obj_fun_bc_t *f = c.fun;
    const byte *code = f->bytecode;
    const size_t n_lead = c.n_cells + (c.self != OBJ_NULL_HANDLE ? 1 : 0);
    vl_code_state_t *cs;
    const byte sig0 = code[0], sizes0 = code[1];
    if (n_kw == 0 && ((sig0 | sizes0) & 0x80) == 0 && size_t(sig0 & 3) == n_lead + n_args) {
        // The commonest call, read without the general decoders: a one-byte
        // signature (a state of at most 16 words, at most one handler, up
        // to three parameters, no defaults or flags) and one-byte sizes,
        // every parameter given by position.
        const size_t n_state = ((sig0 >> 3) & 0xF) + 1;
        const size_t n_info = (sizes0 >> 1) & 0x3F, n_cell = sizes0 & 1;
        byte *block = pystack_alloc(sizeof(frame_link_t) + vl_code_state_size(n_state, (sig0 >> 2) & 1));
        cs = reinterpret_cast<vl_code_state_t *>(block + sizeof(frame_link_t));
        frame_link(cs)->caller = caller;
        frame_link(cs)->block = block;
        cs->fun_bc = f;
        cs->n_state = uint16_t(n_state);
        vl_bind_by_position(cs, sig0 & 3, 0, c.cells, c.n_cells, c.self, args, n_args);
        const byte *cells = code + 2 + n_info;
        vl_make_cells(cs, cells, n_cell);
        cs->ip = cells + n_cell;
    } else {
        const byte *ip = code;
        vl_bc_signature_t sig;
        vl_bc_decode_signature(&ip, &sig);
        const bool by_position = n_kw == 0 && vl_bc_binds_by_position(sig, n_lead + n_args);
        const size_t n_gathered = by_position || n_lead == 0 ? 0 : n_lead + n_args + 2 * n_kw;
        const size_t head = n_gathered * sizeof(vl_obj_t) + sizeof(frame_link_t);
        byte *block = pystack_alloc(head + vl_code_state_size(sig.n_state, sig.n_exc_stack));
        cs = reinterpret_cast<vl_code_state_t *>(block + head);
        frame_link(cs)->caller = caller;
        frame_link(cs)->block = block;
        cs->fun_bc = f;
        cs->n_state = uint16_t(sig.n_state);
        if (by_position) {
            vl_setup_code_state_positional(cs, sig, ip, c.cells, c.n_cells, c.self, args, n_args);
        } else {
            if (n_gathered != 0) {
                vl_obj_t *all = reinterpret_cast<vl_obj_t *>(block);
                if (c.n_cells != 0) {
                    memcpy(all, c.cells, c.n_cells * sizeof(vl_obj_t));
                }
                if (c.self != OBJ_NULL_HANDLE) {
                    all[c.n_cells] = c.self;
                }
                memcpy(all + n_lead, args, (n_args + 2 * n_kw) * sizeof(vl_obj_t));
                args = all;
                n_args += n_lead;
            }
            vl_setup_code_state_sig(cs, sig, ip, n_args, n_kw, args);
        }
    }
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

// ---------------------------------------------------------------------------
// Names in the globals dictionary: where each was last found, so that a
// load or a store of a global that is there already costs a few compares
// instead of a dictionary look-up. An entry is the table of the dictionary
// it was found in and the slot; it is used only while that table is still
// the dictionary's and the slot still holds the interned name, so an entry
// left by another dictionary, a table that was rebuilt or a name that was
// deleted is simply a miss. It holds no reference: the collector ignores it.

struct name_slot_t {
    const vl_map_elem_t *table;
    size_t slot;
};

constexpr size_t NAME_CACHE_SIZE = 64;   // a power of two
name_slot_t name_cache[NAME_CACHE_SIZE];

inline name_slot_t &name_cache_entry(qstr qst) { return name_cache[qst & (NAME_CACHE_SIZE - 1)]; }

// The entry of qst in globals, as the remembered slot says; null when it
// does not.
inline vl_map_elem_t *remembered_global(vl_obj_dict_t *globals, qstr qst) {
    const name_slot_t &c = name_cache_entry(qst);
    vl_map_t *map = &globals->map;
    if (c.table == map->table && c.slot < map->alloc && map->table[c.slot].key == VL_OBJ_NEW_QSTR(qst)) {
        return &map->table[c.slot];
    }
    return nullptr;
}

// Only tables that stores may write: a fixed table is never remembered.
inline void remember_global(vl_obj_dict_t *globals, qstr qst, const vl_map_elem_t *elem) {
    if (globals->map.is_fixed) {
        return;
    }
    name_slot_t &c = name_cache_entry(qst);
    c.table = globals->map.table;
    c.slot = size_t(elem - globals->map.table);
}

// LOAD_GLOBAL, and LOAD_NAME where the locals are the globals.
VL_NOINLINE vl_obj_t load_global_slow(vl_obj_dict_t *globals, qstr qst) {
    vl_map_elem_t *elem = vl_map_lookup(&globals->map, VL_OBJ_NEW_QSTR(qst), VL_MAP_LOOKUP);
    if (elem == nullptr) {
        return vl_load_builtin(qst);   // not a global: the built-ins, or the NameError
    }
    remember_global(globals, qst, elem);
    return elem->value;
}

inline vl_obj_t load_global(qstr qst) {
    vl_obj_dict_t *globals = VL_STATE_THREAD(dict_globals);
    vl_map_elem_t *elem = remembered_global(globals, qst);
    return elem != nullptr ? elem->value : load_global_slow(globals, qst);
}

// STORE_GLOBAL, and STORE_NAME where the locals are the globals.
VL_NOINLINE void store_global_slow(vl_obj_dict_t *globals, qstr qst, vl_obj_t value) {
    vl_map_elem_t *elem = vl_map_lookup(&globals->map, VL_OBJ_NEW_QSTR(qst), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = value;
    remember_global(globals, qst, elem);
}

inline void store_global(qstr qst, vl_obj_t value) {
    vl_obj_dict_t *globals = VL_STATE_THREAD(dict_globals);
    vl_map_elem_t *elem = remembered_global(globals, qst);
    if (elem != nullptr) {
        elem->value = value;
    } else {
        store_global_slow(globals, qst, value);
    }
}

// Turns the stored ip into a source line. code_state->ip still points at the opcode that failed,
// so its distance from the start of the bytecode is the offset the line table is searched with.
// The prelude is decoded again on each call, which keeps that cost off the normal path.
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
    // args[0] and args[1] already hold the __exit__ method and its self, as SETUP_WITH left them.
    // The three arguments follow, so the slots up to args[4] must be free to overwrite. The last
    // one, the traceback argument, is None even when an exception is passed.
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
// ip is stored while it still points at the opcode and is then advanced. Handlers therefore find
// their operands at ip and their own opcode byte at ip[-1].
#define DISPATCH()                              \
    do {                                        \
        code_state->ip = ip;                    \
        goto *entry_table[entry_index.h[*ip++]]; \
    } while (0)
#define ENTRY(name) entry_##name
#else
// The jump leads back to the top of the switch, where ip is stored in the same way before the next
// opcode is read.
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

    // Calls of bytecode functions from here switch frames instead of
    // recursing: code_state is the running frame, base_state the one this
    // call of the loop was given. One non-local return point serves every
    // frame the loop runs; a switch moves the Python stack position that a
    // jump landing on it releases down to (nlr.pystack) with the frames.
    vl_code_state_t *const base_state = code_state;
    // Changed after the non-local return point is registered and read after
    // a jump lands on it, so kept in memory: the running frame (code_state
    // is its copy in a register), its top handler entry, the exception to
    // inject at the resume point.
    vl_code_state_t *volatile running = code_state;
    vl_exc_stack_t *volatile exc_sp;
    volatile vl_obj_t inject_exc = inject_exc_in;
    vl_obj_t *fastn;
    vl_exc_stack_t *exc_stack;
    const vl_obj_fun_bc_t *fun;
    const uint16_t *qstr_table;
    const vl_obj_t *obj_table;
    nlr_buf_t nlr;
    // The registers that follow from the running frame; the caller of this
    // sets exc_sp, which is live while a frame runs and saved in the frame
    // (exc_sp_idx) only while it calls or is suspended.
    auto load_frame = [&]() {
        fastn = &code_state->state[code_state->n_state - 1];
        exc_stack = reinterpret_cast<vl_exc_stack_t *>(&code_state->state[code_state->n_state]);
        fun = code_state->fun_bc;
        qstr_table = fun->context->constants.qstr_table;
        obj_table = fun->context->constants.obj_table;
    };
    load_frame();
    exc_sp = exc_stack + code_state->exc_sp_idx - 1;

#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
    // Raising from inside the loop: the frame's own point is removed and the
    // handler is entered directly, as if the jump had landed.
#define RAISE(o)                            \
    do {                                    \
        nlr_pop();                          \
        nlr.ret_val = VL_OBJ_TO_PTR(o);     \
        goto exception_handler;             \
    } while (0)

outer_dispatch_loop:
    if (nlr_push(&nlr) != 0) {
        code_state = running;
        load_frame();
        goto exception_handler;
    }
    {
        const byte *ip = code_state->ip;
        vl_obj_t *sp = code_state->sp;
        // A call: what is called, with which arguments; the result replaces
        // the callable's slot, *sp.
        vl_obj_t call_f;
        size_t call_n_args, call_n_kw;
        const vl_obj_t *call_args;
        // A call entered in place: the callee, and for a class call the
        // instance its __init__ is run for.
        callee_t callee;
        vl_obj_t call_constructed;
        // A call with * or ** arguments entered in place: its operand, and
        // the area its arguments were flattened into, released with the
        // frame (null for other calls).
        size_t call_var_unum;
        bool call_var_have_self;
        void *call_area;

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

        ENTRY(LOAD_CONST_FALSE) : {
            PUSH(vl_const_false);
            DISPATCH();
        }
        ENTRY(LOAD_CONST_NONE) : {
            PUSH(vl_const_none);
            DISPATCH();
        }
        ENTRY(LOAD_CONST_TRUE) : {
            PUSH(vl_const_true);
            DISPATCH();
        }
        ENTRY(LOAD_CONST_SMALL_INT) : {
            vl_int_t v = vl_decode_sint(&ip);
            PUSH(VL_OBJ_NEW_SMALL_INT(v));
            DISPATCH();
        }
        ENTRY(LOAD_CONST_STRING) : {
            qstr qst = decode_qstr(ip, qstr_table);
            PUSH(VL_OBJ_NEW_QSTR(qst));
            DISPATCH();
        }
        ENTRY(LOAD_CONST_OBJ) : {
            size_t unum = decode_uint(ip);
            PUSH(obj_table[unum]);
            DISPATCH();
        }
        ENTRY(LOAD_NULL) : {
            PUSH(OBJ_NULL_HANDLE);
            DISPATCH();
        }
        ENTRY(LOAD_FAST_N) : {
            size_t unum = decode_uint(ip);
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
            size_t unum = decode_uint(ip);
            vl_obj_t v = vl_obj_cell_get(fastn[-vl_int_t(unum)]);
            if (VL_UNLIKELY(v == OBJ_NULL_HANDLE)) {
                goto local_unbound;
            }
            PUSH(v);
            DISPATCH();
        }
        ENTRY(LOAD_NAME) : {
            qstr qst = decode_qstr(ip, qstr_table);
            PUSH(VL_STATE_THREAD(dict_locals) == VL_STATE_THREAD(dict_globals) ? load_global(qst) : vl_load_name(qst));
            DISPATCH();
        }
        ENTRY(LOAD_GLOBAL) : {
            qstr qst = decode_qstr(ip, qstr_table);
            PUSH(load_global(qst));
            DISPATCH();
        }
        ENTRY(LOAD_ATTR) : {
            qstr qst = decode_qstr(ip, qstr_table);
            SET_TOP(vl_load_attr(TOP(), qst));
            DISPATCH();
        }
        ENTRY(LOAD_METHOD) : {
            qstr qst = decode_qstr(ip, qstr_table);
            vl_load_method(*sp, qst, sp);
            sp += 1;
            DISPATCH();
        }
        ENTRY(LOAD_SUPER_METHOD) : {
            qstr qst = decode_qstr(ip, qstr_table);
            sp -= 1;
            vl_load_super_method(qst, sp - 1);
            DISPATCH();
        }
        ENTRY(LOAD_BUILD_CLASS) : {
            PUSH(vl_load_build_class());
            DISPATCH();
        }
        ENTRY(LOAD_SUBSCR) : {
            vl_obj_t index = POP();
            vl_obj_t ch = vl_obj_str_ascii_index(TOP(), index);
            SET_TOP(ch != OBJ_NULL_HANDLE ? ch : vl_obj_subscr(TOP(), index, OBJ_SENTINEL_HANDLE));
            DISPATCH();
        }
        ENTRY(STORE_FAST_N) : {
            size_t unum = decode_uint(ip);
            fastn[-vl_int_t(unum)] = POP();
            DISPATCH();
        }
        ENTRY(STORE_FAST_MULTI) : {
            fastn[-vl_int_t(ip[-1] - VL_BC_STORE_FAST_MULTI)] = POP();
            DISPATCH();
        }
        ENTRY(STORE_DEREF) : {
            size_t unum = decode_uint(ip);
            vl_obj_cell_set(fastn[-vl_int_t(unum)], POP());
            DISPATCH();
        }
        ENTRY(STORE_NAME) : {
            qstr qst = decode_qstr(ip, qstr_table);
            if (VL_STATE_THREAD(dict_locals) == VL_STATE_THREAD(dict_globals)) {
                store_global(qst, POP());
            } else {
                vl_store_name(qst, POP());
            }
            DISPATCH();
        }
        ENTRY(STORE_GLOBAL) : {
            qstr qst = decode_qstr(ip, qstr_table);
            store_global(qst, POP());
            DISPATCH();
        }
        ENTRY(STORE_ATTR) : {
            qstr qst = decode_qstr(ip, qstr_table);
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
            size_t unum = decode_uint(ip);
            if (fastn[-vl_int_t(unum)] == OBJ_NULL_HANDLE) {
                goto local_unbound;
            }
            fastn[-vl_int_t(unum)] = OBJ_NULL_HANDLE;
            DISPATCH();
        }
        ENTRY(DELETE_DEREF) : {
            size_t unum = decode_uint(ip);
            vl_obj_t cell = fastn[-vl_int_t(unum)];
            if (vl_obj_cell_get(cell) == OBJ_NULL_HANDLE) {
                goto local_unbound;
            }
            vl_obj_cell_set(cell, OBJ_NULL_HANDLE);
            DISPATCH();
        }
        ENTRY(DELETE_NAME) : {
            qstr qst = decode_qstr(ip, qstr_table);
            vl_delete_name(qst);
            DISPATCH();
        }
        ENTRY(DELETE_GLOBAL) : {
            qstr qst = decode_qstr(ip, qstr_table);
            vl_delete_global(qst);
            DISPATCH();
        }

        // Stack manipulation

        ENTRY(DUP_TOP) : {
            vl_obj_t v = TOP();
            PUSH(v);
            DISPATCH();
        }
        ENTRY(DUP_TOP_TWO) : {
            sp += 2;
            sp[0] = sp[-2];
            sp[-1] = sp[-3];
            DISPATCH();
        }
        ENTRY(POP_TOP) : {
            sp -= 1;
            DISPATCH();
        }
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
            ip = decode_signed_target(ip);
            goto pending_exception_check;
        }
        ENTRY(POP_JUMP_IF_TRUE) : {
            const byte *target = decode_signed_target(ip);
            vl_obj_t cond = POP();
            if (cond == vl_const_true || (cond != vl_const_false && vl_obj_is_true(cond))) {
                ip = target;
            }
            goto pending_exception_check;
        }
        ENTRY(POP_JUMP_IF_FALSE) : {
            const byte *target = decode_signed_target(ip);
            vl_obj_t cond = POP();
            if (cond == vl_const_false || (cond != vl_const_true && !vl_obj_is_true(cond))) {
                ip = target;
            }
            goto pending_exception_check;
        }
        ENTRY(JUMP_IF_TRUE_OR_POP) : {
            const byte *target = decode_forward_target(ip);
            if (vl_obj_is_true(TOP())) {
                ip = target;
            } else {
                sp -= 1;
            }
            goto pending_exception_check;
        }
        ENTRY(JUMP_IF_FALSE_OR_POP) : {
            const byte *target = decode_forward_target(ip);
            if (vl_obj_is_true(TOP())) {
                sp -= 1;
            } else {
                ip = target;
            }
            goto pending_exception_check;
        }
        ENTRY(POP_EXCEPT_JUMP) : {
            ip = decode_forward_target(ip);
            exc_sp = exc_sp - 1;
            goto pending_exception_check;
        }

        // Blocks

        ENTRY(SETUP_WITH) : {
            const byte *handler = decode_forward_target(ip);
            vl_obj_t cm = TOP();
            vl_load_method(cm, VL_QSTR___exit__, sp);
            vl_load_method(cm, VL_QSTR___enter__, sp + 2);
            vl_obj_t r = vl_call_method_n_kw(0, 0, sp + 2);
            sp += 1;
            exc_sp = push_exc_block(exc_sp, handler, sp, VL_EXC_SP_FINALLY_TAG | VL_EXC_SP_WITH_TAG);
            PUSH(r);
            DISPATCH();
        }
        ENTRY(SETUP_EXCEPT) : {
            exc_sp = push_exc_block(exc_sp, decode_forward_target(ip), sp, 0);
            DISPATCH();
        }
        ENTRY(SETUP_FINALLY) : {
            exc_sp = push_exc_block(exc_sp, decode_forward_target(ip), sp, VL_EXC_SP_FINALLY_TAG);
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

        ENTRY(GET_ITER) : {
            SET_TOP(vl_getiter(TOP(), nullptr));
            DISPATCH();
        }
        ENTRY(GET_ITER_STACK) : {
            // the iterable's slot becomes the first of the iterator's
            vl_obj_t obj = TOP();
            vl_obj_iter_buf_t *buf = reinterpret_cast<vl_obj_iter_buf_t *>(sp);
            vl_obj_t it = vl_getiter(obj, buf);
            if (it != VL_OBJ_FROM_PTR(buf)) {
                sp[0] = OBJ_NULL_HANDLE;
                sp[1] = it;
            }
            sp += VL_OBJ_ITER_BUF_NSLOTS - 1;
            DISPATCH();
        }
        ENTRY(FOR_ITER) : {
            const byte *exit = decode_forward_target(ip);
            code_state->sp = sp;
            vl_obj_t v = vl_iternext_allow_raise(iter_of_slots(iter_slots(sp)));
            if (v == OBJ_NULL_HANDLE) {
                sp -= VL_OBJ_ITER_BUF_NSLOTS;
                ip = exit;
            } else {
                PUSH(v);
            }
            DISPATCH();
        }

        // Building and unpacking

        ENTRY(BUILD_TUPLE) : {
            size_t unum = decode_uint(ip);
            sp -= unum;
            sp[1] = vl_obj_new_tuple(unum, sp + 1);
            sp += 1;
            DISPATCH();
        }
        ENTRY(BUILD_LIST) : {
            size_t unum = decode_uint(ip);
            sp -= unum;
            sp[1] = vl_obj_new_list(unum, sp + 1);
            sp += 1;
            DISPATCH();
        }
        ENTRY(BUILD_MAP) : {
            size_t unum = decode_uint(ip);
            PUSH(vl_obj_new_dict(unum));
            DISPATCH();
        }
        ENTRY(STORE_MAP) : {
            sp -= 2;
            vl_obj_dict_store(sp[0], sp[2], sp[1]);
            DISPATCH();
        }
        ENTRY(BUILD_SET) : {
            size_t unum = decode_uint(ip);
            sp -= unum;
            sp[1] = vl_obj_new_set(unum, sp + 1);
            sp += 1;
            DISPATCH();
        }
        ENTRY(BUILD_SLICE) : {
            size_t unum = decode_uint(ip);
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
            size_t unum = decode_uint(ip);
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
            size_t unum = decode_uint(ip);
            vl_unpack_sequence(sp[0], unum, sp);
            sp += unum - 1;
            DISPATCH();
        }
        ENTRY(UNPACK_EX) : {
            size_t unum = decode_uint(ip);
            vl_unpack_ex(sp[0], unum, sp);
            sp += (unum & 0xFF) + ((unum >> 8) & 0xFF);
            DISPATCH();
        }

        // Functions and calls

        ENTRY(MAKE_FUNCTION) : {
            size_t unum = decode_uint(ip);
            PUSH(vl_make_function_from_proto_fun(fun->child_table[unum], fun->context, nullptr));
            DISPATCH();
        }
        ENTRY(MAKE_FUNCTION_DEFARGS) : {
            size_t unum = decode_uint(ip);
            sp -= 1;
            SET_TOP(vl_make_function_from_proto_fun(fun->child_table[unum], fun->context, sp));
            DISPATCH();
        }
        ENTRY(MAKE_CLOSURE) : {
            size_t unum = decode_uint(ip);
            size_t n_closed = *ip++;
            sp -= n_closed;
            sp[1] = vl_make_closure_from_proto_fun(fun->child_table[unum], fun->context, n_closed, sp + 1);
            sp += 1;
            DISPATCH();
        }
        ENTRY(MAKE_CLOSURE_DEFARGS) : {
            size_t unum = decode_uint(ip);
            size_t n_closed = *ip++;
            sp -= 2 + n_closed;
            sp[1] = vl_make_closure_from_proto_fun(fun->child_table[unum], fun->context, 0x100 | n_closed, sp + 1);
            sp += 1;
            DISPATCH();
        }
        ENTRY(CALL_FUNCTION) : {
            size_t unum = decode_uint(ip);
            call_n_args = call_n_args_of(unum);
            call_n_kw = call_n_kw_of(unum);
            sp -= call_n_args + 2 * call_n_kw;
            call_f = sp[0];
            call_args = sp + 1;
            goto make_call;
        }
        ENTRY(CALL_FUNCTION_VAR_KW) : {
            size_t unum = decode_uint(ip);
            sp -= call_n_args_of(unum) + 2 * call_n_kw_of(unum) + 1;
            if (enterable(sp[0], &callee)) {
                call_var_unum = unum;
                call_var_have_self = false;
                goto enter_frame_var;
            }
            SET_TOP(vl_call_method_n_kw_var(false, unum, sp));
            DISPATCH();
        }
        ENTRY(CALL_METHOD) : {
            size_t unum = decode_uint(ip);
            call_n_args = call_n_args_of(unum);
            call_n_kw = call_n_kw_of(unum);
            sp -= call_n_args + 2 * call_n_kw + 1;
            call_f = sp[0];
            // the bound self, when there is one, is the first argument
            if (sp[1] != OBJ_NULL_HANDLE) {
                call_n_args += 1;
                call_args = sp + 1;
            } else {
                call_args = sp + 2;
            }
            goto make_call;
        }
        ENTRY(CALL_METHOD_VAR_KW) : {
            size_t unum = decode_uint(ip);
            sp -= call_n_args_of(unum) + 2 * call_n_kw_of(unum) + 2;
            if (enterable(sp[0], &callee)) {
                call_var_unum = unum;
                call_var_have_self = true;
                goto enter_frame_var;
            }
            SET_TOP(vl_call_method_n_kw_var(true, unum, sp));
            DISPATCH();
        }

        // Operators

        ENTRY(LOAD_CONST_SMALL_INT_MULTI) : {
            PUSH(VL_OBJ_NEW_SMALL_INT(vl_int_t(ip[-1]) - VL_BC_LOAD_CONST_SMALL_INT_MULTI -
                                      VL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS));
            DISPATCH();
        }
        ENTRY(UNARY_OP_MULTI) : {
            SET_TOP(vl_unary_op(vl_unary_op_t(ip[-1] - VL_BC_UNARY_OP_MULTI), TOP()));
            DISPATCH();
        }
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
                    default: {
                        // the rest work on the values; zero divisors,
                        // negative shift counts and results outside the
                        // small-int range go the general way
                        vl_int_t a = VL_OBJ_SMALL_INT_VALUE(lhs), b = VL_OBJ_SMALL_INT_VALUE(rhs);
                        int64_t wide;
                        switch (op) {
                            case VL_BINARY_OP_MULTIPLY:
                            case VL_BINARY_OP_INPLACE_MULTIPLY:
                                wide = int64_t(a) * b;
                                break;
                            case VL_BINARY_OP_FLOOR_DIVIDE:
                            case VL_BINARY_OP_INPLACE_FLOOR_DIVIDE:
                                if (b == 0) {
                                    goto general_binary_op;
                                }
                                wide = int64_t(a) / b;
                                if ((a % b != 0) && ((a < 0) != (b < 0))) {
                                    wide -= 1;
                                }
                                break;
                            case VL_BINARY_OP_MODULO:
                            case VL_BINARY_OP_INPLACE_MODULO:
                                if (b == 0) {
                                    goto general_binary_op;
                                }
                                wide = a % b;
                                if (wide != 0 && ((wide < 0) != (b < 0))) {
                                    wide += b;
                                }
                                break;
                            case VL_BINARY_OP_LSHIFT:
                            case VL_BINARY_OP_INPLACE_LSHIFT:
                                if (b < 0 || b > 31) {
                                    goto general_binary_op;
                                }
                                wide = int64_t(a) * (int64_t(1) << b);
                                break;
                            case VL_BINARY_OP_RSHIFT:
                            case VL_BINARY_OP_INPLACE_RSHIFT:
                                if (b < 0) {
                                    goto general_binary_op;
                                }
                                wide = a >> (b > 31 ? 31 : b);
                                break;
                            default:
                                goto general_binary_op;
                        }
                        if (wide >= VL_SMALL_INT_MIN && wide <= VL_SMALL_INT_MAX) {
                            SET_TOP(VL_OBJ_NEW_SMALL_INT(vl_int_t(wide)));
                            DISPATCH();
                        }
                        break;
                    }
                }
            }
            if (op == VL_BINARY_OP_IS) {
                SET_TOP(vl_obj_new_bool(lhs == rhs));
                DISPATCH();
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
        general_binary_op:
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
        yield : {
            nlr_pop();
            code_state->ip = ip;
            code_state->sp = sp;
            code_state->exc_sp_idx = uint16_t(exc_sp - exc_stack + 1);
            return VL_VM_RETURN_YIELD;
        }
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
            qstr qst = decode_qstr(ip, qstr_table);
            vl_obj_t fromlist = POP();
            SET_TOP(vl_import_name(qst, fromlist, TOP()));
            DISPATCH();
        }
        ENTRY(IMPORT_FROM) : {
            qstr qst = decode_qstr(ip, qstr_table);
            vl_obj_t x = vl_import_from(TOP(), qst);
            PUSH(x);
            DISPATCH();
        }
        ENTRY(IMPORT_STAR) : {
            vl_import_all(POP());
            DISPATCH();
        }

        ENTRY(default) : {
            // not an opcode: escapes the frame at once, unseen by its handlers
            nlr_pop();
            nlr.ret_val = VL_OBJ_TO_PTR(vl_obj_new_exception_msg(&vl_type_NotImplementedError, VL_ERROR_TEXT("opcode")));
            goto exception_escapes_frame;
        }

        make_call : {
            // CALL_FUNCTION and CALL_METHOD; only the latter ends at the
            // pending-event check
            call_area = nullptr;
            if (enterable(call_f, &callee)) {
                call_constructed = OBJ_NULL_HANDLE;
                goto enter_frame;
            }
            vl_obj_t result;
            if (!call_native_fixed(call_f, call_n_args, call_n_kw, call_args, &result)) {
                vl_obj_t init[2];
                vl_obj_t o = vl_obj_instance_new_for_init(call_f, init);
                if (o == OBJ_NULL_HANDLE) {
                    result = vl_call_function_n_kw(call_f, call_n_args, call_n_kw, call_args);
                } else if (init[1] == o && enterable(init[0], &callee) && callee.self == OBJ_NULL_HANDLE) {
                    // a class whose __init__ is bytecode: run it in place
                    callee.self = o;
                    call_constructed = o;
                    goto enter_frame;
                } else {
                    result = vl_obj_instance_call_init(o, init, call_n_args, call_n_kw, call_args);
                }
            }
            SET_TOP(result);
            if (*code_state->ip == VL_BC_CALL_METHOD) {
                goto pending_exception_check;
            }
            DISPATCH();
        }

        enter_frame_var : {
            // the flat arguments lie below the frame, which is released
            // from their start; a raise while flattening or binding releases
            // them, as the jump puts the Python stack back at this frame's
            // top
            code_state->sp = sp;
            vl_obj_t *items;
            call_area = vl_call_flatten_var_args(call_var_have_self, call_var_unum, sp, &items, &call_n_args,
                                                 &call_n_kw);
            call_args = items;
            call_constructed = OBJ_NULL_HANDLE;
            goto enter_frame;
        }

        enter_frame : {
            // the result goes where the function was; the caller's ip stays
            // at the call, for its traceback and handlers if the callee raises
            code_state->sp = sp;
            code_state->exc_sp_idx = uint16_t(exc_sp - exc_stack + 1);
            vl_code_state_t *frame = push_frame(code_state, callee, call_n_args, call_n_kw, call_args);
            frame_link_t *link = frame_link(frame);
            if (call_area != nullptr) {
                link->block = call_area;
            }
            link->resume_ip = ip;
            link->constructed = call_constructed;
            nlr.pystack = VL_STATE_THREAD(pystack_cur);
            running = code_state = frame;
            load_frame();
            exc_sp = exc_stack - 1;
            ip = code_state->ip;
            sp = code_state->sp;
            DISPATCH();
        }

        ENTRY(UNWIND_JUMP) : {
            PUSH(raw_word(decode_signed_target(ip)));   // relative to the count byte that follows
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
                    sp = cancel_running_finally(sp);
                }
                exc_sp = exc_sp - 1;
            }
            ip = reinterpret_cast<const byte *>(uintptr_t(POP()));
            if (n != 0) {
                sp -= VL_OBJ_ITER_BUF_NSLOTS;   // the for loop's iterator
            }
            goto pending_exception_check;
        }

        unwind_return : {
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
                    sp = cancel_running_finally(sp);
                }
                exc_sp = e - 1;
            }
            code_state->sp = sp;
            if (code_state != base_state) {
                // back into the caller, after its call
                background_callback_run_all();
                vl_obj_t result = *sp;
                frame_link_t *link = frame_link(code_state);
                ip = link->resume_ip;
                vl_obj_t constructed = link->constructed;
                running = code_state = pop_frame(code_state);
                nlr.pystack = VL_STATE_THREAD(pystack_cur);
                load_frame();
                exc_sp = exc_stack + code_state->exc_sp_idx - 1;
                sp = code_state->sp;
                if (constructed != OBJ_NULL_HANDLE) {
                    vl_obj_instance_check_init_result(result);
                    result = constructed;
                }
                SET_TOP(result);
                if (*code_state->ip == VL_BC_CALL_METHOD) {
                    goto pending_exception_check;
                }
                DISPATCH();
            }
            nlr_pop();
            background_callback_run_all();
            return VL_VM_RETURN_NORMAL;
        }

        pending_exception_check : {
            background_callback_run_all();
            if (VL_UNLIKELY(VL_STATE_THREAD(vl_pending_exception) != OBJ_NULL_HANDLE)) {
                vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
            }
            DISPATCH();
        }

        local_unbound : {
            vl_raise_msg(&vl_type_NameError, VL_ERROR_TEXT("local variable referenced before assignment"));
        }

#if !VL_VM_COMPUTED_GOTO
        }
#endif
    }

exception_handler : {
    vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);
    // The loop's own ip and sp are out of scope here, so the position and stack depth come from
    // the copies in code_state.
    const byte *ip = code_state->ip;
    byte op = *ip;

    if (vl_obj_is_subclass_fast(vl_obj_get_type(exc), &vl_type_StopIteration)) {
        if (op == VL_BC_FOR_ITER) {
            // exhaustion of the loop's iterator: leave the loop
            const byte *p = ip + 1;
            code_state->ip = decode_forward_target(p);
            code_state->sp -= VL_OBJ_ITER_BUF_NSLOTS;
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
    // ip is the start of the failing opcode here, so equality means that the handler's first
    // opcode raised and the block is left. This differs from the return path, where ip has already
    // moved on and equality means the handler has yet to run.
    while (e >= exc_stack && e->handler <= ip) {
        e -= 1;
    }
    exc_sp = e;

    if (e >= exc_stack) {
        code_state->ip = e->handler;
        vl_obj_t *sp = vl_exc_val_sp(e);
        // Looked up before prev_exc is set, as the search would otherwise find exc itself in this
        // entry.
        vl_obj_t active = active_exception(e, exc_stack);
        e->prev_exc = exc;
        if (active != OBJ_NULL_HANDLE && active != exc) {
            set_context(exc, active);
        }
        *++sp = exc;
        code_state->sp = sp;
        // Resumes at the handler with the exception on top of the stack depth recorded when the
        // block was opened; any temporaries above that are forgotten.
        goto outer_dispatch_loop;
    }

}

exception_escapes_frame : {
    vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);
    if (code_state != base_state) {
        // into the caller, as raised by its call
        running = code_state = pop_frame(code_state);
        load_frame();
        exc_sp = exc_stack + code_state->exc_sp_idx - 1;
        goto exception_handler;
    }
    code_state->state[0] = exc;
    return VL_VM_RETURN_EXCEPTION;
}
}
