// Running one unit of source (a typed statement, a pasted block, an
// uploaded program, a file) and the two prompt loops built on it.
#pragma once

#include <cstdint>

#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"
#include "py/obj.h"
#include "py/parse.h"
#include "py/qstr.h"

struct pyexec_result_t {
    int32_t return_code;
    vl_obj_t exception;
    int32_t exception_line;
    char exception_filename[33];
};

// Bits of a result code.
constexpr int32_t PYEXEC_FORCED_EXIT = 0x100;
constexpr int32_t PYEXEC_EXCEPTION = 0x200;
constexpr int32_t PYEXEC_DEEP_SLEEP = 0x400;
constexpr int32_t PYEXEC_RELOAD = 0x800;

// Execution flags.
constexpr unsigned EXEC_MARK_END = 0x01;
constexpr unsigned EXEC_COMPILE_REPL = 0x04;
constexpr unsigned EXEC_SOURCE_STRING = 0x10;
constexpr unsigned EXEC_SOURCE_PATH = 0x20;
constexpr unsigned EXEC_SOURCE_READER = 0x40;

enum pyexec_mode_kind_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
};
// Survives soft reboots.
extern pyexec_mode_kind_t pyexec_mode_kind;

// Runs one unit. source is a vstr_t (EXEC_SOURCE_STRING), a NUL-terminated
// path (EXEC_SOURCE_PATH), a vl_reader_t (EXEC_SOURCE_READER) or a lexer.
// Returns the result code and fills result when it is not null.
int parse_compile_execute(const void *source, vl_parse_input_kind_t input_kind, unsigned exec_flags,
                          pyexec_result_t *result);

int pyexec_file(const char *filename, pyexec_result_t *result);
int pyexec_raw_repl();
int pyexec_friendly_repl();

// Prints exc with its traceback; an exception raised while printing (a
// __repr__ that fails) ends the printing instead of escaping. False then.
struct vl_print_t;
bool pyexec_print_exception(const vl_print_t *print, vl_obj_t exc);

// The banner line, without line ends.
void pyexec_print_banner();
