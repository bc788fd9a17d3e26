// Function data: the encodings shared by the compiler, the interpreter and
// the .vly loader. Variable-length numbers, jump offsets, the prelude
// (signature, sizes, names, line table, cell list), raw code records and
// the module context that bytecode operands index into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/opcodes.h"
#include "py/obj.h"

struct vl_obj_dict_t;

// ---------------------------------------------------------------------------
// Opcode properties, indexed by byte. Derived from the one table in opcodes.h.

struct vl_bc_opcode_info_t {
    uint8_t valid : 1;
    uint8_t arg : 4;        // vl_bc_operand_t
    int8_t stack_effect;    // VL_BC_SE_VAR when it depends on the operand
};

namespace vl_bc_detail {
struct opcode_table_t {
    vl_bc_opcode_info_t info[256];
};
constexpr opcode_table_t make_opcode_table() {
    opcode_table_t t{};
#define VL_BC_INFO(name, byte, arg, se) t.info[byte] = vl_bc_opcode_info_t{1, uint8_t(arg), int8_t(se)};
    VL_FOR_EACH_OPCODE(VL_BC_INFO)
#undef VL_BC_INFO
    for (unsigned i = 0; i < VL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM; i++) {
        t.info[VL_BC_LOAD_CONST_SMALL_INT_MULTI + i] = {1, VL_BC_ARG_NONE, 1};
    }
    for (unsigned i = 0; i < 16; i++) {
        t.info[VL_BC_LOAD_FAST_MULTI + i] = {1, VL_BC_ARG_NONE, 1};
        t.info[VL_BC_STORE_FAST_MULTI + i] = {1, VL_BC_ARG_NONE, -1};
    }
    for (unsigned i = 0; i < VL_BC_UNARY_OP_MULTI_NUM; i++) {
        t.info[VL_BC_UNARY_OP_MULTI + i] = {1, VL_BC_ARG_NONE, 0};
    }
    for (unsigned i = 0; i < VL_BC_BINARY_OP_MULTI_NUM; i++) {
        t.info[VL_BC_BINARY_OP_MULTI + i] = {1, VL_BC_ARG_NONE, -1};
    }
    return t;
}
}  // namespace vl_bc_detail

extern const vl_bc_detail::opcode_table_t vl_bc_opcode_table;

inline const vl_bc_opcode_info_t &vl_bc_opcode_info(byte op) { return vl_bc_opcode_table.info[op]; }

// Name of an opcode for the disassembler ("LOAD_NAME"), or null.
const char *vl_bc_opcode_name(byte op);

// ---------------------------------------------------------------------------
// Variable-length unsigned numbers (U): big-endian 7-bit groups, bit 7 set
// on every byte but the last.

// Space for the encoder: returns where to write n bytes, or null when the
// caller only measures.
typedef byte *(*vl_encode_alloc_t)(void *env, size_t n);

// Writes val; returns the number of bytes it takes.
size_t vl_encode_uint(void *env, vl_encode_alloc_t allocator, size_t val);
constexpr size_t vl_encode_uint_len(size_t val) {
    size_t n = 1;
    while (val >>= 7) {
        n++;
    }
    return n;
}

// Decoders, inline: the interpreter and the call path read these on every
// opcode or call, and the numbers are mostly a byte or two.
inline size_t vl_decode_uint(const byte **ptr) {
    const byte *p = *ptr;
    size_t val = *p++;
    if (val & 0x80) {
        val &= 0x7F;
        byte b;
        do {
            b = *p++;
            val = (val << 7) | (b & 0x7F);
        } while (b & 0x80);
    }
    *ptr = p;
    return val;
}

inline size_t vl_decode_uint_value(const byte *ptr) { return vl_decode_uint(&ptr); }

inline const byte *vl_decode_uint_skip(const byte *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}

// Signed numbers (S) of LOAD_CONST_SMALL_INT; buf needs 5 bytes. The first
// group's bit 6 carries the sign.
size_t vl_encode_sint(vl_int_t val, byte *buf);
inline vl_int_t vl_decode_sint(const byte **ptr) {
    const byte *p = *ptr;
    uint32_t v = (p[0] & 0x40) ? uint32_t(-1) : 0;
    byte b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    *ptr = p;
    return vl_int_t(v);
}

// ---------------------------------------------------------------------------
// Jump offsets

constexpr int VL_BC_JUMP_SHORT_MIN = -64, VL_BC_JUMP_SHORT_MAX = 63;
constexpr int VL_BC_JUMP_LONG_MIN = -16384, VL_BC_JUMP_LONG_MAX = 16383;
constexpr int VL_BC_FJUMP_SHORT_MAX = 127, VL_BC_FJUMP_LONG_MAX = 32767;

// Reads a jump offset at *ip (signed or forward) and advances past it.
inline int vl_bc_decode_jump(const byte **ip, bool is_signed) {
    const byte *p = *ip;
    int off;
    if (p[0] & 0x80) {
        off = ((p[1] << 7) | (p[0] & 0x7F)) - (is_signed ? 16384 : 0);
        *ip = p + 2;
    } else {
        off = p[0] - (is_signed ? 64 : 0);
        *ip = p + 1;
    }
    return off;
}

// ---------------------------------------------------------------------------
// Prelude

enum : uint8_t {
    SCOPE_FLAG_GENERATOR = 0x01,
    SCOPE_FLAG_VARKEYWORDS = 0x02,
    SCOPE_FLAG_VARARGS = 0x04,
    SCOPE_FLAG_DEFKWARGS = 0x08,
    SCOPE_FLAG_ASYNC = 0x10,
    SCOPE_FLAG_STORED_MASK = 0x1F,
};

struct vl_bc_signature_t {
    size_t n_state;         // locals + value stack
    size_t n_exc_stack;
    size_t scope_flags;
    size_t n_pos_args;
    size_t n_kwonly_args;
    size_t n_def_pos_args;
};

// Writes the signature through out (one byte at a time); returns its length.
size_t vl_bc_encode_signature(const vl_bc_signature_t &sig, byte *out, size_t out_size);
// Reads a signature at *ip and advances past it. Function data made by the
// compiler or accepted by the loader is well formed, so this runs on every
// call without bounds checks.
inline void vl_bc_decode_signature(const byte **ip, vl_bc_signature_t *sig) {
    const byte *p = *ip;
    byte z = *p++;
    size_t S = (z >> 3) & 0xF, E = (z >> 2) & 1, A = z & 3, F = 0, K = 0, D = 0;
    for (unsigned n = 0; z & 0x80; n++) {
        z = *p++;
        F |= size_t((z >> 6) & 1) << n;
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
}
// The same, refusing to read at or beyond end; false if it runs over or the
// numbers grow beyond what a frame can hold.
bool vl_bc_decode_signature_checked(const byte **ip, const byte *end, vl_bc_signature_t *sig);

size_t vl_bc_encode_sizes(size_t n_info, size_t n_cell, byte *out);
// Reads the code-info and cell sizes at *ip (well-formed data, as above).
inline void vl_bc_decode_sizes(const byte **ip, size_t *n_info, size_t *n_cell) {
    const byte *p = *ip;
    size_t I = 0, C = 0;
    byte z;
    unsigned n = 0;
    do {
        z = *p++;
        I |= size_t((z >> 1) & 0x3F) << (6 * n);
        C |= size_t(z & 1) << n;
        n++;
    } while (z & 0x80);
    *n_info = I;
    *n_cell = C;
    *ip = p;
}
bool vl_bc_decode_sizes_checked(const byte **ip, const byte *end, size_t *n_info, size_t *n_cell);

// Everything the prelude says, with pointers into the function data.
struct vl_bc_prelude_t {
    vl_bc_signature_t sig;
    size_t n_info;
    size_t n_cell;
    const byte *code_info;      // name, parameter names, line table
    const byte *line_info;      // line table
    const byte *line_info_top;  // end of the line table
    const byte *cells;          // cell list, n_cell bytes
    const byte *bytecode;
    size_t name_index;          // qstr-table index of the function's name
};
void vl_bc_prelude_decode(const byte *fun_data, vl_bc_prelude_t *prelude);

// Line-number table. The writer appends entries for an advance of n bytes
// and m lines through out (null measures only); returns the bytes used.
size_t vl_bc_line_table_encode(size_t n_bytes, size_t n_lines, byte *out);
// Source line of bytecode offset bc_offset.
size_t vl_bc_get_line(const byte *line_info, const byte *line_info_top, size_t bc_offset);

// ---------------------------------------------------------------------------
// Module context and raw code

struct vl_module_constants_t {
    uint16_t *qstr_table;       // entry 0: the source file name
    vl_obj_t *obj_table;
    size_t n_qstr;
    size_t n_obj;
};

// Starts with the layout of a module object (header and globals), so a
// module made by import can be extended into the context of its code.
struct vl_module_context_t {
    vl_obj_base_t base;
    vl_obj_dict_t *globals;
    vl_module_constants_t constants;
};

enum : uint8_t {
    VL_CODE_UNUSED = 0,
    VL_CODE_RESERVED = 1,
    VL_CODE_BYTECODE = 2,
};

struct vl_raw_code_t {
    uint8_t proto_fun_indicator[2];
    uint8_t kind;
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const byte *fun_data;
    vl_raw_code_t **children;
    // Also kept for the .vly writer and for range checks of child operands.
    size_t fun_data_len;
    uint16_t n_children;
};

vl_raw_code_t *vl_emit_glue_new_raw_code();
void vl_emit_glue_assign_bytecode(vl_raw_code_t *rc, const byte *fun_data, size_t fun_data_len,
                                  vl_raw_code_t **children, size_t n_children, unsigned scope_flags);

// A module's code with its context: what the compiler and the loader give.
struct vl_compiled_module_t {
    vl_module_context_t *context;
    const vl_raw_code_t *rc;
};

// Made by the function objects (bytecode functions, closures).
vl_obj_t vl_make_function_from_proto_fun(const vl_raw_code_t *rc, const vl_module_context_t *context,
                                         const vl_obj_t *def_args);
vl_obj_t vl_make_closure_from_proto_fun(const vl_raw_code_t *rc, const vl_module_context_t *context,
                                        size_t n_closed_over, const vl_obj_t *args);

// ---------------------------------------------------------------------------
// Disassembler (py/showbc.cpp): one line per opcode, "offset NAME operand".
void vl_bytecode_print(const vl_print_t *print, const vl_raw_code_t *rc, const vl_module_constants_t *cm);
// Prints the code of rc and then of its children, depth first.
void vl_bytecode_print_all(const vl_print_t *print, const vl_raw_code_t *rc, const vl_module_constants_t *cm);
