// The compiler: parse tree to bytecode functions. Also the compiler's view
// of parse nodes (the word encodings of the parser's tree), so that the
// compiler and its tests can walk a tree by rule id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"
#include "py/scope.h"

// ---------------------------------------------------------------------------
// Parse nodes

namespace pn {

struct node_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;   // rule id in bits 0-7, child count above
    vl_pn_t nodes[];
};

constexpr vl_pn_t NULL_NODE = 0;
constexpr bool is_null(vl_pn_t p) { return p == 0; }
constexpr bool is_small_int(vl_pn_t p) { return (p & 1) != 0; }
constexpr bool is_id(vl_pn_t p) { return (p & 0xF) == 0x2; }
constexpr bool is_str(vl_pn_t p) { return (p & 0xF) == 0x6; }
constexpr bool is_token(vl_pn_t p) { return (p & 0xF) == 0xA; }
constexpr bool is_leaf(vl_pn_t p) { return p != 0 && (p & 3) != 0; }
constexpr bool is_struct(vl_pn_t p) { return p != 0 && (p & 3) == 0; }
constexpr vl_int_t small_int_value(vl_pn_t p) { return vl_int_t(p) >> 1; }
constexpr qstr leaf_qstr(vl_pn_t p) { return p >> 4; }
constexpr unsigned token_kind(vl_pn_t p) { return unsigned(p >> 4); }
constexpr vl_pn_t make_id(qstr q) { return vl_pn_t(q << 4) | 0x2; }
constexpr vl_pn_t make_str(qstr q) { return vl_pn_t(q << 4) | 0x6; }
constexpr vl_pn_t make_token(unsigned t) { return vl_pn_t(t << 4) | 0xA; }
constexpr vl_pn_t make_small_int(vl_int_t v) { return (vl_pn_t(v) << 1) | 1; }
constexpr bool is_token_kind(vl_pn_t p, unsigned t) { return p == make_token(t); }

inline node_t *as_struct(vl_pn_t p) { return reinterpret_cast<node_t *>(p); }
inline unsigned rule(vl_pn_t p) { return as_struct(p)->kind_num_nodes & 0xFF; }
inline size_t num_nodes(vl_pn_t p) { return as_struct(p)->kind_num_nodes >> 8; }
inline bool is_struct_kind(vl_pn_t p, unsigned r) { return is_struct(p) && rule(p) == r; }

// Children of a node of list rule r; null gives none; any other node is a
// list of one.
size_t extract_list(vl_pn_t *p, unsigned r, vl_pn_t **nodes);

}  // namespace pn

// Rule ids of the grammar that the compiler dispatches on or looks for.
namespace prule {
enum : uint8_t {
    file_input = 0, file_input_2, decorated, funcdef, simple_stmt_2, expr_stmt, testlist_star_expr, del_stmt,
    pass_stmt, break_stmt, continue_stmt, return_stmt, yield_stmt, raise_stmt, import_name, import_from,
    global_stmt, nonlocal_stmt, assert_stmt, async_stmt, if_stmt, while_stmt, for_stmt, try_stmt, with_stmt,
    suite_block_stmts, namedexpr_test, test_if_expr, lambdef, lambdef_nocond, or_test, and_test, not_test_2,
    comparison, star_expr, expr, xor_expr, and_expr, shift_expr, arith_expr, term, factor_2, power,
    atom_expr_await, atom_expr_normal, atom_paren, atom_bracket, atom_brace, trailer_paren, trailer_bracket,
    trailer_period, subscriptlist, subscript_2, subscript_3, testlist, dictorsetmaker_item, classdef,
    yield_expr, const_object, generic_colon_test, generic_equal_test,
    single_input = 61, file_input_3, eval_input, eval_input_2, decorator, decorators, decorated_body,
    async_funcdef, funcdefrettype, typedargslist, typedargslist_item, typedargslist_name, typedargslist_star,
    typedargslist_dbl_star, tfpdef, varargslist, varargslist_item, varargslist_name, varargslist_star,
    varargslist_dbl_star, vfpdef, stmt, simple_stmt, small_stmt, expr_stmt_2, expr_stmt_augassign,
    expr_stmt_assign_list, expr_stmt_assign, expr_stmt_6, testlist_star_expr_2, annassign, augassign,
    flow_stmt, raise_stmt_arg, raise_stmt_from, import_stmt, import_from_2, import_from_2b, import_from_3,
    import_as_names_paren, one_or_more_period_or_ellipsis, period_or_ellipsis, import_as_name,
    dotted_as_name, as_name, import_as_names, dotted_as_names, dotted_name, name_list, assert_stmt_extra,
    compound_stmt, async_stmt_2, if_stmt_elif_list, if_stmt_elif, try_stmt_2, try_stmt_except_and_more,
    try_stmt_except, try_stmt_as_name, try_stmt_except_list, try_stmt_finally, else_stmt, with_stmt_list,
    with_item, with_item_as, suite, suite_block, namedexpr_test_2, test, test_if_else, test_nocond, not_test,
    comp_op, comp_op_not_in, comp_op_is, comp_op_is_not, shift_op, arith_op, term_op, factor, factor_op,
    atom_expr, atom_expr_trailers, power_dbl_star, atom, atom_2b, testlist_comp, testlist_comp_2,
    testlist_comp_3, testlist_comp_3b, testlist_comp_3c, trailer, subscript, subscript_3b, subscript_3c,
    subscript_3d, sliceop, exprlist, exprlist_2, dictorsetmaker, dictorsetmaker_tail, dictorsetmaker_list,
    dictorsetmaker_list2, classdef_2, arglist, arglist_2, arglist_star, arglist_dbl_star, argument,
    argument_2, argument_3, comp_iter, comp_for, comp_if, yield_arg, yield_arg_from,
    num_rules
};
static_assert(single_input == 61 && classdef_2 == 163 && yield_arg_from == 175 && num_rules == 176);
}  // namespace prule

// Token kinds of the lexer that the compiler looks for.
namespace ptok {
enum : uint8_t {
    NEWLINE = 5, ELLIPSIS = 13, KW_FALSE = 14, KW_NONE = 15, KW_TRUE = 16, KW_DEBUG = 17,
    OP_LESS = 52, OP_MORE, OP_DBL_EQUAL, OP_LESS_EQUAL, OP_MORE_EQUAL, OP_NOT_EQUAL,
    OP_STAR = 65, OP_DBL_STAR = 70, DEL_PERIOD = 92,
    KW_IN = 37, KW_IS = 38,
};
}

// ---------------------------------------------------------------------------
// Entry points

// Compiles the tree rooted at `root` (a parse node) into raw code, filling
// context->constants with the module's qstr and constant tables. Raises the
// first SyntaxError found, with one traceback entry (file, line, scope).
// input_kind is the parser's (0 single, 1 file, 2 eval).
const vl_raw_code_t *vl_compile_to_raw_code(vl_pn_t root, unsigned input_kind, qstr source_file, bool is_repl,
                                            vl_module_context_t *context);

// Compiles the whole tree into a function for the top-level code, bound to
// a new module context whose globals are the current globals. Frees the
// tree (also when a compile error is raised).
struct vl_parse_tree_t;
vl_obj_t vl_compile(vl_parse_tree_t *tree, qstr source_file, bool is_repl);
