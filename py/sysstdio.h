// The console's standard streams as Python objects (sys.stdin, sys.stdout,
// sys.stderr): constant records of one stream type.
#pragma once

#include "py/obj.h"

struct vl_obj_stdio_t {
    vl_obj_base_t base;
    int fd;   // 0 stdin, 1 stdout, 2 stderr
};

extern const vl_obj_type_t vl_type_textio;
extern const vl_obj_stdio_t vl_sys_stdin_obj;
extern const vl_obj_stdio_t vl_sys_stdout_obj;
extern const vl_obj_stdio_t vl_sys_stderr_obj;
