// The bytecode emitter. Writes the prelude at the start of each pass, the
// line table and the bytecode as the compiler calls in, and the cell list
// at the end. Only the emit pass stores bytes; the others measure.
#include "py/emitbc.h"

#include <cstring>

#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/vlstate.h"

namespace {

// Turns the compiler's sequence of calls into one scope's bytecode by having the same calls
// replayed pass after pass until the layout settles. The operations track stack depth and reserve
// room through two write cursors; these return a scratch buffer while measuring and the real
// block, code info first and bytecode after it, in the emit pass. Label offsets, jump ends and
// sizes from one pass feed the next, so a scope must make identical calls in each. Names and
// constants go into append-only module tables whose indices become operands. When
// vl_emit_bc_end_pass returns false, the emit pass has to be run again.
VL_NORETURN void emit_too_complex() { vl_raise_msg(&vl_type_SyntaxError, VL_ERROR_TEXT("code too complex")); }

}  // namespace

// ---------------------------------------------------------------------------
// Module tables

void vl_emit_common_init(vl_emit_common_t *ec, qstr source_file) {
    // The zero fill matters: a qstr_index_alloc of 0 tells the lookup that no index exists yet,
    // and the child counter starts at 0.
    memset(ec, 0, sizeof(*ec));
    ec->const_obj_list = vl_obj_new_list(0, nullptr);
    // As the first name entered, the source file gets index 0 of the name table.
    vl_emit_common_use_qstr(ec, source_file);
}

// Multiplicative hash cut down by a mask, so alloc must be a nonzero power of two. The index
// starts at 32 and doubles, which keeps that true.
static size_t qstr_slot(qstr q, size_t alloc) { return (q * 2654435761u) & (alloc - 1); }

// Returns the name's position in qstr_list, adding it when new. The open-addressed index stores
// position + 1 so that 0 can mean an empty slot. Positions never change once given out, which lets
// operands from earlier passes stay valid.
size_t vl_emit_common_use_qstr(vl_emit_common_t *ec, qstr qst) {
    if (ec->qstr_index_alloc != 0) {
        // Linear probing with wrap-around. It ends because the index is kept at most half full, so
        // an empty slot is always reached.
        for (size_t i = qstr_slot(qst, ec->qstr_index_alloc);; i = (i + 1) & (ec->qstr_index_alloc - 1)) {
            uint32_t v = ec->qstr_index[i];
            if (v == 0) {
                break;
            }
            if (ec->qstr_list[v - 1] == qst) {
                return v - 1;
            }
        }
    }
    // The table stores 16-bit qstr numbers; a larger number cannot be
    // represented and would silently name another string.
    if (qst > 0xFFFF) {
        vl_raise_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("qstr number too large for module table"));
    }
    if (ec->qstr_len == ec->qstr_alloc) {
        size_t n = ec->qstr_alloc ? ec->qstr_alloc * 2 : 16;
        ec->qstr_list = static_cast<uint16_t *>(m_realloc(ec->qstr_list, n * sizeof(uint16_t)));
        ec->qstr_alloc = n;
    }
    size_t idx = ec->qstr_len++;
    ec->qstr_list[idx] = uint16_t(qst);
    // Keep the index at most half full.
    if (ec->qstr_len * 2 > ec->qstr_index_alloc) {
        size_t n = ec->qstr_index_alloc ? ec->qstr_index_alloc * 2 : 32;
        m_free(ec->qstr_index);
        ec->qstr_index = static_cast<uint32_t *>(m_malloc_without_collect(n * sizeof(uint32_t)));
        ec->qstr_index_alloc = n;
        // A slot depends on the index size, so all names are placed afresh. The new name is
        // already in qstr_list and is entered by this loop too.
        for (size_t k = 0; k < ec->qstr_len; k++) {
            size_t i = qstr_slot(ec->qstr_list[k], n);
            while (ec->qstr_index[i] != 0) {
                i = (i + 1) & (n - 1);
            }
            ec->qstr_index[i] = uint32_t(k + 1);
        }
    } else {
        size_t i = qstr_slot(qst, ec->qstr_index_alloc);
        while (ec->qstr_index[i] != 0) {
            i = (i + 1) & (ec->qstr_index_alloc - 1);
        }
        ec->qstr_index[i] = uint32_t(idx + 1);
    }
    return idx;
}

// Decides whether two constants may share one table entry, which is stricter than Python equality.
// 1 and True compare equal in Python but must stay separate constants, so types have to match, and
// tuples are compared item by item under the same rule: (1,) and (True,) are not merged.
bool vl_emit_common_const_equal(vl_obj_t a, vl_obj_t b) {
    // Constant tuples can nest as deep as the source does.
    vl_cstack_check();
    if (a == b) {
        return true;
    }
    const vl_obj_type_t *t = vl_obj_get_type(a);
    if (t != vl_obj_get_type(b)) {
        return false;
    }
    if (t == &vl_type_tuple) {
        size_t na, nb;
        vl_obj_t *ia, *ib;
        vl_obj_tuple_get(a, &na, &ia);
        vl_obj_tuple_get(b, &nb, &ib);
        if (na != nb) {
            return false;
        }
        for (size_t i = 0; i < na; i++) {
            if (!vl_emit_common_const_equal(ia[i], ib[i])) {
                return false;
            }
        }
        return true;
    }
    if (t == &vl_type_float) {
        // Distinct handles of equal floats are 0.0 and -0.0 only.
        return false;
    }
    return vl_obj_equal(a, b);
}

// Linear search, so adding a constant costs a comparison with the ones already held. A new object
// lands at the old list length, which is therefore its index.
size_t vl_emit_common_use_const_obj(vl_emit_common_t *ec, vl_obj_t obj) {
    size_t len;
    vl_obj_t *items;
    vl_obj_list_get(ec->const_obj_list, &len, &items);
    for (size_t i = 0; i < len; i++) {
        if (vl_emit_common_const_equal(items[i], obj)) {
            return i;
        }
    }
    vl_obj_list_append(ec->const_obj_list, obj);
    return len;
}

// ---------------------------------------------------------------------------
// Writing

emit_t *emit_bc_new(vl_emit_common_t *ec) {
    emit_t *emit = m_new<emit_t>(1);
    emit->emit_common = ec;
    return emit;
}

// The old arrays are dropped without copying, so calling this between two passes of one scope
// would lose the label positions the next pass relies on. At least one entry is allocated even for
// zero labels.
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    m_free(emit->label_offsets);
    m_free(emit->label_stamp);
    emit->label_offsets = static_cast<uint32_t *>(m_malloc_without_collect(vl_max<size_t>(1, max_num_labels) * 4));
    emit->label_stamp = static_cast<uint32_t *>(m_malloc_without_collect(vl_max<size_t>(1, max_num_labels) * 4));
}

static byte *emit_get_cur_to_write_code_info(void *env, size_t n) {
    emit_t *emit = static_cast<emit_t *>(env);
    size_t off = emit->code_info_offset;
    // The offset advances even when the bytes do not fit. An emit pass that outgrows its block
    // thus still measures its true size, and vl_emit_bc_end_pass sees the mismatch and asks for
    // another round.
    emit->code_info_offset += n;
    if (emit->pass < VL_PASS_EMIT || off + n > emit->code_info_size) {
        // Callers write through the returned pointer without checking it, so the scratch buffer
        // has to hold the largest piece they write. The line table is the exception and compares
        // the pointer first.
        return emit->dummy_data;
    }
    return emit->code_base + off;
}

static void emit_write_code_info_byte(emit_t *emit, byte b) { *emit_get_cur_to_write_code_info(emit, 1) = b; }

static void emit_write_code_info_qstr(emit_t *emit, qstr qst) {
    // The scope pass adds no names and uses 0 as a placeholder. From the stack-size pass on the
    // real index is used, because its value can affect the length of the encoded operand.
    size_t idx = emit->pass >= VL_PASS_STACK_SIZE ? vl_emit_common_use_qstr(emit->emit_common, qst) : 0;
    vl_encode_uint(emit, emit_get_cur_to_write_code_info, idx);
}

static byte *emit_get_cur_to_write_bytecode(void *env, size_t n) {
    emit_t *emit = static_cast<emit_t *>(env);
    // Dead code does not move the offset, so it takes no space in any pass and labels after it
    // keep consistent positions.
    if (emit->suppress) {
        return emit->dummy_data;
    }
    size_t off = emit->bytecode_offset;
    emit->bytecode_offset += n;
    if (emit->pass < VL_PASS_EMIT || off + n > emit->bytecode_size) {
        return emit->dummy_data;
    }
    // Bytecode starts right after the code info as measured by the previous pass. If the code info
    // turns out a different size, the whole layout is stale and the pass must be repeated.
    return emit->code_base + emit->code_info_size + off;
}

static void emit_write_bytecode_raw_byte(emit_t *emit, byte b) { *emit_get_cur_to_write_bytecode(emit, 1) = b; }

static void emit_write_bytecode_byte(emit_t *emit, int stack_adj, byte b) {
    // The depth is adjusted even while output is suppressed, so the count carries on through dead
    // code and is right again at the next label.
    vl_emit_bc_adjust_stack_size(emit, stack_adj);
    emit_write_bytecode_raw_byte(emit, b);
}

static void emit_write_bytecode_byte_uint(emit_t *emit, int stack_adj, byte b, size_t val) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    vl_encode_uint(emit, emit_get_cur_to_write_bytecode, val);
}

static void emit_write_bytecode_byte_qstr(emit_t *emit, int stack_adj, byte b, qstr qst) {
    // The name is entered in the table even if the instruction itself is suppressed as dead code.
    size_t idx = emit->pass >= VL_PASS_STACK_SIZE ? vl_emit_common_use_qstr(emit->emit_common, qst) : 0;
    emit_write_bytecode_byte_uint(emit, stack_adj, b, idx);
}

static void emit_write_bytecode_byte_obj(emit_t *emit, int stack_adj, byte b, vl_obj_t obj) {
    size_t idx = emit->pass >= VL_PASS_STACK_SIZE ? vl_emit_common_use_const_obj(emit->emit_common, obj) : 0;
    emit_write_bytecode_byte_uint(emit, stack_adj, b, idx);
}

// A jump to label l. Until label positions are known (scope and stack-size
// passes) the long form is counted. Afterwards a label behind is exact; a
// label ahead is at its position from the previous pass, and the distance
// to it is taken from where this jump ended in that pass, so a jump that
// shrinks does not count itself. Any change of a label or jump position
// makes the emit pass run again.
static void emit_write_bytecode_byte_label(emit_t *emit, int stack_adj, byte b, unsigned l) {
    vl_emit_bc_adjust_stack_size(emit, stack_adj);
    // Leaving before the jump is numbered keeps dead jumps out of n_jumps, so an index refers to
    // the same jump in each pass.
    if (emit->suppress) {
        return;
    }
    bool is_signed = vl_bc_opcode_info(b).arg == VL_BC_ARG_J || vl_bc_opcode_info(b).arg == VL_BC_ARG_JB;
    // Only the low 15 bits name the label; a flag above them is dropped, as in
    // vl_emit_bc_label_assign.
    l &= 0x7FFF;
    size_t idx = emit->n_jumps++;
    if (idx >= emit->jump_alloc) {
        size_t n = emit->jump_alloc ? emit->jump_alloc * 2 : 16;
        emit->jump_end = static_cast<uint32_t *>(m_realloc(emit->jump_end, n * sizeof(uint32_t)));
        emit->jump_alloc = n;
    }
    size_t cur = emit->bytecode_offset;
    byte *c;
    if (emit->pass < VL_PASS_CODE_SIZE) {
        // Three bytes is the longest form, so the first layout is an upper bound that the
        // code-size pass can shrink. The operand bytes are placeholders that go to the scratch
        // buffer.
        c = emit_get_cur_to_write_bytecode(emit, 3);
        c[0] = b;
        c[1] = 0x80;
        c[2] = 0;
        emit->jump_end[idx] = uint32_t(cur + 3);
        return;
    }
    int dest = int(emit->label_offsets[l]);
    // pass_id is new for each pass, so a matching stamp means the label was already placed in this
    // one. Stamps therefore need no clearing between passes.
    bool behind = emit->label_stamp[l] == emit->pass_id;
    int off_short, off_long;
    if (behind || idx >= emit->prev_n_jumps) {
        // Offsets count from the end of the jump, and the long form ends one byte later. With the
        // jump at 100 and the label at 40, the short offset is 40 - 102 = -62 and the long one
        // -63.
        off_short = dest - int(cur + 2);
        off_long = off_short - 1;
    } else {
        // Both numbers come from the previous pass. If the jump then ended at 13 and the label
        // stood at 50, the distance is 37 even if this jump now starts at 9 because an earlier one
        // shrank.
        off_short = off_long = dest - int(emit->jump_end[idx]);
    }
    bool is_short = is_signed ? (off_short >= VL_BC_JUMP_SHORT_MIN && off_short <= VL_BC_JUMP_SHORT_MAX)
                              : (off_short >= 0 && off_short <= VL_BC_FJUMP_SHORT_MAX);
    size_t end = cur + (is_short ? 2 : 3);
    // Comparing only total sizes would miss one jump growing while another shrinks. Forward
    // distances were computed from the old ends, so any difference makes the emitted offsets
    // unreliable.
    if (emit->pass == VL_PASS_EMIT && (idx >= emit->prev_n_jumps || emit->jump_end[idx] != end)) {
        emit->labels_moved = true;
    }
    emit->jump_end[idx] = uint32_t(end);
    if (is_short) {
        c = emit_get_cur_to_write_bytecode(emit, 2);
        c[0] = b;
        c[1] = byte(off_short + (is_signed ? 64 : 0));
        return;
    }
    int off = off_long;
    // Signed offsets are biased by 16384, giving a range of -16384 to 16383; unsigned ones run
    // from 0 to 32767.
    int biased = off + (is_signed ? 16384 : 0);
    if (biased < 0 || biased > 0x7FFF) {
        // Only an error if it persists into the final emit pass.
        emit->overflow = true;
        // Substitutes an encodable offset so that the jump still occupies three bytes and the rest
        // of the pass can be measured.
        biased = 0;
        off = is_signed ? -16384 : 0;
    }
    c = emit_get_cur_to_write_bytecode(emit, 3);
    c[0] = b;
    // The low seven bits come first, with the top bit set to mark the long form, then the high
    // eight. The bias is a multiple of 128, so it leaves the low bits alone. A signed offset of
    // 300 gives 44 | 0x80 = 0xAC, then 16684 >> 7 = 130.
    c[1] = byte((off & 0x7F) | 0x80);
    c[2] = byte(biased >> 7);
}

// ---------------------------------------------------------------------------
// Passes

void vl_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    emit->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->overflow = false;
    emit->labels_moved = false;
    emit->optimise = VL_STATE_VM(vl_optimise_value);
    emit->pass_id++;
    // The stack-size pass begins a new layout, so jump ends left from earlier must not be used; a
    // count of 0 rules them out.
    emit->prev_n_jumps = pass == VL_PASS_STACK_SIZE ? 0 : emit->n_jumps;
    emit->n_jumps = 0;
    if (pass == VL_PASS_STACK_SIZE) {
        emit->n_info = 0;
        emit->n_cell = 0;
        emit->emit_repeats = 0;
    }
    // On a repeated emit pass the block already exists and is reused; vl_emit_bc_end_pass has
    // enlarged it if needed.
    if (pass == VL_PASS_EMIT && emit->code_base == nullptr) {
        emit->code_base_alloc = emit->code_info_size + emit->bytecode_size;
        emit->code_base = static_cast<byte *>(m_malloc_without_collect(vl_max<size_t>(1, emit->code_base_alloc)));
    }

    // Prelude: signature and sizes from what the earlier passes measured.
    vl_bc_signature_t sig;
    // The frame holds the locals plus the deepest stack seen so far, so this is final only once
    // the stack-size pass has run.
    sig.n_state = size_t(scope->num_locals) + scope->stack_size;
    sig.n_exc_stack = scope->exc_stack_size;
    sig.scope_flags = scope->scope_flags;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    byte buf[32];
    size_t n = vl_bc_encode_signature(sig, buf, sizeof(buf));
    for (size_t i = 0; i < n; i++) {
        emit_write_code_info_byte(emit, buf[i]);
    }
    // Here n_info still holds the length measured by the previous pass, so it must be encoded
    // before the field is reused at the end of this method.
    n = vl_bc_encode_sizes(emit->n_info, emit->n_cell, buf);
    for (size_t i = 0; i < n; i++) {
        emit_write_code_info_byte(emit, buf[i]);
    }
    size_t info_start = emit->code_info_offset;
    emit_write_code_info_qstr(emit, scope->simple_name);
    // Names of the positional and keyword-only parameters in local order;
    // slots that are not named parameters (free variables) get "*".
    size_t n_args = size_t(scope->num_pos_args) + scope->num_kwonly_args;
    for (size_t i = 0; i < n_args; i++) {
        qstr qst = VL_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; j++) {
            id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        emit_write_code_info_qstr(emit, qst);
    }
    emit->n_info = info_start;   // remembered start; replaced at end_pass
}

// Closes the pass by appending the cell list and recording the sizes. Returns true when the
// compiler may move on, false when the emit pass must be run again for the same scope.
bool vl_emit_bc_end_pass(emit_t *emit) {
    scope_t *scope = emit->scope;
    if (emit->pass == VL_PASS_SCOPE) {
        return true;
    }
    size_t info_start = emit->n_info;
    // Taken before the cell list is written, so n_info covers the names and line table but not the
    // cells, which are counted separately.
    size_t n_info = emit->code_info_offset - info_start;
    // Cell list: the local number of every cell, one byte each.
    size_t n_cell = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            if (id->local_num > 255) {
                emit_too_complex();
            }
            emit_write_code_info_byte(emit, byte(id->local_num));
            n_cell++;
        }
    }
    emit->n_info = n_info;
    emit->n_cell = n_cell;

    if (emit->pass == VL_PASS_STACK_SIZE) {
        // The limit is on the sum: 40000 locals and 30000 stack slots each fit in 16 bits, but
        // together they do not.
        if (size_t(scope->num_locals) + scope->stack_size > 0xFFFF) {
            emit_too_complex();
        }
        return true;
    }
    if (emit->pass == VL_PASS_CODE_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        emit->code_base = nullptr;   // allocated at the start of the emit pass
        return true;
    }

    // Emit pass: done when every size and label position equals the one the
    // bytes were laid out with.
    if (emit->code_info_offset != emit->code_info_size || emit->bytecode_offset != emit->bytecode_size ||
        emit->labels_moved) {
        // Jump lengths, label positions and sizes influence one another, so settling is not
        // guaranteed. The counter restarts in the stack-size pass, and the 17th failed emit pass
        // raises instead of looping on.
        if (++emit->emit_repeats > 16) {
            emit_too_complex();
        }
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        size_t total = emit->code_info_size + emit->bytecode_size;
        // The old bytes need not be copied, because the repeated pass writes the whole block
        // again.
        if (total > emit->code_base_alloc) {
            m_free(emit->code_base);
            emit->code_base = static_cast<byte *>(m_malloc_without_collect(total));
            emit->code_base_alloc = total;
        }
        return false;
    }
    // Checked only after the layout has settled, since an offset that was too large in an
    // unsettled round may fit in the next.
    if (emit->overflow) {
        vl_raise_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("bytecode overflow"));
    }
    vl_emit_common_t *ec = emit->emit_common;
    vl_emit_glue_assign_bytecode(scope->raw_code, emit->code_base, emit->code_info_size + emit->bytecode_size,
                                 ec->children, ec->ct_cur_child, scope->scope_flags);
    // The block now belongs to the raw code. Forgetting it here makes the next scope's emit pass
    // allocate its own instead of writing over this one.
    emit->code_base = nullptr;
    return true;
}

// Tracks the current depth and raises the scope's recorded maximum when it is exceeded. A positive
// delta followed by an equal negative one therefore reserves room without changing the depth.
void vl_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (emit->pass == VL_PASS_SCOPE) {
        return;
    }
    emit->stack_size += delta;
    if (emit->stack_size > emit->scope->stack_size) {
        if (emit->stack_size > 0xFFFF) {
            emit_too_complex();
        }
        emit->scope->stack_size = uint16_t(emit->stack_size);
    }
}

void vl_emit_bc_set_source_line(emit_t *emit, size_t line) {
    if (emit->optimise >= 3 || emit->pass < VL_PASS_STACK_SIZE) {
        return;
    }
    if (line > emit->last_source_line) {
        size_t n_bytes = emit->bytecode_offset - emit->last_source_line_offset;
        size_t n_lines = line - emit->last_source_line;
        size_t len = vl_bc_line_table_encode(n_bytes, n_lines, nullptr);
        byte *dest = emit_get_cur_to_write_code_info(emit, len);
        // An entry may be longer than the scratch buffer, so its bytes are written only when real
        // space was returned.
        if (dest != emit->dummy_data) {
            vl_bc_line_table_encode(n_bytes, n_lines, dest);
        }
        emit->last_source_line_offset = emit->bytecode_offset;
        emit->last_source_line = line;
    }
}

void vl_emit_bc_label_assign(emit_t *emit, unsigned l) {
    // Code after a label can be reached by a jump, so output resumes here. This comes before the
    // range check, so even a label number outside the table ends suppression.
    emit->suppress = false;
    l &= 0x7FFF;
    if (l >= emit->max_num_labels) {
        return;
    }
    uint32_t off = uint32_t(emit->bytecode_offset);
    // Jumps ahead to this label were already written using its old position, so a shift means they
    // have to be written again.
    if (emit->pass == VL_PASS_EMIT && emit->label_offsets[l] != off) {
        emit->labels_moved = true;
    }
    emit->label_offsets[l] = off;
    emit->label_stamp[l] = emit->pass_id;
}

// ---------------------------------------------------------------------------
// Operations

void vl_emit_bc_import(emit_t *emit, qstr qst, unsigned kind) {
    if (kind == 0) {
        emit_write_bytecode_byte_qstr(emit, -1, VL_BC_IMPORT_NAME, qst);
    } else if (kind == 1) {
        emit_write_bytecode_byte_qstr(emit, 1, VL_BC_IMPORT_FROM, qst);
    } else {
        emit_write_bytecode_byte(emit, -1, VL_BC_IMPORT_STAR);
    }
}

void vl_emit_bc_load_const_tok(emit_t *emit, unsigned tok) {
    // Token kinds of the lexer: False 14, None 15, True 16, ... 13.
    switch (tok) {
        case 14: emit_write_bytecode_byte(emit, 1, VL_BC_LOAD_CONST_FALSE); break;
        case 15: emit_write_bytecode_byte(emit, 1, VL_BC_LOAD_CONST_NONE); break;
        case 16: emit_write_bytecode_byte(emit, 1, VL_BC_LOAD_CONST_TRUE); break;
        // Any other token loads the ellipsis object, which has no opcode of its own and goes
        // through the constant table.
        default: emit_write_bytecode_byte_obj(emit, 1, VL_BC_LOAD_CONST_OBJ, vl_const_ellipsis()); break;
    }
}

void vl_emit_bc_load_const_small_int(emit_t *emit, vl_int_t arg) {
    // Small values are folded into the opcode. The lowest accepted one, minus the excess, maps to
    // the first opcode of the range. The casts to int keep the comparison signed for negative
    // arguments.
    if (arg >= -int(VL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS) &&
        arg < int(VL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM - VL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS)) {
        emit_write_bytecode_byte(emit, 1,
                                 byte(VL_BC_LOAD_CONST_SMALL_INT_MULTI + VL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + arg));
    } else {
        emit_write_bytecode_byte(emit, 1, VL_BC_LOAD_CONST_SMALL_INT);
        byte buf[5];
        // Encoded into a local buffer first, because the length must be known before space is
        // reserved.
        size_t n = vl_encode_sint(arg, buf);
        memcpy(emit_get_cur_to_write_bytecode(emit, n), buf, n);
    }
}

void vl_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_write_bytecode_byte_qstr(emit, 1, VL_BC_LOAD_CONST_STRING, qst);
}

void vl_emit_bc_load_const_obj(emit_t *emit, vl_obj_t obj) {
    emit_write_bytecode_byte_obj(emit, 1, VL_BC_LOAD_CONST_OBJ, obj);
}

void vl_emit_bc_load_null(emit_t *emit) { emit_write_bytecode_byte(emit, 1, VL_BC_LOAD_NULL); }

void vl_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, bool deref) {
    // Cell variables must be tested first: the one-byte forms below read a plain local, whatever
    // its number.
    if (deref) {
        emit_write_bytecode_byte_uint(emit, 1, VL_BC_LOAD_DEREF, local_num);
    } else if (local_num < VL_BC_LOAD_FAST_MULTI_NUM) {
        emit_write_bytecode_byte(emit, 1, byte(VL_BC_LOAD_FAST_MULTI + local_num));
    } else {
        emit_write_bytecode_byte_uint(emit, 1, VL_BC_LOAD_FAST_N, local_num);
    }
}

void vl_emit_bc_load_global(emit_t *emit, qstr qst, bool by_name) {
    emit_write_bytecode_byte_qstr(emit, 1, by_name ? VL_BC_LOAD_NAME : VL_BC_LOAD_GLOBAL, qst);
}

void vl_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    // A plain lookup turns the object into two slots, which vl_emit_bc_call_method later counts as
    // consumed; the super form turns three slots into two.
    emit_write_bytecode_byte_qstr(emit, is_super ? -1 : 1, is_super ? VL_BC_LOAD_SUPER_METHOD : VL_BC_LOAD_METHOD, qst);
}

void vl_emit_bc_load_build_class(emit_t *emit) { emit_write_bytecode_byte(emit, 1, VL_BC_LOAD_BUILD_CLASS); }

void vl_emit_bc_subscr(emit_t *emit, unsigned kind) {
    if (kind == 0) {
        emit_write_bytecode_byte(emit, -1, VL_BC_LOAD_SUBSCR);
    } else {
        if (kind == 2) {
            // A null value deletes: o i -> null o i
            emit_write_bytecode_byte(emit, 1, VL_BC_LOAD_NULL);
            emit_write_bytecode_byte(emit, 0, VL_BC_ROT_THREE);
        }
        // Takes value, object and index. For a delete the null pushed above makes up the third
        // slot, so the net change is -2 rather than -3.
        emit_write_bytecode_byte(emit, -3, VL_BC_STORE_SUBSCR);
    }
}

void vl_emit_bc_attr(emit_t *emit, qstr qst, unsigned kind) {
    if (kind == 0) {
        emit_write_bytecode_byte_qstr(emit, 0, VL_BC_LOAD_ATTR, qst);
    } else {
        if (kind == 2) {
            emit_write_bytecode_byte(emit, 1, VL_BC_LOAD_NULL);
            emit_write_bytecode_byte(emit, 0, VL_BC_ROT_TWO);
        }
        // Takes value and object, so a store changes the depth by -2 and a delete, which pushed
        // its own null, by -1.
        emit_write_bytecode_byte_qstr(emit, -2, VL_BC_STORE_ATTR, qst);
    }
}

void vl_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, bool deref) {
    if (deref) {
        emit_write_bytecode_byte_uint(emit, -1, VL_BC_STORE_DEREF, local_num);
    } else if (local_num < VL_BC_STORE_FAST_MULTI_NUM) {
        emit_write_bytecode_byte(emit, -1, byte(VL_BC_STORE_FAST_MULTI + local_num));
    } else {
        emit_write_bytecode_byte_uint(emit, -1, VL_BC_STORE_FAST_N, local_num);
    }
}

void vl_emit_bc_store_global(emit_t *emit, qstr qst, bool by_name) {
    emit_write_bytecode_byte_qstr(emit, -1, by_name ? VL_BC_STORE_NAME : VL_BC_STORE_GLOBAL, qst);
}

void vl_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, bool deref) {
    emit_write_bytecode_byte_uint(emit, 0, deref ? VL_BC_DELETE_DEREF : VL_BC_DELETE_FAST, local_num);
}

void vl_emit_bc_delete_global(emit_t *emit, qstr qst, bool by_name) {
    emit_write_bytecode_byte_qstr(emit, 0, by_name ? VL_BC_DELETE_NAME : VL_BC_DELETE_GLOBAL, qst);
}

void vl_emit_bc_dup_top(emit_t *emit) { emit_write_bytecode_byte(emit, 1, VL_BC_DUP_TOP); }
void vl_emit_bc_dup_top_two(emit_t *emit) { emit_write_bytecode_byte(emit, 2, VL_BC_DUP_TOP_TWO); }
void vl_emit_bc_pop_top(emit_t *emit) { emit_write_bytecode_byte(emit, -1, VL_BC_POP_TOP); }
void vl_emit_bc_rot_two(emit_t *emit) { emit_write_bytecode_byte(emit, 0, VL_BC_ROT_TWO); }
void vl_emit_bc_rot_three(emit_t *emit) { emit_write_bytecode_byte(emit, 0, VL_BC_ROT_THREE); }

void vl_emit_bc_jump(emit_t *emit, unsigned label) {
    emit_write_bytecode_byte_label(emit, 0, VL_BC_JUMP, label);
    // Set after the jump is written. Whatever follows is unreachable until the next label is
    // assigned.
    emit->suppress = true;
}

void vl_emit_bc_pop_jump_if(emit_t *emit, bool cond, unsigned label) {
    emit_write_bytecode_byte_label(emit, -1, cond ? VL_BC_POP_JUMP_IF_TRUE : VL_BC_POP_JUMP_IF_FALSE, label);
}

void vl_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, unsigned label) {
    // The -1 describes falling through, where the value is popped. When the jump is taken the
    // value stays, so the code up to the label has to push one value for both paths to meet at the
    // same depth.
    emit_write_bytecode_byte_label(emit, -1, cond ? VL_BC_JUMP_IF_TRUE_OR_POP : VL_BC_JUMP_IF_FALSE_OR_POP, label);
}

void vl_emit_bc_unwind_jump(emit_t *emit, unsigned label, size_t except_depth) {
    if (except_depth == 0) {
        if (label & VL_EMIT_BREAK_FROM_FOR) {
            // The iterator's slots; the code after the jump is dead, so the
            // stack depth is left as the loop body had it.
            for (size_t i = 0; i < VL_OBJ_ITER_BUF_NSLOTS; i++) {
                emit_write_bytecode_raw_byte(emit, VL_BC_POP_TOP);
            }
        }
        emit_write_bytecode_byte_label(emit, 0, VL_BC_JUMP, label & ~VL_EMIT_BREAK_FROM_FOR);
    } else {
        // The count byte holds 7 bits; more nested handlers would wrap into
        // the for-iterator bit and unwind the wrong blocks.
        if (except_depth > 0x7F) {
            emit_too_complex();
        }
        emit_write_bytecode_byte_label(emit, 0, VL_BC_UNWIND_JUMP, label & ~VL_EMIT_BREAK_FROM_FOR);
        emit_write_bytecode_raw_byte(emit, byte(((label & VL_EMIT_BREAK_FROM_FOR) ? VL_BC_UNWIND_FOR_ITER : 0) |
                                                except_depth));
    }
    emit->suppress = true;
}

void vl_emit_bc_setup_block(emit_t *emit, unsigned label, uint8_t kind) {
    // SETUP_WITH replaces the manager by __exit__, its self and __enter__'s
    // result.
    emit_write_bytecode_byte_label(emit, kind == VL_BC_SETUP_WITH ? 2 : 0, kind, label);
}

void vl_emit_bc_with_cleanup(emit_t *emit, unsigned label) {
    vl_emit_bc_label_assign(emit, label);
    // The handler may be entered with an exception and scratch slots for
    // calling __exit__; afterwards one value (None or the exception) is left.
    vl_emit_bc_adjust_stack_size(emit, 2);
    emit_write_bytecode_byte(emit, -4, VL_BC_WITH_CLEANUP);
}

void vl_emit_bc_end_finally(emit_t *emit) { emit_write_bytecode_byte(emit, -1, VL_BC_END_FINALLY); }

void vl_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    if (use_stack) {
        emit_write_bytecode_byte(emit, int(VL_OBJ_ITER_BUF_NSLOTS) - 1, VL_BC_GET_ITER_STACK);
    } else {
        emit_write_bytecode_byte(emit, 0, VL_BC_GET_ITER);
    }
}

void vl_emit_bc_for_iter(emit_t *emit, unsigned label) {
    emit_write_bytecode_byte_label(emit, 1, VL_BC_FOR_ITER, label);
}

void vl_emit_bc_for_iter_end(emit_t *emit) { vl_emit_bc_adjust_stack_size(emit, -int(VL_OBJ_ITER_BUF_NSLOTS)); }

void vl_emit_bc_pop_except_jump(emit_t *emit, unsigned label, bool within_exc_handler) {
    emit_write_bytecode_byte_label(emit, 0, VL_BC_POP_EXCEPT_JUMP, label);
    // Control leaves through the jump, so the code after it is dead until a label.
    emit->suppress = true;
}

void vl_emit_bc_unary_op(emit_t *emit, vl_unary_op_t op) {
    emit_write_bytecode_byte(emit, 0, byte(unsigned(VL_BC_UNARY_OP_MULTI) + op));
}

// "not in" and "is not" are emitted as the positive test followed by a logical not, so only the
// positive operators reach the binary opcode range.
void vl_emit_bc_binary_op(emit_t *emit, vl_binary_op_t op) {
    bool invert = false;
    if (op == VL_BINARY_OP_NOT_IN) {
        invert = true;
        op = VL_BINARY_OP_IN;
    } else if (op == VL_BINARY_OP_IS_NOT) {
        invert = true;
        op = VL_BINARY_OP_IS;
    }
    emit_write_bytecode_byte(emit, -1, byte(unsigned(VL_BC_BINARY_OP_MULTI) + op));
    if (invert) {
        emit_write_bytecode_byte(emit, 0, byte(unsigned(VL_BC_UNARY_OP_MULTI) + VL_UNARY_OP_NOT));
    }
}

void vl_emit_bc_build(emit_t *emit, size_t n_args, uint8_t kind) {
    // A map starts with no entries taken from the stack, as vl_emit_bc_store_map adds them later,
    // so it just pushes one. The other kinds consume their arguments: three items give -2, none
    // gives +1.
    int adj = kind == VL_BC_BUILD_MAP ? 1 : 1 - int(n_args);
    emit_write_bytecode_byte_uint(emit, adj, kind, n_args);
}

void vl_emit_bc_store_map(emit_t *emit) { emit_write_bytecode_byte(emit, -2, VL_BC_STORE_MAP); }

void vl_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index) {
    size_t t;
    int n;
    if (kind == SCOPE_LIST_COMP) {
        n = 0;
        t = 0;
    } else if (kind == SCOPE_DICT_COMP) {
        n = 1;
        t = 1;
    } else {
        n = 0;
        t = 2;
    }
    // The low two bits hold the collection kind and the rest its stack position. A dict has a key
    // and a value above it, so one more slot is popped and the index grows by one: index 2 gives
    // (3 << 2) | 1 = 13.
    emit_write_bytecode_byte_uint(emit, -1 - n, VL_BC_STORE_COMP, ((collection_stack_index + n) << 2) | t);
}

void vl_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    emit_write_bytecode_byte_uint(emit, -1 + int(n_args), VL_BC_UNPACK_SEQUENCE, n_args);
}

void vl_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    // Each count has one byte of the operand.
    if (n_left > 0xFF || n_right > 0xFF) {
        vl_raise_msg(&vl_type_SyntaxError, VL_ERROR_TEXT("too many targets in starred assignment"));
    }
    // One value is popped and the left targets, the starred list and the right targets are pushed.
    // With 1 left and 2 right the depth grows by 3 and the operand is 1 | (2 << 8) = 513.
    emit_write_bytecode_byte_uint(emit, -1 + int(n_left + n_right + 1), VL_BC_UNPACK_EX, n_left | (n_right << 8));
}

// Numbers child scopes in call order, counting those in dead code too. vl_emit_bc_start_pass does
// not reset the counter, so the caller must do so for each pass or the indices would drift.
static size_t emit_child_index(emit_t *emit, scope_t *scope) {
    vl_emit_common_t *ec = emit->emit_common;
    size_t idx = ec->ct_cur_child++;
    if (ec->ct_cur_child == 0) {
        emit_too_complex();   // 16-bit child counter wrapped
    }
    if (emit->pass >= VL_PASS_CODE_SIZE && ec->children != nullptr) {
        ec->children[idx] = scope->raw_code;
    }
    return idx;
}

void vl_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    size_t idx = emit_child_index(emit, scope);
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_uint(emit, 1, VL_BC_MAKE_FUNCTION, idx);
    } else {
        // The -1 means two default slots are replaced by the function, whichever of the two counts
        // is nonzero. The caller must therefore fill both slots even when only one sort of default
        // exists.
        emit_write_bytecode_byte_uint(emit, -1, VL_BC_MAKE_FUNCTION_DEFARGS, idx);
    }
}

void vl_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults) {
    if (n_closed_over > 0xFF) {
        vl_raise_msg(&vl_type_SyntaxError, VL_ERROR_TEXT("too many closed-over variables"));
    }
    size_t idx = emit_child_index(emit, scope);
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        // The closed-over cells are consumed and one closure is pushed: two cells give -1, or -3
        // when the two default slots are present as well.
        emit_write_bytecode_byte_uint(emit, 1 - int(n_closed_over), VL_BC_MAKE_CLOSURE, idx);
    } else {
        emit_write_bytecode_byte_uint(emit, -1 - int(n_closed_over), VL_BC_MAKE_CLOSURE_DEFARGS, idx);
    }
    // The number of cells is a separate byte after the child index, which is why more than 255 are
    // refused above.
    emit_write_bytecode_raw_byte(emit, byte(n_closed_over));
}

static void emit_bc_call_helper(emit_t *emit, int stack_adj, byte op, size_t n_positional, size_t n_keyword,
                                unsigned star_flags) {
    // The operand holds each count in one byte; a larger count would be
    // read back as a different call shape.
    if (n_positional > 0xFF || n_keyword > 0xFF) {
        vl_raise_msg(&vl_type_SyntaxError, VL_ERROR_TEXT("too many args"));
    }
    if (star_flags) {
        stack_adj -= 1;   // the star descriptor
        op += 1;          // the VAR_KW form follows each call opcode
    }
    // Keyword arguments take two slots, name and value. A method call with 2 positional and 1
    // keyword argument changes the depth by -1 - 2 - 2 = -5, turning six slots into one result,
    // and its operand is 2 | (1 << 8) = 258.
    emit_write_bytecode_byte_uint(emit, stack_adj - int(n_positional) - 2 * int(n_keyword), op,
                                  n_positional | (n_keyword << 8));
}

void vl_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags) {
    emit_bc_call_helper(emit, 0, VL_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void vl_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags) {
    // The base is -1 here but 0 for a plain function, since a method occupies two slots below its
    // arguments and a function one.
    emit_bc_call_helper(emit, -1, VL_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void vl_emit_bc_return_value(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, VL_BC_RETURN_VALUE);
    emit->suppress = true;
}

void vl_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    static constexpr byte ops[3] = {VL_BC_RAISE_LAST, VL_BC_RAISE_OBJ, VL_BC_RAISE_FROM};
    // n_args both selects the opcode and gives the number of values popped, so it must be 0, 1 or
    // 2.
    emit_write_bytecode_byte(emit, -int(n_args), ops[n_args]);
    emit->suppress = true;
}

void vl_emit_bc_yield(emit_t *emit, bool from) {
    emit_write_bytecode_byte(emit, from ? -1 : 0, from ? VL_BC_YIELD_FROM : VL_BC_YIELD_VALUE);
    // This pass has already written its prelude, so the flag shows up in the signature from the
    // next pass on.
    emit->scope->scope_flags |= SCOPE_FLAG_GENERATOR;
}

void vl_emit_bc_start_except_handler(emit_t *emit) {
    // The exception, plus room for an unwind in progress (value or
    // destination and count).
    vl_emit_bc_adjust_stack_size(emit, 4);
}

// Gives back three of the four slots reserved at the start of the handler. The one left is the
// exception, which the -1 of vl_emit_bc_end_finally accounts for.
void vl_emit_bc_end_except_handler(emit_t *emit) { vl_emit_bc_adjust_stack_size(emit, -3); }
