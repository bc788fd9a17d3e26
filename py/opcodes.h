// The opcode table: every opcode of the bytecode, its byte, the operands
// that follow it and its effect on the value-stack depth. The emitter, the
// interpreter's dispatch table, the .vly loader's opcode checks and the
// disassembler are all derived from VL_FOR_EACH_OPCODE, so the byte values
// are written down exactly once.
#pragma once

#include <cstdint>

// Operand layouts after the opcode byte.
enum vl_bc_operand_t : uint8_t {
    VL_BC_ARG_NONE,     // no operand
    VL_BC_ARG_Q,        // U: index into the module's qstr table
    VL_BC_ARG_U,        // variable-length unsigned number
    VL_BC_ARG_S,        // variable-length signed number
    VL_BC_ARG_OBJ,      // U: index into the module's constant table
    VL_BC_ARG_UB,       // U (child index), then one raw byte (capture count)
    VL_BC_ARG_J,        // signed jump offset, one or two bytes
    VL_BC_ARG_JB,       // signed jump offset, then one raw byte (unwind count)
    VL_BC_ARG_F,        // forward jump offset, one or two bytes
};

// Stack effects that depend on the operand are marked VL_BC_SE_VAR and
// computed by the emitter from the operand.
constexpr int8_t VL_BC_SE_VAR = 127;

// X(name, byte, operand layout, stack effect). GET_ITER_STACK's effect is
// the for-loop iterator's slot count from py/obj.h, which every user of
// the stack effects includes.
#define VL_FOR_EACH_OPCODE(X)                                      \
    X(LOAD_CONST_STRING, 0x10, VL_BC_ARG_Q, 1)                     \
    X(LOAD_NAME, 0x11, VL_BC_ARG_Q, 1)                             \
    X(LOAD_GLOBAL, 0x12, VL_BC_ARG_Q, 1)                           \
    X(LOAD_ATTR, 0x13, VL_BC_ARG_Q, 0)                             \
    X(LOAD_METHOD, 0x14, VL_BC_ARG_Q, 1)                           \
    X(LOAD_SUPER_METHOD, 0x15, VL_BC_ARG_Q, -1)                    \
    X(STORE_NAME, 0x16, VL_BC_ARG_Q, -1)                           \
    X(STORE_GLOBAL, 0x17, VL_BC_ARG_Q, -1)                         \
    X(STORE_ATTR, 0x18, VL_BC_ARG_Q, -2)                           \
    X(DELETE_NAME, 0x19, VL_BC_ARG_Q, 0)                           \
    X(DELETE_GLOBAL, 0x1A, VL_BC_ARG_Q, 0)                         \
    X(IMPORT_NAME, 0x1B, VL_BC_ARG_Q, -1)                          \
    X(IMPORT_FROM, 0x1C, VL_BC_ARG_Q, 1)                           \
    X(MAKE_CLOSURE, 0x20, VL_BC_ARG_UB, VL_BC_SE_VAR)              \
    X(MAKE_CLOSURE_DEFARGS, 0x21, VL_BC_ARG_UB, VL_BC_SE_VAR)      \
    X(LOAD_CONST_SMALL_INT, 0x22, VL_BC_ARG_S, 1)                  \
    X(LOAD_CONST_OBJ, 0x23, VL_BC_ARG_OBJ, 1)                      \
    X(LOAD_FAST_N, 0x24, VL_BC_ARG_U, 1)                           \
    X(LOAD_DEREF, 0x25, VL_BC_ARG_U, 1)                            \
    X(STORE_FAST_N, 0x26, VL_BC_ARG_U, -1)                         \
    X(STORE_DEREF, 0x27, VL_BC_ARG_U, -1)                          \
    X(DELETE_FAST, 0x28, VL_BC_ARG_U, 0)                           \
    X(DELETE_DEREF, 0x29, VL_BC_ARG_U, 0)                          \
    X(BUILD_TUPLE, 0x2A, VL_BC_ARG_U, VL_BC_SE_VAR)                \
    X(BUILD_LIST, 0x2B, VL_BC_ARG_U, VL_BC_SE_VAR)                 \
    X(BUILD_MAP, 0x2C, VL_BC_ARG_U, 1)                             \
    X(BUILD_SET, 0x2D, VL_BC_ARG_U, VL_BC_SE_VAR)                  \
    X(BUILD_SLICE, 0x2E, VL_BC_ARG_U, VL_BC_SE_VAR)                \
    X(STORE_COMP, 0x2F, VL_BC_ARG_U, VL_BC_SE_VAR)                 \
    X(UNPACK_SEQUENCE, 0x30, VL_BC_ARG_U, VL_BC_SE_VAR)            \
    X(UNPACK_EX, 0x31, VL_BC_ARG_U, VL_BC_SE_VAR)                  \
    X(MAKE_FUNCTION, 0x32, VL_BC_ARG_U, 1)                         \
    X(MAKE_FUNCTION_DEFARGS, 0x33, VL_BC_ARG_U, -1)                \
    X(CALL_FUNCTION, 0x34, VL_BC_ARG_U, VL_BC_SE_VAR)              \
    X(CALL_FUNCTION_VAR_KW, 0x35, VL_BC_ARG_U, VL_BC_SE_VAR)       \
    X(CALL_METHOD, 0x36, VL_BC_ARG_U, VL_BC_SE_VAR)                \
    X(CALL_METHOD_VAR_KW, 0x37, VL_BC_ARG_U, VL_BC_SE_VAR)         \
    X(UNWIND_JUMP, 0x40, VL_BC_ARG_JB, 0)                          \
    X(JUMP, 0x42, VL_BC_ARG_J, 0)                                  \
    X(POP_JUMP_IF_TRUE, 0x43, VL_BC_ARG_J, -1)                     \
    X(POP_JUMP_IF_FALSE, 0x44, VL_BC_ARG_J, -1)                    \
    X(JUMP_IF_TRUE_OR_POP, 0x45, VL_BC_ARG_F, -1)                  \
    X(JUMP_IF_FALSE_OR_POP, 0x46, VL_BC_ARG_F, -1)                 \
    X(SETUP_WITH, 0x47, VL_BC_ARG_F, 2)                            \
    X(SETUP_EXCEPT, 0x48, VL_BC_ARG_F, 0)                          \
    X(SETUP_FINALLY, 0x49, VL_BC_ARG_F, 0)                         \
    X(POP_EXCEPT_JUMP, 0x4A, VL_BC_ARG_F, 0)                       \
    X(FOR_ITER, 0x4B, VL_BC_ARG_F, 1)                              \
    X(LOAD_CONST_FALSE, 0x50, VL_BC_ARG_NONE, 1)                   \
    X(LOAD_CONST_NONE, 0x51, VL_BC_ARG_NONE, 1)                    \
    X(LOAD_CONST_TRUE, 0x52, VL_BC_ARG_NONE, 1)                    \
    X(LOAD_NULL, 0x53, VL_BC_ARG_NONE, 1)                          \
    X(LOAD_BUILD_CLASS, 0x54, VL_BC_ARG_NONE, 1)                   \
    X(LOAD_SUBSCR, 0x55, VL_BC_ARG_NONE, -1)                       \
    X(STORE_SUBSCR, 0x56, VL_BC_ARG_NONE, -3)                      \
    X(DUP_TOP, 0x57, VL_BC_ARG_NONE, 1)                            \
    X(DUP_TOP_TWO, 0x58, VL_BC_ARG_NONE, 2)                        \
    X(POP_TOP, 0x59, VL_BC_ARG_NONE, -1)                           \
    X(ROT_TWO, 0x5A, VL_BC_ARG_NONE, 0)                            \
    X(ROT_THREE, 0x5B, VL_BC_ARG_NONE, 0)                          \
    X(WITH_CLEANUP, 0x5C, VL_BC_ARG_NONE, VL_BC_SE_VAR)            \
    X(END_FINALLY, 0x5D, VL_BC_ARG_NONE, -1)                       \
    X(GET_ITER, 0x5E, VL_BC_ARG_NONE, 0)                           \
    X(GET_ITER_STACK, 0x5F, VL_BC_ARG_NONE, VL_OBJ_ITER_BUF_NSLOTS - 1) \
    X(STORE_MAP, 0x62, VL_BC_ARG_NONE, -2)                         \
    X(RETURN_VALUE, 0x63, VL_BC_ARG_NONE, -1)                      \
    X(RAISE_LAST, 0x64, VL_BC_ARG_NONE, 0)                         \
    X(RAISE_OBJ, 0x65, VL_BC_ARG_NONE, -1)                         \
    X(RAISE_FROM, 0x66, VL_BC_ARG_NONE, -2)                        \
    X(YIELD_VALUE, 0x67, VL_BC_ARG_NONE, 0)                        \
    X(YIELD_FROM, 0x68, VL_BC_ARG_NONE, -1)                        \
    X(IMPORT_STAR, 0x69, VL_BC_ARG_NONE, -1)

enum : uint8_t {
#define VL_BC_ENUM(name, byte, arg, se) VL_BC_##name = byte,
    VL_FOR_EACH_OPCODE(VL_BC_ENUM)
#undef VL_BC_ENUM
};

// Opcodes that carry their argument in the opcode byte: first byte and
// number of bytes of each range.
enum : uint8_t {
    VL_BC_LOAD_CONST_SMALL_INT_MULTI = 0x70,
    VL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM = 64,
    VL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS = 16,   // byte 0x70 pushes -16
    VL_BC_LOAD_FAST_MULTI = 0xB0,
    VL_BC_LOAD_FAST_MULTI_NUM = 16,
    VL_BC_STORE_FAST_MULTI = 0xC0,
    VL_BC_STORE_FAST_MULTI_NUM = 16,
    VL_BC_UNARY_OP_MULTI = 0xD0,
    VL_BC_UNARY_OP_MULTI_NUM = 4,
    VL_BC_BINARY_OP_MULTI = 0xD7,
    VL_BC_BINARY_OP_MULTI_NUM = 35,
};

// Bit 7 of the UNWIND_JUMP count byte: a for-loop iterator is dropped too.
constexpr uint8_t VL_BC_UNWIND_FOR_ITER = 0x80;
