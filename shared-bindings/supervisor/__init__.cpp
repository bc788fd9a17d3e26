// The supervisor module: the board's run-time services for programs: the
// run cycle as Python sees it (reloads, the next program, the previous
// traceback, the run reason), settings, ticks and the status bar.
#include <cstring>

#include "py/argcheck.h"
#include "py/nativehelpers.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/Runtime.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/main.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/tick.h"

namespace {

// Milliseconds that wrap at 2^29, starting 65.536 s before the wrap so
// that programs meet the wrap-around early.
vl_obj_t supervisor_ticks_ms() {
    constexpr uint64_t WRAP = uint64_t(1) << 29;
    uint64_t ms = supervisor_ticks_ms64();
    return VL_OBJ_NEW_SMALL_INT(vl_int_t((ms + WRAP - 65536) % WRAP));
}
VL_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

vl_obj_t supervisor_get_setting(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    enum { ARG_key, ARG_default };
    static constexpr vl_arg_t allowed_args[] = {
        {VL_QSTR_key, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_default, VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
    };
    vl_arg_val_t args[2];
    vl_arg_parse_all(n_args, pos_args, kw_args, 2, allowed_args, args);
    size_t len;
    const char *key = vl_obj_str_get_data(args[ARG_key].u_obj, &len);
    // A key with a NUL inside names no line of the file.
    if (strlen(key) != len) {
        return args[ARG_default].u_obj;
    }
    vl_obj_t value;
    settings_err_t err = settings_get_obj(key, &value);
    if (err == SETTINGS_OK) {
        return value;
    }
    if (err == SETTINGS_ERR_OPEN || err == SETTINGS_ERR_NOT_FOUND) {
        return args[ARG_default].u_obj;
    }
    vl_raise_ValueError_varg(VL_ERROR_TEXT("Invalid %q"), VL_QSTR_value);
}
VL_DEFINE_CONST_FUN_OBJ_KW(supervisor_get_setting_obj, 1, supervisor_get_setting);

}  // namespace

// ---------------------------------------------------------------------------
// supervisor.RunReason

extern const vl_obj_type_t supervisor_run_reason_type;
TW_ENUM_MEMBER(run_reason_startup_obj, supervisor_run_reason_type, RUN_REASON_STARTUP, VL_QSTR_STARTUP);
TW_ENUM_MEMBER(run_reason_auto_reload_obj, supervisor_run_reason_type, RUN_REASON_AUTO_RELOAD,
               VL_QSTR_AUTO_RELOAD);
TW_ENUM_MEMBER(run_reason_supervisor_reload_obj, supervisor_run_reason_type, RUN_REASON_SUPERVISOR_RELOAD,
               VL_QSTR_SUPERVISOR_RELOAD);
TW_ENUM_MEMBER(run_reason_repl_reload_obj, supervisor_run_reason_type, RUN_REASON_REPL_RELOAD,
               VL_QSTR_REPL_RELOAD);
static constinit const vl_rom_map_elem_t run_reason_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_STARTUP), VL_ROM_PTR(&run_reason_startup_obj)},
    {VL_ROM_QSTR(VL_QSTR_AUTO_RELOAD), VL_ROM_PTR(&run_reason_auto_reload_obj)},
    {VL_ROM_QSTR(VL_QSTR_SUPERVISOR_RELOAD), VL_ROM_PTR(&run_reason_supervisor_reload_obj)},
    {VL_ROM_QSTR(VL_QSTR_REPL_RELOAD), VL_ROM_PTR(&run_reason_repl_reload_obj)},
};
VL_DEFINE_CONST_DICT(run_reason_locals, run_reason_locals_table);
static void run_reason_print(const vl_print_t *print, vl_obj_t self, vl_print_kind_t kind) {
    tw_enum_obj_print_helper(VL_QSTR_supervisor, print, self, kind);
}
VL_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, VL_QSTR_RunReason, 0, print, run_reason_print, locals_dict,
                         &run_reason_locals);

// ---------------------------------------------------------------------------
// Functions.

static vl_obj_t supervisor_reload() {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

static vl_obj_t supervisor_get_previous_traceback() {
    const char *tb = prev_traceback_string;
    if (tb == nullptr || tb[0] == '\0') {
        return vl_const_none;
    }
    // a copy: the saved text is freed when the next run ends
    return vl_obj_new_str(tb, strlen(tb));
}
static VL_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

// A text argument or None; anything else is a TypeError naming the argument.
static const char *str_or_none(vl_obj_t obj, qstr arg_name, size_t *len) {
    if (obj == vl_const_none) {
        *len = 0;
        return nullptr;
    }
    if (!vl_obj_is_str(obj)) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name,
                          qstr(VL_QSTR_str), qstr(VL_QSTR_None), qstr(vl_obj_get_type(obj)->name));
    }
    return vl_obj_str_get_data(obj, len);
}

static vl_obj_t supervisor_set_next_code_file(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    enum {
        ARG_filename,
        ARG_working_directory,
        ARG_reload_on_success,
        ARG_reload_on_error,
        ARG_sticky_on_success,
        ARG_sticky_on_error,
        ARG_sticky_on_reload,
    };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_filename, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
        {VL_QSTR_working_directory, VL_ARG_KW_ONLY | VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
        {VL_QSTR_reload_on_success, VL_ARG_KW_ONLY | VL_ARG_BOOL, {.u_bool = false}},
        {VL_QSTR_reload_on_error, VL_ARG_KW_ONLY | VL_ARG_BOOL, {.u_bool = false}},
        {VL_QSTR_sticky_on_success, VL_ARG_KW_ONLY | VL_ARG_BOOL, {.u_bool = false}},
        {VL_QSTR_sticky_on_error, VL_ARG_KW_ONLY | VL_ARG_BOOL, {.u_bool = false}},
        {VL_QSTR_sticky_on_reload, VL_ARG_KW_ONLY | VL_ARG_BOOL, {.u_bool = false}},
    };
    vl_arg_val_t args[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args, pos_args, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, args);

    size_t name_len;
    const char *name = str_or_none(args[ARG_filename].u_obj, VL_QSTR_filename, &name_len);
    size_t dir_len;
    const char *dir = str_or_none(args[ARG_working_directory].u_obj, VL_QSTR_working_directory, &dir_len);

    // NUL-terminated copies for the drive look-ups
    char *name_z = static_cast<char *>(m_malloc_without_collect(name_len + 1));
    if (name_len > 0) {
        memcpy(name_z, name, name_len);
    }
    name_z[name_len] = 0;
    if (!supervisor_drive_path_exists(name_z, true)) {
        vl_raise_msg(&vl_type_ValueError, VL_ERROR_TEXT("File not found"));
    }
    if (dir != nullptr) {
        char *dir_z = static_cast<char *>(m_malloc_without_collect(dir_len + 1));
        memcpy(dir_z, dir, dir_len);
        dir_z[dir_len] = 0;
        if (!supervisor_drive_path_exists(dir_z, true)) {
            vl_raise_msg_varg(&vl_type_ValueError, VL_ERROR_TEXT("Invalid %q"), qstr(VL_QSTR_working_directory));
        }
    }

    uint8_t options = 0;
    options |= args[ARG_reload_on_success].u_bool ? SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS : 0;
    options |= args[ARG_reload_on_error].u_bool ? SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR : 0;
    options |= args[ARG_sticky_on_success].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS : 0;
    options |= args[ARG_sticky_on_error].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR : 0;
    options |= args[ARG_sticky_on_reload].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD : 0;

    if (next_code_configuration != nullptr) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    if (options == 0 && name_len == 0) {
        return vl_const_none;
    }
    size_t size = sizeof(supervisor_next_code_info_t) + name_len + 1 + (dir != nullptr ? dir_len + 1 : 0);
    supervisor_next_code_info_t *info = static_cast<supervisor_next_code_info_t *>(port_malloc(size, false));
    if (info == nullptr) {
        m_malloc_fail(size);
    }
    char *text = reinterpret_cast<char *>(info + 1);
    memcpy(text, name_z, name_len + 1);
    info->filename = text;
    info->working_directory = nullptr;
    if (dir != nullptr) {
        char *d = text + name_len + 1;
        memcpy(d, dir, dir_len);
        d[dir_len] = 0;
        info->working_directory = d;
    }
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    next_code_configuration = info;
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 0, supervisor_set_next_code_file);

static vl_obj_t supervisor_set_usb_identification(size_t, const vl_obj_t *, vl_map_t *) {
    vl_raise_type(&vl_type_NotImplementedError);
}
static VL_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// Members in the order dir() shows them.
constinit const vl_rom_map_elem_t supervisor_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_supervisor)},
    {VL_ROM_QSTR(VL_QSTR_runtime), VL_ROM_PTR(&common_hal_supervisor_runtime_obj)},
    {VL_ROM_QSTR(VL_QSTR_reload), VL_ROM_PTR(&supervisor_reload_obj)},
    {VL_ROM_QSTR(VL_QSTR_RunReason), VL_ROM_PTR(&supervisor_run_reason_type)},
    {VL_ROM_QSTR(VL_QSTR_SafeModeReason), VL_ROM_NONE},
    {VL_ROM_QSTR(VL_QSTR_set_next_code_file), VL_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {VL_ROM_QSTR(VL_QSTR_ticks_ms), VL_ROM_PTR(&supervisor_ticks_ms_obj)},
    {VL_ROM_QSTR(VL_QSTR_get_previous_traceback), VL_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {VL_ROM_QSTR(VL_QSTR_get_setting), VL_ROM_PTR(&supervisor_get_setting_obj)},
    {VL_ROM_QSTR(VL_QSTR_set_usb_identification), VL_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {VL_ROM_QSTR(VL_QSTR_status_bar), VL_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
VL_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);
VL_DEFINE_CONST_MODULE(supervisor_module, supervisor_module_globals);
VL_REGISTER_MODULE(VL_QSTR_supervisor, supervisor_module);
