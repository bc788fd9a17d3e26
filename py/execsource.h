// Compiling and running source in given globals and locals.
#pragma once

#include "py/lexer.h"
#include "py/obj.h"
#include "py/parse.h"

struct vl_obj_dict_t;

// Installs globals and locals, parses the lexer's source (the lexer is
// consumed), compiles it and calls the module function, and restores the
// caller's pair, also when an exception passes. Single input compiles in
// the prompt's mode. With globals null, only compiles and returns the
// module function (bound to the current globals).
vl_obj_t vl_parse_compile_execute(vl_lexer_t *lex, vl_parse_input_kind_t input_kind, vl_obj_dict_t *globals,
                                  vl_obj_dict_t *locals);
// Calls fun with globals and locals installed, restoring the caller's pair
// also when an exception passes (a loaded .vly module's function).
vl_obj_t vl_call_in_scope(vl_obj_t fun, vl_obj_dict_t *globals, vl_obj_dict_t *locals);

// The import statement's steps (py/builtinimport.cpp): `import name`
// (through a builtins.__import__ override when there is one), `from m
// import x` and `from m import *`.
vl_obj_t vl_import_name(qstr name, vl_obj_t fromlist, vl_obj_t level);
vl_obj_t vl_import_from(vl_obj_t module, qstr name);
void vl_import_all(vl_obj_t module);
// __import__(name, globals=None, locals=None, fromlist=None, level=0):
// the top-level package when fromlist is None, else the leaf module.
vl_obj_t vl_builtin___import___default(size_t n_args, const vl_obj_t *args);
