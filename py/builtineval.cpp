// compile, eval and exec: source text through the lexer, parser and
// compiler into a module function, run with chosen globals and locals; and
// the code object that compile() returns.
#include "py/builtin.h"

#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/runtime.h"

VL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(vl_type_code, VL_QSTR_code, 0);

// Compiles source (a str or any readable buffer) into a new code object
// whose module context has the given globals.
static vl_obj_code_t *compile_source(vl_obj_t source, qstr filename, vl_parse_input_kind_t kind,
                                     vl_obj_dict_t *globals) {
    const char *text;
    size_t len;
    if (vl_obj_is_str(source)) {
        text = vl_obj_str_get_data(source, &len);
    } else {
        vl_buffer_info_t info;
        vl_get_buffer(source, &info, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
        text = static_cast<const char *>(info.buf);
        len = info.len;
    }
    // source stays referenced by the caller's arguments while the lexer
    // reads the text in place
    vl_lexer_t *lex = vl_lexer_new_from_str_len(filename, text, len, 0);
    vl_parse_tree_t tree = vl_parse(lex, kind);
    vl_module_context_t *context = vl_obj_malloc<vl_module_context_t>(&vl_type_module);
    context->globals = globals;
    const vl_raw_code_t *rc =
        vl_compile_to_raw_code(tree.root, unsigned(kind), filename, kind == VL_PARSE_SINGLE_INPUT, context);
    vl_parse_tree_clear(&tree);
    vl_obj_code_t *code = vl_obj_malloc<vl_obj_code_t>(&vl_type_code);
    code->context = context;
    code->module_fun = vl_make_function_from_proto_fun(rc, context, nullptr);
    return code;
}

static vl_obj_t builtin_compile(size_t n_args, const vl_obj_t *args) {
    size_t len;
    if (!vl_obj_is_str(args[1])) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q, not %q"), qstr(VL_QSTR_filename),
                                qstr(VL_QSTR_str), vl_obj_get_type_qstr(args[1]));
    }
    const char *name = vl_obj_str_get_data(args[1], &len);
    qstr filename = qstr_from_strn(name, len);

    vl_parse_input_kind_t kind;
    vl_obj_t mode = args[2];
    if (mode == VL_OBJ_NEW_QSTR(VL_QSTR_exec)) {
        kind = VL_PARSE_FILE_INPUT;
    } else if (mode == VL_OBJ_NEW_QSTR(VL_QSTR_eval)) {
        kind = VL_PARSE_EVAL_INPUT;
    } else if (mode == VL_OBJ_NEW_QSTR(VL_QSTR_single)) {
        kind = VL_PARSE_SINGLE_INPUT;
    } else {
        vl_raise_ValueError(VL_ERROR_TEXT("bad compile mode"));
    }
    return VL_OBJ_FROM_PTR(compile_source(args[0], filename, kind, vl_globals_get()));
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_compile_obj, 3, 3, builtin_compile);

struct scope_restore_t {
    nlr_jump_callback_node_t node;
    vl_obj_dict_t *globals;
    vl_obj_dict_t *locals;
};

static void restore_scope(void *ctx) {
    scope_restore_t *saved = static_cast<scope_restore_t *>(ctx);
    vl_globals_set(saved->globals);
    vl_locals_set(saved->locals);
}

// Runs the code with globals and locals as the current dictionaries; the
// previous ones come back however the code ends.
static vl_obj_t run_code(vl_obj_code_t *code, vl_obj_dict_t *globals, vl_obj_dict_t *locals) {
    scope_restore_t saved;
    saved.globals = vl_globals_get();
    saved.locals = vl_locals_get();
    nlr_push_jump_callback(&saved.node, restore_scope);
    vl_globals_set(globals);
    vl_locals_set(locals);
    code->context->globals = globals;
    vl_obj_t ret = vl_call_function_0(code->module_fun);
    nlr_pop_jump_callback(true);
    return ret;
}

static vl_obj_t eval_exec(size_t n_args, const vl_obj_t *args, vl_parse_input_kind_t kind) {
    vl_obj_dict_t *globals = vl_globals_get();
    vl_obj_dict_t *locals = vl_locals_get();
    // globals given alone serve as the locals too
    for (size_t i = 1; i < n_args; i++) {
        if (args[i] == vl_const_none) {
            continue;
        }
        if (!vl_obj_is_dict_or_ordereddict(args[i])) {
            vl_raise_type(&vl_type_TypeError);
        }
        locals = VL_OBJ_TO_PTR<vl_obj_dict_t>(args[i]);
        if (i == 1) {
            globals = locals;
        }
    }
    vl_obj_code_t *code;
    if (vl_obj_is_type(args[0], &vl_type_code)) {
        code = VL_OBJ_TO_PTR<vl_obj_code_t>(args[0]);
    } else {
        code = compile_source(args[0], VL_QSTR__lt_string_gt_, kind, globals);
    }
    return run_code(code, globals, locals);
}

static vl_obj_t builtin_eval(size_t n_args, const vl_obj_t *args) {
    return eval_exec(n_args, args, VL_PARSE_EVAL_INPUT);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_eval_obj, 1, 3, builtin_eval);

static vl_obj_t builtin_exec(size_t n_args, const vl_obj_t *args) {
    eval_exec(n_args, args, VL_PARSE_FILE_INPUT);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_exec_obj, 1, 3, builtin_exec);
