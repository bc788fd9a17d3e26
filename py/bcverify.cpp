// Stack verification of loaded bytecode: every path through a function's
// code is followed, with the value-stack depth kept as an interval and the
// handler blocks as a chain, so that no instruction of an accepted function
// can take more values than the stack holds, push past its frame's value
// stack, or use more handler entries than the frame has.
//
// Handler chains are named by the offset of the SETUP_* instruction that
// opened the innermost block; the chain must be the same on every path into
// an instruction (blocks are lexical). The depth may differ between paths
// only where the interpreter enters a handler in more than one way: an
// exception leaves one value above the block's depth, a return or an
// unwinding jump two, and a break out of a running finally body drops the
// one or two values that body started with.
//
// Runs after the operand checks of the loader, so every operand decodes and
// every jump lands on an instruction start.
#include "py/bcverify.h"

#include "py/bc.h"
#include "py/opcodes.h"
#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"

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
    const byte *next = nullptr;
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
    o.next = p;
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

void step(verifier_t *v, size_t pc) {
    const byte op = v->bc[pc];
    const operand_t o = decode(v, v->bc + pc + 1, op);
    const size_t next = size_t(o.next - v->bc);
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
            flow(v, next, nlo, nhi, block);
            flow(v, o.target, nlo, nhi, block);
            return;
        case VL_BC_JUMP_IF_TRUE_OR_POP:
        case VL_BC_JUMP_IF_FALSE_OR_POP:
            flow(v, next, nlo, nhi, block);
            flow(v, o.target, lo, hi, block);
            return;
        case VL_BC_SETUP_EXCEPT:
        case VL_BC_SETUP_FINALLY:
        case VL_BC_SETUP_WITH: {
            v->parent[pc] = block;
            if (chain_length(v, int32_t(pc)) > v->max_blocks) {
                v->ok = false;
                return;
            }
            // the block records the depth after __exit__ and its self
            int base = op == VL_BC_SETUP_WITH ? 1 : 0;
            // entered with the exception, or with a return value or an
            // unwinding jump's target and count
            int extra = is_finally_setup(op) ? 2 : 1;
            flow(v, next, nlo, nhi, int32_t(pc));
            flow(v, o.target, lo + base + 1, hi + base + extra, int32_t(pc));
            return;
        }
        case VL_BC_POP_EXCEPT_JUMP:
            if (block == NO_BLOCK) {
                v->ok = false;
                return;
            }
            flow(v, o.target, lo, hi, v->parent[block]);
            return;
        case VL_BC_END_FINALLY: {
            if (block == NO_BLOCK) {
                v->ok = false;
                return;
            }
            // Only a block that ends normally falls through (entries by
            // return or unwinding jump go on unwinding), and the interpreter
            // then leaves at most the depth of the block's set-up, less the
            // __exit__ and self of a with block.
            int adj = v->bc[block] == VL_BC_SETUP_WITH ? -1 : 0;
            flow(v, next, nlo, vl_min(nhi, v->hi[block] + adj), v->parent[block]);
            return;
        }
        case VL_BC_UNWIND_JUMP: {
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
                        // a break out of the running finally body drops what
                        // it was entered with
                        clo -= 2;
                        chi -= 1;
                    }
                }
                b = v->parent[b];
            }
            int it = (o.b & VL_BC_UNWIND_FOR_ITER) ? 4 : 0;
            flow(v, o.target, clo - 1 - it, chi - 1 - it, b);
            return;
        }
        case VL_BC_FOR_ITER:
            flow(v, next, nlo, nhi, block);
            flow(v, o.target, lo - 4, hi - 4, block);
            return;
        case VL_BC_RETURN_VALUE:
        case VL_BC_RAISE_LAST:
        case VL_BC_RAISE_OBJ:
        case VL_BC_RAISE_FROM:
            return;
        default:
            flow(v, next, nlo, nhi, block);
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
