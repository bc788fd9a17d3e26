// Arity checks, argument tables and value validators for native code.
#include "py/argcheck.h"

#include "py/map.h"
#include "py/runtime.h"

// Checks what native code was called with, in three layers that keep no state between calls. The
// arity check compares counts with a packed signature word; the table parser assigns positional
// and keyword values to entries, converts them by kind and fills in defaults; the validators test
// single values. vl_arg_parse_all_kw_array feeds the parser by laying a map over the caller's own
// pairs. The validators hand back the checked value, so one can wrap another, and the object ones
// share helpers that stop an absent handle before it is read.
void vl_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    size_t n_min = VL_OBJ_FUN_SIG_MIN(sig);
    size_t n_max = VL_OBJ_FUN_SIG_MAX(sig);
    if (n_kw > 0 && !VL_OBJ_FUN_SIG_TAKES_KW(sig)) {
        vl_raise_TypeError(VL_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // A fixed arity is settled here with one message for both directions: with minimum and maximum
    // 2, passing 3 reports 2 expected and 3 given.
    if (n_min == n_max) {
        if (n_args != n_min) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    int(n_min), int(n_args));
        }
        return;
    }
    // The message carries the shortfall, not the minimum: a minimum of 3 with 1 argument reports 2
    // missing.
    if (n_args < n_min) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function missing %d required positional arguments"),
                                int(n_min - n_args));
    }
    if (n_args > n_max) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function expected at most %d arguments, got %d"), int(n_max),
                                int(n_args));
    }
}

// ---------------------------------------------------------------------------
// Argument tables

// A keyword key is an interned-string handle (callers intern ** keys); a
// non-interned string is named through the interned copy if there is one.
static qstr keyword_name(vl_obj_t key) {
    if (vl_obj_is_qstr(key)) {
        return VL_OBJ_QSTR_VALUE(key);
    }
    if (vl_obj_is_str(key)) {
        size_t len;
        const char *data = vl_obj_str_get_data(key, &len);
        return qstr_find_strn(data, len);
    }
    return VL_QSTR_NULL;
}

VL_NORETURN static void raise_unexpected_keyword(qstr name) {
    vl_raise_TypeError_varg(VL_ERROR_TEXT("unexpected keyword argument '%q'"), name);
}

// Entry i takes pos[i] while i is below n_pos; later entries are looked up by name or get their
// default. Surplus input is found by comparing what was consumed with what was given. With entries
// a, b, c, one positional value and the keyword c, a comes from pos, b from its default and c from
// the map, so both counts agree. Values are stored as the loop runs, so out_vals may be partly
// filled when an error is raised.
void vl_arg_parse_all(size_t n_pos, const vl_obj_t *pos, vl_map_t *kws, size_t n_allowed,
                      const vl_arg_t *allowed, vl_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        vl_obj_t given;
        if (i < n_pos) {
            // Positions map straight to table indexes, so keyword-only entries have to follow the
            // positional ones in the table.
            if (allowed[i].flags & VL_ARG_KW_ONLY) {
                vl_raise_TypeError(VL_ERROR_TEXT("extra positional arguments given"));
            }
            pos_found++;
            given = pos[i];
        } else {
            vl_map_elem_t *kw = nullptr;
            if (kws != nullptr) {
                kw = vl_map_lookup(kws, VL_OBJ_NEW_QSTR(allowed[i].qst), VL_MAP_LOOKUP);
            }
            if (kw == nullptr) {
                if (allowed[i].flags & VL_ARG_REQUIRED) {
                    vl_raise_TypeError_varg(VL_ERROR_TEXT("'%q' argument required"), qstr(allowed[i].qst));
                }
                // The default is copied without conversion, so the table must hold it in the
                // member that matches the entry's kind, such as u_int for VL_ARG_INT.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given = kw->value;
        }
        // Kinds are numbers, not separate bits: VL_ARG_OBJ is 3, which equals BOOL | INT, so the
        // whole masked value has to be compared.
        switch (allowed[i].flags & VL_ARG_KIND_MASK) {
            case VL_ARG_BOOL:
                out_vals[i].u_bool = vl_obj_is_true(given);
                break;
            case VL_ARG_INT:
                out_vals[i].u_int = vl_obj_get_int(given);
                break;
            default:
                out_vals[i].u_obj = given;
                break;
        }
    }
    // Catches a table shorter than the positional list: 2 entries and 3 values leave pos_found at
    // 2.
    if (pos_found < n_pos) {
        vl_raise_TypeError(VL_ERROR_TEXT("extra positional arguments given"));
    }
    // Some keyword was not consumed. With entries a and b, the call (1, a=2) fills a by position,
    // so kws_found stays 0 while used is 1.
    if (kws != nullptr && kws_found < kws->used) {
        // Name the first keyword that matches no entry that could take a
        // keyword; one that repeats a positional argument is among them.
        for (size_t k = 0; k < kws->alloc; k++) {
            // The walk covers alloc slots rather than used ones, since filled slots need not be
            // contiguous; the others are skipped.
            const vl_map_elem_t &e = kws->table[k];
            if (!vl_map_slot_is_filled(e.key)) {
                continue;
            }
            bool matched = false;
            // Starting at n_pos leaves out entries already filled by position, so in the call (1,
            // a=2) the keyword a finds no match and is named in the error.
            for (size_t i = n_pos; i < n_allowed && !matched; i++) {
                matched = vl_obj_equal(e.key, VL_OBJ_NEW_QSTR(allowed[i].qst));
            }
            if (!matched) {
                raise_unexpected_keyword(keyword_name(e.key));
            }
        }
        // Reached when every filled key has a matching entry and the counts still differ, for
        // example when one name occupies two slots.
        vl_raise_TypeError(VL_ERROR_TEXT("extra keyword arguments given"));
    }
}

void vl_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const vl_obj_t *args, size_t n_allowed,
                               const vl_arg_t *allowed, vl_arg_val_t *out_vals) {
    vl_map_t kw_args;
    // For n_pos 1 and n_kw 1, args holds value, key, value and the map's table starts at args + 1.
    // The map borrows that storage, so args must stay valid during the parse. Without keywords the
    // map is empty rather than null.
    vl_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    vl_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

void vl_arg_error_invalid(qstr arg_name) {
    vl_raise_ValueError_varg(VL_ERROR_TEXT("Invalid %q"), arg_name);
}

void vl_arg_error_unimpl_kw() {
    vl_raise_NotImplementedError(VL_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

// ---------------------------------------------------------------------------
// Validators

vl_int_t vl_arg_validate_int_min(vl_int_t i, vl_int_t min, qstr arg_name) {
    if (i < min) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q must be >= %d"), arg_name, int(min));
    }
    return i;
}

vl_int_t vl_arg_validate_int_max(vl_int_t i, vl_int_t max, qstr arg_name) {
    if (i > max) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q must be <= %d"), arg_name, int(max));
    }
    return i;
}

// Both bounds are inclusive.
vl_int_t vl_arg_validate_int_range(vl_int_t i, vl_int_t min, vl_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q must be %d-%d"), arg_name, int(min), int(max));
    }
    return i;
}

// Null and the sentinel look like pointers but are no objects: an absent
// argument must fail validation, not be read through.
static bool is_absent(vl_obj_t obj) {
    return obj == OBJ_NULL_HANDLE || obj == OBJ_SENTINEL_HANDLE;
}

// Type name of a value for messages; an absent value reads as None.
static qstr value_type_name(vl_obj_t obj) {
    if (is_absent(obj)) {
        return VL_QSTR_NoneType;
    }
    return vl_obj_get_type_qstr(obj);
}

VL_NORETURN static void raise_wrong_type(qstr arg_name, qstr want, vl_obj_t obj) {
    vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, want, value_type_name(obj));
}

vl_int_t vl_arg_validate_type_int(vl_obj_t obj, qstr arg_name) {
    vl_int_t value;
    // The absence test must come first, so that the conversion never receives a null or sentinel
    // handle. The conversion reports failure by its result, which lets the error name the
    // argument.
    if (is_absent(obj) || !vl_obj_get_int_maybe(obj, &value)) {
        raise_wrong_type(arg_name, VL_QSTR_int, obj);
    }
    return value;
}

vl_float_t vl_arg_validate_type_float(vl_obj_t obj, qstr arg_name) {
    vl_float_t value;
    if (is_absent(obj) || !vl_obj_get_float_maybe(obj, &value)) {
        raise_wrong_type(arg_name, VL_QSTR_float, obj);
    }
    return value;
}

vl_float_t vl_arg_validate_float_range(vl_float_t f, vl_int_t min, vl_int_t max, qstr arg_name) {
    // Written so that NaN, which compares false with everything, is refused.
    if (!(f >= vl_float_t(min) && f <= vl_float_t(max))) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q must be %d-%d"), arg_name, int(min), int(max));
    }
    return f;
}

// The type is settled before the range, so a value that is no number raises TypeError and a number
// out of bounds raises ValueError.
vl_float_t vl_arg_validate_obj_float_range(vl_obj_t obj, vl_int_t min, vl_int_t max, qstr arg_name) {
    return vl_arg_validate_float_range(vl_arg_validate_type_float(obj, arg_name), min, max, arg_name);
}

vl_float_t vl_arg_validate_obj_float_non_negative(vl_obj_t obj, vl_float_t default_for_null, qstr arg_name) {
    // Null alone selects the default; the sentinel goes on to the type check and raises. The
    // default passes through the same sign test below, so a negative or NaN default is refused
    // too.
    vl_float_t f = obj == OBJ_NULL_HANDLE ? default_for_null : vl_arg_validate_type_float(obj, arg_name);
    if (!(f >= 0.0f)) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return f;
}

size_t vl_arg_validate_length(size_t length, size_t required_length, qstr arg_name) {
    if (length != required_length) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q length must be %d"), arg_name, int(required_length));
    }
    return length;
}

size_t vl_arg_validate_length_min(size_t length, size_t min, qstr arg_name) {
    if (length < min) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q length must be >= %d"), arg_name, int(min));
    }
    return length;
}

size_t vl_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name) {
    if (length < min || length > max) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q length must be %d-%d"), arg_name, int(min), int(max));
    }
    return length;
}

// The maximum is the last valid index, not the length: for 4 items pass 0 and 3. Negative indexes
// are not wrapped, and the error is IndexError rather than ValueError.
vl_int_t vl_arg_validate_index_range(vl_int_t index, vl_int_t min, vl_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        vl_raise_msg_varg(&vl_type_IndexError, VL_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

static bool is_object_of_exact_type(vl_obj_t obj, const vl_obj_type_t *type) {
    // The order matters: the type field may be read only once the handle is known to be present
    // and to point to an object.
    return !is_absent(obj) && vl_obj_is_obj(obj) &&
           VL_OBJ_TO_PTR<const vl_obj_base_t>(obj)->type == type;
}

vl_obj_t vl_arg_validate_type(vl_obj_t obj, const vl_obj_type_t *type, qstr arg_name) {
    if (!is_object_of_exact_type(obj, type)) {
        raise_wrong_type(arg_name, qstr(type->name), obj);
    }
    return obj;
}

vl_obj_t vl_arg_validate_type_or_none(vl_obj_t obj, const vl_obj_type_t *type, qstr arg_name) {
    // None is matched by identity before the type test. An absent handle is not None and still
    // raises, although the message calls its type NoneType.
    if (obj != vl_const_none && !is_object_of_exact_type(obj, type)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, qstr(type->name),
                                qstr(VL_QSTR_None), value_type_name(obj));
    }
    return obj;
}
