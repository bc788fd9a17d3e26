// The compiler: walks the parse tree once per pass and scope, calling the
// emitter for every construct. Pass 1 finds scopes and names; passes 2 to 4
// measure and write the bytecode (py/emitbc.cpp).
#include "py/compile.h"

#include "py/emitbc.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/vlstate.h"

namespace {

using pn::node_t;

// Means that no loop encloses the current point. comp_next_label hands out numbers up to 0x7FFE,
// so no label number can equal it.
constexpr uint16_t NO_LABEL = 0xFFFF;

// State of one compilation, created by vl_compile_to_raw_code. compile_scope resets the label,
// loop and except-level fields for every pass. The scope list, the recorded error and the emitter
// last for the whole compilation.
struct compiler_t {
    uint8_t is_repl;
    uint8_t pass;
    // Set once a bare * or a *name has been met in the parameter list being walked; names after it
    // are keyword-only. A default value can contain a lambda with its own list, so
    // compile_funcdef_lambdef_helper saves and restores this.
    uint8_t have_star;
    // The first recorded error, or the null handle. Loops over nodes and scopes test it through
    // error() and stop early; vl_compile_to_raw_code raises it once compile_all has returned.
    vl_obj_t compile_error;
    // Zero means the line is not known yet; vl_compile_to_raw_code then falls back to the line of
    // the scope being compiled.
    size_t compile_error_line;
    unsigned next_label;
    // Keyword-only defaults and positional defaults counted so far for the def or lambda being
    // made. They also record what is on the stack: once num_dict_params is non-zero, the
    // positional tuple and the keyword dict have been started.
    uint16_t num_dict_params;
    uint16_t num_default_params;
    // Jump targets of the innermost loop. For a loop over an iterator the break target also
    // carries the VL_EMIT_BREAK_FROM_FOR bit, so it must not be taken for a plain label number.
    uint16_t break_label;
    uint16_t continue_label;
    // Number of try, with and finally blocks open at the point being compiled.
    // break_continue_except_level holds the same depth as it stood where the innermost loop began,
    // and the difference is what break and continue have to unwind.
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;
    // Singly linked list of all scopes with the module first. New scopes go to the tail while pass
    // 1 walks the list, so a parent always comes before the scopes nested in it.
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    vl_emit_common_t emit_common;
    // Not part of the passes' state.
    unsigned input_kind;
    // Line of the last rule node visited. It gives a position to errors that are thrown instead of
    // recorded, such as the label limit.
    size_t cur_line;
    // Number of nested code objects the stack-size pass counted in the current scope; it sizes the
    // children array for the passes after it.
    size_t n_children;
};

// An augmented assignment visits its target twice. ASSIGN_AUG_LOAD evaluates object and index, and
// reads the old value on top of them; ASSIGN_AUG_STORE then reuses them from the stack, so a[f()]
// += 1 calls f once.
enum assign_kind_t { ASSIGN_STORE, ASSIGN_AUG_LOAD, ASSIGN_AUG_STORE };

// Needs a variable named comp in scope. The first argument is pasted into a function name and not
// evaluated, so a local or parameter called get_iter or attr does not disturb EMIT(get_iter, ...)
// or EMIT(attr, ...).
#define EMIT(op, ...) vl_emit_bc_##op(comp->emit __VA_OPT__(, ) __VA_ARGS__)

void compile_node(compiler_t *comp, vl_pn_t p);

node_t *S(vl_pn_t p) { return pn::as_struct(p); }

bool error(compiler_t *comp) { return comp->compile_error != OBJ_NULL_HANDLE; }

// Records the error and returns to the caller, which must stop by itself. Only the first error is
// kept, since later ones may merely follow from it. A leaf node carries no line, so the line then
// stays open.
void compile_syntax_error(compiler_t *comp, vl_pn_t p, vl_rom_error_text_t msg) {
    if (comp->compile_error != OBJ_NULL_HANDLE) {
        return;
    }
    comp->compile_error = vl_obj_new_exception_msg(&vl_type_SyntaxError, msg);
    if (pn::is_struct(p) && comp->compile_error_line == 0) {
        comp->compile_error_line = S(p)->source_line;
    }
}

unsigned comp_next_label(compiler_t *comp) {
    // Labels share 16 bits with the for-loop mark and the "no label" value.
    if (comp->next_label >= 0x7FFF) {
        vl_raise_msg(&vl_type_SyntaxError, VL_ERROR_TEXT("code too complex"));
    }
    return comp->next_label++;
}

// Opens a block whose handler is at label and raises the scope's exc_stack_size to the deepest
// nesting seen. Each call needs one compile_decrease_except_level, placed after the handler code
// and not after the body, because the block stays open while its handler runs.
void compile_increase_except_level(compiler_t *comp, unsigned label, uint8_t kind) {
    EMIT(setup_block, label, kind);
    if (comp->cur_except_level == 0xFFFF) {
        vl_raise_msg(&vl_type_SyntaxError, VL_ERROR_TEXT("code too complex"));
    }
    comp->cur_except_level++;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

void compile_decrease_except_level(compiler_t *comp) { comp->cur_except_level--; }

// Appends to the tail, so the pass 1 loop in compile_all reaches the new scope later in the same
// walk. The parent is the scope being compiled now, which name lookup for closures depends on.
scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, vl_pn_t p, uint16_t emit_options) {
    scope_t *scope = scope_new(kind, p, emit_options);
    scope->parent = comp->scope_cur;
    scope_t *s = comp->scope_head;
    while (s->next != nullptr) {
        s = s->next;
    }
    s->next = scope;
    return scope;
}

// ---------------------------------------------------------------------------
// Constants of the tree

bool node_const_obj(vl_pn_t p, vl_obj_t *o) {
    if (pn::is_struct_kind(p, prule::const_object)) {
        *o = vl_obj_t(S(p)->nodes[0]);
        return true;
    }
    return false;
}

// True only when the value is known to be false at compile time: False, None, 0, an empty string,
// an empty tuple or a false constant object. A false result means "not known", so callers must not
// read it as "true".
bool is_const_false(vl_pn_t p) {
    vl_obj_t o;
    if (pn::is_token_kind(p, ptok::KW_FALSE) || pn::is_token_kind(p, ptok::KW_NONE)) {
        return true;
    }
    if (pn::is_small_int(p)) {
        return pn::small_int_value(p) == 0;
    }
    if (pn::is_str(p)) {
        return qstr_len(pn::leaf_qstr(p)) == 0;
    }
    if (pn::is_struct_kind(p, prule::atom_paren)) {
        return pn::is_null(S(p)->nodes[0]);
    }
    if (node_const_obj(p, &o)) {
        return !vl_obj_is_true(o);
    }
    return false;
}

// Counterpart of is_const_false; for an ordinary expression both return false. A non-empty tuple
// display is not recognised here and is tested at run time.
bool is_const_true(vl_pn_t p) {
    vl_obj_t o;
    if (pn::is_token_kind(p, ptok::KW_TRUE) || pn::is_token_kind(p, ptok::ELLIPSIS)) {
        return true;
    }
    if (pn::is_small_int(p)) {
        return pn::small_int_value(p) != 0;
    }
    if (pn::is_str(p)) {
        return qstr_len(pn::leaf_qstr(p)) != 0;
    }
    if (node_const_obj(p, &o)) {
        return vl_obj_is_true(o);
    }
    return false;
}

// Tells compile_expr_stmt which bare expressions have no effect and can be dropped, docstrings
// among them.
bool is_constant(vl_pn_t p) {
    if (pn::is_small_int(p) || pn::is_str(p)) {
        return true;
    }
    if (pn::is_token(p)) {
        unsigned t = pn::token_kind(p);
        return t == ptok::KW_FALSE || t == ptok::KW_NONE || t == ptok::KW_TRUE || t == ptok::ELLIPSIS;
    }
    return pn::is_struct_kind(p, prule::const_object);
}

qstr id_qstr(vl_pn_t p) { return pn::leaf_qstr(p); }

// ---------------------------------------------------------------------------
// Names

void compile_id_op(compiler_t *comp, qstr qst, unsigned op) {
    scope_t *scope = comp->scope_cur;
    // Pass 1 only collects names. A read enters the name as an implicit global, to be settled when
    // the whole scope has been seen; a store or delete asks for an entry that can be modified,
    // which may make it local.
    if (comp->pass == VL_PASS_SCOPE) {
        if (op == 0) {
            scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
        } else {
            vl_emit_common_get_id_for_modification(scope, qst);
        }
        return;
    }
    id_info_t *id = scope_find(scope, qst);
    // A name without an entry is treated as an implicit global. The default branch below can
    // therefore use id without a null test, since it is reached only with a kind taken from a real
    // entry.
    uint8_t kind = id ? id->kind : uint8_t(ID_INFO_KIND_GLOBAL_IMPLICIT);
    switch (kind) {
        case ID_INFO_KIND_GLOBAL_EXPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
        case ID_INFO_KIND_UNDECIDED: {
            // False only for names declared global, which go straight to the globals. The other
            // kinds here are looked up by name.
            bool by_name = kind != ID_INFO_KIND_GLOBAL_EXPLICIT;
            if (op == 0) {
                EMIT(load_global, qst, by_name);
            } else if (op == 1) {
                EMIT(store_global, qst, by_name);
            } else {
                EMIT(delete_global, qst, by_name);
            }
            break;
        }
        default: {
            // Cell and free variables keep their value inside a cell, so the access must go
            // through it; a plain local sits directly in its slot.
            bool deref = kind != ID_INFO_KIND_LOCAL;
            if (op == 0) {
                EMIT(load_local, qst, id->local_num, deref);
            } else if (op == 1) {
                EMIT(store_local, qst, id->local_num, deref);
            } else {
                EMIT(delete_local, qst, id->local_num, deref);
            }
            break;
        }
    }
}

void compile_load_id(compiler_t *comp, qstr qst) { compile_id_op(comp, qst, 0); }
void compile_store_id(compiler_t *comp, qstr qst) { compile_id_op(comp, qst, 1); }
void compile_delete_id(compiler_t *comp, qstr qst) { compile_id_op(comp, qst, 2); }

// Used for nodes whose children just follow one another. Child values, if any, stay on the stack
// in source order, which compile_generic_tuple relies on when it builds from the top n of them.
void compile_generic_all_nodes(compiler_t *comp, vl_pn_t p) {
    size_t n = pn::num_nodes(p);
    for (size_t i = 0; i < n && !error(comp); i++) {
        compile_node(comp, S(p)->nodes[i]);
    }
}

void compile_generic_tuple(compiler_t *comp, vl_pn_t p) {
    size_t n = pn::num_nodes(p);
    compile_generic_all_nodes(comp, p);
    EMIT(build, n, VL_BC_BUILD_TUPLE);
}

// ---------------------------------------------------------------------------
// Conditions

void c_if_cond(compiler_t *comp, vl_pn_t p, bool jump_if, unsigned label) {
    // Nested targets, conditions or items recurse here: checked like
    // compile_node.
    vl_cstack_check();
    // A constant condition needs no test: it becomes either an unconditional jump or nothing.
    // compile_while_stmt gets its endless loop this way, since "while True" asks for a jump if
    // true and receives a plain one.
    if (is_const_false(p)) {
        if (!jump_if) {
            EMIT(jump, label);
        }
        return;
    }
    if (is_const_true(p)) {
        if (jump_if) {
            EMIT(jump, label);
        }
        return;
    }
    if (pn::is_struct(p)) {
        unsigned r = pn::rule(p);
        size_t n = pn::num_nodes(p);
        if (r == prule::or_test || r == prule::and_test) {
            bool is_or = r == prule::or_test;
            // When one operand alone decides the jump, each operand jumps straight to label. That
            // holds for "or" when jumping if true and for "and" when jumping if false.
            if (jump_if == is_or) {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, S(p)->nodes[i], jump_if, label);
                }
            } else {
                // Otherwise an early operand can only rule the jump out, so it skips to l2 just
                // past the test. For "if a or b" with a jump to the else part on false: a true
                // goes to l2, b false goes to the else part, and b true falls through to l2.
                unsigned l2 = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, S(p)->nodes[i], !jump_if, l2);
                }
                c_if_cond(comp, S(p)->nodes[n - 1], jump_if, label);
                EMIT(label_assign, l2);
            }
            return;
        }
        if (r == prule::not_test_2) {
            // "not" costs no instruction here: the sense of the jump is inverted instead.
            c_if_cond(comp, S(p)->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, p);
    EMIT(pop_jump_if, jump_if, label);
}

// ---------------------------------------------------------------------------
// Assignment targets

void c_assign(compiler_t *comp, vl_pn_t p, assign_kind_t kind);

// A testlist_comp holds either plain items or one item and its comp_for. Only the second child
// tells [x for x in y] from [x, y], so both need the test before the children are read as items.
bool is_comprehension(vl_pn_t testlist_comp) {
    return pn::num_nodes(testlist_comp) == 2 && pn::is_struct_kind(S(testlist_comp)->nodes[1], prule::comp_for);
}

void c_assign_atom_expr(compiler_t *comp, vl_pn_t p, assign_kind_t kind) {
    vl_pn_t *trailers;
    vl_pn_t t = S(p)->nodes[1];
    size_t n = pn::extract_list(&t, prule::atom_expr_trailers, &trailers);
    // On the storing half of an augmented assignment the object is already on the stack from the
    // loading half. Evaluating it again would repeat its side effects.
    if (kind != ASSIGN_AUG_STORE) {
        compile_node(comp, S(p)->nodes[0]);
        // All trailers but the last are ordinary reads: in a.b[0].c = v, a.b[0] is loaded and only
        // .c is stored.
        for (size_t i = 0; i + 1 < n; i++) {
            compile_node(comp, trailers[i]);
        }
    }
    // Stays null without trailers. Null matches neither kind tested below, so such a target ends
    // in the syntax error, as does a call like f() = 1.
    vl_pn_t last = n > 0 ? trailers[n - 1] : 0;
    if (pn::is_struct_kind(last, prule::trailer_bracket)) {
        if (kind == ASSIGN_AUG_STORE) {
            // The stack holds object, index, new value; the rotation makes it new value, object,
            // index, the order in which a plain store leaves them.
            EMIT(rot_three);
            EMIT(subscr, 1);
        } else {
            compile_node(comp, S(last)->nodes[0]);
            if (kind == ASSIGN_AUG_LOAD) {
                // Keeps a second copy of object and index under the loaded value for the
                // ASSIGN_AUG_STORE visit.
                EMIT(dup_top_two);
                EMIT(subscr, 0);
            } else {
                EMIT(subscr, 1);
            }
        }
        return;
    }
    if (pn::is_struct_kind(last, prule::trailer_period)) {
        qstr attr = id_qstr(S(last)->nodes[0]);
        if (kind == ASSIGN_AUG_LOAD) {
            EMIT(dup_top);
            EMIT(attr, attr, 0);
        } else {
            if (kind == ASSIGN_AUG_STORE) {
                // Turns object, new value into new value, object, as a plain attribute store has
                // them.
                EMIT(rot_two);
            }
            EMIT(attr, attr, 1);
        }
        return;
    }
    compile_syntax_error(comp, p, VL_ERROR_TEXT("can't assign to expression"));
}

void c_assign_tuple(compiler_t *comp, size_t n, vl_pn_t *items) {
    // SIZE_MAX means that no starred target was found. A valid index cannot reach it, so the test
    // in the storing loop is also right without a star.
    size_t star = SIZE_MAX;
    for (size_t i = 0; i < n; i++) {
        if (pn::is_struct_kind(items[i], prule::star_expr)) {
            if (star != SIZE_MAX) {
                compile_syntax_error(comp, items[i], VL_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star = i;
        }
    }
    if (star == SIZE_MAX) {
        EMIT(unpack_sequence, n);
    } else {
        // The operands are the number of plain targets before and after the star: a, *b, c gives 1
        // and 3 - 1 - 1 = 1, and b receives a list of whatever lies between.
        EMIT(unpack_ex, star, n - star - 1);
    }
    // Targets are stored from left to right, each taking the value on top, so unpacking has to
    // leave the first item uppermost.
    for (size_t i = 0; i < n && !error(comp); i++) {
        c_assign(comp, i == star ? S(items[i])->nodes[0] : items[i], ASSIGN_STORE);
    }
}

void c_assign(compiler_t *comp, vl_pn_t p, assign_kind_t kind) {
    vl_cstack_check();
    if (pn::is_id(p)) {
        qstr q = id_qstr(p);
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, q);
        } else {
            compile_store_id(comp, q);
        }
        return;
    }
    if (pn::is_struct(p)) {
        unsigned r = pn::rule(p);
        switch (r) {
            case prule::atom_expr_normal:
                c_assign_atom_expr(comp, p, kind);
                return;
            case prule::testlist_star_expr:
            case prule::exprlist:
                // "a, b += x" has no meaning, so tuple and list targets are accepted only for a
                // plain store and otherwise reach the error at the end.
                if (kind != ASSIGN_STORE) {
                    break;
                }
                c_assign_tuple(comp, pn::num_nodes(p), S(p)->nodes);
                return;
            case prule::atom_paren:
            case prule::atom_bracket: {
                if (kind != ASSIGN_STORE) {
                    break;
                }
                vl_pn_t c = S(p)->nodes[0];
                if (pn::is_null(c)) {
                    if (r == prule::atom_paren) {
                        break;   // () is not a target
                    }
                    // "[] = x" is allowed. It unpacks zero items, so x is still checked at run
                    // time to be an empty iterable.
                    c_assign_tuple(comp, 0, nullptr);
                    return;
                }
                if (pn::is_struct_kind(c, prule::testlist_comp)) {
                    if (is_comprehension(c)) {
                        break;
                    }
                    c_assign_tuple(comp, pn::num_nodes(c), S(c)->nodes);
                    return;
                }
                // A single item without a comma, as in [a] = x, is still an unpacking of exactly
                // one value. The child slot itself serves as a one-element array.
                c_assign_tuple(comp, 1, &S(p)->nodes[0]);
                return;
            }
            default:
                break;
        }
    }
    compile_syntax_error(comp, p, VL_ERROR_TEXT("can't assign to expression"));
}

// ---------------------------------------------------------------------------
// Functions, classes, closures

// Makes a function or closure of this_scope from the values prepared on the
// stack (defaults); loads the cells it closes over first.
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    // Cells are pushed above any defaults in the order of the enclosing scope's id table, and
    // nfree tells the closure instruction how many to take. In pass 1 the inner scope has not been
    // walked yet, so the count is settled only in later passes.
    size_t nfree = 0;
    // Module variables live in the globals dict and never in cells, so functions made at module
    // level close over nothing.
    if (comp->scope_cur->kind != SCOPE_MODULE) {
        scope_t *cur = comp->scope_cur;
        for (size_t i = 0; i < cur->id_info_len; i++) {
            id_info_t *id = &cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            id_info_t *id2 = scope_find(this_scope, id->qst);
            if (id2 != nullptr && id2->kind == ID_INFO_KIND_FREE) {
                // The cell itself, not its content.
                EMIT(load_local, id->qst, id->local_num, false);
                nfree++;
            }
        }
    }
    if (nfree > 0) {
        EMIT(make_closure, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    } else {
        EMIT(make_function, this_scope, n_pos_defaults, n_kw_defaults);
    }
}

void compile_funcdef_param_default(compiler_t *comp, vl_pn_t p) {
    // Default values and their placement; names are recorded in the
    // function's own scope pass.
    vl_pn_t name = 0, def = 0;
    // The parameter may be a bare name, a name with a default, * or **. A def and a lambda use
    // different rules, and their default sits in child 2 or child 1, because a def's parameter
    // also has room for an annotation.
    bool is_star = false, is_dbl_star = false;
    if (pn::is_id(p)) {
        name = p;
    } else if (pn::is_struct(p)) {
        unsigned r = pn::rule(p);
        if (r == prule::typedargslist_name) {
            name = S(p)->nodes[0];
            def = S(p)->nodes[2];
        } else if (r == prule::varargslist_name) {
            name = S(p)->nodes[0];
            def = S(p)->nodes[1];
        } else if (r == prule::typedargslist_star || r == prule::varargslist_star) {
            is_star = true;
        } else if (r == prule::typedargslist_dbl_star || r == prule::varargslist_dbl_star) {
            is_dbl_star = true;
        }
    }
    if (is_star) {
        comp->have_star = true;
        return;
    }
    if (is_dbl_star) {
        return;
    }
    if (pn::is_null(def)) {
        // Only positional parameters must keep defaults at the end. After a star, "def f(*, a=1,
        // b)" is valid, because keyword-only arguments are matched by name.
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, p, VL_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (comp->num_default_params == 0xFFFF || comp->num_dict_params == 0xFFFF) {
        compile_syntax_error(comp, p, VL_ERROR_TEXT("too many args"));
        return;
    }
    if (!comp->have_star) {
        comp->num_default_params++;
        compile_node(comp, def);
        return;
    }
    // For "def f(a, b=1, *, c=2)" the stack grows as 1, then (1,), then (1,) {}, and after c as
    // (1,) {'c': 2}. Without positional defaults a null takes the tuple's place, so that the dict
    // is always the second value.
    if (comp->num_dict_params == 0) {
        // First keyword-only default: the positional ones become a tuple,
        // and the dict of keyword defaults starts.
        if (comp->num_default_params > 0) {
            EMIT(build, comp->num_default_params, VL_BC_BUILD_TUPLE);
        } else {
            EMIT(load_null);
        }
        EMIT(build, 0, VL_BC_BUILD_MAP);
    }
    comp->num_dict_params++;
    compile_node(comp, def);
    // The value is compiled first and the key pushed after it, the order STORE_MAP takes them in.
    EMIT(load_const_str, id_qstr(name));
    EMIT(store_map);
}

// Compiles the defaults of a def or lambda in the enclosing scope and makes
// the function; leaves it on the stack.
void compile_funcdef_lambdef_helper(compiler_t *comp, scope_t *s, vl_pn_t params, unsigned list_rule) {
    // A default may itself be a lambda, which comes back here before this list is finished. The
    // outer counts are put aside now and restored at the end.
    uint8_t old_have_star = comp->have_star;
    uint16_t old_dict = comp->num_dict_params, old_default = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    vl_pn_t *items;
    size_t n = pn::extract_list(&params, list_rule, &items);
    for (size_t i = 0; i < n && !error(comp); i++) {
        compile_funcdef_param_default(comp, items[i]);
    }
    if (!error(comp)) {
        // With positional defaults only, the tuple has not been built yet and the dict is missing,
        // so a null stands in for it. With no defaults of either kind nothing is pushed, and the
        // two zero counts say so.
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            EMIT(build, comp->num_default_params, VL_BC_BUILD_TUPLE);
            EMIT(load_null);
        }
        // Recorded while the enclosing scope runs pass 1, before the function's own scope is
        // walked. The later passes only repeat the stack work.
        if (comp->pass == VL_PASS_SCOPE) {
            s->num_def_pos_args = comp->num_default_params;
            if (comp->num_dict_params > 0) {
                s->scope_flags |= SCOPE_FLAG_DEFKWARGS;
            }
        }
        close_over_variables_etc(comp, s, comp->num_default_params, comp->num_dict_params);
    }
    comp->have_star = old_have_star;
    comp->num_dict_params = old_dict;
    comp->num_default_params = old_default;
}

scope_t *compile_funcdef_helper(compiler_t *comp, vl_pn_t p, uint16_t emit_options) {
    if (comp->pass == VL_PASS_SCOPE) {
        // The scope made in pass 1 is kept in a child slot of the def node, so later passes find
        // the same one. From then on slot 4 is a raw pointer, not a tree node, and must not be
        // passed to compile_node.
        S(p)->nodes[4] = vl_pn_t(scope_new_and_link(comp, SCOPE_FUNCTION, p, emit_options));
    }
    scope_t *s = reinterpret_cast<scope_t *>(S(p)->nodes[4]);
    compile_funcdef_lambdef_helper(comp, s, S(p)->nodes[1], prule::typedargslist);
    return s;
}

void compile_funcdef(compiler_t *comp, vl_pn_t p) {
    scope_t *s = compile_funcdef_helper(comp, p, comp->scope_cur->emit_options);
    compile_store_id(comp, s->simple_name);
}

void compile_lambdef(compiler_t *comp, vl_pn_t p) {
    if (comp->pass == VL_PASS_SCOPE) {
        // As for a def, the node remembers its scope between passes; here the slot is child 2.
        S(p)->nodes[2] = vl_pn_t(scope_new_and_link(comp, SCOPE_LAMBDA, p, comp->scope_cur->emit_options));
    }
    scope_t *s = reinterpret_cast<scope_t *>(S(p)->nodes[2]);
    compile_funcdef_lambdef_helper(comp, s, S(p)->nodes[0], prule::varargslist);
}

void compile_trailer_paren_helper(compiler_t *comp, vl_pn_t arglist, bool is_method_call, size_t n_positional_extra);

scope_t *compile_classdef_helper(compiler_t *comp, vl_pn_t p, uint16_t emit_options) {
    if (comp->pass == VL_PASS_SCOPE) {
        S(p)->nodes[3] = vl_pn_t(scope_new_and_link(comp, SCOPE_CLASS, p, emit_options));
    }
    scope_t *s = reinterpret_cast<scope_t *>(S(p)->nodes[3]);
    EMIT(load_build_class);
    // Class creation is an ordinary call: the build-class function, the class body as a function,
    // the name, then the bases and keywords. The 2 passed below counts the body and the name as
    // positional arguments already on the stack.
    close_over_variables_etc(comp, s, 0, 0);
    EMIT(load_const_str, s->simple_name);
    vl_pn_t bases = S(p)->nodes[1];
    if (pn::is_struct_kind(bases, prule::classdef_2)) {
        bases = S(bases)->nodes[0];
    }
    compile_trailer_paren_helper(comp, bases, false, 2);
    return s;
}

void compile_classdef(compiler_t *comp, vl_pn_t p) {
    scope_t *s = compile_classdef_helper(comp, p, comp->scope_cur->emit_options);
    compile_store_id(comp, s->simple_name);
}

void compile_decorated(compiler_t *comp, vl_pn_t p) {
    vl_pn_t decs = S(p)->nodes[0];
    vl_pn_t *nodes;
    size_t n = pn::extract_list(&decs, prule::decorators, &nodes);
    // Starts from the enclosing scope's option; a vellum decorator replaces it for this one
    // definition.
    uint16_t emit_options = comp->scope_cur->emit_options;
    size_t n_builtin = 0;
    for (size_t i = 0; i < n && !error(comp); i++) {
        vl_pn_t d = nodes[i];
        vl_pn_t dotted = S(d)->nodes[0];
        vl_pn_t *names;
        size_t nn = pn::extract_list(&dotted, prule::dotted_name, &names);
        // "@vellum.bytecode" is an instruction to the compiler and not a run-time call. It pushes
        // nothing and is counted in n_builtin, so that no call is emitted for it. Any other vellum
        // name, or one with arguments, is an error.
        if (nn > 0 && pn::is_id(names[0]) && id_qstr(names[0]) == VL_QSTR_vellum) {
            if (nn != 2 || !pn::is_id(names[1]) || id_qstr(names[1]) != VL_QSTR_bytecode ||
                !pn::is_null(S(d)->nodes[1])) {
                compile_syntax_error(comp, d, VL_ERROR_TEXT("invalid vellum decorator"));
                return;
            }
            emit_options = VL_EMIT_OPT_BYTECODE;
            n_builtin++;
            continue;
        }
        // The decorator expression is evaluated before the function is made, as a name followed by
        // attribute loads and, if it has parentheses, a call.
        compile_load_id(comp, id_qstr(names[0]));
        for (size_t j = 1; j < nn; j++) {
            EMIT(attr, id_qstr(names[j]), 0);
        }
        if (!pn::is_null(S(d)->nodes[1])) {
            compile_trailer_paren_helper(comp, S(S(d)->nodes[1])->nodes[0], false, 0);
        }
    }
    if (error(comp)) {
        return;
    }
    vl_pn_t body = S(p)->nodes[1];
    scope_t *s;
    if (pn::is_struct_kind(body, prule::funcdef)) {
        s = compile_funcdef_helper(comp, body, emit_options);
    } else if (pn::is_struct_kind(body, prule::classdef)) {
        s = compile_classdef_helper(comp, body, emit_options);
    } else {
        // async def
        vl_pn_t f = S(body)->nodes[0];
        s = compile_funcdef_helper(comp, f, emit_options);
        if (comp->pass == VL_PASS_SCOPE) {
            s->scope_flags |= SCOPE_FLAG_GENERATOR | SCOPE_FLAG_ASYNC;
        }
    }
    // Decorators are applied from the innermost out. For "@a @b def f" the stack is a b f; the
    // first call leaves a b(f) and the second a(b(f)).
    for (size_t i = 0; i < n - n_builtin; i++) {
        EMIT(call_function, 1, 0, 0);
    }
    compile_store_id(comp, s->simple_name);
}

// Records the parameters of a def or lambda in its own scope (scope pass).
void compile_scope_params(compiler_t *comp, scope_t *scope, vl_pn_t params, unsigned list_rule) {
    vl_pn_t *items;
    size_t n = pn::extract_list(&params, list_rule, &items);
    // Parameters are entered before the body is walked, so a name assigned in the body finds its
    // existing local entry.
    comp->have_star = false;
    bool seen_dbl_star = false;
    for (size_t i = 0; i < n && !error(comp); i++) {
        vl_pn_t p = items[i];
        qstr name = 0;
        uint8_t flags = ID_FLAG_IS_PARAM;
        // Nothing may follow a ** parameter; the flag is set when one is met and tested at the
        // next item.
        if (seen_dbl_star) {
            compile_syntax_error(comp, p, VL_ERROR_TEXT("invalid syntax"));
            return;
        }
        if (pn::is_id(p)) {
            name = id_qstr(p);
        } else {
            unsigned r = pn::rule(p);
            if (r == prule::typedargslist_name || r == prule::varargslist_name) {
                name = id_qstr(S(p)->nodes[0]);
            } else if (r == prule::typedargslist_star || r == prule::varargslist_star) {
                if (comp->have_star) {
                    compile_syntax_error(comp, p, VL_ERROR_TEXT("invalid syntax"));
                    return;
                }
                comp->have_star = true;
                vl_pn_t c = S(p)->nodes[0];
                if (pn::is_null(c)) {
                    continue;   // bare *: the names after it are keyword-only
                }
                if (pn::is_struct_kind(c, prule::tfpdef)) {
                    c = S(c)->nodes[0];
                }
                name = id_qstr(c);
                flags |= ID_FLAG_IS_STAR_PARAM;
                scope->scope_flags |= SCOPE_FLAG_VARARGS;
            } else {
                name = id_qstr(S(p)->nodes[0]);
                flags |= ID_FLAG_IS_DBL_STAR_PARAM;
                scope->scope_flags |= SCOPE_FLAG_VARKEYWORDS;
                seen_dbl_star = true;
            }
        }
        // The * and ** parameters are described by scope flags and left out of both counts.
        if (flags == ID_FLAG_IS_PARAM) {
            // The counts are 16 bits wide.
            if (scope->num_pos_args == 0xFFFF || scope->num_kwonly_args == 0xFFFF) {
                compile_syntax_error(comp, p, VL_ERROR_TEXT("too many args"));
                return;
            }
            if (comp->have_star) {
                scope->num_kwonly_args++;
            } else {
                scope->num_pos_args++;
            }
        }
        bool added;
        id_info_t *id = scope_find_or_add_id(scope, name, ID_INFO_KIND_LOCAL, &added);
        // An entry that already exists can only come from an earlier parameter at this point, so
        // "def f(a, a)" is refused here.
        if (!added) {
            compile_syntax_error(comp, p, VL_ERROR_TEXT("argument name reused"));
            return;
        }
        id->kind = ID_INFO_KIND_LOCAL;
        id->flags = flags;
    }
}

// ---------------------------------------------------------------------------
// Comprehensions

void compile_comprehension(compiler_t *comp, vl_pn_t p, scope_kind_t kind) {
    vl_pn_t comp_for = S(p)->nodes[1];
    if (comp->pass == VL_PASS_SCOPE) {
        // The comprehension's own scope is stored in child 3 of its comp_for node and found there
        // again in the later passes.
        S(comp_for)->nodes[3] = vl_pn_t(scope_new_and_link(comp, kind, p, comp->scope_cur->emit_options));
    }
    scope_t *s = reinterpret_cast<scope_t *>(S(comp_for)->nodes[3]);
    close_over_variables_etc(comp, s, 0, 0);
    // The outermost iterable is evaluated here, in the enclosing scope, and passed as the single
    // argument. Everything else, including inner iterables and conditions, runs inside the
    // comprehension's scope.
    compile_node(comp, S(comp_for)->nodes[1]);
    if (kind == SCOPE_GEN_EXPR) {
        // A generator expression takes its iterator now, so "(x for x in 5)" fails where it is
        // written and not at the first next(). The other kinds run to the end at once and take it
        // inside their own scope.
        EMIT(get_iter, false);
    }
    EMIT(call_function, 1, 0, 0);
}

void compile_scope_comp_iter(compiler_t *comp, vl_pn_t comp_for, vl_pn_t inner, size_t for_depth) {
    vl_cstack_check();
    unsigned l_top = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    EMIT(label_assign, l_top);
    EMIT(for_iter, l_end);
    c_assign(comp, S(comp_for)->nodes[0], ASSIGN_STORE);
    vl_pn_t it = S(comp_for)->nodes[2];
    for (;;) {
        if (error(comp)) {
            return;
        }
        if (pn::is_null(it)) {
            compile_node(comp, inner);
            if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
                EMIT(yield, false);
                EMIT(pop_top);
            } else {
                // the collection lies below the iterators of the loops so far
                EMIT(store_comp, comp->scope_cur->kind, VL_OBJ_ITER_BUF_NSLOTS * (for_depth + 1) + 1);
            }
            break;
        }
        if (pn::is_struct_kind(it, prule::comp_if)) {
            c_if_cond(comp, S(it)->nodes[0], false, l_top);
            it = S(it)->nodes[1];
            continue;
        }
        // a nested for
        compile_node(comp, S(it)->nodes[1]);
        EMIT(get_iter, true);
        compile_scope_comp_iter(comp, it, inner, for_depth + 1);
        break;
    }
    EMIT(jump, l_top);
    EMIT(label_assign, l_end);
    EMIT(for_iter_end);
}

// ---------------------------------------------------------------------------
// Calls and trailers

void compile_namedexpr_helper(compiler_t *comp, vl_pn_t target, vl_pn_t value);

void compile_trailer_paren_helper(compiler_t *comp, vl_pn_t arglist, bool is_method_call, size_t n_positional_extra) {
    vl_pn_t *args;
    size_t n_args = pn::extract_list(&arglist, prule::arglist, &args);
    // Starts above zero when the caller has already pushed leading arguments, as the class builder
    // does. Those also shift the bit positions recorded in star_args.
    size_t n_positional = n_positional_extra, n_keyword = 0;
    unsigned star_flags = 0;   // 1: a * argument, 2: a ** argument
    vl_uint_t star_args = 0;
    for (size_t i = 0; i < n_args && !error(comp); i++) {
        vl_pn_t a = args[i];
        if (pn::is_struct_kind(a, prule::arglist_star)) {
            if (star_flags & 2) {
                compile_syntax_error(comp, a, VL_ERROR_TEXT("* arg after **"));
                return;
            }
            // The positions of starred arguments travel as a small int.
            if (n_positional >= 30) {
                compile_syntax_error(comp, a, VL_ERROR_TEXT("too many args"));
                return;
            }
            star_flags |= 1;
            // One bit per positional argument that must be expanded: f(a, *b) sets bit 1, giving
            // 2. With the class builder's two leading arguments, "class C(*bases)" sets bit 2,
            // giving 4.
            star_args |= vl_uint_t(1) << n_positional;
            compile_node(comp, S(a)->nodes[0]);
            n_positional++;
        } else if (pn::is_struct_kind(a, prule::arglist_dbl_star)) {
            star_flags |= 2;
            // A ** argument takes the place of a name and value pair, with null as the name, and
            // counts as one keyword argument.
            EMIT(load_null);
            compile_node(comp, S(a)->nodes[0]);
            n_keyword++;
        } else if (pn::is_struct_kind(a, prule::argument)) {
            vl_pn_t second = S(a)->nodes[1];
            // The grammar uses the same node for k=v, for "x for x in y" and for "k := v". The
            // last two are positional arguments, so they join the common positional path with its
            // order check.
            if (pn::is_struct_kind(second, prule::comp_for)) {
                goto positional;
            }
            if (pn::is_struct_kind(second, prule::argument_3)) {
                goto positional;
            }
            if (!pn::is_id(S(a)->nodes[0])) {
                compile_syntax_error(comp, a, VL_ERROR_TEXT("LHS of keyword arg must be an id"));
                return;
            }
            EMIT(load_const_str, id_qstr(S(a)->nodes[0]));
            compile_node(comp, second);
            n_keyword++;
        } else {
        positional:
            if (n_keyword > 0) {
                compile_syntax_error(comp, a,
                                     (star_flags & 2) ? VL_ERROR_TEXT("positional arg after **")
                                                      : VL_ERROR_TEXT("positional arg after keyword arg"));
                return;
            }
            if (pn::is_struct_kind(a, prule::argument)) {
                vl_pn_t second = S(a)->nodes[1];
                if (pn::is_struct_kind(second, prule::comp_for)) {
                    compile_comprehension(comp, a, SCOPE_GEN_EXPR);
                } else {
                    compile_namedexpr_helper(comp, S(a)->nodes[0], S(second)->nodes[0]);
                }
            } else {
                compile_node(comp, a);
            }
            n_positional++;
        }
    }
    if (error(comp)) {
        return;
    }
    // The call operand holds each count in one byte.
    if (n_positional > 0xFF || n_keyword > 0xFF) {
        compile_syntax_error(comp, arglist, VL_ERROR_TEXT("too many args"));
        return;
    }
    // The bit map is pushed last, on top of all arguments, and only when there is a * or **
    // argument; star_flags in the call operand tells whether it is there.
    if (star_flags != 0) {
        EMIT(load_const_small_int, vl_int_t(star_args));
    }
    if (is_method_call) {
        EMIT(call_method, n_positional, n_keyword, star_flags);
    } else {
        EMIT(call_function, n_positional, n_keyword, star_flags);
    }
}

void compile_trailer_paren(compiler_t *comp, vl_pn_t p) { compile_trailer_paren_helper(comp, S(p)->nodes[0], false, 0); }

void compile_trailer_bracket(compiler_t *comp, vl_pn_t p) {
    compile_node(comp, S(p)->nodes[0]);
    EMIT(subscr, 0);
}

void compile_trailer_period(compiler_t *comp, vl_pn_t p) { EMIT(attr, id_qstr(S(p)->nodes[0]), 0); }

// Loads __class__ and the first parameter for an argument-less super().
bool compile_super_args(compiler_t *comp, vl_pn_t p) {
    // Reading the name __class__ from a method makes it a free variable, which turns the class
    // scope's own __class__ entry into a cell. compile_scope returns that cell from the class
    // body.
    compile_load_id(comp, VL_QSTR___class__);
    scope_t *s = comp->scope_cur;
    // The first parameter in local order after the free variables.
    id_info_t *first = nullptr;
    for (size_t i = 0; i < s->id_info_len; i++) {
        id_info_t *id = &s->id_info[i];
        if (id->flags & ID_FLAG_IS_PARAM) {
            // In pass 1 local numbers are not assigned yet, so the first parameter entered is
            // used. It is also the first one declared, because parameters are recorded in source
            // order.
            if (first == nullptr || (comp->pass != VL_PASS_SCOPE && id->local_num < first->local_num)) {
                first = id;
            }
        }
    }
    if (first == nullptr) {
        compile_syntax_error(comp, p, VL_ERROR_TEXT("super() can't find self"));
        return false;
    }
    compile_load_id(comp, first->qst);
    return true;
}

void compile_atom_expr_helper(compiler_t *comp, vl_pn_t p, vl_pn_t atom, vl_pn_t trailers_node) {
    vl_pn_t *trailers;
    size_t n = pn::extract_list(&trailers_node, prule::atom_expr_trailers, &trailers);
    size_t i = 0;
    // Only a call without arguments, directly in a def, gets the hidden arguments. super(A, b) and
    // uses in a lambda or class body compile as normal calls.
    if (pn::is_id(atom) && id_qstr(atom) == VL_QSTR_super && comp->scope_cur->kind == SCOPE_FUNCTION && n >= 1 &&
        pn::is_struct_kind(trailers[0], prule::trailer_paren) && pn::is_null(S(trailers[0])->nodes[0])) {
        if (n >= 3 && pn::is_struct_kind(trailers[1], prule::trailer_period) &&
            pn::is_struct_kind(trailers[2], prule::trailer_paren)) {
            compile_load_id(comp, VL_QSTR_super);
            if (!compile_super_args(comp, p)) {
                return;
            }
            // For super().m(...) the three values super, class and self feed one method load that
            // makes no separate super object. Three trailers are used up: the empty call, the
            // attribute and its call.
            EMIT(load_method, id_qstr(S(trailers[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, S(trailers[2])->nodes[0], true, 0);
            i = 3;
        } else {
            compile_load_id(comp, VL_QSTR_super);
            if (!compile_super_args(comp, p)) {
                return;
            }
            EMIT(call_function, 2, 0, 0);
            i = 1;
        }
    } else if (pn::is_id(atom) && id_qstr(atom) == VL_QSTR_OrderedDict && n == 1 &&
               pn::is_struct_kind(trailers[0], prule::trailer_paren) &&
               pn::is_struct_kind(S(trailers[0])->nodes[0], prule::atom_brace)) {
        // OrderedDict({k: v, ...}): entries stored in source order.
        vl_pn_t brace = S(S(trailers[0])->nodes[0])->nodes[0];
        vl_pn_t *items = nullptr;
        size_t ni = 0;
        vl_pn_t first = brace;
        vl_pn_t rest = 0;
        if (pn::is_struct_kind(brace, prule::dictorsetmaker) &&
            pn::is_struct_kind(S(brace)->nodes[1], prule::dictorsetmaker_list)) {
            first = S(brace)->nodes[0];
            rest = S(S(brace)->nodes[1])->nodes[0];
            ni = pn::extract_list(&rest, prule::dictorsetmaker_list2, &items);
        }
        bool all_dict = pn::is_struct_kind(first, prule::dictorsetmaker_item);
        // A single plain value or ** entry in the braces rules the special form out, and the call
        // is then compiled like any other. An empty pair of braces also fails the test, because
        // first is null.
        for (size_t k = 0; k < ni; k++) {
            all_dict = all_dict && pn::is_struct_kind(items[k], prule::dictorsetmaker_item);
        }
        if (all_dict) {
            compile_load_id(comp, VL_QSTR_OrderedDict);
            EMIT(call_function, 0, 0, 0);
            compile_node(comp, S(first)->nodes[1]);
            compile_node(comp, S(first)->nodes[0]);
            EMIT(store_map);
            for (size_t k = 0; k < ni; k++) {
                compile_node(comp, S(items[k])->nodes[1]);
                compile_node(comp, S(items[k])->nodes[0]);
                EMIT(store_map);
            }
            return;
        }
        // The pattern matched but the entries did not all qualify. Nothing has been emitted so far
        // and i is still 0, so the ordinary trailer loop handles the call.
        compile_node(comp, atom);
    } else {
        compile_node(comp, atom);
    }
    for (; i < n && !error(comp); i++) {
        vl_pn_t t = trailers[i];
        // obj.m(...) becomes one method load and one method call, which avoids creating a bound
        // method. Two trailers are used, hence the extra step of i; obj.m without a call falls to
        // the plain attribute load.
        if (i + 1 < n && pn::is_struct_kind(t, prule::trailer_period) &&
            pn::is_struct_kind(trailers[i + 1], prule::trailer_paren)) {
            EMIT(load_method, id_qstr(S(t)->nodes[0]), false);
            compile_trailer_paren_helper(comp, S(trailers[i + 1])->nodes[0], true, 0);
            i++;
        } else {
            compile_node(comp, t);
        }
    }
}

void compile_atom_expr_normal(compiler_t *comp, vl_pn_t p) {
    compile_atom_expr_helper(comp, p, S(p)->nodes[0], S(p)->nodes[1]);
}

void compile_yield_from(compiler_t *comp) {
    EMIT(get_iter, false);
    // Yield-from needs an iterator and a first value to send below it on the stack; the first send
    // is None, as for a generator that has just started.
    EMIT(load_const_tok, ptok::KW_NONE);
    EMIT(yield, true);
}

// Calls a method without arguments on the object on top of the stack and runs the result to
// completion with yield-from. get_iter is set when the result is an awaitable that has yet to be
// turned into an iterator; the result of __await__ already is one.
void compile_await_object_method(compiler_t *comp, qstr method, bool get_iter) {
    EMIT(load_method, method, false);
    EMIT(call_method, 0, 0, 0);
    if (get_iter) {
        EMIT(get_iter, false);
    }
    EMIT(load_const_tok, ptok::KW_NONE);
    EMIT(yield, true);
}

void compile_atom_expr_await(compiler_t *comp, vl_pn_t p) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, p, VL_ERROR_TEXT("'await' outside function"));
        return;
    }
    compile_atom_expr_helper(comp, p, S(p)->nodes[0], S(p)->nodes[1]);
    compile_await_object_method(comp, VL_QSTR___await__, false);
}

// ---------------------------------------------------------------------------
// Statements

void compile_pass_stmt(compiler_t *comp, vl_pn_t p) {}

void compile_expr_stmt(compiler_t *comp, vl_pn_t p) {
    vl_pn_t lhs = S(p)->nodes[0];
    vl_pn_t rhs = S(p)->nodes[1];
    if (pn::is_null(rhs)) {
        // At the prompt a bare expression at module level is passed to the print hook. Constants
        // are shown too, so this comes before the test that drops them. Inside a def typed at the
        // prompt the usual rule applies.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            compile_load_id(comp, VL_QSTR___repl_print__);
            compile_node(comp, lhs);
            EMIT(call_function, 1, 0, 0);
            EMIT(pop_top);
        } else if (!is_constant(lhs)) {
            compile_node(comp, lhs);
            EMIT(pop_top);
        }
        return;
    }
    if (pn::is_struct_kind(rhs, prule::expr_stmt_augassign)) {
        // The target is visited before and after the right side. Between the visits its object and
        // index lie under the old value, and the operator replaces old value and operand by the
        // result.
        c_assign(comp, lhs, ASSIGN_AUG_LOAD);
        compile_node(comp, S(rhs)->nodes[1]);
        unsigned tok = pn::token_kind(S(rhs)->nodes[0]);
        // The operator is found by a fixed distance from the token number, so the
        // augmented-assignment tokens and the in-place operators must stay in the same order.
        EMIT(binary_op, vl_binary_op_t(tok - 62));
        c_assign(comp, lhs, ASSIGN_AUG_STORE);
        return;
    }
    if (pn::is_struct_kind(rhs, prule::annassign)) {
        vl_pn_t value = S(rhs)->nodes[1];
        if (pn::is_null(value)) {
            // "x: int" without a value stores nothing, but in a function it still makes x a local
            // name. The annotation itself is not evaluated.
            if (pn::is_id(lhs) && comp->pass == VL_PASS_SCOPE && scope_is_function_like(comp->scope_cur->kind)) {
                vl_emit_common_get_id_for_modification(comp->scope_cur, id_qstr(lhs));
            }
            return;
        }
        compile_node(comp, value);
        c_assign(comp, lhs, ASSIGN_STORE);
        return;
    }
    if (pn::is_struct_kind(rhs, prule::expr_stmt_assign_list)) {
        size_t n = pn::num_nodes(rhs);
        compile_node(comp, S(rhs)->nodes[n - 1]);
        // The targets after the first are in rhs, with the value last. In "a = b = c" the value is
        // duplicated once, a takes one copy and b the other; each target but the last needs a copy
        // made before its store.
        EMIT(dup_top);
        c_assign(comp, lhs, ASSIGN_STORE);
        for (size_t i = 0; i + 1 < n && !error(comp); i++) {
            if (i + 2 < n) {
                EMIT(dup_top);
            }
            c_assign(comp, S(rhs)->nodes[i], ASSIGN_STORE);
        }
        return;
    }
    // a, b = c, d: two values swapped on the stack, no tuple.
    if (pn::is_struct_kind(lhs, prule::testlist_star_expr) && pn::is_struct_kind(rhs, prule::testlist_star_expr) &&
        pn::num_nodes(lhs) == 2 && pn::num_nodes(rhs) == 2 &&
        !pn::is_struct_kind(S(lhs)->nodes[0], prule::star_expr) &&
        !pn::is_struct_kind(S(lhs)->nodes[1], prule::star_expr) &&
        !pn::is_struct_kind(S(rhs)->nodes[0], prule::star_expr) &&
        !pn::is_struct_kind(S(rhs)->nodes[1], prule::star_expr)) {
        compile_node(comp, S(rhs)->nodes[0]);
        compile_node(comp, S(rhs)->nodes[1]);
        // With c and d pushed, the swap puts c on top, so the left target is stored first, as in
        // the general form. Starred items are excluded because their number is not known here.
        EMIT(rot_two);
        c_assign(comp, S(lhs)->nodes[0], ASSIGN_STORE);
        c_assign(comp, S(lhs)->nodes[1], ASSIGN_STORE);
        return;
    }
    compile_node(comp, rhs);
    c_assign(comp, lhs, ASSIGN_STORE);
}

// Parentheses, brackets and lists are opened up until single names, attributes or subscripts
// remain. Empty brackets, comprehensions, calls and other expressions fall through to the error at
// the end.
void c_del_stmt(compiler_t *comp, vl_pn_t p) {
    vl_cstack_check();
    if (pn::is_id(p)) {
        compile_delete_id(comp, id_qstr(p));
        return;
    }
    if (pn::is_struct_kind(p, prule::atom_expr_normal)) {
        vl_pn_t *trailers;
        vl_pn_t t = S(p)->nodes[1];
        size_t n = pn::extract_list(&t, prule::atom_expr_trailers, &trailers);
        compile_node(comp, S(p)->nodes[0]);
        for (size_t i = 0; i + 1 < n; i++) {
            compile_node(comp, trailers[i]);
        }
        vl_pn_t last = n > 0 ? trailers[n - 1] : 0;
        if (pn::is_struct_kind(last, prule::trailer_bracket)) {
            compile_node(comp, S(last)->nodes[0]);
            EMIT(subscr, 2);
            return;
        }
        if (pn::is_struct_kind(last, prule::trailer_period)) {
            EMIT(attr, id_qstr(S(last)->nodes[0]), 2);
            return;
        }
    } else if (pn::is_struct_kind(p, prule::atom_paren) || pn::is_struct_kind(p, prule::atom_bracket)) {
        vl_pn_t c = S(p)->nodes[0];
        if (pn::is_struct_kind(c, prule::testlist_comp)) {
            if (!is_comprehension(c)) {
                for (size_t i = 0; i < pn::num_nodes(c) && !error(comp); i++) {
                    c_del_stmt(comp, S(c)->nodes[i]);
                }
                return;
            }
        } else if (!pn::is_null(c)) {
            c_del_stmt(comp, c);
            return;
        }
    } else if (pn::is_struct_kind(p, prule::exprlist)) {
        for (size_t i = 0; i < pn::num_nodes(p) && !error(comp); i++) {
            c_del_stmt(comp, S(p)->nodes[i]);
        }
        return;
    }
    compile_syntax_error(comp, p, VL_ERROR_TEXT("can't delete expression"));
}

void compile_del_stmt(compiler_t *comp, vl_pn_t p) { c_del_stmt(comp, S(p)->nodes[0]); }

void compile_break_continue(compiler_t *comp, vl_pn_t p, uint16_t label) {
    if (label == NO_LABEL) {
        compile_syntax_error(comp, p, VL_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    // Counts the blocks opened inside the loop. If the loop began at depth 1 and break stands
    // inside one more try, 2 - 1 = 1 block is unwound, so its finally runs while the outer one
    // stays in place.
    EMIT(unwind_jump, label, size_t(comp->cur_except_level - comp->break_continue_except_level));
}

void compile_break_stmt(compiler_t *comp, vl_pn_t p) { compile_break_continue(comp, p, comp->break_label); }
void compile_continue_stmt(compiler_t *comp, vl_pn_t p) { compile_break_continue(comp, p, comp->continue_label); }

void compile_return_stmt(compiler_t *comp, vl_pn_t p) {
    // A lambda returns its expression without a statement, and module and class bodies have no
    // caller to return to, so a def is the only valid place.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, p, VL_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (pn::is_null(S(p)->nodes[0])) {
        EMIT(load_const_tok, ptok::KW_NONE);
    } else {
        compile_node(comp, S(p)->nodes[0]);
    }
    EMIT(return_value);
}

void compile_yield_stmt(compiler_t *comp, vl_pn_t p) {
    // The child is a yield expression, which leaves the value sent in on the stack. As a statement
    // nobody uses it, so it is dropped.
    compile_node(comp, S(p)->nodes[0]);
    EMIT(pop_top);
}

void compile_raise_stmt(compiler_t *comp, vl_pn_t p) {
    vl_pn_t arg = S(p)->nodes[0];
    if (pn::is_null(arg)) {
        EMIT(raise_varargs, 0);
    } else if (pn::is_struct_kind(arg, prule::raise_stmt_arg)) {
        compile_node(comp, S(arg)->nodes[0]);
        compile_node(comp, S(arg)->nodes[1]);
        EMIT(raise_varargs, 2);
    } else {
        compile_node(comp, arg);
        EMIT(raise_varargs, 1);
    }
}

// Imports the (dotted) name; returns the first component.
qstr do_import_name(compiler_t *comp, vl_pn_t p) {
    if (pn::is_null(p)) {
        EMIT(import, VL_QSTR_, 0);
        return VL_QSTR_;
    }
    if (pn::is_id(p)) {
        EMIT(import, id_qstr(p), 0);
        return id_qstr(p);
    }
    // a.b.c: the whole dotted text as one name
    size_t n = pn::num_nodes(p);
    // The name is joined in a temporary buffer, interned, and the buffer is released. For a.b.c
    // one import of "a.b.c" is emitted, but "a" is returned, because that is the name a plain
    // import binds.
    vstr_t vstr;
    vstr_init(&vstr, 32);
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            vstr_add_byte(&vstr, '.');
        }
        size_t len;
        const byte *d = qstr_data(id_qstr(S(p)->nodes[i]), &len);
        vstr_add_strn(&vstr, reinterpret_cast<const char *>(d), len);
    }
    qstr full = qstr_from_strn(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    EMIT(import, full, 0);
    return id_qstr(S(p)->nodes[0]);
}

void compile_dotted_as_name(compiler_t *comp, vl_pn_t p) {
    // Import takes a relative level and a list of wanted names from the stack. Level 0 means
    // absolute, and None for the list makes the result the top package.
    EMIT(load_const_small_int, 0);
    EMIT(load_const_tok, ptok::KW_NONE);
    if (pn::is_struct_kind(p, prule::dotted_as_name)) {
        vl_pn_t dotted = S(p)->nodes[0];
        do_import_name(comp, dotted);
        if (pn::is_struct_kind(dotted, prule::dotted_name)) {
            // "import a.b.c as d" gets package a from the import, so .b and .c are loaded from it
            // before storing d. Without "as" the package itself is stored under its own name.
            for (size_t i = 1; i < pn::num_nodes(dotted); i++) {
                EMIT(attr, id_qstr(S(dotted)->nodes[i]), 0);
            }
        }
        compile_store_id(comp, id_qstr(S(p)->nodes[1]));
    } else {
        compile_store_id(comp, do_import_name(comp, p));
    }
}

void compile_import_name(compiler_t *comp, vl_pn_t p) {
    vl_pn_t names = S(p)->nodes[0];
    vl_pn_t *items;
    size_t n = pn::extract_list(&names, prule::dotted_as_names, &items);
    for (size_t i = 0; i < n; i++) {
        compile_dotted_as_name(comp, items[i]);
    }
}

size_t count_periods(vl_pn_t p) {
    vl_pn_t *items;
    size_t n = pn::extract_list(&p, prule::one_or_more_period_or_ellipsis, &items);
    size_t level = 0;
    for (size_t i = 0; i < n; i++) {
        // The lexer may join three dots into one ellipsis token, so "from .... import x" can be an
        // ellipsis and a period: 3 + 1 = 4 levels.
        level += pn::is_token_kind(items[i], ptok::ELLIPSIS) ? 3 : 1;
    }
    return level;
}

void compile_import_from(compiler_t *comp, vl_pn_t p) {
    vl_pn_t source = S(p)->nodes[0];
    size_t level = 0;
    if (pn::is_struct_kind(source, prule::import_from_2b)) {
        level = count_periods(S(source)->nodes[0]);
        source = S(source)->nodes[1];
    } else if (pn::is_token(source) || pn::is_struct_kind(source, prule::one_or_more_period_or_ellipsis)) {
        level = count_periods(source);
        // With dots alone there is no module name; null makes do_import_name use the empty name,
        // and the level alone picks the package.
        source = 0;
    }
    vl_pn_t what = S(p)->nodes[1];
    if (pn::is_token_kind(what, ptok::OP_STAR)) {
        // The set of names is known only at run time, so they cannot be given local slots; at
        // module level they simply go into the globals.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, p, VL_ERROR_TEXT("import * not at module level"));
            return;
        }
        EMIT(load_const_small_int, vl_int_t(level));
        EMIT(load_const_str, VL_QSTR__star_);
        EMIT(build, 1, VL_BC_BUILD_TUPLE);
        do_import_name(comp, source);
        EMIT(import, VL_QSTR__star_, 2);
        return;
    }
    EMIT(load_const_small_int, vl_int_t(level));
    vl_pn_t *items;
    size_t n = pn::extract_list(&what, prule::import_as_names, &items);
    for (size_t i = 0; i < n; i++) {
        EMIT(load_const_str, id_qstr(S(items[i])->nodes[0]));
    }
    EMIT(build, n, VL_BC_BUILD_TUPLE);
    do_import_name(comp, source);
    for (size_t i = 0; i < n; i++) {
        vl_pn_t as = S(items[i])->nodes[1];
        // Each name is fetched from the module, which stays on the stack until the final pop. The
        // star form has no such pop after it, since it consumes the module itself.
        EMIT(import, id_qstr(S(items[i])->nodes[0]), 1);
        compile_store_id(comp, id_qstr(pn::is_null(as) ? S(items[i])->nodes[0] : as));
    }
    EMIT(pop_top);
}

void compile_global_nonlocal_stmt(compiler_t *comp, vl_pn_t p, bool is_global) {
    // The declaration generates no code. It only changes the kinds of names in pass 1, before the
    // later passes choose instructions.
    if (comp->pass != VL_PASS_SCOPE) {
        return;
    }
    scope_t *scope = comp->scope_cur;
    if (!is_global && scope->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, p, VL_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    vl_pn_t names = S(p)->nodes[0];
    vl_pn_t *items;
    size_t n = pn::extract_list(&names, prule::name_list, &items);
    for (size_t i = 0; i < n; i++) {
        qstr q = id_qstr(items[i]);
        bool added;
        id_info_t *id = scope_find_or_add_id(scope, q, ID_INFO_KIND_UNDECIDED, &added);
        if (is_global) {
            // A parameter or a name already used in this scope cannot become global afterwards, as
            // earlier code was recorded with another meaning. Repeating the same global statement
            // is allowed.
            if (id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
                compile_syntax_error(comp, p, VL_ERROR_TEXT("identifier redefined as global"));
                return;
            }
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
            // Marks the module's own entry too, if it has one, so that both scopes reach the
            // variable in the same way.
            id_info_t *gid = scope_find_global(scope, q);
            if (gid != nullptr) {
                gid->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
            }
        } else {
            if (id->kind != ID_INFO_KIND_UNDECIDED) {
                if (id->kind != ID_INFO_KIND_FREE) {
                    compile_syntax_error(comp, p, VL_ERROR_TEXT("identifier redefined as nonlocal"));
                    return;
                }
                continue;
            }
            // scope_check_to_close_over is asked about an implicit global, so the entry is given
            // that kind first. If it does not come back as free, no enclosing function binds the
            // name. The enclosing scopes have entered their earlier names already, because scopes
            // are walked parent first.
            id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
            scope_check_to_close_over(scope, id);
            if (id->kind != ID_INFO_KIND_FREE) {
                compile_syntax_error(comp, p, VL_ERROR_TEXT("no binding for nonlocal found"));
                return;
            }
        }
    }
}

void compile_global_stmt(compiler_t *comp, vl_pn_t p) { compile_global_nonlocal_stmt(comp, p, true); }
void compile_nonlocal_stmt(compiler_t *comp, vl_pn_t p) { compile_global_nonlocal_stmt(comp, p, false); }

void compile_assert_stmt(compiler_t *comp, vl_pn_t p) {
    // With optimisation on, neither the condition nor the message is compiled, so their side
    // effects disappear as well.
    if (VL_STATE_VM(vl_optimise_value) != 0) {
        return;
    }
    unsigned l_end = comp_next_label(comp);
    c_if_cond(comp, S(p)->nodes[0], true, l_end);
    EMIT(load_global, VL_QSTR_AssertionError, false);
    // "assert c" raises the class itself, while "assert c, m" calls it with m. The message is
    // evaluated only when the assertion fails.
    if (!pn::is_null(S(p)->nodes[1])) {
        compile_node(comp, S(p)->nodes[1]);
        EMIT(call_function, 1, 0, 0);
    }
    EMIT(raise_varargs, 1);
    EMIT(label_assign, l_end);
}

void compile_if_stmt(compiler_t *comp, vl_pn_t p) {
    unsigned l_end = comp_next_label(comp);
    vl_pn_t elifs_node = S(p)->nodes[2];
    vl_pn_t *elifs;
    size_t n_elif = pn::extract_list(&elifs_node, prule::if_stmt_elif_list, &elifs);
    vl_pn_t else_body = S(p)->nodes[3];
    // A branch that can never run is left out altogether. An always-true branch ends the
    // statement: no later elif or else is compiled, and l_fail needs no position because nothing
    // jumps to it.
    if (!is_const_false(S(p)->nodes[0])) {
        unsigned l_fail = comp_next_label(comp);
        c_if_cond(comp, S(p)->nodes[0], false, l_fail);
        compile_node(comp, S(p)->nodes[1]);
        if (is_const_true(S(p)->nodes[0])) {
            EMIT(label_assign, l_end);
            return;
        }
        // The jump over the remaining branches is needed only when there are any; otherwise the
        // body simply falls through to l_end.
        if (n_elif > 0 || !pn::is_null(else_body)) {
            EMIT(jump, l_end);
        }
        EMIT(label_assign, l_fail);
    }
    for (size_t i = 0; i < n_elif && !error(comp); i++) {
        vl_pn_t e = elifs[i];
        if (is_const_false(S(e)->nodes[0])) {
            continue;
        }
        unsigned l_fail = comp_next_label(comp);
        c_if_cond(comp, S(e)->nodes[0], false, l_fail);
        compile_node(comp, S(e)->nodes[1]);
        if (is_const_true(S(e)->nodes[0])) {
            EMIT(label_assign, l_end);
            return;
        }
        if (i + 1 < n_elif || !pn::is_null(else_body)) {
            EMIT(jump, l_end);
        }
        EMIT(label_assign, l_fail);
    }
    compile_node(comp, else_body);
    EMIT(label_assign, l_end);
}

struct loop_save_t {
    uint16_t break_label, continue_label, except_level;
};

// Makes the new loop the target of break and continue, and returns the old values. The caller must
// give them back through end_loop before compiling the loop's else part, because a break there
// belongs to the outer loop.
loop_save_t start_loop(compiler_t *comp) {
    loop_save_t save = {comp->break_label, comp->continue_label, comp->break_continue_except_level};
    comp->break_label = uint16_t(comp_next_label(comp));
    comp->continue_label = uint16_t(comp_next_label(comp));
    comp->break_continue_except_level = comp->cur_except_level;
    return save;
}

void end_loop(compiler_t *comp, const loop_save_t &save) {
    comp->break_label = save.break_label;
    comp->continue_label = save.continue_label;
    comp->break_continue_except_level = save.except_level;
}

void compile_while_stmt(compiler_t *comp, vl_pn_t p) {
    loop_save_t save = start_loop(comp);
    unsigned break_label = comp->break_label, continue_label = comp->continue_label;
    vl_pn_t cond = S(p)->nodes[0];
    if (!is_const_false(cond)) {
        unsigned top_label = comp_next_label(comp);
        if (!is_const_true(cond)) {
            // The condition is placed after the body, so each round takes one conditional jump.
            // The first round must jump down to it; with a constant true condition the body can
            // start directly.
            EMIT(jump, continue_label);
        }
        EMIT(label_assign, top_label);
        compile_node(comp, S(p)->nodes[1]);
        EMIT(label_assign, continue_label);
        c_if_cond(comp, cond, true, top_label);
    }
    end_loop(comp, save);
    // The else part lies between the condition's fall-through and break_label, so it runs when the
    // condition turns false and is skipped by break.
    compile_node(comp, S(p)->nodes[2]);
    EMIT(label_assign, break_label);
}

void compile_for_stmt_optimised_range(compiler_t *comp, vl_pn_t var, vl_pn_t start, vl_pn_t end, vl_pn_t step,
                                      vl_pn_t body, vl_pn_t else_body) {
    loop_save_t save = start_loop(comp);
    unsigned break_label = comp->break_label, continue_label = comp->continue_label;
    unsigned top_label = comp_next_label(comp);
    unsigned entry_label = comp_next_label(comp);
    // A constant end is pushed again for each comparison. Any other end is evaluated once and kept
    // under the counter, so that changing it inside the loop has no effect.
    bool end_on_stack = !pn::is_small_int(end);
    if (end_on_stack) {
        compile_node(comp, end);
    }
    compile_node(comp, start);
    EMIT(jump, entry_label);
    EMIT(label_assign, top_label);
    // The loop variable gets a copy and the counter stays on the stack. Assigning to the variable
    // in the body therefore does not change the number of rounds.
    EMIT(dup_top);
    c_assign(comp, var, ASSIGN_STORE);
    compile_node(comp, body);
    EMIT(label_assign, continue_label);
    compile_node(comp, step);
    EMIT(binary_op, VL_BINARY_OP_INPLACE_ADD);
    EMIT(label_assign, entry_label);
    if (end_on_stack) {
        // From end, counter the stack becomes end, counter, counter, end. The comparison uses up
        // the upper pair and leaves the lower one for the next round.
        EMIT(dup_top_two);
        EMIT(rot_two);
    } else {
        EMIT(dup_top);
        compile_node(comp, end);
    }
    // The direction follows the sign of the constant step: range(3) goes on while the counter is
    // below 3, and range(3, 0, -1) while it is above 0. An empty range fails this test on entry,
    // before any store to the variable.
    EMIT(binary_op, pn::small_int_value(step) < 0 ? VL_BINARY_OP_MORE : VL_BINARY_OP_LESS);
    EMIT(pop_jump_if, true, top_label);
    end_loop(comp, save);
    unsigned end_label = 0;
    if (!pn::is_null(else_body)) {
        // The counter (and end) go before the else body, which may break
        // out of an enclosing loop.
        EMIT(pop_top);
        if (end_on_stack) {
            EMIT(pop_top);
        }
        compile_node(comp, else_body);
        end_label = comp_next_label(comp);
        EMIT(jump, end_label);
        // The path through else has already dropped the counter and end, but break arrives with
        // them still there. The tracked depth is raised again so that it matches the pops after
        // break_label.
        EMIT(adjust_stack_size, end_on_stack ? 2 : 1);
    }
    EMIT(label_assign, break_label);
    EMIT(pop_top);
    if (end_on_stack) {
        EMIT(pop_top);
    }
    if (!pn::is_null(else_body)) {
        EMIT(label_assign, end_label);
    }
}

void compile_for_stmt(compiler_t *comp, vl_pn_t p) {
    vl_pn_t target = S(p)->nodes[0], iter = S(p)->nodes[1];
    // for x in range(...) with plain positional arguments and a constant step
    if (pn::is_id(target) && pn::is_struct_kind(iter, prule::atom_expr_normal) && pn::is_id(S(iter)->nodes[0]) &&
        id_qstr(S(iter)->nodes[0]) == VL_QSTR_range && pn::is_struct_kind(S(iter)->nodes[1], prule::trailer_paren)) {
        vl_pn_t args_node = S(S(iter)->nodes[1])->nodes[0];
        vl_pn_t *args;
        size_t n = pn::extract_list(&args_node, prule::arglist, &args);
        bool ok = n >= 1 && n <= 3;
        // Star, keyword and generator arguments cannot be read off as start, end and step, so such
        // calls take the general path.
        for (size_t i = 0; ok && i < n; i++) {
            ok = !(pn::is_struct_kind(args[i], prule::arglist_star) ||
                   pn::is_struct_kind(args[i], prule::arglist_dbl_star) ||
                   pn::is_struct_kind(args[i], prule::argument));
        }
        if (ok) {
            vl_pn_t start = pn::make_small_int(0), end = args[0], step = pn::make_small_int(1);
            if (n >= 2) {
                start = args[0];
                end = args[1];
            }
            if (n == 3) {
                step = args[2];
                // The step must be known so that the comparison can be chosen. A zero step goes
                // through the general path, where the range call itself raises the error.
                ok = pn::is_small_int(step) && pn::small_int_value(step) != 0;
            }
            if (ok) {
                compile_for_stmt_optimised_range(comp, target, start, end, step, S(p)->nodes[2], S(p)->nodes[3]);
                return;
            }
        }
    }
    loop_save_t save = start_loop(comp);
    // Marks break jumps as leaving a loop with an iterator on the stack. They land after the
    // iterator clean-up of the normal end, so the emitter has to be told.
    comp->break_label |= VL_EMIT_BREAK_FROM_FOR;
    unsigned break_label = comp->break_label, continue_label = comp->continue_label;
    unsigned pop_label = comp_next_label(comp);
    compile_node(comp, iter);
    EMIT(get_iter, true);
    EMIT(label_assign, continue_label);
    EMIT(for_iter, pop_label);
    c_assign(comp, target, ASSIGN_STORE);
    compile_node(comp, S(p)->nodes[2]);
    EMIT(jump, continue_label);
    EMIT(label_assign, pop_label);
    // Reached only when the iterator is exhausted. The else part follows with the iterator gone,
    // and break goes past both.
    EMIT(for_iter_end);
    end_loop(comp, save);
    compile_node(comp, S(p)->nodes[3]);
    EMIT(label_assign, break_label);
}

void compile_try_except(compiler_t *comp, vl_pn_t body, size_t n_except, vl_pn_t *excepts, vl_pn_t else_body) {
    unsigned l1 = comp_next_label(comp);
    unsigned success_label = comp_next_label(comp);
    compile_increase_except_level(comp, l1, VL_BC_SETUP_EXCEPT);
    compile_node(comp, body);
    // A body without an exception closes the block and goes on to the else part. From
    // success_label on the block is closed, so exceptions in the else part are not caught by these
    // handlers.
    EMIT(pop_except_jump, success_label, false);
    EMIT(label_assign, l1);
    EMIT(start_except_handler);
    unsigned l2 = comp_next_label(comp);
    for (size_t i = 0; i < n_except && !error(comp); i++) {
        vl_pn_t ex = excepts[i];
        qstr name = 0;
        unsigned end_finally_label = comp_next_label(comp);
        vl_pn_t type = S(ex)->nodes[0];
        if (pn::is_null(type)) {
            // A bare except catches everything, so any clause after it could never be reached.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, ex, VL_ERROR_TEXT("default 'except' must be last"));
                return;
            }
        } else {
            if (pn::is_struct_kind(type, prule::try_stmt_as_name)) {
                name = id_qstr(S(type)->nodes[1]);
                type = S(type)->nodes[0];
            }
            // The exception is tested on a copy, because a clause that does not match must pass it
            // on to the next.
            EMIT(dup_top);
            compile_node(comp, type);
            EMIT(binary_op, VL_BINARY_OP_EXCEPTION_MATCH);
            EMIT(pop_jump_if, false, end_finally_label);
        }
        if (name == 0) {
            EMIT(pop_top);
        } else {
            compile_store_id(comp, name);
        }
        unsigned l3 = 0;
        if (name != 0) {
            // try: body finally: name = None; del name
            l3 = comp_next_label(comp);
            // The clause body is wrapped in a block of its own, so the name is removed also when
            // the body raises, returns or breaks.
            compile_increase_except_level(comp, l3, VL_BC_SETUP_FINALLY);
        }
        compile_node(comp, S(ex)->nodes[1]);
        if (name != 0) {
            EMIT(load_const_tok, ptok::KW_NONE);
            EMIT(label_assign, l3);
            EMIT(adjust_stack_size, 1);
            // None is stored first so that the delete succeeds even if the body has already
            // deleted the name.
            EMIT(load_const_tok, ptok::KW_NONE);
            compile_store_id(comp, name);
            compile_delete_id(comp, name);
            EMIT(adjust_stack_size, -1);
            EMIT(end_finally);
            compile_decrease_except_level(comp);
        }
        EMIT(pop_except_jump, l2, true);
        EMIT(label_assign, end_finally_label);
        EMIT(adjust_stack_size, 1);   // the exception, on the path that did not match
    }
    // Reached when no clause matched: the exception is still on the stack and is raised again.
    EMIT(end_finally);
    compile_decrease_except_level(comp);
    EMIT(end_except_handler);
    EMIT(label_assign, success_label);
    compile_node(comp, else_body);
    // Handled exceptions arrive here, past the else part, which runs only if the body raised
    // nothing.
    EMIT(label_assign, l2);
}

void compile_try_finally(compiler_t *comp, vl_pn_t body, size_t n_except, vl_pn_t *excepts, vl_pn_t else_body,
                         vl_pn_t finally_body) {
    unsigned l_finally = comp_next_label(comp);
    compile_increase_except_level(comp, l_finally, VL_BC_SETUP_FINALLY);
    if (n_except == 0) {
        EMIT(adjust_stack_size, 3);   // room for an unwind in progress
        compile_node(comp, body);
        EMIT(adjust_stack_size, -3);
    } else {
        compile_try_except(comp, body, n_except, excepts, else_body);
    }
    // On the normal path None tells the end of the finally part that nothing is pending. An
    // exception or unwind arrives at l_finally with its own value in that place.
    EMIT(load_const_tok, ptok::KW_NONE);
    EMIT(label_assign, l_finally);
    EMIT(adjust_stack_size, 1);
    // Compiled once and shared by all ways of leaving the body; END_FINALLY afterwards resumes
    // whatever was in progress.
    compile_node(comp, finally_body);
    EMIT(adjust_stack_size, -1);
    EMIT(end_finally);
    compile_decrease_except_level(comp);
}

void compile_try_stmt(compiler_t *comp, vl_pn_t p) {
    // Three shapes are possible: finally alone, except clauses with an else or finally part, or
    // except clauses only. In the combined shape the whole except statement, else included, lies
    // inside the finally block.
    vl_pn_t body = S(p)->nodes[0];
    vl_pn_t rest = S(p)->nodes[1];
    vl_pn_t *excepts;
    if (pn::is_struct_kind(rest, prule::try_stmt_finally)) {
        compile_try_finally(comp, body, 0, nullptr, 0, S(rest)->nodes[0]);
    } else if (pn::is_struct_kind(rest, prule::try_stmt_except_and_more)) {
        vl_pn_t list = S(rest)->nodes[0];
        size_t n = pn::extract_list(&list, prule::try_stmt_except_list, &excepts);
        vl_pn_t fin = S(rest)->nodes[2];
        if (pn::is_null(fin)) {
            compile_try_except(comp, body, n, excepts, S(rest)->nodes[1]);
        } else {
            compile_try_finally(comp, body, n, excepts, S(rest)->nodes[1], S(fin)->nodes[0]);
        }
    } else {
        size_t n = pn::extract_list(&rest, prule::try_stmt_except_list, &excepts);
        compile_try_except(comp, body, n, excepts, 0);
    }
}

// "with a, b: body" compiles as "with a: with b: body". Each call handles one item and leaves the
// rest to the next call, so managers are closed in reverse order and b's failure to open still
// closes a.
void compile_with_stmt_helper(compiler_t *comp, size_t n, vl_pn_t *items, vl_pn_t body) {
    vl_cstack_check();
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    unsigned l_end = comp_next_label(comp);
    vl_pn_t item = items[0];
    if (pn::is_struct_kind(item, prule::with_item)) {
        compile_node(comp, S(item)->nodes[0]);
        compile_increase_except_level(comp, l_end, VL_BC_SETUP_WITH);
        // The target is stored after the block is open, so an error while assigning also runs the
        // manager's exit.
        c_assign(comp, S(item)->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, item);
        compile_increase_except_level(comp, l_end, VL_BC_SETUP_WITH);
        EMIT(pop_top);
    }
    compile_with_stmt_helper(comp, n - 1, items + 1, body);
    // None marks a normal end for the clean-up, in the same way as for a finally block.
    EMIT(load_const_tok, ptok::KW_NONE);
    EMIT(with_cleanup, l_end);
    EMIT(end_finally);
    compile_decrease_except_level(comp);
}

void compile_with_stmt(compiler_t *comp, vl_pn_t p) {
    vl_pn_t list = S(p)->nodes[0];
    vl_pn_t *items;
    size_t n = pn::extract_list(&list, prule::with_stmt_list, &items);
    compile_with_stmt_helper(comp, n, items, S(p)->nodes[1]);
}

void compile_async_for_stmt(compiler_t *comp, vl_pn_t p) {
    compile_node(comp, S(p)->nodes[1]);
    EMIT(load_method, VL_QSTR___aiter__, false);
    EMIT(call_method, 0, 0, 0);
    loop_save_t save = start_loop(comp);
    unsigned break_label = comp->break_label, continue_label = comp->continue_label;
    unsigned while_else_label = comp_next_label(comp);
    unsigned try_exception_label = comp_next_label(comp);
    unsigned try_else_label = comp_next_label(comp);
    unsigned try_finally_label = comp_next_label(comp);
    EMIT(label_assign, continue_label);
    compile_increase_except_level(comp, try_exception_label, VL_BC_SETUP_EXCEPT);
    // The async iterator stays on the stack for the whole loop, and each round asks a copy of it
    // for the next awaitable.
    EMIT(dup_top);
    compile_await_object_method(comp, VL_QSTR___anext__, true);
    c_assign(comp, S(p)->nodes[0], ASSIGN_STORE);
    // Closes the block before the loop body runs. A StopAsyncIteration raised by the body itself
    // therefore passes on, and does not end the loop.
    EMIT(pop_except_jump, try_else_label, false);
    EMIT(label_assign, try_exception_label);
    EMIT(start_except_handler);
    EMIT(dup_top);
    EMIT(load_global, VL_QSTR_StopAsyncIteration, false);
    EMIT(binary_op, VL_BINARY_OP_EXCEPTION_MATCH);
    // Only StopAsyncIteration ends the loop; any other exception keeps its value and is raised
    // again by END_FINALLY.
    EMIT(pop_jump_if, false, try_finally_label);
    EMIT(pop_top);
    EMIT(pop_except_jump, while_else_label, true);
    EMIT(label_assign, try_finally_label);
    EMIT(adjust_stack_size, 1);
    EMIT(end_finally);
    compile_decrease_except_level(comp);
    EMIT(end_except_handler);
    EMIT(label_assign, try_else_label);
    compile_node(comp, S(p)->nodes[2]);
    EMIT(jump, continue_label);
    end_loop(comp, save);
    EMIT(label_assign, while_else_label);
    compile_node(comp, S(p)->nodes[3]);
    EMIT(label_assign, break_label);
    // Drops the iterator for both ways out, the else part and break.
    EMIT(pop_top);
}

// async with m as x: body
//   try: body
//   except: if not await m.__aexit__(type(e), e, None): raise
//   else (and on return/break): await m.__aexit__(None, None, None)
// The manager stays on the stack under the body; the finally handler tells
// an exception from a normal end or an unwind by matching BaseException.
// m -> (awaited m.__aexit__(None, None, None) dropped)
void compile_async_aexit_none(compiler_t *comp) {
    EMIT(load_method, VL_QSTR___aexit__, false);
    EMIT(load_const_tok, ptok::KW_NONE);
    EMIT(load_const_tok, ptok::KW_NONE);
    EMIT(load_const_tok, ptok::KW_NONE);
    EMIT(call_method, 3, 0, 0);
    // The coroutine returned by __aexit__ is awaited through yield-from, and its result is
    // dropped, since without an exception there is nothing to suppress.
    EMIT(get_iter, false);
    EMIT(load_const_tok, ptok::KW_NONE);
    EMIT(yield, true);
    EMIT(pop_top);
}

void compile_async_with_stmt_helper(compiler_t *comp, size_t n, vl_pn_t *items, vl_pn_t body) {
    vl_cstack_check();
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    unsigned l_finally = comp_next_label(comp);
    unsigned l_unwind = comp_next_label(comp);
    unsigned l_not_exc = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    vl_pn_t item = items[0];
    bool has_as = pn::is_struct_kind(item, prule::with_item);
    compile_node(comp, has_as ? S(item)->nodes[0] : item);
    // One copy of the manager is consumed by __aenter__; the other stays for __aexit__.
    EMIT(dup_top);
    compile_await_object_method(comp, VL_QSTR___aenter__, true);
    if (has_as) {
        c_assign(comp, S(item)->nodes[1], ASSIGN_STORE);
    } else {
        EMIT(pop_top);
    }
    // stack: m
    compile_increase_except_level(comp, l_finally, VL_BC_SETUP_FINALLY);
    EMIT(adjust_stack_size, 3);
    compile_async_with_stmt_helper(comp, n - 1, items + 1, body);
    EMIT(adjust_stack_size, -3);
    // Normal end: m None
    EMIT(load_const_tok, ptok::KW_NONE);
    EMIT(label_assign, l_finally);
    // m X, where X is None, an exception, or an unwind marker (two words,
    // the top a small int).
    EMIT(adjust_stack_size, 2);
    EMIT(dup_top);
    EMIT(load_global, VL_QSTR_BaseException, false);
    EMIT(binary_op, VL_BINARY_OP_EXCEPTION_MATCH);
    EMIT(pop_jump_if, false, l_not_exc);
    // An exception: m e -> result of m.__aexit__(type(e), e, None)
    EMIT(dup_top);               // m e e
    EMIT(rot_three);             // e m e
    EMIT(rot_two);               // e e m
    EMIT(load_method, VL_QSTR___aexit__, false);   // e e aexit self
    EMIT(rot_three);             // e self e aexit
    EMIT(rot_three);             // e aexit self e
    EMIT(dup_top);               // e aexit self e e
    compile_load_id(comp, VL_QSTR_type);
    EMIT(rot_two);
    EMIT(call_function, 1, 0, 0);   // e aexit self e type(e)
    EMIT(rot_two);               // e aexit self type(e) e
    EMIT(load_const_tok, ptok::KW_NONE);
    EMIT(call_method, 3, 0, 0);  // e r
    EMIT(get_iter, false);
    EMIT(load_const_tok, ptok::KW_NONE);
    EMIT(yield, true);
    // A false result leaves the exception on the stack. A true one replaces it by None, so that
    // END_FINALLY carries on after the statement.
    EMIT(pop_jump_if, false, l_end);   // e: re-raised by END_FINALLY
    EMIT(pop_top);
    EMIT(load_const_tok, ptok::KW_NONE);   // swallowed
    EMIT(jump, l_end);
    // Not an exception: m None, or m D n for a return or jump in progress.
    EMIT(label_assign, l_not_exc);
    EMIT(adjust_stack_size, 1);
    EMIT(dup_top);
    EMIT(load_const_tok, ptok::KW_NONE);
    EMIT(binary_op, VL_BINARY_OP_IS);
    EMIT(pop_jump_if, false, l_unwind);
    EMIT(rot_two);               // None m
    compile_async_aexit_none(comp);
    EMIT(jump, l_end);
    EMIT(label_assign, l_unwind);
    EMIT(adjust_stack_size, 1);
    // Two rotations bring m up from below the two-word marker, m D n to n m D to D n m. The marker
    // is then intact for END_FINALLY after __aexit__ has been awaited.
    EMIT(rot_three);
    EMIT(rot_three);             // D n m
    compile_async_aexit_none(comp);
    EMIT(label_assign, l_end);
    EMIT(end_finally);
    EMIT(adjust_stack_size, -2);
    compile_decrease_except_level(comp);
}

void compile_async_stmt(compiler_t *comp, vl_pn_t p) {
    vl_pn_t s = S(p)->nodes[0];
    if (pn::is_struct_kind(s, prule::funcdef)) {
        // Marked as a generator in pass 1 of the enclosing scope, before the function's own body
        // is walked, so that awaits and async statements inside it already see the flags.
        scope_t *fs = compile_funcdef_helper(comp, s, comp->scope_cur->emit_options);
        if (comp->pass == VL_PASS_SCOPE) {
            fs->scope_flags |= SCOPE_FLAG_GENERATOR | SCOPE_FLAG_ASYNC;
        }
        compile_store_id(comp, fs->simple_name);
        return;
    }
    // Checked before the statement's own awaits mark the scope as a
    // generator: an async def, or a yield earlier in the function.
    if (!(comp->scope_cur->scope_flags & SCOPE_FLAG_GENERATOR)) {
        compile_syntax_error(comp, s, VL_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, s, VL_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (pn::is_struct_kind(s, prule::for_stmt)) {
        compile_async_for_stmt(comp, s);
    } else {
        vl_pn_t list = S(s)->nodes[0];
        vl_pn_t *items;
        size_t n = pn::extract_list(&list, prule::with_stmt_list, &items);
        compile_async_with_stmt_helper(comp, n, items, S(s)->nodes[1]);
    }
}

// ---------------------------------------------------------------------------
// Expressions

void compile_namedexpr_helper(compiler_t *comp, vl_pn_t target, vl_pn_t value) {
    if (!pn::is_id(target)) {
        compile_syntax_error(comp, target, VL_ERROR_TEXT("can't assign to expression"));
        return;
    }
    qstr q = id_qstr(target);
    compile_node(comp, value);
    // The expression's value remains after the store has taken its copy.
    EMIT(dup_top);
    scope_t *cur = comp->scope_cur;
    // The range test covers all comprehension kinds and depends on their being neighbours in the
    // scope kind enumeration. The upward walk ends at the module at the latest.
    if (comp->pass == VL_PASS_SCOPE && cur->kind >= SCOPE_LIST_COMP && cur->kind <= SCOPE_GEN_EXPR) {
        // The name belongs to the nearest enclosing scope that is not a
        // comprehension.
        scope_t *s = cur->parent;
        while (s->kind >= SCOPE_LIST_COMP && s->kind <= SCOPE_GEN_EXPR) {
            s = s->parent;
        }
        id_info_t *pid = vl_emit_common_get_id_for_modification(s, q);
        if (pid->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            scope_find_or_add_id(cur, q, ID_INFO_KIND_GLOBAL_EXPLICIT);
        } else {
            id_info_t *id = scope_find_or_add_id(cur, q, ID_INFO_KIND_UNDECIDED);
            if (s->kind == SCOPE_MODULE) {
                // With a module as the owner there is no cell to close over, so both scopes are
                // switched to direct global access.
                id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
                pid->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
            } else if (id->kind == ID_INFO_KIND_UNDECIDED) {
                id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
                scope_check_to_close_over(cur, id);
                if (id->kind != ID_INFO_KIND_FREE) {
                    compile_syntax_error(comp, target, VL_ERROR_TEXT("no binding for nonlocal found"));
                    return;
                }
            }
        }
    }
    compile_store_id(comp, q);
}

void compile_namedexpr(compiler_t *comp, vl_pn_t p) { compile_namedexpr_helper(comp, S(p)->nodes[0], S(p)->nodes[1]); }

void compile_test_if_expr(compiler_t *comp, vl_pn_t p) {
    vl_pn_t else_node = S(p)->nodes[1];
    unsigned l_fail = comp_next_label(comp);
    unsigned l_end = comp_next_label(comp);
    c_if_cond(comp, S(else_node)->nodes[0], false, l_fail);
    compile_node(comp, S(p)->nodes[0]);
    EMIT(jump, l_end);
    EMIT(label_assign, l_fail);
    // Only one arm runs, but both are compiled in a row. The value counted for the first is taken
    // back, so that the second starts at the same depth.
    EMIT(adjust_stack_size, -1);
    compile_node(comp, S(else_node)->nodes[1]);
    EMIT(label_assign, l_end);
}

void compile_or_and_test(compiler_t *comp, vl_pn_t p) {
    bool is_or = pn::rule(p) == prule::or_test;
    unsigned l_end = comp_next_label(comp);
    size_t n = pn::num_nodes(p);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, S(p)->nodes[i]);
        if (i + 1 < n) {
            // If the operand decides the result it stays as the value of the whole expression,
            // which is why "a or b" yields a itself and not a bool. Otherwise it is dropped and
            // the next one is evaluated.
            EMIT(jump_if_or_pop, is_or, l_end);
        }
    }
    EMIT(label_assign, l_end);
}

void compile_not_test_2(compiler_t *comp, vl_pn_t p) {
    compile_node(comp, S(p)->nodes[0]);
    EMIT(unary_op, VL_UNARY_OP_NOT);
}

void compile_comparison(compiler_t *comp, vl_pn_t p) {
    size_t n = pn::num_nodes(p);
    compile_node(comp, S(p)->nodes[0]);
    // Operands and operators alternate, so a < b has 3 children and a < b < c has 5.
    bool multi = n > 3;
    unsigned l_fail = multi ? comp_next_label(comp) : 0;
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, S(p)->nodes[i + 1]);
        if (i + 2 < n) {
            // Keeps the middle operand for the next comparison: a b becomes b a b, and the
            // comparison leaves b and the result. The middle operand is thus evaluated once.
            EMIT(dup_top);
            EMIT(rot_three);
        }
        vl_pn_t op = S(p)->nodes[i];
        vl_binary_op_t bop;
        if (pn::is_token(op)) {
            unsigned t = pn::token_kind(op);
            // The comparison tokens starting at OP_LESS must stay in the order of the comparison
            // operators, because the operator number is the distance between them.
            bop = t == ptok::KW_IN ? VL_BINARY_OP_IN : vl_binary_op_t(t - ptok::OP_LESS);
        } else if (pn::rule(op) == prule::comp_op_not_in) {
            bop = VL_BINARY_OP_NOT_IN;
        } else {
            bop = pn::is_null(S(op)->nodes[0]) ? VL_BINARY_OP_IS : VL_BINARY_OP_IS_NOT;
        }
        EMIT(binary_op, bop);
        if (i + 2 < n) {
            EMIT(jump_if_or_pop, false, l_fail);
        }
    }
    if (multi) {
        unsigned l_end = comp_next_label(comp);
        EMIT(jump, l_end);
        EMIT(label_assign, l_fail);
        EMIT(adjust_stack_size, 1);
        // A failed link leaves the saved operand under the false result; it is swapped up and
        // dropped so that both paths end with one value.
        EMIT(rot_two);
        EMIT(pop_top);
        EMIT(label_assign, l_end);
    }
}

void compile_star_expr(compiler_t *comp, vl_pn_t p) {
    compile_syntax_error(comp, p, VL_ERROR_TEXT("*x must be assignment target"));
}

void compile_binary_op_fixed(compiler_t *comp, vl_pn_t p) {
    static constexpr vl_binary_op_t ops[3] = {VL_BINARY_OP_OR, VL_BINARY_OP_XOR, VL_BINARY_OP_AND};
    // Indexed by the distance from prule::expr, so the rules for |, ^ and & must stay adjacent and
    // in this order.
    vl_binary_op_t op = ops[pn::rule(p) - prule::expr];
    compile_node(comp, S(p)->nodes[0]);
    for (size_t i = 1; i < pn::num_nodes(p); i++) {
        compile_node(comp, S(p)->nodes[i]);
        EMIT(binary_op, op);
    }
}

void compile_binary_op_tokens(compiler_t *comp, vl_pn_t p) {
    compile_node(comp, S(p)->nodes[0]);
    // Applied from left to right: a - b - c has five children and gives (a - b) - c. The token
    // number is turned into the operator by a fixed distance, so both lists must run alike.
    for (size_t i = 1; i + 1 < pn::num_nodes(p); i += 2) {
        compile_node(comp, S(p)->nodes[i + 1]);
        EMIT(binary_op, vl_binary_op_t(pn::token_kind(S(p)->nodes[i]) - 36));
    }
}

void compile_factor_2(compiler_t *comp, vl_pn_t p) {
    compile_node(comp, S(p)->nodes[1]);
    unsigned t = pn::token_kind(S(p)->nodes[0]);
    EMIT(unary_op, t == 63 ? VL_UNARY_OP_POSITIVE : t == 64 ? VL_UNARY_OP_NEGATIVE : VL_UNARY_OP_INVERT);
}

void compile_power(compiler_t *comp, vl_pn_t p) {
    compile_node(comp, S(p)->nodes[0]);
    compile_node(comp, S(p)->nodes[1]);
    EMIT(binary_op, VL_BINARY_OP_POWER);
}

void compile_atom_paren(compiler_t *comp, vl_pn_t p) {
    vl_pn_t c = S(p)->nodes[0];
    if (pn::is_null(c)) {
        EMIT(build, 0, VL_BC_BUILD_TUPLE);
    } else if (is_comprehension(c)) {
        compile_comprehension(comp, c, SCOPE_GEN_EXPR);
    } else {
        compile_generic_tuple(comp, c);
    }
}

void compile_atom_bracket(compiler_t *comp, vl_pn_t p) {
    vl_pn_t c = S(p)->nodes[0];
    if (pn::is_null(c)) {
        EMIT(build, 0, VL_BC_BUILD_LIST);
    } else if (pn::is_struct_kind(c, prule::testlist_comp)) {
        if (is_comprehension(c)) {
            compile_comprehension(comp, c, SCOPE_LIST_COMP);
        } else {
            compile_generic_all_nodes(comp, c);
            EMIT(build, pn::num_nodes(c), VL_BC_BUILD_LIST);
        }
    } else {
        compile_node(comp, c);
        EMIT(build, 1, VL_BC_BUILD_LIST);
    }
}

void compile_atom_brace(compiler_t *comp, vl_pn_t p) {
    vl_pn_t c = S(p)->nodes[0];
    if (pn::is_null(c)) {
        EMIT(build, 0, VL_BC_BUILD_MAP);
        return;
    }
    vl_pn_t first = c;
    vl_pn_t *rest = nullptr;
    size_t n_rest = 0;
    vl_pn_t list2 = 0;   // outlives the block: a one-item list points at it
    if (pn::is_struct_kind(c, prule::dictorsetmaker)) {
        first = S(c)->nodes[0];
        vl_pn_t tail = S(c)->nodes[1];
        if (pn::is_struct_kind(tail, prule::comp_for)) {
            // Both kinds share a node; a key:value item in front makes it a dict, a plain value a
            // set.
            compile_comprehension(comp, c,
                                  pn::is_struct_kind(first, prule::dictorsetmaker_item) ? SCOPE_DICT_COMP
                                                                                          : SCOPE_SET_COMP);
            return;
        }
        list2 = S(tail)->nodes[0];
        n_rest = pn::extract_list(&list2, prule::dictorsetmaker_list2, &rest);
    }
    bool is_dict = pn::is_struct_kind(first, prule::dictorsetmaker_item);
    // The first entry decides between dict and set, and every later one must agree. This is
    // checked before anything is emitted.
    for (size_t i = 0; i < n_rest; i++) {
        bool item_dict = pn::is_struct_kind(rest[i], prule::dictorsetmaker_item);
        if (item_dict != is_dict) {
            compile_syntax_error(comp, rest[i],
                                 is_dict ? VL_ERROR_TEXT("expecting key:value for dict")
                                         : VL_ERROR_TEXT("expecting just a value for set"));
            return;
        }
    }
    if (is_dict) {
        // The count given to the map is the number of entries about to follow; STORE_MAP then adds
        // them one at a time.
        EMIT(build, 1 + n_rest, VL_BC_BUILD_MAP);
        for (size_t i = 0; i <= n_rest; i++) {
            vl_pn_t item = i == 0 ? first : rest[i - 1];
            compile_node(comp, S(item)->nodes[1]);
            compile_node(comp, S(item)->nodes[0]);
            EMIT(store_map);
        }
    } else {
        compile_node(comp, first);
        for (size_t i = 0; i < n_rest; i++) {
            compile_node(comp, rest[i]);
        }
        EMIT(build, 1 + n_rest, VL_BC_BUILD_SET);
    }
}

// Expects the start on the stack and adds the stop and, if given, the step. Both x[1:] and x[1::]
// build from two values with None as the stop, x[1::2] pushes 1, None, 2, and x[1:5:2] pushes 1,
// 5, 2.
void compile_subscript_3_helper(compiler_t *comp, vl_pn_t p) {
    vl_pn_t c = S(p)->nodes[0];
    if (pn::is_null(c)) {
        EMIT(load_const_tok, ptok::KW_NONE);
        EMIT(build, 2, VL_BC_BUILD_SLICE);
    } else if (pn::is_struct_kind(c, prule::subscript_3c)) {
        EMIT(load_const_tok, ptok::KW_NONE);
        if (pn::is_null(S(c)->nodes[0])) {
            EMIT(build, 2, VL_BC_BUILD_SLICE);
        } else {
            compile_node(comp, S(c)->nodes[0]);
            EMIT(build, 3, VL_BC_BUILD_SLICE);
        }
    } else if (pn::is_struct_kind(c, prule::subscript_3d)) {
        compile_node(comp, S(c)->nodes[0]);
        vl_pn_t sliceop = S(c)->nodes[1];
        if (pn::is_null(S(sliceop)->nodes[0])) {
            EMIT(build, 2, VL_BC_BUILD_SLICE);
        } else {
            compile_node(comp, S(sliceop)->nodes[0]);
            EMIT(build, 3, VL_BC_BUILD_SLICE);
        }
    } else {
        compile_node(comp, c);
        EMIT(build, 2, VL_BC_BUILD_SLICE);
    }
}

void compile_subscript_2(compiler_t *comp, vl_pn_t p) {
    compile_node(comp, S(p)->nodes[0]);
    compile_subscript_3_helper(comp, S(p)->nodes[1]);
}

void compile_subscript_3(compiler_t *comp, vl_pn_t p) {
    // A slice without a start gets None in its place, and the rest is then the same as for a slice
    // with one.
    EMIT(load_const_tok, ptok::KW_NONE);
    compile_subscript_3_helper(comp, p);
}

void compile_dictorsetmaker_item(compiler_t *comp, vl_pn_t p) {
    // value, then key: the order STORE_COMP and STORE_MAP take them
    compile_node(comp, S(p)->nodes[1]);
    compile_node(comp, S(p)->nodes[0]);
}

void compile_yield_expr(compiler_t *comp, vl_pn_t p) {
    scope_t *s = comp->scope_cur;
    if (s->kind != SCOPE_FUNCTION && s->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, p, VL_ERROR_TEXT("'yield' outside function"));
        return;
    }
    vl_pn_t arg = S(p)->nodes[0];
    if (pn::is_null(arg)) {
        EMIT(load_const_tok, ptok::KW_NONE);
        EMIT(yield, false);
    } else if (pn::is_struct_kind(arg, prule::yield_arg_from)) {
        // The ASYNC flag is set in the enclosing scope's pass 1, so it is already there on the
        // first walk of this body.
        if (s->scope_flags & SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, p, VL_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, S(arg)->nodes[0]);
        compile_yield_from(comp);
    } else {
        compile_node(comp, arg);
        EMIT(yield, false);
    }
}

void compile_const_object(compiler_t *comp, vl_pn_t p) { EMIT(load_const_obj, vl_obj_t(S(p)->nodes[0])); }

void compile_funcdef_stmt(compiler_t *comp, vl_pn_t p) { compile_funcdef(comp, p); }

void compile_unexpected(compiler_t *comp, vl_pn_t p) { compile_syntax_error(comp, p, VL_ERROR_TEXT("invalid syntax")); }

typedef void (*compile_function_t)(compiler_t *, vl_pn_t);

// Indexed by rule number, so the entries must follow the order of the prule enumeration up to
// const_object. A rule added there without an entry here would shift the handlers after it.
constinit const compile_function_t compile_function[prule::const_object + 1] = {
    compile_generic_all_nodes,   // file_input
    compile_generic_all_nodes,   // file_input_2
    compile_decorated,
    compile_funcdef_stmt,
    compile_generic_all_nodes,   // simple_stmt_2
    compile_expr_stmt,
    compile_generic_tuple,       // testlist_star_expr
    compile_del_stmt,
    compile_pass_stmt,
    compile_break_stmt,
    compile_continue_stmt,
    compile_return_stmt,
    compile_yield_stmt,
    compile_raise_stmt,
    compile_import_name,
    compile_import_from,
    compile_global_stmt,
    compile_nonlocal_stmt,
    compile_assert_stmt,
    compile_async_stmt,
    compile_if_stmt,
    compile_while_stmt,
    compile_for_stmt,
    compile_try_stmt,
    compile_with_stmt,
    compile_generic_all_nodes,   // suite_block_stmts
    compile_namedexpr,
    compile_test_if_expr,
    compile_lambdef,
    compile_lambdef,             // lambdef_nocond
    compile_or_and_test,
    compile_or_and_test,
    compile_not_test_2,
    compile_comparison,
    compile_star_expr,
    compile_binary_op_fixed,     // expr
    compile_binary_op_fixed,     // xor_expr
    compile_binary_op_fixed,     // and_expr
    compile_binary_op_tokens,    // shift_expr
    compile_binary_op_tokens,    // arith_expr
    compile_binary_op_tokens,    // term
    compile_factor_2,
    compile_power,
    compile_atom_expr_await,
    compile_atom_expr_normal,
    compile_atom_paren,
    compile_atom_bracket,
    compile_atom_brace,
    compile_trailer_paren,
    compile_trailer_bracket,
    compile_trailer_period,
    compile_generic_tuple,       // subscriptlist
    compile_subscript_2,
    compile_subscript_3,
    compile_generic_tuple,       // testlist
    compile_dictorsetmaker_item,
    compile_classdef,
    compile_yield_expr,
    compile_const_object,
};

void compile_node(compiler_t *comp, vl_pn_t p) {
    // Deeply nested input recurses here; fail cleanly before the native
    // stack runs out.
    vl_cstack_check();
    if (pn::is_null(p)) {
        return;
    }
    if (pn::is_small_int(p)) {
        EMIT(load_const_small_int, pn::small_int_value(p));
    } else if (pn::is_id(p)) {
        compile_load_id(comp, id_qstr(p));
    } else if (pn::is_str(p)) {
        EMIT(load_const_str, pn::leaf_qstr(p));
    } else if (pn::is_token(p)) {
        if (pn::token_kind(p) != ptok::NEWLINE) {
            EMIT(load_const_tok, pn::token_kind(p));
        }
    } else {
        node_t *ps = S(p);
        // Kept up to date on each rule node, so that an exception thrown from the emitter can be
        // given a line.
        comp->cur_line = ps->source_line;
        EMIT(set_source_line, ps->source_line);
        unsigned r = pn::rule(p);
        // Rules after const_object are parts that their parent reads directly, such as elif lists.
        // One of them arriving here by itself is a syntax error.
        if (r <= prule::const_object) {
            compile_function[r](comp, p);
        } else {
            compile_unexpected(comp, p);
        }
    }
}

// ---------------------------------------------------------------------------
// Scopes

bool compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    comp->pass = pass;
    comp->scope_cur = scope;
    // Labels start again at 0 in every pass. The passes must ask for them in the same sequence, so
    // that a number means the same place each time.
    comp->next_label = 0;
    comp->break_label = NO_LABEL;
    comp->continue_label = NO_LABEL;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;
    vl_emit_common_t *ec = &comp->emit_common;
    ec->pass = pass;
    if (pass == VL_PASS_STACK_SIZE) {
        ec->children = nullptr;
    } else if (pass == VL_PASS_CODE_SIZE) {
        // The counter still holds the total from the stack-size pass of this same scope, which
        // compile_all runs just before. It has to be read here, before the reset below.
        comp->n_children = ec->ct_cur_child;
        ec->children = comp->n_children ? m_new<vl_raw_code_t *>(comp->n_children) : nullptr;
    }
    ec->ct_cur_child = 0;
    EMIT(start_pass, pass, scope);
    vl_pn_t p = scope->pn;
    if (scope->kind == SCOPE_MODULE) {
        // For an expression input the value itself is returned; other input runs for its effects
        // and returns None.
        if (comp->input_kind == 2) {
            vl_pn_t e = pn::is_struct_kind(p, prule::eval_input) ? S(p)->nodes[0] : p;
            compile_node(comp, e);
            EMIT(return_value);
        } else {
            compile_node(comp, p);
            EMIT(load_const_tok, ptok::KW_NONE);
            EMIT(return_value);
        }
    } else if (scope->kind == SCOPE_FUNCTION) {
        if (pass == VL_PASS_SCOPE) {
            compile_scope_params(comp, scope, S(p)->nodes[1], prule::typedargslist);
        }
        compile_node(comp, S(p)->nodes[3]);
        // Emitted for every function, so control that runs off the end of the body returns None.
        EMIT(load_const_tok, ptok::KW_NONE);
        EMIT(return_value);
    } else if (scope->kind == SCOPE_LAMBDA) {
        if (pass == VL_PASS_SCOPE) {
            compile_scope_params(comp, scope, S(p)->nodes[0], prule::varargslist);
        }
        compile_node(comp, S(p)->nodes[1]);
        // A lambda containing yield is a generator; the value of its expression is dropped and it
        // ends with None.
        if (scope->scope_flags & SCOPE_FLAG_GENERATOR) {
            EMIT(pop_top);
            EMIT(load_const_tok, ptok::KW_NONE);
        }
        EMIT(return_value);
    } else if (scope->kind == SCOPE_CLASS) {
        if (pass == VL_PASS_SCOPE) {
            scope_find_or_add_id(scope, VL_QSTR___class__, ID_INFO_KIND_LOCAL);
        }
        // The class body starts by setting __module__ from the module's __name__, and __qualname__
        // from the class name, so the body can read or replace both.
        compile_load_id(comp, VL_QSTR___name__);
        compile_store_id(comp, VL_QSTR___module__);
        EMIT(load_const_str, scope->simple_name);
        compile_store_id(comp, VL_QSTR___qualname__);
        compile_node(comp, S(p)->nodes[2]);
        id_info_t *id = scope_find(scope, VL_QSTR___class__);
        // The entry has become a cell only if a method uses __class__, for instance through
        // super(). The body then returns the cell; otherwise it returns None.
        if (id != nullptr && id->kind == ID_INFO_KIND_CELL) {
            EMIT(load_local, VL_QSTR___class__, id->local_num, false);
        } else {
            EMIT(load_const_tok, ptok::KW_NONE);
        }
        EMIT(return_value);
    } else {
        // Comprehension: the one parameter, named by the empty string so no
        // user name can clash with it, holds the outermost iterable.
        vl_pn_t comp_for = S(p)->nodes[1];
        if (pass == VL_PASS_SCOPE) {
            id_info_t *id = scope_find_or_add_id(scope, VL_QSTR_, ID_INFO_KIND_LOCAL);
            id->kind = ID_INFO_KIND_LOCAL;
            id->flags = ID_FLAG_IS_PARAM;
            scope->num_pos_args = 1;
        }
        if (scope->kind == SCOPE_GEN_EXPR) {
            // Lays out the four words of a loop iterator by hand. The argument is already an
            // iterator here, taken by compile_comprehension, so get_iter must not be applied
            // again.
            EMIT(load_null);
            compile_load_id(comp, VL_QSTR_);
            EMIT(load_null);
            EMIT(load_null);
        } else {
            uint8_t build = scope->kind == SCOPE_LIST_COMP   ? VL_BC_BUILD_LIST
                            : scope->kind == SCOPE_DICT_COMP ? VL_BC_BUILD_MAP
                                                             : VL_BC_BUILD_SET;
            // The empty collection goes below the iterator and stays there while STORE_COMP fills
            // it. At the end it is the only value left and is returned.
            EMIT(build, 0, build);
            compile_load_id(comp, VL_QSTR_);
            EMIT(get_iter, true);
        }
        compile_scope_comp_iter(comp, comp_for, S(p)->nodes[0], 0);
        if (scope->kind == SCOPE_GEN_EXPR) {
            EMIT(load_const_tok, ptok::KW_NONE);
        }
        EMIT(return_value);
    }
    // Pass 1 only collects names and labels and has no end step. In later passes the result of
    // end_pass tells compile_all whether the emitted code is final.
    if (pass == VL_PASS_SCOPE) {
        return true;
    }
    return EMIT(end_pass);
}

void compile_all(compiler_t *comp) {
    size_t max_labels = 0;
    // Runs also over scopes that are added while it is going on, since new ones are linked at the
    // tail.
    for (scope_t *s = comp->scope_head; s != nullptr && !error(comp); s = s->next) {
        compile_scope(comp, s, VL_PASS_SCOPE);
        for (size_t i = 0; i < s->id_info_len; i++) {
            // Resolved only after the whole scope has been walked, because a later assignment
            // could still make the name local. The parents are complete by then, so a matching
            // variable in one of them can be turned into a cell.
            if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, &s->id_info[i]);
            }
        }
        max_labels = vl_max<size_t>(max_labels, comp->next_label);
    }
    for (scope_t *s = comp->scope_head; s != nullptr && !error(comp); s = s->next) {
        // Slots are numbered after pass 1 has finished for all scopes: an inner function can still
        // turn an outer local into a cell, which affects the numbering.
        if (!scope_compute_locals(s)) {
            comp->scope_cur = s;
            compile_syntax_error(comp, s->pn, VL_ERROR_TEXT("too many locals"));
        }
    }
    if (error(comp)) {
        return;
    }
    // Sized by the largest scope of pass 1, so a later pass must not ask for more labels than pass
    // 1 did.
    emit_bc_set_max_num_labels(comp->emit, max_labels);
    for (scope_t *s = comp->scope_head; s != nullptr && !error(comp); s = s->next) {
        compile_scope(comp, s, VL_PASS_STACK_SIZE);
        if (error(comp)) {
            break;
        }
        compile_scope(comp, s, VL_PASS_CODE_SIZE);
        // Repeated until end_pass reports success. Each scope is finished before the next starts,
        // as the emitter and its child table are shared.
        while (!error(comp) && !compile_scope(comp, s, VL_PASS_EMIT)) {
        }
    }
}

void add_compile_traceback(compiler_t *comp, vl_obj_t exc, size_t line) {
    // The block name is that of the scope being compiled when the error came up, and the first
    // entry of the name table serves as the file.
    qstr block = comp->scope_cur ? qstr(comp->scope_cur->simple_name) : qstr(VL_QSTR__lt_module_gt_);
    vl_obj_exception_add_traceback(exc, comp->emit_common.qstr_list ? comp->emit_common.qstr_list[0] : 0, line,
                                   block);
}

}  // namespace

// The parser stores a list of one as the bare item, so callers use this to see none, one or many
// as an array. In the single case *nodes points at the caller's own variable, which must live as
// long as the array is used.
size_t pn::extract_list(vl_pn_t *p, unsigned r, vl_pn_t **nodes) {
    if (is_null(*p)) {
        *nodes = nullptr;
        return 0;
    }
    if (is_struct_kind(*p, r)) {
        *nodes = as_struct(*p)->nodes;
        return num_nodes(*p);
    }
    *nodes = p;
    return 1;
}

const vl_raw_code_t *vl_compile_to_raw_code(vl_pn_t root, unsigned input_kind, qstr source_file, bool is_repl,
                                            vl_module_context_t *context) {
    compiler_t *comp = m_new<compiler_t>(1);
    comp->is_repl = is_repl;
    comp->input_kind = input_kind;
    vl_emit_common_init(&comp->emit_common, source_file);
    comp->scope_head = scope_new(SCOPE_MODULE, root, VL_EMIT_OPT_NONE);
    comp->scope_cur = comp->scope_head;
    comp->emit = emit_bc_new(&comp->emit_common);

    nlr_buf_t nlr;
    // Thrown exceptions must land here, because errors are also raised from deep recursion that
    // has no return path.
    if (nlr_push(&nlr) == 0) {
        compile_all(comp);
        nlr_pop();
    } else {
        // A limit hit deep in the emitter: report it like a recorded error.
        vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);
        // Only a syntax error with nothing recorded before it becomes a compile error with a line.
        // Others, such as running out of memory or stack, pass on unchanged.
        if (vl_obj_is_subclass_fast(vl_obj_get_type(exc), &vl_type_SyntaxError) && comp->compile_error == 0) {
            comp->compile_error = exc;
            comp->compile_error_line = comp->cur_line;
        } else {
            vl_raise(exc);
        }
    }
    if (comp->compile_error != OBJ_NULL_HANDLE) {
        size_t line = comp->compile_error_line;
        // Errors on leaf nodes have no line of their own, so the start of the enclosing scope is
        // the best position available.
        if (line == 0 && comp->scope_cur != nullptr && pn::is_struct(comp->scope_cur->pn)) {
            line = S(comp->scope_cur->pn)->source_line;
        }
        vl_obj_t exc = comp->compile_error;
        add_compile_traceback(comp, exc, line);
        for (scope_t *s = comp->scope_head; s != nullptr;) {
            scope_t *next = s->next;
            scope_free(s);
            s = next;
        }
        vl_raise(exc);
    }

    // The module's tables in one block: qstr numbers (padded to a word),
    // then the constant objects.
    vl_emit_common_t *ec = &comp->emit_common;
    size_t n_obj;
    vl_obj_t *objs;
    vl_obj_list_get(ec->const_obj_list, &n_obj, &objs);
    // Rounds the name table up to a multiple of four bytes, so that the object table behind it is
    // aligned: 3 names take 6 bytes and are padded to 8.
    size_t qbytes = (ec->qstr_len * sizeof(uint16_t) + 3) & ~size_t(3);
    byte *block = static_cast<byte *>(m_malloc(qbytes + n_obj * sizeof(vl_obj_t) + 4));
    uint16_t *qtable = reinterpret_cast<uint16_t *>(block);
    for (size_t i = 0; i < ec->qstr_len; i++) {
        qtable[i] = ec->qstr_list[i];
    }
    vl_obj_t *otable = reinterpret_cast<vl_obj_t *>(block + qbytes);
    for (size_t i = 0; i < n_obj; i++) {
        otable[i] = objs[i];
    }
    // The context is filled only after a successful compilation. Nested code refers to names and
    // constants by their index in these two tables, so the order of the lists is kept as it is.
    context->constants.qstr_table = qtable;
    context->constants.obj_table = otable;
    context->constants.n_qstr = ec->qstr_len;
    context->constants.n_obj = n_obj;

    // Taken out before the scopes are freed, because the pointer is stored in the module scope.
    const vl_raw_code_t *rc = comp->scope_head->raw_code;
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    m_free(ec->qstr_list);
    m_free(ec->qstr_index);
    m_free(comp);
    return rc;
}

namespace {
// The callback receives only the address of node and casts it back to the guard, so node has to
// stay the first member.
struct tree_guard_t {
    nlr_jump_callback_node_t node;
    vl_parse_tree_t *tree;
};
void free_tree(void *p) { vl_parse_tree_clear(reinterpret_cast<tree_guard_t *>(p)->tree); }
}  // namespace

vl_obj_t vl_compile(vl_parse_tree_t *tree, qstr source_file, bool is_repl) {
    tree_guard_t guard;
    guard.tree = tree;
    // Registered before anything that can throw, so the tree is released on an exception too. The
    // final pop with true runs the same callback on the normal path, and the tree must not be used
    // after it.
    nlr_push_jump_callback(&guard.node, free_tree);
    vl_module_context_t *context = vl_obj_malloc<vl_module_context_t>(&vl_type_module);
    // The new module context borrows the current globals, so the compiled function runs in
    // whatever globals are installed when this is called.
    context->globals = vl_globals_get();
    unsigned kind = pn::is_struct_kind(tree->root, prule::eval_input) ? 2 : 1;
    const vl_raw_code_t *rc = vl_compile_to_raw_code(tree->root, kind, source_file, is_repl, context);
    nlr_pop_jump_callback(true);
    return vl_make_function_from_proto_fun(rc, context, nullptr);
}
