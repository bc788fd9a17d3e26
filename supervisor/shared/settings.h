// The settings file "/settings.toml" on the internal drive: lines of the
// form key = value, read with typed getters. Every getter takes the key as
// a NUL-terminated byte string.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/misc.h"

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
