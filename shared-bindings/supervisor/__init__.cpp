// The supervisor module: the board's run-time services for programs.
#include <cstring>

#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/Runtime.h"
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

// Members in the order dir() shows them.
constinit const vl_rom_map_elem_t supervisor_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_supervisor)},
    {VL_ROM_QSTR(VL_QSTR_runtime), VL_ROM_PTR(&common_hal_supervisor_runtime_obj)},
    {VL_ROM_QSTR(VL_QSTR_ticks_ms), VL_ROM_PTR(&supervisor_ticks_ms_obj)},
    {VL_ROM_QSTR(VL_QSTR_get_setting), VL_ROM_PTR(&supervisor_get_setting_obj)},
    {VL_ROM_QSTR(VL_QSTR_status_bar), VL_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
VL_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);
VL_DEFINE_CONST_MODULE(supervisor_module, supervisor_module_globals);
VL_REGISTER_MODULE(VL_QSTR_supervisor, supervisor_module);
