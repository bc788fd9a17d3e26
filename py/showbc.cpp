// The disassembler: prints function data one opcode per line, driven by the
// same opcode table as the emitter and the interpreter.
#include "py/bc.h"

#include "py/stackctrl.h"
#include "py/vlprint.h"

namespace {

// Decodes a function's prelude and then its bytecode, one opcode per line, choosing how to read
// each operand from the form given by vl_bc_opcode_info. vl_bytecode_print handles one function,
// and vl_bytecode_print_all adds its nested functions, parent before children, with the same
// constant table. The pointer ip carries the state: each operand decoder moves it past what it
// read, so a wrongly read operand would spoil the lines that follow. Without a constant table, or
// with an index outside it, the bare index is printed after a q or c.
void print_qstr_operand(const vl_print_t *print, size_t idx, const vl_module_constants_t *cm) {
    if (cm != nullptr && idx < cm->n_qstr) {
        vl_printf(print, " %s", qstr_str(cm->qstr_table[idx]));
    } else {
        vl_printf(print, " q%u", unsigned(idx));
    }
}

void print_code(const vl_print_t *print, const vl_raw_code_t *rc, const vl_module_constants_t *cm) {
    vl_bc_prelude_t pre;
    vl_bc_prelude_decode(rc->fun_data, &pre);
    const byte *end = rc->fun_data + rc->fun_data_len;
    vl_printf(print, "code");
    print_qstr_operand(print, pre.name_index, cm);
    vl_printf(print, " state=%u exc=%u flags=0x%02x args=%u,%u,%u cells=%u\n", unsigned(pre.sig.n_state),
              unsigned(pre.sig.n_exc_stack), unsigned(pre.sig.scope_flags), unsigned(pre.sig.n_pos_args),
              unsigned(pre.sig.n_kwonly_args), unsigned(pre.sig.n_def_pos_args), unsigned(pre.n_cell));
    const byte *ip = pre.bytecode;
    while (ip < end) {
        // Offsets count from the first opcode, not from the prelude, the same base as the jump
        // targets printed below.
        size_t off = size_t(ip - pre.bytecode);
        byte op = *ip++;
        vl_printf(print, "  %02u ", unsigned(off));
        const vl_bc_opcode_info_t &info = vl_bc_opcode_info(op);
        // The length of an unknown instruction cannot be told, so decoding resumes at the very
        // next byte.
        if (!info.valid) {
            vl_printf(print, "INVALID 0x%02x\n", op);
            continue;
        }
        // In this range and the ones below, the operand is part of the opcode byte and no operand
        // bytes follow. Here it is biased by 0x80, so a byte below 0x80 prints as a negative
        // number.
        if (op >= VL_BC_LOAD_CONST_SMALL_INT_MULTI && op < VL_BC_LOAD_CONST_SMALL_INT_MULTI + 64) {
            vl_printf(print, "LOAD_CONST_SMALL_INT %d\n", int(op) - 0x80);
            continue;
        }
        if (op >= VL_BC_LOAD_FAST_MULTI && op < VL_BC_LOAD_FAST_MULTI + 16) {
            vl_printf(print, "LOAD_FAST %u\n", unsigned(op - VL_BC_LOAD_FAST_MULTI));
            continue;
        }
        if (op >= VL_BC_STORE_FAST_MULTI && op < VL_BC_STORE_FAST_MULTI + 16) {
            vl_printf(print, "STORE_FAST %u\n", unsigned(op - VL_BC_STORE_FAST_MULTI));
            continue;
        }
        if (op >= VL_BC_UNARY_OP_MULTI && op < VL_BC_UNARY_OP_MULTI + VL_BC_UNARY_OP_MULTI_NUM) {
            vl_printf(print, "UNARY_OP %u\n", unsigned(op - VL_BC_UNARY_OP_MULTI));
            continue;
        }
        // No upper bound is tested, because invalid opcodes were dealt with above; this must stay
        // the last of the range tests.
        if (op >= VL_BC_BINARY_OP_MULTI) {
            vl_printf(print, "BINARY_OP %u\n", unsigned(op - VL_BC_BINARY_OP_MULTI));
            continue;
        }
        vl_printf(print, "%s", vl_bc_opcode_name(op));
        switch (info.arg) {
            case VL_BC_ARG_Q:
                print_qstr_operand(print, vl_decode_uint(&ip), cm);
                break;
            case VL_BC_ARG_U:
                vl_printf(print, " %u", unsigned(vl_decode_uint(&ip)));
                break;
            case VL_BC_ARG_S:
                vl_printf(print, " %d", int(vl_decode_sint(&ip)));
                break;
            case VL_BC_ARG_OBJ: {
                size_t idx = vl_decode_uint(&ip);
                // The object is printed in its repr form, so a string constant shows its quotes.
                if (cm != nullptr && idx < cm->n_obj) {
                    vl_printf(print, " ");
                    vl_obj_print_helper(print, cm->obj_table[idx], PRINT_REPR);
                } else {
                    vl_printf(print, " c%u", unsigned(idx));
                }
                break;
            }
            case VL_BC_ARG_UB: {
                // The variable-length number comes before the single byte. Decoding it in its own
                // statement fixes that order, which two calls within one argument list would not.
                size_t u = vl_decode_uint(&ip);
                vl_printf(print, " %u %u", unsigned(u), unsigned(*ip++));
                break;
            }
            case VL_BC_ARG_J:
            case VL_BC_ARG_JB:
            case VL_BC_ARG_F: {
                // A jump is relative to the end of its offset bytes, so ip has to be advanced
                // before the target is worked out: offset bytes ending at 12 with a jump of -5
                // print 7. Only the F form is decoded with the flag false.
                int j = vl_bc_decode_jump(&ip, info.arg != VL_BC_ARG_F);
                vl_printf(print, " %d", int(ip - pre.bytecode) + j);
                // The extra byte of this form follows the offset and is not counted in the base of
                // the jump, so it is read after the target is printed.
                if (info.arg == VL_BC_ARG_JB) {
                    vl_printf(print, " %u", unsigned(*ip++));
                }
                break;
            }
            default:
                break;
        }
        vl_printf(print, "\n");
    }
}

}  // namespace

void vl_bytecode_print(const vl_print_t *print, const vl_raw_code_t *rc, const vl_module_constants_t *cm) {
    // Only bytecode has a prelude that can be decoded; other kinds get a placeholder line.
    if (rc->kind != VL_CODE_BYTECODE) {
        vl_printf(print, "code (none)\n");
        return;
    }
    print_code(print, rc, cm);
}

void vl_bytecode_print_all(const vl_print_t *print, const vl_raw_code_t *rc, const vl_module_constants_t *cm) {
    // Each nesting level uses a native stack frame, so the guard runs before going deeper.
    vl_cstack_check();
    vl_bytecode_print(print, rc, cm);
    for (size_t i = 0; i < rc->n_children; i++) {
        vl_bytecode_print_all(print, rc->children[i], cm);
    }
}
