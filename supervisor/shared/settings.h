// The settings file "/settings.toml" on the internal drive: lines of the
// form key = value, read with typed getters. Every getter takes the key as
// a NUL-terminated byte string.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"

enum settings_err_t {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,        // no drive or no file
    SETTINGS_ERR_UNICODE = 2,     // a \u or \U escape that is not a character
    SETTINGS_ERR_LENGTH = 3,      // value longer than the caller's buffer
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,   // syntax or type mismatch
};

settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
settings_err_t settings_get_buf_terminated(const char *key, char *buffer, size_t size, bool *quoted);
settings_err_t settings_get_int(const char *key, int32_t *value);
settings_err_t settings_get_str(const char *key, char *buffer, size_t size);
settings_err_t settings_get_obj(const char *key, vl_obj_t *value);
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);

// With a fixed-buffer vstr, settings_get_vstr stores no byte beyond the
// buffer but goes on counting: a length above vstr->alloc means the value
// did not fit. settings_get_buf_terminated then answers SETTINGS_ERR_LENGTH
// with an empty string in the buffer; a value is never cut short.

// Reads the settings from memory instead of the drive's "/settings.toml"
// until called with null (tests and the fuzz driver).
void settings_use_text(const char *text, size_t len);

// Typed readers that print no report (SETTINGS_ERR_BAD_VALUE for a quoted
// value or one that is not of the type).
settings_err_t settings_get_int_quiet(const char *key, int32_t *value);
settings_err_t settings_get_bool(const char *key, bool *value);
settings_err_t settings_get_float(const char *key, vl_float_t *value);

// Sizes of the collected heap's first area and of the Python stack for the
// next interpreter: TALLOW_HEAP_START_SIZE and TALLOW_PYSTACK_SIZE when the
// setting is an integer above 0 and the board is not in safe mode, else the
// defaults (8192 and 2048 bytes). A malformed value prints its report and
// gives the default.
void supervisor_get_vm_sizes(size_t *heap, size_t *pystack);
