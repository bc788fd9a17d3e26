// The time module: monotonic clocks from the supervisor tick, sleeping that
// keeps background work running, and calendar conversion from 2000 on. The
// board has no real-time clock.
#include <cmath>

#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-module/time/__init__.h"

extern const vl_obj_type_t time_struct_time_type;

namespace {

constexpr size_t STRUCT_TIME_FIELDS = 9;

constinit const qstr struct_time_fields[STRUCT_TIME_FIELDS] = {
    VL_QSTR_tm_year, VL_QSTR_tm_mon, VL_QSTR_tm_mday, VL_QSTR_tm_hour, VL_QSTR_tm_min,
    VL_QSTR_tm_sec, VL_QSTR_tm_wday, VL_QSTR_tm_yday, VL_QSTR_tm_isdst,
};

// Seconds of 2000-01-01 00:00:00 since 1970.
constexpr int64_t SECONDS_2000 = 946684800;

VL_NORETURN void raise_no_rtc() {
    vl_raise_RuntimeError(VL_ERROR_TEXT("RTC is not supported on this board"));
}

vl_obj_t time_monotonic() {
    return vl_obj_new_float(vl_float_t(common_hal_time_monotonic_ms()) / 1000.0f);
}
VL_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

vl_obj_t time_monotonic_ns() {
    return vl_obj_new_int_from_ull(common_hal_time_monotonic_ns());
}
VL_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

vl_obj_t time_sleep(vl_obj_t seconds_in) {
    vl_float_t ms = nearbyintf(vl_obj_get_float(seconds_in) * 1000.0f);
    if (!(ms >= 0)) {
        vl_arg_validate_int_min(-1, 0, VL_QSTR_seconds);
    }
    // about 49 days at most: the delay counts in 32 bits
    uint32_t n = ms >= 4294967040.0f ? UINT32_MAX : uint32_t(ms);
    common_hal_time_delay_ms(n);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

vl_obj_t time_time() {
    raise_no_rtc();
}
VL_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

// ---------------------------------------------------------------------------
// struct_time: a tuple of nine items whose fields are also attributes.

vl_obj_t new_struct_time(const vl_obj_t *items) {
    vl_obj_tuple_t *t = vl_obj_malloc_var<vl_obj_tuple_t, vl_obj_t>(STRUCT_TIME_FIELDS, &time_struct_time_type);
    t->len = STRUCT_TIME_FIELDS;
    for (size_t i = 0; i < STRUCT_TIME_FIELDS; i++) {
        t->items[i] = items[i];
    }
    return VL_OBJ_FROM_PTR(t);
}

vl_obj_t struct_time_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 1, 1, false);
    size_t len;
    vl_obj_t *items;
    vl_obj_get_array(args[0], &len, &items);
    vl_arg_validate_length(len, STRUCT_TIME_FIELDS, VL_QSTR_value);
    return new_struct_time(items);
}

void struct_time_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    const vl_obj_tuple_t *self = VL_OBJ_TO_PTR<const vl_obj_tuple_t>(self_in);
    vl_print_str(print, "time.struct_time(");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            vl_print_str(print, ", ");
        }
        vl_printf(print, "%q=", struct_time_fields[i]);
        vl_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    vl_print_str(print, ")");
}

void struct_time_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != OBJ_NULL_HANDLE) {
        return;   // read-only
    }
    const vl_obj_tuple_t *self = VL_OBJ_TO_PTR<const vl_obj_tuple_t>(self_in);
    for (size_t i = 0; i < STRUCT_TIME_FIELDS; i++) {
        if (struct_time_fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
    dest[1] = OBJ_SENTINEL_HANDLE;   // tuple methods
}

vl_obj_t time_localtime(size_t n_args, const vl_obj_t *args) {
    if (n_args == 0 || args[0] == vl_const_none) {
        raise_no_rtc();
    }
    vl_obj_t arg = args[0];
    int64_t secs;
    if (vl_obj_is_float(arg)) {
        vl_float_t f = vl_obj_get_float(arg);
        secs = f >= 0 && f < 4294967296.0f ? int64_t(f) : -1;
    } else if (vl_obj_is_small_int(arg)) {
        secs = VL_OBJ_SMALL_INT_VALUE(arg);
    } else if (vl_obj_is_type(arg, &vl_type_int)) {
        // a long integer: only values up to 2^32 - 1 have a date here
        uint32_t mag;
        bool neg;
        if (vl_obj_int_big_num_bits(arg) <= 32 && vl_obj_int_big_magnitude_word(arg, &mag, &neg) && !neg) {
            secs = mag;
        } else {
            secs = -1;
        }
    } else {
        secs = vl_obj_get_int(arg);
    }
    if (secs < SECONDS_2000) {
        vl_raise_msg(&vl_type_OverflowError, VL_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_to_struct_time(uint64_t(secs), &tm);
    vl_obj_t items[STRUCT_TIME_FIELDS] = {
        VL_OBJ_NEW_SMALL_INT(tm.tm_year), VL_OBJ_NEW_SMALL_INT(tm.tm_mon),  VL_OBJ_NEW_SMALL_INT(tm.tm_mday),
        VL_OBJ_NEW_SMALL_INT(tm.tm_hour), VL_OBJ_NEW_SMALL_INT(tm.tm_min),  VL_OBJ_NEW_SMALL_INT(tm.tm_sec),
        VL_OBJ_NEW_SMALL_INT(tm.tm_wday), VL_OBJ_NEW_SMALL_INT(tm.tm_yday), VL_OBJ_NEW_SMALL_INT(-1),
    };
    return new_struct_time(items);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

vl_obj_t time_mktime(vl_obj_t t) {
    if (!vl_obj_is_type(t, &vl_type_tuple) && !vl_obj_is_type(t, &time_struct_time_type)) {
        vl_arg_validate_type(t, &vl_type_tuple, VL_QSTR_value);
    }
    size_t len;
    vl_obj_t *items;
    vl_obj_get_array(t, &len, &items);
    if (len != STRUCT_TIME_FIELDS) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                int(STRUCT_TIME_FIELDS), int(len));
    }
    int64_t f[6];
    for (size_t i = 0; i < 6; i++) {
        f[i] = vl_obj_get_int(items[i]);
    }
    int64_t year;
    int64_t secs = timeutils_seconds_since_1970(f[0], f[1], f[2], f[3], f[4], f[5], &year);
    if (year < 2000) {
        vl_raise_msg_varg(&vl_type_OverflowError, VL_ERROR_TEXT("%q out of range"), VL_QSTR_tm_year);
    }
    return vl_obj_new_int_from_uint(vl_uint_t(uint32_t(secs)));
}
VL_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

}  // namespace

VL_DEFINE_CONST_OBJ_TYPE(time_struct_time_type, VL_QSTR_struct_time, TYPE_FLAG_EQ_ANY_TYPE,
    make_new, struct_time_make_new, print, struct_time_print, unary_op, vl_obj_tuple_unary_op,
    binary_op, vl_obj_tuple_binary_op, subscr, vl_obj_tuple_subscr, attr, struct_time_attr,
    getiter, vl_obj_tuple_getiter);

constinit const vl_rom_map_elem_t time_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_time)},
    {VL_ROM_QSTR(VL_QSTR_monotonic), VL_ROM_PTR(&time_monotonic_obj)},
    {VL_ROM_QSTR(VL_QSTR_monotonic_ns), VL_ROM_PTR(&time_monotonic_ns_obj)},
    {VL_ROM_QSTR(VL_QSTR_sleep), VL_ROM_PTR(&time_sleep_obj)},
    {VL_ROM_QSTR(VL_QSTR_localtime), VL_ROM_PTR(&time_localtime_obj)},
    {VL_ROM_QSTR(VL_QSTR_mktime), VL_ROM_PTR(&time_mktime_obj)},
    {VL_ROM_QSTR(VL_QSTR_time), VL_ROM_PTR(&time_time_obj)},
    {VL_ROM_QSTR(VL_QSTR_struct_time), VL_ROM_PTR(&time_struct_time_type)},
};
VL_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);
VL_DEFINE_CONST_MODULE(time_module, time_module_globals);
VL_REGISTER_MODULE(VL_QSTR_time, time_module);
