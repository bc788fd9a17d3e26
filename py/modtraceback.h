// The traceback module's functions, for the module table and for native
// code that formats exceptions the same way.
#pragma once

#include "py/objfun.h"

struct vl_map_t;

// Parses (exc, value, tb, limit, file, chain) and prints the exception:
// print_exception to `print` (or to the file argument), format_exception
// into a list holding one string, which it returns.
vl_obj_t traceback_exception_common(bool is_print_exception, const vl_print_t *print, size_t n_args,
                                    const vl_obj_t *pos_args, vl_map_t *kw_args);

extern const vl_obj_fun_builtin_var_t traceback_format_exception_obj;
extern const vl_obj_fun_builtin_var_t traceback_print_exception_obj;
