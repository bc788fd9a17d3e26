// Encoders and decoders of function data: numbers, the prelude and the
// line-number table. Raw code records are made here too.
#include "py/bc.h"

#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"

// Converts function data between values and its compact byte form, and fills the raw-code records
// that point at it. The data starts with a signature and a sizes record, followed by the info
// block (name index, argument names, line table), the cells and the bytecode. Encoders return the
// length they need, and most can run without storing anything, so a caller can measure first and
// write second. The checked decoders move the caller's pointer and fill its outputs only on
// success, whereas vl_bc_prelude_decode takes no end pointer and needs well-formed data.
constinit const vl_bc_detail::opcode_table_t vl_bc_opcode_table = vl_bc_detail::make_opcode_table();

namespace {
constexpr unsigned count_invalid_opcodes() {
    // Built afresh because vl_bc_opcode_table is constinit rather than constexpr, so its contents
    // cannot be read in a constant expression.
    vl_bc_detail::opcode_table_t t = vl_bc_detail::make_opcode_table();
    unsigned n = 0;
    for (const vl_bc_opcode_info_t &i : t.info) {
        n += i.valid ? 0 : 1;
    }
    return n;
}
// Adding or removing an opcode stops the build here until the count is updated, which catches
// accidental changes to the opcode set.
static_assert(count_invalid_opcodes() == 49, "49 byte values are not opcodes");
}  // namespace

namespace {
struct opcode_name_t {
    uint8_t byte;
    const char *name;
};
constinit const opcode_name_t opcode_names[] = {
#define VL_BC_NAME(name, byte, arg, se) {byte, #name},
    VL_FOR_EACH_OPCODE(VL_BC_NAME)
#undef VL_BC_NAME
};
}  // namespace

// A linear search over the list generated from VL_FOR_EACH_OPCODE; a byte that is no opcode gives
// null.
const char *vl_bc_opcode_name(byte op) {
    for (const opcode_name_t &n : opcode_names) {
        if (n.byte == op) {
            return n.name;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------

size_t vl_encode_uint(void *env, vl_encode_alloc_t allocator, size_t val) {
    // Room for the widest value, rounded up to whole 7-bit groups: 5 bytes for a 32-bit size_t, 10
    // for a 64-bit one.
    byte buf[(sizeof(size_t) * 8 + 6) / 7];
    byte *p = buf + sizeof(buf);
    // Filled from the end backwards, so the most significant group comes first. The body runs at
    // least once, so 0 still takes one byte. For example, 300 gives groups 2 and 0x2C, stored as
    // 0x82 0x2C.
    do {
        *--p = val & 0x7F;
        val >>= 7;
    } while (val != 0);
    size_t n = size_t(buf + sizeof(buf) - p);
    byte *dest = allocator(env, n);
    // A null from the allocator skips the writing, yet the length is still returned.
    if (dest != nullptr) {
        for (size_t i = 0; i < n; i++) {
            dest[i] = p[i] | (i + 1 < n ? 0x80 : 0);
        }
    }
    return n;
}

size_t vl_encode_sint(vl_int_t val, byte *buf) {
    // Split off 7-bit groups from the low end while the rest is outside
    // -64..63 (a byte whose bit 6 carries the sign).
    byte tmp[5];
    size_t n = 0;
    int32_t v = val;
    // The range stops at 63 because bit 6 of the first byte is the sign. 64 therefore needs two
    // bytes, 0x80 0x40; a lone 0x40 would read back as -64. Five groups hold 35 bits, enough for
    // any int32_t.
    while (v < -64 || v > 63) {
        tmp[n++] = byte(v & 0x7F);
        v >>= 7;
    }
    tmp[n++] = byte(v & 0x7F);
    // tmp holds groups least significant first; write them reversed.
    for (size_t i = 0; i < n; i++) {
        buf[i] = tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
    }
    return n;
}

// ---------------------------------------------------------------------------
// Signature: S - 1, E, F, A, K, D spread over continuation bytes.

size_t vl_bc_encode_signature(const vl_bc_signature_t &sig, byte *out, size_t out_size) {
    // A state count of 0 is stored like 1 and decodes as 1.
    size_t S = sig.n_state ? sig.n_state - 1 : 0;
    size_t E = sig.n_exc_stack, F = sig.scope_flags & SCOPE_FLAG_STORED_MASK, A = sig.n_pos_args;
    size_t K = sig.n_kwonly_args, D = sig.n_def_pos_args;
    size_t n = 0;
    // The first byte has no room for F, K or D, so a nonzero value in them forces a continuation
    // byte. With n_state 20, one positional argument and the rest 0, S is 19 and the output is
    // 0x99 0x10.
    byte z = byte(((S & 0xF) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    while (S | E | F | A | K | D) {
        // Counting goes on past the end of the buffer, so a result above out_size tells the caller
        // that the output was cut short.
        if (n < out_size) {
            out[n] = z | 0x80;
        }
        n++;
        z = byte(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    if (n < out_size) {
        out[n] = z;
    }
    return n + 1;
}

bool vl_bc_decode_signature_checked(const byte **ip, const byte *end, vl_bc_signature_t *sig) {
    const byte *p = *ip;
    if (p >= end) {
        return false;
    }
    byte z = *p++;
    size_t S = (z >> 3) & 0xF, E = (z >> 2) & 1, A = z & 3, F = 0, K = 0, D = 0;
    // Each continuation byte adds one bit to most fields; 12 bytes already
    // give counts far beyond anything a frame can hold.
    for (unsigned n = 0; z & 0x80; n++) {
        if (p >= end || n >= 12) {
            return false;
        }
        z = *p++;
        F |= size_t((z >> 6) & 1) << n;
        // These shifts must mirror the encoder: the first byte supplied 4 bits of S, 2 of A and 1
        // of E. At the last permitted n, 11, S is shifted by 26, which still fits 32 bits.
        S |= size_t((z >> 4) & 3) << (4 + 2 * n);
        K |= size_t((z >> 3) & 1) << n;
        A |= size_t((z >> 2) & 1) << (2 + n);
        E |= size_t((z >> 1) & 1) << (1 + n);
        D |= size_t(z & 1) << n;
    }
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
    *ip = p;
    return true;
}


// Each byte carries six bits of n_info and one of n_cell. Sizes 70 and 1 become 0x8D 0x02. A null
// out only measures.
size_t vl_bc_encode_sizes(size_t n_info, size_t n_cell, byte *out) {
    size_t n = 0;
    do {
        byte z = byte(((n_info & 0x3F) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if (n_info | n_cell) {
            z |= 0x80;
        }
        if (out != nullptr) {
            out[n] = z;
        }
        n++;
    } while (n_info | n_cell);
    return n;
}

bool vl_bc_decode_sizes_checked(const byte **ip, const byte *end, size_t *n_info, size_t *n_cell) {
    const byte *p = *ip;
    size_t I = 0, C = 0;
    byte z;
    unsigned n = 0;
    do {
        // At most 32 bytes: the cell count has one bit per byte.
        if (p >= end || n >= 32) {
            return false;
        }
        z = *p++;
        size_t bits = (z >> 1) & 0x3F;
        if (6 * n < 32) {
            // At n = 5 the shift is 30, so only two of the six bits fit in 32; a value using the
            // others is rejected instead of being truncated.
            if (6 * n + 6 > 32 && (bits >> (32 - 6 * n)) != 0) {
                return false;
            }
            I |= bits << (6 * n);
        } else if (bits != 0) {
            return false;
        }
        C |= size_t(z & 1) << n;
        n++;
    } while (z & 0x80);
    *n_info = I;
    *n_cell = C;
    *ip = p;
    return true;
}


void vl_bc_prelude_decode(const byte *fun_data, vl_bc_prelude_t *prelude) {
    const byte *ip = fun_data;
    vl_bc_decode_signature(&ip, &prelude->sig);
    vl_bc_decode_sizes(&ip, &prelude->n_info, &prelude->n_cell);
    prelude->code_info = ip;
    // n_info counts from just after the sizes record, so it fixes where the cells start whatever
    // the block contains. The pointers set here refer into fun_data and are valid only as long as
    // it is.
    const byte *ci_end = ip + prelude->n_info;
    prelude->name_index = vl_decode_uint(&ip);
    // One encoded name per positional and keyword-only argument lies before the line table and has
    // to be stepped over.
    for (size_t i = 0; i < prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; i++) {
        ip = vl_decode_uint_skip(ip);
    }
    prelude->line_info = ip;
    prelude->line_info_top = ci_end;
    prelude->cells = ci_end;
    prelude->bytecode = ci_end + prelude->n_cell;
}

// ---------------------------------------------------------------------------
// Line-number table

size_t vl_bc_line_table_encode(size_t n, size_t m, byte *out) {
    size_t len = 0;
    while (n > 0 || m > 0) {
        // The short form holds 5 bits of n and 2 of m, the long form 4 and 11. Below 7 lines the
        // short form is no longer than the long one, and above 15 bytes the long form cannot hold
        // n.
        if (m < 7 || n > 15) {
            size_t b = vl_min<size_t>(n, 31);
            // Lines wait until the remaining bytes fit in one entry; otherwise offsets inside the
            // span would already count as the new line. For n = 40 and m = 2 the entries are 0x1F,
            // then 0x49.
            size_t l = n >= 32 ? 0 : vl_min<size_t>(m, 3);
            if (out) {
                out[len] = byte((l << 5) | b);
            }
            len++;
            n -= b;
            m -= l;
        } else {
            size_t l = vl_min<size_t>(m, 2047);
            if (out) {
                // Bits 8 to 10 of the line step go into bits 4 to 6 here. For n = 4 and m = 300
                // the pair is 0x94 0x2C.
                out[len] = byte(0x80 | ((l >> 4) & 0x70) | n);
                out[len + 1] = byte(l & 0xFF);
            }
            len += 2;
            n = 0;
            m -= l;
        }
    }
    return len;
}

size_t vl_bc_get_line(const byte *ip, const byte *top, size_t bc) {
    size_t line = 1;
    while (ip < top) {
        size_t b, l;
        if (ip[0] & 0x80) {
            // A two-byte entry cut off by the end of the table ends the search with the line found
            // so far.
            if (ip + 1 >= top) {
                break;
            }
            b = ip[0] & 0xF;
            l = (size_t(ip[0] & 0x70) << 4) | ip[1];
            ip += 2;
        } else {
            b = ip[0] & 0x1F;
            l = ip[0] >> 5;
            ip += 1;
        }
        if (bc >= b) {
            bc -= b;
            line += l;
        } else {
            break;
        }
    }
    return line;
}

// ---------------------------------------------------------------------------

vl_raw_code_t *vl_emit_glue_new_raw_code() {
    vl_raw_code_t *rc = m_new<vl_raw_code_t>(1);
    // The record stays reserved until vl_emit_glue_assign_bytecode fills it in.
    rc->kind = VL_CODE_RESERVED;
    return rc;
}

void vl_emit_glue_assign_bytecode(vl_raw_code_t *rc, const byte *fun_data, size_t fun_data_len,
                                  vl_raw_code_t **children, size_t n_children, unsigned scope_flags) {
    rc->kind = VL_CODE_BYTECODE;
    rc->is_generator = (scope_flags & SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & SCOPE_FLAG_ASYNC) != 0;
    // Only the pointers are stored, so the function data and the children array must outlive the
    // record.
    rc->fun_data = fun_data;
    rc->fun_data_len = fun_data_len;
    rc->children = children;
    // The count is narrowed to 16 bits, so callers must keep it at or below 65535.
    rc->n_children = uint16_t(n_children);
}
