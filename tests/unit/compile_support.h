// Test helpers: compile Python source through the lexer, parser and
// compiler and show the result as disassembly text.
#pragma once

#include <string>

#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "tests/unit/vm_fixture.h"

namespace comptest {

struct compiled_t {
    const vl_raw_code_t *rc;
    vl_module_context_t *ctx;
};

struct compile_args_t {
    const char *src;
    vl_parse_input_kind_t kind;
    bool is_repl;
    compiled_t out;
};

inline void compile_fn(void *p) {
    compile_args_t *a = static_cast<compile_args_t *>(p);
    qstr name = qstr_from_str("<stdin>");
    vl_lexer_t *lex = vl_lexer_new_from_str_len(name, a->src, strlen(a->src), 0);
    vl_parse_tree_t tree = vl_parse(lex, a->kind);
    a->out.ctx = m_new<vl_module_context_t>(1);
    a->out.rc = vl_compile_to_raw_code(tree.root, a->kind, name, a->is_repl, a->out.ctx);
    vl_parse_tree_clear(&tree);
}

// Compiles src; returns the raised exception or null, and the result in *out.
inline vl_obj_t compile(const char *src, compiled_t *out, vl_parse_input_kind_t kind = VL_PARSE_FILE_INPUT,
                        bool is_repl = false) {
    compile_args_t a{src, kind, is_repl, {nullptr, nullptr}};
    vl_obj_t exc = vmtest::catch_raise(compile_fn, &a);
    *out = a.out;
    return exc;
}

inline std::string disasm(const compiled_t &c, bool all = true) {
    // Printing allocates (big-integer constants), and only a pointer to the
    // start of a block keeps it alive: hold the heads of the context and the
    // code in memory while the printer runs on interior pointers.
    const void *volatile keep_ctx = c.ctx;
    const void *volatile keep_rc = c.rc;
    std::string out;
    vl_print_t print{&out, [](void *d, const char *s, size_t n) { static_cast<std::string *>(d)->append(s, n); }};
    if (all) {
        vl_bytecode_print_all(&print, c.rc, &c.ctx->constants);
    } else {
        vl_bytecode_print(&print, c.rc, &c.ctx->constants);
    }
    (void)keep_ctx;
    (void)keep_rc;
    return out;
}

// Disassembly of src, or "error: <exception text>".
inline std::string disasm_src(const char *src, vl_parse_input_kind_t kind = VL_PARSE_FILE_INPUT, bool is_repl = false) {
    compiled_t c;
    vl_obj_t exc = compile(src, &c, kind, is_repl);
    if (exc != OBJ_NULL_HANDLE) {
        return "error: " + vmtest::exc_text(exc);
    }
    return disasm(c);
}

}  // namespace comptest
