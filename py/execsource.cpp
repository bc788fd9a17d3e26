// Compiling and running source: parse, compile and call the module
// function in given globals and locals (the file runner and module
// loading).
#include "py/execsource.h"

#include "py/compile.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objfunbc.h"
#include "py/runtime.h"

namespace {

// Restores the caller's globals and locals when a jump passes.
struct saved_scope_t {
    nlr_jump_callback_node_t node;
    vl_obj_dict_t *globals;
    vl_obj_dict_t *locals;
};

void restore_scope(void *ctx) {
    saved_scope_t *s = static_cast<saved_scope_t *>(ctx);
    vl_globals_set(s->globals);
    vl_locals_set(s->locals);
}

}  // namespace

vl_obj_t vl_parse_compile_execute(vl_lexer_t *lex, vl_parse_input_kind_t input_kind, vl_obj_dict_t *globals,
                                  vl_obj_dict_t *locals) {
    saved_scope_t saved;
    saved.globals = vl_globals_get();
    saved.locals = vl_locals_get();
    nlr_push_jump_callback(&saved.node, restore_scope);
    if (globals != nullptr) {
        vl_globals_set(globals);
        vl_locals_set(locals);
    }
    qstr source_name = lex->source_name;
    vl_parse_tree_t tree = vl_parse(lex, input_kind);
    // the compiler binds the module function to the current globals
    vl_obj_t fun = vl_compile(&tree, source_name, input_kind == VL_PARSE_SINGLE_INPUT);
    vl_obj_t ret = fun;
    if (globals != nullptr) {
        ret = vl_call_function_0(fun);
    }
    nlr_pop_jump_callback(true);
    return ret;
}

vl_obj_t vl_call_in_scope(vl_obj_t fun, vl_obj_dict_t *globals, vl_obj_dict_t *locals) {
    saved_scope_t saved;
    saved.globals = vl_globals_get();
    saved.locals = vl_locals_get();
    nlr_push_jump_callback(&saved.node, restore_scope);
    vl_globals_set(globals);
    vl_locals_set(locals);
    vl_obj_t ret = vl_call_function_0(fun);
    nlr_pop_jump_callback(true);
    return ret;
}
