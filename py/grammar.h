// The Python grammar as 176 numbered rules. This list is the only place the
// grammar is written down: the rule ids (used by the compiler to dispatch on
// parse nodes) and the parser's constant tables are derived from it.
//
// Each rule is AND (a sequence), OR (alternatives) or LIST (repetition:
// LIST1 item (sep item)*, LIST2 item item*, LIST3 item (sep item)* [sep]).
// Flags: PT = pass-through (a rule whose only non-null child stands for it),
// BLANK = an extra null child at the end (where the compiler keeps a scope).
// Arguments: tok(KIND) a token, rule(name) a rule, opt(name) an optional rule.
//
// The rules 0..58 are those the compiler dispatches on; their order is part
// of the interface with the compiler.
#pragma once

// VL_GRAMMAR(R, R0): R(name, kind, flags, args...) for every rule with
// arguments, R0(name) for the argument-less node kind const_object.
#define VL_GRAMMAR(R, R0)                                                                                       \
    R(file_input, AND, PT, opt(file_input_2))                                                                  \
    R(file_input_2, LIST2, 0, rule(file_input_3))                                                              \
    R(decorated, AND, PT, rule(decorators), rule(decorated_body))                                              \
    R(funcdef, AND, BLANK, tok(KW_DEF), tok(NAME), tok(DEL_PAREN_OPEN), opt(typedargslist),                    \
      tok(DEL_PAREN_CLOSE), opt(funcdefrettype), tok(DEL_COLON), rule(suite))                                  \
    R(simple_stmt_2, LIST3, 0, rule(small_stmt), tok(DEL_SEMICOLON))                                           \
    R(expr_stmt, AND, 0, rule(testlist_star_expr), opt(expr_stmt_2))                                           \
    R(testlist_star_expr, LIST3, 0, rule(testlist_star_expr_2), tok(DEL_COMMA))                                \
    R(del_stmt, AND, 0, tok(KW_DEL), rule(exprlist))                                                           \
    R(pass_stmt, AND, 0, tok(KW_PASS))                                                                         \
    R(break_stmt, AND, 0, tok(KW_BREAK))                                                                       \
    R(continue_stmt, AND, 0, tok(KW_CONTINUE))                                                                 \
    R(return_stmt, AND, 0, tok(KW_RETURN), opt(testlist))                                                      \
    R(yield_stmt, AND, 0, rule(yield_expr))                                                                    \
    R(raise_stmt, AND, 0, tok(KW_RAISE), opt(raise_stmt_arg))                                                  \
    R(import_name, AND, 0, tok(KW_IMPORT), rule(dotted_as_names))                                              \
    R(import_from, AND, 0, tok(KW_FROM), rule(import_from_2), tok(KW_IMPORT), rule(import_from_3))            \
    R(global_stmt, AND, 0, tok(KW_GLOBAL), rule(name_list))                                                    \
    R(nonlocal_stmt, AND, 0, tok(KW_NONLOCAL), rule(name_list))                                                \
    R(assert_stmt, AND, 0, tok(KW_ASSERT), rule(test), opt(assert_stmt_extra))                                 \
    R(async_stmt, AND, 0, tok(KW_ASYNC), rule(async_stmt_2))                                                   \
    R(if_stmt, AND, 0, tok(KW_IF), rule(namedexpr_test), tok(DEL_COLON), rule(suite), opt(if_stmt_elif_list),  \
      opt(else_stmt))                                                                                          \
    R(while_stmt, AND, 0, tok(KW_WHILE), rule(namedexpr_test), tok(DEL_COLON), rule(suite), opt(else_stmt))    \
    R(for_stmt, AND, 0, tok(KW_FOR), rule(exprlist), tok(KW_IN), rule(testlist), tok(DEL_COLON), rule(suite),  \
      opt(else_stmt))                                                                                          \
    R(try_stmt, AND, 0, tok(KW_TRY), tok(DEL_COLON), rule(suite), rule(try_stmt_2))                            \
    R(with_stmt, AND, 0, tok(KW_WITH), rule(with_stmt_list), tok(DEL_COLON), rule(suite))                      \
    R(suite_block_stmts, LIST2, 0, rule(stmt))                                                                 \
    R(namedexpr_test, AND, PT, rule(test), opt(namedexpr_test_2))                                              \
    R(test_if_expr, AND, PT, rule(or_test), opt(test_if_else))                                                 \
    R(lambdef, AND, BLANK, tok(KW_LAMBDA), opt(varargslist), tok(DEL_COLON), rule(test))                       \
    R(lambdef_nocond, AND, BLANK, tok(KW_LAMBDA), opt(varargslist), tok(DEL_COLON), rule(test_nocond))         \
    R(or_test, LIST1, 0, rule(and_test), tok(KW_OR))                                                           \
    R(and_test, LIST1, 0, rule(not_test), tok(KW_AND))                                                         \
    R(not_test_2, AND, 0, tok(KW_NOT), rule(not_test))                                                         \
    R(comparison, LIST1, 0, rule(expr), rule(comp_op))                                                         \
    R(star_expr, AND, 0, tok(OP_STAR), rule(expr))                                                             \
    R(expr, LIST1, 0, rule(xor_expr), tok(OP_PIPE))                                                            \
    R(xor_expr, LIST1, 0, rule(and_expr), tok(OP_CARET))                                                       \
    R(and_expr, LIST1, 0, rule(shift_expr), tok(OP_AMPERSAND))                                                 \
    R(shift_expr, LIST1, 0, rule(arith_expr), rule(shift_op))                                                  \
    R(arith_expr, LIST1, 0, rule(term), rule(arith_op))                                                        \
    R(term, LIST1, 0, rule(factor), rule(term_op))                                                             \
    R(factor_2, AND, PT, rule(factor_op), rule(factor))                                                        \
    R(power, AND, PT, rule(atom_expr), opt(power_dbl_star))                                                    \
    R(atom_expr_await, AND, 0, tok(KW_AWAIT), rule(atom), opt(atom_expr_trailers))                             \
    R(atom_expr_normal, AND, PT, rule(atom), opt(atom_expr_trailers))                                          \
    R(atom_paren, AND, 0, tok(DEL_PAREN_OPEN), opt(atom_2b), tok(DEL_PAREN_CLOSE))                             \
    R(atom_bracket, AND, 0, tok(DEL_BRACKET_OPEN), opt(testlist_comp), tok(DEL_BRACKET_CLOSE))                 \
    R(atom_brace, AND, 0, tok(DEL_BRACE_OPEN), opt(dictorsetmaker), tok(DEL_BRACE_CLOSE))                      \
    R(trailer_paren, AND, 0, tok(DEL_PAREN_OPEN), opt(arglist), tok(DEL_PAREN_CLOSE))                          \
    R(trailer_bracket, AND, 0, tok(DEL_BRACKET_OPEN), rule(subscriptlist), tok(DEL_BRACKET_CLOSE))             \
    R(trailer_period, AND, 0, tok(DEL_PERIOD), tok(NAME))                                                      \
    R(subscriptlist, LIST3, 0, rule(subscript), tok(DEL_COMMA))                                                \
    R(subscript_2, AND, PT, rule(test), opt(subscript_3))                                                      \
    R(subscript_3, AND, 0, tok(DEL_COLON), opt(subscript_3b))                                                  \
    R(testlist, LIST3, 0, rule(test), tok(DEL_COMMA))                                                          \
    R(dictorsetmaker_item, AND, PT, rule(test), opt(generic_colon_test))                                       \
    R(classdef, AND, BLANK, tok(KW_CLASS), tok(NAME), opt(classdef_2), tok(DEL_COLON), rule(suite))            \
    R(yield_expr, AND, 0, tok(KW_YIELD), opt(yield_arg))                                                       \
    R0(const_object)                                                                                           \
    R(generic_colon_test, AND, PT, tok(DEL_COLON), rule(test))                                                 \
    R(generic_equal_test, AND, PT, tok(DEL_EQUAL), rule(test))                                                 \
    R(single_input, OR, 0, tok(NEWLINE), rule(simple_stmt), rule(compound_stmt))                               \
    R(file_input_3, OR, 0, tok(NEWLINE), rule(stmt))                                                           \
    R(eval_input, AND, PT, rule(testlist), opt(eval_input_2))                                                  \
    R(eval_input_2, AND, 0, tok(NEWLINE))                                                                      \
    R(decorator, AND, 0, tok(OP_AT), rule(dotted_name), opt(trailer_paren), tok(NEWLINE))                      \
    R(decorators, LIST2, 0, rule(decorator))                                                                   \
    R(decorated_body, OR, 0, rule(classdef), rule(funcdef), rule(async_funcdef))                               \
    R(async_funcdef, AND, 0, tok(KW_ASYNC), rule(funcdef))                                                     \
    R(funcdefrettype, AND, PT, tok(DEL_MINUS_MORE), rule(test))                                                \
    R(typedargslist, LIST3, 0, rule(typedargslist_item), tok(DEL_COMMA))                                       \
    R(typedargslist_item, OR, 0, rule(typedargslist_name), rule(typedargslist_star),                           \
      rule(typedargslist_dbl_star))                                                                            \
    R(typedargslist_name, AND, PT, tok(NAME), opt(generic_colon_test), opt(generic_equal_test))                \
    R(typedargslist_star, AND, 0, tok(OP_STAR), opt(tfpdef))                                                   \
    R(typedargslist_dbl_star, AND, 0, tok(OP_DBL_STAR), tok(NAME), opt(generic_colon_test))                    \
    R(tfpdef, AND, 0, tok(NAME), opt(generic_colon_test))                                                      \
    R(varargslist, LIST3, 0, rule(varargslist_item), tok(DEL_COMMA))                                           \
    R(varargslist_item, OR, 0, rule(varargslist_name), rule(varargslist_star), rule(varargslist_dbl_star))     \
    R(varargslist_name, AND, PT, tok(NAME), opt(generic_equal_test))                                           \
    R(varargslist_star, AND, 0, tok(OP_STAR), opt(vfpdef))                                                     \
    R(varargslist_dbl_star, AND, 0, tok(OP_DBL_STAR), tok(NAME))                                               \
    R(vfpdef, AND, PT, tok(NAME))                                                                              \
    R(stmt, OR, 0, rule(compound_stmt), rule(simple_stmt))                                                     \
    R(simple_stmt, AND, PT, rule(simple_stmt_2), tok(NEWLINE))                                                 \
    R(small_stmt, OR, 0, rule(del_stmt), rule(pass_stmt), rule(flow_stmt), rule(import_stmt),                  \
      rule(global_stmt), rule(nonlocal_stmt), rule(assert_stmt), rule(expr_stmt))                              \
    R(expr_stmt_2, OR, 0, rule(annassign), rule(expr_stmt_augassign), rule(expr_stmt_assign_list))             \
    R(expr_stmt_augassign, AND, PT, rule(augassign), rule(expr_stmt_6))                                        \
    R(expr_stmt_assign_list, LIST2, 0, rule(expr_stmt_assign))                                                 \
    R(expr_stmt_assign, AND, PT, tok(DEL_EQUAL), rule(expr_stmt_6))                                            \
    R(expr_stmt_6, OR, 0, rule(yield_expr), rule(testlist_star_expr))                                          \
    R(testlist_star_expr_2, OR, 0, rule(star_expr), rule(test))                                                \
    R(annassign, AND, 0, tok(DEL_COLON), rule(test), opt(expr_stmt_assign))                                    \
    R(augassign, OR, 0, tok(DEL_PLUS_EQUAL), tok(DEL_MINUS_EQUAL), tok(DEL_STAR_EQUAL), tok(DEL_AT_EQUAL),     \
      tok(DEL_SLASH_EQUAL), tok(DEL_PERCENT_EQUAL), tok(DEL_AMPERSAND_EQUAL), tok(DEL_PIPE_EQUAL),             \
      tok(DEL_CARET_EQUAL), tok(DEL_DBL_LESS_EQUAL), tok(DEL_DBL_MORE_EQUAL), tok(DEL_DBL_STAR_EQUAL),         \
      tok(DEL_DBL_SLASH_EQUAL))                                                                                \
    R(flow_stmt, OR, 0, rule(break_stmt), rule(continue_stmt), rule(return_stmt), rule(raise_stmt),            \
      rule(yield_stmt))                                                                                        \
    R(raise_stmt_arg, AND, PT, rule(test), opt(raise_stmt_from))                                               \
    R(raise_stmt_from, AND, PT, tok(KW_FROM), rule(test))                                                      \
    R(import_stmt, OR, 0, rule(import_name), rule(import_from))                                                \
    R(import_from_2, OR, 0, rule(dotted_name), rule(import_from_2b))                                           \
    R(import_from_2b, AND, PT, rule(one_or_more_period_or_ellipsis), opt(dotted_name))                         \
    R(import_from_3, OR, 0, tok(OP_STAR), rule(import_as_names_paren), rule(import_as_names))                  \
    R(import_as_names_paren, AND, PT, tok(DEL_PAREN_OPEN), rule(import_as_names), tok(DEL_PAREN_CLOSE))        \
    R(one_or_more_period_or_ellipsis, LIST2, 0, rule(period_or_ellipsis))                                      \
    R(period_or_ellipsis, OR, 0, tok(DEL_PERIOD), tok(ELLIPSIS))                                               \
    R(import_as_name, AND, 0, tok(NAME), opt(as_name))                                                         \
    R(dotted_as_name, AND, PT, rule(dotted_name), opt(as_name))                                                \
    R(as_name, AND, PT, tok(KW_AS), tok(NAME))                                                                 \
    R(import_as_names, LIST3, 0, rule(import_as_name), tok(DEL_COMMA))                                         \
    R(dotted_as_names, LIST1, 0, rule(dotted_as_name), tok(DEL_COMMA))                                         \
    R(dotted_name, LIST1, 0, tok(NAME), tok(DEL_PERIOD))                                                       \
    R(name_list, LIST1, 0, tok(NAME), tok(DEL_COMMA))                                                          \
    R(assert_stmt_extra, AND, PT, tok(DEL_COMMA), rule(test))                                                  \
    R(compound_stmt, OR, 0, rule(if_stmt), rule(while_stmt), rule(for_stmt), rule(try_stmt), rule(with_stmt),  \
      rule(funcdef), rule(classdef), rule(decorated), rule(async_stmt))                                        \
    R(async_stmt_2, OR, 0, rule(funcdef), rule(with_stmt), rule(for_stmt))                                     \
    R(if_stmt_elif_list, LIST2, 0, rule(if_stmt_elif))                                                         \
    R(if_stmt_elif, AND, 0, tok(KW_ELIF), rule(namedexpr_test), tok(DEL_COLON), rule(suite))                   \
    R(try_stmt_2, OR, 0, rule(try_stmt_except_and_more), rule(try_stmt_finally))                               \
    R(try_stmt_except_and_more, AND, PT, rule(try_stmt_except_list), opt(else_stmt), opt(try_stmt_finally))    \
    R(try_stmt_except, AND, 0, tok(KW_EXCEPT), opt(try_stmt_as_name), tok(DEL_COLON), rule(suite))             \
    R(try_stmt_as_name, AND, PT, rule(test), opt(as_name))                                                     \
    R(try_stmt_except_list, LIST2, 0, rule(try_stmt_except))                                                   \
    R(try_stmt_finally, AND, 0, tok(KW_FINALLY), tok(DEL_COLON), rule(suite))                                  \
    R(else_stmt, AND, PT, tok(KW_ELSE), tok(DEL_COLON), rule(suite))                                           \
    R(with_stmt_list, LIST1, 0, rule(with_item), tok(DEL_COMMA))                                               \
    R(with_item, AND, PT, rule(test), opt(with_item_as))                                                       \
    R(with_item_as, AND, PT, tok(KW_AS), rule(expr))                                                           \
    R(suite, OR, 0, rule(suite_block), rule(simple_stmt))                                                      \
    R(suite_block, AND, PT, tok(NEWLINE), tok(INDENT), rule(suite_block_stmts), tok(DEDENT))                   \
    R(namedexpr_test_2, AND, PT, tok(OP_ASSIGN), rule(test))                                                   \
    R(test, OR, 0, rule(lambdef), rule(test_if_expr))                                                          \
    R(test_if_else, AND, 0, tok(KW_IF), rule(or_test), tok(KW_ELSE), rule(test))                               \
    R(test_nocond, OR, 0, rule(lambdef_nocond), rule(or_test))                                                 \
    R(not_test, OR, 0, rule(not_test_2), rule(comparison))                                                     \
    R(comp_op, OR, 0, tok(OP_LESS), tok(OP_MORE), tok(OP_DBL_EQUAL), tok(OP_LESS_EQUAL), tok(OP_MORE_EQUAL),   \
      tok(OP_NOT_EQUAL), tok(KW_IN), rule(comp_op_not_in), rule(comp_op_is))                                   \
    R(comp_op_not_in, AND, 0, tok(KW_NOT), tok(KW_IN))                                                         \
    R(comp_op_is, AND, 0, tok(KW_IS), opt(comp_op_is_not))                                                     \
    R(comp_op_is_not, AND, 0, tok(KW_NOT))                                                                     \
    R(shift_op, OR, 0, tok(OP_DBL_LESS), tok(OP_DBL_MORE))                                                     \
    R(arith_op, OR, 0, tok(OP_PLUS), tok(OP_MINUS))                                                            \
    R(term_op, OR, 0, tok(OP_STAR), tok(OP_AT), tok(OP_SLASH), tok(OP_PERCENT), tok(OP_DBL_SLASH))             \
    R(factor, OR, 0, rule(factor_2), rule(power))                                                              \
    R(factor_op, OR, 0, tok(OP_PLUS), tok(OP_MINUS), tok(OP_TILDE))                                            \
    R(atom_expr, OR, 0, rule(atom_expr_await), rule(atom_expr_normal))                                         \
    R(atom_expr_trailers, LIST2, 0, rule(trailer))                                                             \
    R(power_dbl_star, AND, PT, tok(OP_DBL_STAR), rule(factor))                                                 \
    R(atom, OR, 0, tok(NAME), tok(INTEGER), tok(FLOAT_OR_IMAG), tok(STRING), tok(BYTES), tok(ELLIPSIS),        \
      tok(KW_NONE), tok(KW_TRUE), tok(KW_FALSE), rule(atom_paren), rule(atom_bracket), rule(atom_brace))       \
    R(atom_2b, OR, 0, rule(yield_expr), rule(testlist_comp))                                                   \
    R(testlist_comp, AND, PT, rule(testlist_comp_2), opt(testlist_comp_3))                                     \
    R(testlist_comp_2, OR, 0, rule(star_expr), rule(namedexpr_test))                                           \
    R(testlist_comp_3, OR, 0, rule(comp_for), rule(testlist_comp_3b))                                          \
    R(testlist_comp_3b, AND, PT, tok(DEL_COMMA), opt(testlist_comp_3c))                                        \
    R(testlist_comp_3c, LIST3, 0, rule(testlist_comp_2), tok(DEL_COMMA))                                       \
    R(trailer, OR, 0, rule(trailer_paren), rule(trailer_bracket), rule(trailer_period))                        \
    R(subscript, OR, 0, rule(subscript_3), rule(subscript_2))                                                  \
    R(subscript_3b, OR, 0, rule(subscript_3c), rule(subscript_3d))                                             \
    R(subscript_3c, AND, 0, tok(DEL_COLON), opt(test))                                                         \
    R(subscript_3d, AND, PT, rule(test), opt(sliceop))                                                         \
    R(sliceop, AND, 0, tok(DEL_COLON), opt(test))                                                              \
    R(exprlist, LIST3, 0, rule(exprlist_2), tok(DEL_COMMA))                                                    \
    R(exprlist_2, OR, 0, rule(star_expr), rule(expr))                                                          \
    R(dictorsetmaker, AND, PT, rule(dictorsetmaker_item), opt(dictorsetmaker_tail))                            \
    R(dictorsetmaker_tail, OR, 0, rule(comp_for), rule(dictorsetmaker_list))                                   \
    R(dictorsetmaker_list, AND, 0, tok(DEL_COMMA), opt(dictorsetmaker_list2))                                  \
    R(dictorsetmaker_list2, LIST3, 0, rule(dictorsetmaker_item), tok(DEL_COMMA))                               \
    R(classdef_2, AND, PT, tok(DEL_PAREN_OPEN), opt(arglist), tok(DEL_PAREN_CLOSE))                            \
    R(arglist, LIST3, 0, rule(arglist_2), tok(DEL_COMMA))                                                      \
    R(arglist_2, OR, 0, rule(arglist_star), rule(arglist_dbl_star), rule(argument))                            \
    R(arglist_star, AND, 0, tok(OP_STAR), rule(test))                                                          \
    R(arglist_dbl_star, AND, 0, tok(OP_DBL_STAR), rule(test))                                                  \
    R(argument, AND, PT, rule(test), opt(argument_2))                                                          \
    R(argument_2, OR, 0, rule(comp_for), rule(generic_equal_test), rule(argument_3))                           \
    R(argument_3, AND, 0, tok(OP_ASSIGN), rule(test))                                                          \
    R(comp_iter, OR, 0, rule(comp_for), rule(comp_if))                                                         \
    R(comp_for, AND, BLANK, tok(KW_FOR), rule(exprlist), tok(KW_IN), rule(or_test), opt(comp_iter))            \
    R(comp_if, AND, 0, tok(KW_IF), rule(test_nocond), opt(comp_iter))                                          \
    R(yield_arg, OR, 0, rule(yield_arg_from), rule(testlist))                                                  \
    R(yield_arg_from, AND, 0, tok(KW_FROM), rule(test))
