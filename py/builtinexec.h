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
