// The bytecode emitter: one operation per bytecode construct, called by the
// compiler in all four passes. The scope pass only records side effects,
// the stack-size pass counts depth, the code-size pass counts bytes and
// fixes jump forms, the emit pass writes the function data.
#pragma once

#include "py/bc.h"
#include "py/scope.h"

enum pass_kind_t : uint8_t {
    VL_PASS_SCOPE = 1,
    VL_PASS_STACK_SIZE = 2,
    VL_PASS_CODE_SIZE = 3,
    VL_PASS_EMIT = 4,
};

constexpr unsigned VL_EMIT_BREAK_FROM_FOR = 0x8000;   // label bit: leaves a for loop

// Shared by the emitter and the compiler for one module.
struct vl_emit_common_t {
    uint8_t pass;
    uint16_t ct_cur_child;
    vl_raw_code_t **children;
    // The module's qstr table: qstr numbers in order of first use, with an
    // open-addressing index (slot holds table position + 1; 0 is empty).
    uint16_t *qstr_list;
    size_t qstr_len;
    size_t qstr_alloc;
    uint32_t *qstr_index;
    size_t qstr_index_alloc;
    vl_obj_t const_obj_list;
};

void vl_emit_common_init(vl_emit_common_t *ec, qstr source_file);
// Index of qst in the module's qstr table, adding it on first use.
size_t vl_emit_common_use_qstr(vl_emit_common_t *ec, qstr qst);
// Index of obj in the constant table (strict equality), adding it.
size_t vl_emit_common_use_const_obj(vl_emit_common_t *ec, vl_obj_t obj);
// Strict equality of constants: same handle, or same type and equal, with
// tuples compared element-wise and 0.0 kept apart from -0.0.
bool vl_emit_common_const_equal(vl_obj_t a, vl_obj_t b);

struct emit_t {
    byte dummy_data[8];
    uint8_t pass;
    bool suppress;
    int stack_size;
    vl_emit_common_t *emit_common;
    scope_t *scope;
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    uint32_t *label_offsets;
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    byte *code_base;
    size_t code_base_alloc;
    bool overflow;
    bool labels_moved;
    size_t n_info;
    size_t n_cell;
    uint8_t optimise;
    unsigned emit_repeats;
    // Jump layout of the previous pass: for the n-th jump of the scope, the
    // position just after its offset bytes. Forward jumps take their
    // distance from it; the emit pass is final only when no label and no
    // jump has moved.
    uint32_t pass_id;
    uint32_t *label_stamp;      // pass_id of the pass that last placed each label
    uint32_t *jump_end;
    size_t jump_alloc;
    size_t n_jumps;
    size_t prev_n_jumps;
};

emit_t *emit_bc_new(vl_emit_common_t *ec);
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);

void vl_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// True when the pass is complete; false when the emit pass must run again
// because sizes or label positions changed.
bool vl_emit_bc_end_pass(emit_t *emit);
bool vl_emit_bc_last_emit_was_return_value(emit_t *emit);
void vl_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void vl_emit_bc_set_source_line(emit_t *emit, size_t line);

void vl_emit_bc_label_assign(emit_t *emit, unsigned l);
void vl_emit_bc_import(emit_t *emit, qstr qst, unsigned kind);   // kind: 0 name, 1 from, 2 star
void vl_emit_bc_load_const_tok(emit_t *emit, unsigned tok);
void vl_emit_bc_load_const_small_int(emit_t *emit, vl_int_t arg);
void vl_emit_bc_load_const_str(emit_t *emit, qstr qst);
void vl_emit_bc_load_const_obj(emit_t *emit, vl_obj_t obj);
void vl_emit_bc_load_null(emit_t *emit);
void vl_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, bool deref);
void vl_emit_bc_load_global(emit_t *emit, qstr qst, bool by_name);
void vl_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void vl_emit_bc_load_build_class(emit_t *emit);
void vl_emit_bc_subscr(emit_t *emit, unsigned kind);   // 0 load, 1 store, 2 delete
void vl_emit_bc_attr(emit_t *emit, qstr qst, unsigned kind);
void vl_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, bool deref);
void vl_emit_bc_store_global(emit_t *emit, qstr qst, bool by_name);
void vl_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, bool deref);
void vl_emit_bc_delete_global(emit_t *emit, qstr qst, bool by_name);
void vl_emit_bc_dup_top(emit_t *emit);
void vl_emit_bc_dup_top_two(emit_t *emit);
void vl_emit_bc_pop_top(emit_t *emit);
void vl_emit_bc_rot_two(emit_t *emit);
void vl_emit_bc_rot_three(emit_t *emit);
void vl_emit_bc_jump(emit_t *emit, unsigned label);
void vl_emit_bc_pop_jump_if(emit_t *emit, bool cond, unsigned label);
void vl_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, unsigned label);
void vl_emit_bc_unwind_jump(emit_t *emit, unsigned label, size_t except_depth);
void vl_emit_bc_setup_block(emit_t *emit, unsigned label, uint8_t kind);   // VL_BC_SETUP_WITH/EXCEPT/FINALLY
void vl_emit_bc_with_cleanup(emit_t *emit, unsigned label);
void vl_emit_bc_end_finally(emit_t *emit);
void vl_emit_bc_get_iter(emit_t *emit, bool use_stack);
void vl_emit_bc_for_iter(emit_t *emit, unsigned label);
void vl_emit_bc_for_iter_end(emit_t *emit);
void vl_emit_bc_pop_except_jump(emit_t *emit, unsigned label, bool within_exc_handler);
void vl_emit_bc_unary_op(emit_t *emit, vl_unary_op_t op);
void vl_emit_bc_binary_op(emit_t *emit, vl_binary_op_t op);
void vl_emit_bc_build(emit_t *emit, size_t n_args, uint8_t kind);   // VL_BC_BUILD_TUPLE/LIST/MAP/SET/SLICE
void vl_emit_bc_store_map(emit_t *emit);
void vl_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index);
void vl_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void vl_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
void vl_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void vl_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults);
void vl_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags);
void vl_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags);
void vl_emit_bc_return_value(emit_t *emit);
void vl_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void vl_emit_bc_yield(emit_t *emit, bool from);
void vl_emit_bc_start_except_handler(emit_t *emit);
void vl_emit_bc_end_except_handler(emit_t *emit);
