// Argument checking for native code: the arity check of native functions,
// declarative argument tables for constructors and methods, and the value
// validators whose messages are the same across every module.
//
// Every function here returns only on success; a bad call or value raises.
#pragma once

#include "py/obj.h"

struct vl_map_t;

// Signature word of a variable-arity native function:
// minimum << 17 | maximum << 1 | takes-keywords.
constexpr uint32_t VL_OBJ_FUN_ARGS_MAX = 0xFFFF;
constexpr uint32_t VL_OBJ_FUN_MAKE_SIG(uint32_t n_min, uint32_t n_max, bool takes_kw) {
    return (n_min << 17) | (n_max << 1) | (takes_kw ? 1u : 0u);
}
constexpr uint32_t VL_OBJ_FUN_SIG_MIN(uint32_t sig) { return sig >> 17; }
constexpr uint32_t VL_OBJ_FUN_SIG_MAX(uint32_t sig) { return (sig >> 1) & 0xFFFF; }
constexpr bool VL_OBJ_FUN_SIG_TAKES_KW(uint32_t sig) { return (sig & 1) != 0; }

void vl_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
inline void vl_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    vl_arg_check_num_sig(n_args, n_kw, VL_OBJ_FUN_MAKE_SIG(uint32_t(n_args_min), uint32_t(n_args_max), takes_kw));
}

// ---------------------------------------------------------------------------
// Argument tables

enum : uint16_t {
    VL_ARG_BOOL = 0x001,
    VL_ARG_INT = 0x002,
    VL_ARG_OBJ = 0x003,
    VL_ARG_KIND_MASK = 0x0FF,
    VL_ARG_REQUIRED = 0x100,
    VL_ARG_KW_ONLY = 0x200,
};

// One parsed value. u_rom_obj is the spelling for defaults in constant
// tables (VL_ROM_PTR(&obj), VL_ROM_NONE...); it reads back as u_obj.
union vl_arg_val_t {
    bool u_bool;
    vl_int_t u_int;
    vl_obj_t u_obj;
    vl_rom_obj_t u_rom_obj;
};
static_assert(sizeof(vl_arg_val_t) == sizeof(vl_obj_t), "a parsed value is one word");

struct vl_arg_t {
    uint16_t qst;
    uint16_t flags;
    vl_arg_val_t defval;
};

// Parses n_pos positional values and the keyword map kws (null when there
// are no keywords) against the table `allowed` of n_allowed entries into
// out_vals (n_allowed values, in table order).
void vl_arg_parse_all(size_t n_pos, const vl_obj_t *pos, vl_map_t *kws, size_t n_allowed,
                      const vl_arg_t *allowed, vl_arg_val_t *out_vals);
// The same for an argument array as calls pass it: n_pos values, then n_kw
// (key, value) pairs with interned keys. The keyword map is built over the
// pairs in place.
void vl_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const vl_obj_t *args, size_t n_allowed,
                               const vl_arg_t *allowed, vl_arg_val_t *out_vals);

VL_NORETURN void vl_arg_error_invalid(qstr arg_name);
VL_NORETURN void vl_arg_error_unimpl_kw();

// ---------------------------------------------------------------------------
// Validators. Each takes the argument's name for its message and returns the
// (possibly converted) value when it is acceptable.

vl_int_t vl_arg_validate_int_min(vl_int_t i, vl_int_t min, qstr arg_name);
vl_int_t vl_arg_validate_int_max(vl_int_t i, vl_int_t max, qstr arg_name);
vl_int_t vl_arg_validate_int_range(vl_int_t i, vl_int_t min, vl_int_t max, qstr arg_name);
vl_int_t vl_arg_validate_type_int(vl_obj_t obj, qstr arg_name);
vl_float_t vl_arg_validate_type_float(vl_obj_t obj, qstr arg_name);
vl_float_t vl_arg_validate_float_range(vl_float_t f, vl_int_t min, vl_int_t max, qstr arg_name);
vl_float_t vl_arg_validate_obj_float_range(vl_obj_t obj, vl_int_t min, vl_int_t max, qstr arg_name);
// obj null (argument absent) gives default_for_null.
vl_float_t vl_arg_validate_obj_float_non_negative(vl_obj_t obj, vl_float_t default_for_null, qstr arg_name);
size_t vl_arg_validate_length(size_t length, size_t required_length, qstr arg_name);
size_t vl_arg_validate_length_min(size_t length, size_t min, qstr arg_name);
size_t vl_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name);
vl_int_t vl_arg_validate_index_range(vl_int_t index, vl_int_t min, vl_int_t max, qstr arg_name);
// Exactly `type` (no subclasses); immediates and null never match.
vl_obj_t vl_arg_validate_type(vl_obj_t obj, const vl_obj_type_t *type, qstr arg_name);
vl_obj_t vl_arg_validate_type_or_none(vl_obj_t obj, const vl_obj_type_t *type, qstr arg_name);
