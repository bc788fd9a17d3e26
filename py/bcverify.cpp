// Verification of loaded function data before it can run, in four passes:
// the prelude (signature, names, line table, cells), every instruction's
// opcode and operands, every jump target, and last the stack walk, which
// follows every path of the code with the value-stack depth kept as an
// interval and the handler blocks as a chain, so that no instruction of an
// accepted function can take more values than the stack holds, push past
// its frame's value stack, or use more handler entries than the frame has.
//
// Handler chains are named by the offset of the SETUP_* instruction that
// opened the innermost block; the chain must be the same on every path into
// an instruction (blocks are lexical). The depth may differ between paths
// only where the interpreter enters a handler in more than one way: an
// exception leaves one value above the block's depth, a return or an
// unwinding jump two, and a break out of a running finally body drops the
// one or two values that body started with.
#include "py/bcverify.h"

#include "py/bc.h"
#include "py/opcodes.h"
#include "py/malloc.h"

namespace {

constexpr int32_t NO_BLOCK = -1;

struct verifier_t {
    const byte *bc;
    size_t len;
    int limit;           // value-stack slots the frame has
    size_t max_blocks;   // handler entries the frame has
    int16_t *lo;         // per offset: least and greatest depth on entry
    int16_t *hi;
    int32_t *block;      // per offset: innermost block on entry, NO_BLOCK for none
    int32_t *parent;     // per SETUP offset: the block enclosing it
    uint32_t *work;      // offsets whose entry state changed
    byte *queued;
    size_t n_work;
    bool ok;
};

bool is_finally_setup(byte op) { return op == VL_BC_SETUP_FINALLY || op == VL_BC_SETUP_WITH; }

// Offset of the handler of the block opened at setup.
size_t handler_of(const verifier_t *v, size_t setup) {
    const byte *p = v->bc + setup + 1;
    int off = vl_bc_decode_jump(&p, false);
    return size_t(long(p - v->bc) + off);
}

size_t chain_length(const verifier_t *v, int32_t b) {
    size_t n = 0;
    while (b != NO_BLOCK && n <= v->max_blocks) {
        n++;
        b = v->parent[b];
    }
    return n;
}

void flow(verifier_t *v, size_t to, int lo, int hi, int32_t block) {
    if (!v->ok) {
        return;
    }
    // a shallower path that popped past the bottom cannot go on (see step)
    lo = vl_max(lo, 0);
    lo = vl_min(lo, hi);
    if (to >= v->len || hi < 0 || hi > v->limit) {
        v->ok = false;
        return;
    }
    if (v->lo[to] > v->hi[to]) {
        // first visit
        v->lo[to] = int16_t(lo);
        v->hi[to] = int16_t(hi);
        v->block[to] = block;
    } else {
        if (v->block[to] != block) {
            v->ok = false;
            return;
        }
        if (lo >= v->lo[to] && hi <= v->hi[to]) {
            return;
        }
        v->lo[to] = int16_t(vl_min<int>(lo, v->lo[to]));
        v->hi[to] = int16_t(vl_max<int>(hi, v->hi[to]));
    }
    if (!v->queued[to]) {
        v->queued[to] = 1;
        v->work[v->n_work++] = uint32_t(to);
    }
}

// Reads the operand of the instruction at p (after its opcode byte).
struct operand_t {
    size_t u = 0;          // unsigned operand, or a child index
    byte b = 0;            // the raw byte of UB and JB layouts
    size_t target = 0;     // jump target offset
    size_t next_offset = 0;   // offset of the following instruction
};

operand_t decode(const verifier_t *v, const byte *p, byte op) {
    operand_t o;
    const vl_bc_opcode_info_t &info = vl_bc_opcode_info(op);
    switch (info.arg) {
        case VL_BC_ARG_NONE:
            break;
        case VL_BC_ARG_Q:
        case VL_BC_ARG_U:
        case VL_BC_ARG_S:
        case VL_BC_ARG_OBJ:
            o.u = vl_decode_uint(&p);
            break;
        case VL_BC_ARG_UB:
            o.u = vl_decode_uint(&p);
            o.b = *p++;
            break;
        default: {
            int off = vl_bc_decode_jump(&p, info.arg != VL_BC_ARG_F);
            o.target = size_t(long(p - v->bc) + off);
            if (info.arg == VL_BC_ARG_JB) {
                o.b = *p++;
            }
            break;
        }
    }
    o.next_offset = size_t(p - v->bc);
    return o;
}

// How many values an instruction reads from the top (need), what it leaves
// in their place relative to the depth before (effect), and how far above
// the depth before it writes at most, scratch slots included (peak).
struct shape_t {
    int need;
    int effect;
    int peak;
};

shape_t shape_of(byte op, const operand_t &o) {
    const int se = vl_bc_opcode_info(op).stack_effect;
    int n = int(o.u & 0xFF), m = int((o.u >> 8) & 0xFF);
    shape_t s = {se < 0 && se != VL_BC_SE_VAR ? -se : 0, se == VL_BC_SE_VAR ? 0 : se, 0};
    switch (op) {
        case VL_BC_LOAD_ATTR: case VL_BC_LOAD_METHOD: case VL_BC_IMPORT_FROM: case VL_BC_DUP_TOP:
        case VL_BC_GET_ITER: case VL_BC_GET_ITER_STACK: case VL_BC_YIELD_VALUE: case VL_BC_JUMP_IF_TRUE_OR_POP:
        case VL_BC_JUMP_IF_FALSE_OR_POP:
            s.need = 1;
            break;
        case VL_BC_IMPORT_NAME: case VL_BC_LOAD_SUBSCR: case VL_BC_DUP_TOP_TWO: case VL_BC_ROT_TWO:
        case VL_BC_YIELD_FROM: case VL_BC_MAKE_FUNCTION_DEFARGS:
            s.need = 2;
            break;
        case VL_BC_LOAD_SUPER_METHOD: case VL_BC_ROT_THREE: case VL_BC_STORE_MAP:
            s.need = 3;
            break;
        case VL_BC_SETUP_WITH:
            // __exit__ and its self, then __enter__ and its self above them
            s = {1, 2, 3};
            break;
        case VL_BC_WITH_CLEANUP:
            // (exit, self, X), or (exit, self, value, n) while unwinding; the
            // call to __exit__ needs five slots from exit on, so two above
            // the first form and one above the second (checked in step)
            s = {3, -2, 1};
            break;
        case VL_BC_FOR_ITER:
            s.need = 4;   // the iterator's four slots
            break;
        case VL_BC_MAKE_CLOSURE:
            s = {int(o.b), 1 - int(o.b), 0};
            break;
        case VL_BC_MAKE_CLOSURE_DEFARGS:
            s = {int(o.b) + 2, -1 - int(o.b), 0};
            break;
        case VL_BC_BUILD_TUPLE: case VL_BC_BUILD_LIST: case VL_BC_BUILD_SET: case VL_BC_BUILD_SLICE:
            s = {int(o.u), 1 - int(o.u), 1 - int(o.u)};
            break;
        case VL_BC_STORE_COMP: {
            int k = int(o.u >> 2);   // the collection lies k slots below the top
            int taken = (o.u & 3) == 1 ? 2 : 1;
            s = {vl_max(k + 1, taken), -taken, 0};
            break;
        }
        case VL_BC_UNPACK_SEQUENCE:
            s = {1, int(o.u) - 1, int(o.u) - 1};
            break;
        case VL_BC_UNPACK_EX:
            s = {1, n + m, n + m};
            break;
        case VL_BC_CALL_FUNCTION:
            s = {n + 2 * m + 1, -(n + 2 * m), 0};
            break;
        case VL_BC_CALL_FUNCTION_VAR_KW:
        case VL_BC_CALL_METHOD:
            s = {n + 2 * m + 2, -(n + 2 * m + 1), 0};
            break;
        case VL_BC_CALL_METHOD_VAR_KW:
            s = {n + 2 * m + 3, -(n + 2 * m + 2), 0};
            break;
        case VL_BC_UNWIND_JUMP:
            s = {0, 0, 2};   // the target and the count, pushed while unwinding
            break;
        default:
            if (op >= VL_BC_UNARY_OP_MULTI && op < VL_BC_UNARY_OP_MULTI + VL_BC_UNARY_OP_MULTI_NUM) {
                s = {1, 0, 0};
            } else if (op >= VL_BC_BINARY_OP_MULTI && op < VL_BC_BINARY_OP_MULTI + VL_BC_BINARY_OP_MULTI_NUM) {
                s = {2, -1, 0};
            } else if ((op >= VL_BC_LOAD_FAST_MULTI && op < VL_BC_LOAD_FAST_MULTI + VL_BC_LOAD_FAST_MULTI_NUM) ||
                       (op >= VL_BC_LOAD_CONST_SMALL_INT_MULTI &&
                        op < VL_BC_LOAD_CONST_SMALL_INT_MULTI + VL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM)) {
                s = {0, 1, 1};
            } else if (op >= VL_BC_STORE_FAST_MULTI && op < VL_BC_STORE_FAST_MULTI + VL_BC_STORE_FAST_MULTI_NUM) {
                s = {1, -1, 0};
            }
            break;
    }
    s.peak = vl_max(s.peak, s.effect);
    return s;
}

// SETUP_EXCEPT, SETUP_FINALLY, SETUP_WITH: the body runs inside the new
// block, and the handler is entered with what the unwinding left on top.
void step_setup(verifier_t *v, size_t pc, byte op, const operand_t &o, int lo, int hi, int effect,
                int32_t block) {
    v->parent[pc] = block;
    if (chain_length(v, int32_t(pc)) > v->max_blocks) {
        v->ok = false;
        return;
    }
    // the block records the depth after __exit__ and its self
    int base = op == VL_BC_SETUP_WITH ? 1 : 0;
    // entered with the exception, or with a return value or an unwinding
    // jump's target and count
    int extra = is_finally_setup(op) ? 2 : 1;
    flow(v, o.next_offset, lo + effect, hi + effect, int32_t(pc));
    flow(v, o.target, lo + base + 1, hi + base + extra, int32_t(pc));
}

// END_FINALLY: only a block that ends normally falls through (entries by
// return or unwinding jump go on unwinding), and the interpreter then leaves
// at most the depth of the block's set-up, less the __exit__ and self of a
// with block.
void step_end_finally(verifier_t *v, const operand_t &o, int lo, int hi, int effect, int32_t block) {
    if (block == NO_BLOCK) {
        v->ok = false;
        return;
    }
    int adj = v->bc[block] == VL_BC_SETUP_WITH ? -1 : 0;
    flow(v, o.next_offset, lo + effect, vl_min(hi + effect, v->hi[block] + adj), v->parent[block]);
}

// UNWIND_JUMP: leaves count blocks on the way to its target; each finally
// block on the way runs its body first, unless the jump is a break out of
// that body itself.
void step_unwind_jump(verifier_t *v, size_t pc, const operand_t &o, int lo, int hi, int32_t block) {
    int count = o.b & 0x7F;
    int clo = lo + 1, chi = hi + 1;   // the target word stays while unwinding
    int32_t b = block;
    for (int i = 0; i < count; i++) {
        if (b == NO_BLOCK) {
            v->ok = false;
            return;
        }
        if (is_finally_setup(v->bc[b])) {
            if (handler_of(v, size_t(b)) > pc) {
                // the finally body runs first, with the count on top
                flow(v, handler_of(v, size_t(b)), clo + 1, chi + 1, b);
            } else {
                // a break out of the running finally body drops what it was
                // entered with
                clo -= 2;
                chi -= 1;
            }
        }
        b = v->parent[b];
    }
    int it = (o.b & VL_BC_UNWIND_FOR_ITER) ? 4 : 0;
    flow(v, o.target, clo - 1 - it, chi - 1 - it, b);
}

// Follows one instruction from its entry state to every successor.
void step(verifier_t *v, size_t pc) {
    const byte op = v->bc[pc];
    const operand_t o = decode(v, v->bc + pc + 1, op);
    const int lo = v->lo[pc], hi = v->hi[pc];
    const int32_t block = v->block[pc];
    const shape_t s = shape_of(op, o);
    // Pushes are checked on the deepest path into the instruction. Pops are
    // checked on it too: the code that ends a finally or with block tells
    // its entries apart by the values on top, so its shallower paths never
    // reach the instructions that need the deeper stack.
    if (hi < s.need || hi + s.peak > v->limit || (op == VL_BC_WITH_CLEANUP && lo + 2 > v->limit)) {
        v->ok = false;
        return;
    }
    const int nlo = lo + s.effect, nhi = hi + s.effect;
    switch (op) {
        case VL_BC_JUMP:
            flow(v, o.target, lo, hi, block);
            return;
        case VL_BC_POP_JUMP_IF_TRUE:
        case VL_BC_POP_JUMP_IF_FALSE:
            flow(v, o.next_offset, nlo, nhi, block);
            flow(v, o.target, nlo, nhi, block);
            return;
        case VL_BC_JUMP_IF_TRUE_OR_POP:
        case VL_BC_JUMP_IF_FALSE_OR_POP:
            flow(v, o.next_offset, nlo, nhi, block);
            flow(v, o.target, lo, hi, block);
            return;
        case VL_BC_SETUP_EXCEPT:
        case VL_BC_SETUP_FINALLY:
        case VL_BC_SETUP_WITH:
            step_setup(v, pc, op, o, lo, hi, s.effect, block);
            return;
        case VL_BC_POP_EXCEPT_JUMP:
            if (block == NO_BLOCK) {
                v->ok = false;
                return;
            }
            flow(v, o.target, lo, hi, v->parent[block]);
            return;
        case VL_BC_END_FINALLY:
            step_end_finally(v, o, lo, hi, s.effect, block);
            return;
        case VL_BC_UNWIND_JUMP:
            step_unwind_jump(v, pc, o, lo, hi, block);
            return;
        case VL_BC_FOR_ITER:
            flow(v, o.next_offset, nlo, nhi, block);
            flow(v, o.target, lo - 4, hi - 4, block);   // the loop's four slots go at its end
            return;
        case VL_BC_RETURN_VALUE:
        case VL_BC_RAISE_LAST:
        case VL_BC_RAISE_OBJ:
        case VL_BC_RAISE_FROM:
            return;
        default:
            flow(v, o.next_offset, nlo, nhi, block);
            return;
    }
}

}  // namespace

bool vl_bc_verify_stack(const byte *bc, size_t len, size_t stack_slots, size_t n_exc_stack) {
    if (len == 0 || len > 0x7FFFFFFF || stack_slots > 0x7FFF) {
        return false;
    }
    // one allocation for the per-offset tables
    size_t bytes = m_size(len, 2 * sizeof(int16_t) + 2 * sizeof(int32_t) + sizeof(uint32_t) + 1);
    byte *mem = static_cast<byte *>(m_malloc_without_collect(bytes));
    verifier_t v;
    v.bc = bc;
    v.len = len;
    v.limit = int(stack_slots);
    v.max_blocks = n_exc_stack;
    v.work = reinterpret_cast<uint32_t *>(mem);
    v.block = reinterpret_cast<int32_t *>(mem + len * 4);
    v.parent = reinterpret_cast<int32_t *>(mem + len * 8);
    v.lo = reinterpret_cast<int16_t *>(mem + len * 12);
    v.hi = reinterpret_cast<int16_t *>(mem + len * 14);
    v.queued = mem + len * 16;
    for (size_t i = 0; i < len; i++) {
        v.lo[i] = 1;   // lo > hi: not reached yet
        v.hi[i] = 0;
        v.parent[i] = NO_BLOCK;
    }
    v.n_work = 0;
    v.ok = true;
    flow(&v, 0, 0, 0, NO_BLOCK);
    while (v.ok && v.n_work > 0) {
        size_t pc = v.work[--v.n_work];
        v.queued[pc] = 0;
        step(&v, pc);
    }
    bool ok = v.ok;
    m_free(mem);
    return ok;
}

// ---------------------------------------------------------------------------
// Function data

namespace {

// What the prelude says about the frame, and where the code begins.
struct fun_layout_t {
    vl_bc_signature_t sig;
    const byte *cells;      // n_cell local numbers
    size_t n_cell;
    const byte *bc;         // the instructions, up to the end of the data
    size_t bc_len;
    size_t n_arg_slots;     // locals the call fills: parameters, *args, **kwargs
};

// A U number at *p, refusing to read at end or past five groups.
bool read_uint_checked(const byte **p, const byte *end, size_t *v) {
    *v = 0;
    for (unsigned k = 0;; k++) {
        if (*p >= end || k > 4) {
            return false;
        }
        byte b = *(*p)++;
        *v = (*v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            return true;
        }
    }
}

// Signature, sizes, the name and parameter names, the line table and the
// cell list, each within the data and within what the frame can hold.
bool check_prelude(const byte *fun_data, size_t len, const vl_module_constants_t *consts, fun_layout_t *f) {
    const byte *ip = fun_data, *end = fun_data + len;
    vl_bc_signature_t &sig = f->sig;
    size_t n_info;
    if (!vl_bc_decode_signature_checked(&ip, end, &sig) || !vl_bc_decode_sizes_checked(&ip, end, &n_info, &f->n_cell)) {
        return false;
    }
    // Frame fields are 16 bits; arguments must fit the locals, and so must
    // the *args and **kwargs slots that the call fills in after them.
    f->n_arg_slots = sig.n_pos_args + sig.n_kwonly_args + ((sig.scope_flags & SCOPE_FLAG_VARARGS) ? 1 : 0) +
                     ((sig.scope_flags & SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    if (sig.n_state > 0xFFFF || sig.n_exc_stack > 0xFFFF || f->n_arg_slots > sig.n_state ||
        sig.n_def_pos_args > sig.n_pos_args) {
        return false;
    }
    if (n_info > size_t(end - ip) || f->n_cell > size_t(end - ip) - n_info) {
        return false;
    }
    const byte *ci = ip, *ci_end = ip + n_info;
    // the function's name, then one name per parameter: qstr-table indices
    for (size_t i = 0; i < 1 + sig.n_pos_args + sig.n_kwonly_args; i++) {
        size_t v;
        if (!read_uint_checked(&ci, ci_end, &v) || v >= consts->n_qstr) {
            return false;
        }
    }
    // the line table: every two-byte entry complete
    for (const byte *lp = ci; lp < ci_end; lp += (*lp & 0x80) ? 2 : 1) {
        if ((*lp & 0x80) && lp + 1 >= ci_end) {
            return false;
        }
    }
    f->cells = ci_end;
    for (size_t i = 0; i < f->n_cell; i++) {
        if (f->cells[i] >= sig.n_state) {
            return false;
        }
    }
    f->bc = f->cells + f->n_cell;
    f->bc_len = size_t(end - f->bc);
    return f->bc_len > 0;
}

bool is_one_byte_local(byte op) {
    return (op >= VL_BC_LOAD_FAST_MULTI && op < VL_BC_LOAD_FAST_MULTI + VL_BC_LOAD_FAST_MULTI_NUM) ||
           (op >= VL_BC_STORE_FAST_MULTI && op < VL_BC_STORE_FAST_MULTI + VL_BC_STORE_FAST_MULTI_NUM);
}

// The range rule of an opcode's U operand.
bool uint_operand_ok(byte op, size_t v, const fun_layout_t &f, size_t n_children) {
    switch (op) {
        case VL_BC_LOAD_FAST_N: case VL_BC_STORE_FAST_N: case VL_BC_DELETE_FAST:
        case VL_BC_LOAD_DEREF: case VL_BC_STORE_DEREF: case VL_BC_DELETE_DEREF:
            return v < f.sig.n_state;
        case VL_BC_MAKE_FUNCTION: case VL_BC_MAKE_FUNCTION_DEFARGS:
            return v < n_children;
        case VL_BC_BUILD_SLICE:
            return v == 2 || v == 3;
        case VL_BC_STORE_COMP:
            return (v >> 2) < f.sig.n_state;
        case VL_BC_CALL_FUNCTION: case VL_BC_CALL_FUNCTION_VAR_KW:
        case VL_BC_CALL_METHOD: case VL_BC_CALL_METHOD_VAR_KW: case VL_BC_UNPACK_EX:
            return v <= 0xFFFF;   // two 8-bit counts
        default:
            // counts of items taken from or put on the stack
            return v <= f.sig.n_state;
    }
}

// Checks the instruction at *p (a valid opcode, its operands complete and in
// range, a jump target inside the code) and moves *p past it.
bool check_instruction(const byte **pp, const fun_layout_t &f, size_t n_children,
                       const vl_module_constants_t *consts) {
    const byte *p = *pp, *end = f.bc + f.bc_len;
    byte op = *p++;
    const vl_bc_opcode_info_t &info = vl_bc_opcode_info(op);
    if (!info.valid) {
        return false;
    }
    // the one-byte local forms carry their local number in the opcode
    if (is_one_byte_local(op) && size_t(op & 0x0F) >= f.sig.n_state) {
        return false;
    }
    bool ok = true;
    size_t v;
    switch (info.arg) {
        case VL_BC_ARG_NONE:
            break;
        case VL_BC_ARG_Q:
            ok = read_uint_checked(&p, end, &v) && v < consts->n_qstr;
            break;
        case VL_BC_ARG_OBJ:
            ok = read_uint_checked(&p, end, &v) && v < consts->n_obj;
            break;
        case VL_BC_ARG_S:
            ok = read_uint_checked(&p, end, &v);
            break;
        case VL_BC_ARG_U:
            ok = read_uint_checked(&p, end, &v) && uint_operand_ok(op, v, f, n_children);
            break;
        case VL_BC_ARG_UB:
            ok = read_uint_checked(&p, end, &v) && v < n_children && p < end;
            p++;
            break;
        case VL_BC_ARG_J:
        case VL_BC_ARG_JB:
        case VL_BC_ARG_F: {
            if (p >= end || ((*p & 0x80) && p + 1 >= end)) {
                return false;
            }
            int off = vl_bc_decode_jump(&p, info.arg != VL_BC_ARG_F);
            // relative to the end of the offset, before an unwind count
            long target = long(p - f.bc) + off;
            if (info.arg == VL_BC_ARG_JB) {
                if (p >= end) {
                    return false;
                }
                p++;
            }
            ok = target >= 0 && size_t(target) < f.bc_len;
            break;
        }
        default:
            return false;
    }
    *pp = p;
    return ok;
}

// Every instruction checked in order; starts[i] is set for each offset i
// where one begins.
bool check_instructions(const fun_layout_t &f, size_t n_children, const vl_module_constants_t *consts,
                        byte *starts) {
    for (const byte *p = f.bc; p < f.bc + f.bc_len;) {
        starts[p - f.bc] = 1;
        if (!check_instruction(&p, f, n_children, consts)) {
            return false;
        }
    }
    return true;
}

// Every jump lands on the start of an instruction (operands already
// checked, so everything decodes).
bool check_jump_targets(const fun_layout_t &f, const byte *starts) {
    for (const byte *p = f.bc; p < f.bc + f.bc_len;) {
        const vl_bc_opcode_info_t &info = vl_bc_opcode_info(*p++);
        if (info.arg == VL_BC_ARG_J || info.arg == VL_BC_ARG_JB || info.arg == VL_BC_ARG_F) {
            int off = vl_bc_decode_jump(&p, info.arg != VL_BC_ARG_F);
            if (!starts[long(p - f.bc) + off]) {
                return false;
            }
            if (info.arg == VL_BC_ARG_JB) {
                p++;
            }
        } else if (info.arg != VL_BC_ARG_NONE) {
            p = vl_decode_uint_skip(p);
            if (info.arg == VL_BC_ARG_UB) {
                p++;
            }
        }
    }
    return true;
}

// How many locals the value stack must stay clear of: the argument slots
// and every local that holds a cell (possibly more than the frame has).
size_t reserved_locals(const fun_layout_t &f) {
    size_t locals = f.n_arg_slots;
    for (size_t i = 0; i < f.n_cell; i++) {
        locals = vl_max<size_t>(locals, size_t(f.cells[i]) + 1);
    }
    return locals;
}

}  // namespace

bool vl_bc_verify_fun_data(const byte *fun_data, size_t len, size_t n_children, const vl_module_constants_t *consts) {
    fun_layout_t f;
    if (!check_prelude(fun_data, len, consts, &f)) {
        return false;
    }
    byte *starts = static_cast<byte *>(m_malloc_without_collect(f.bc_len + 1));
    bool ok = check_instructions(f, n_children, consts, starts) && check_jump_targets(f, starts);
    m_free(starts);
    if (!ok) {
        return false;
    }
    // the value stack shares the frame with the locals
    size_t locals = reserved_locals(f);
    return locals <= f.sig.n_state && vl_bc_verify_stack(f.bc, f.bc_len, f.sig.n_state - locals, f.sig.n_exc_stack);
}
