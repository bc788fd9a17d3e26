// The usb_cdc module: the board's USB serial interfaces, and the choice of
// which exist at the next USB start (made by the start-up script).
#include "ports/zephyr-tw/common-hal/usb_cdc/Serial.h"
#include "ports/zephyr-tw/supervisor/usb.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

// A null pointer becomes None, so a script that asks for an interface that is not there gets a
// value it can test, not an error.
vl_obj_t object_or_none(usb_cdc_serial_obj_t *obj) { return obj ? VL_OBJ_FROM_PTR(obj) : vl_const_none; }

// console and data follow the USB start, so they are looked up when asked.
vl_obj_t usb_cdc___getattr__(vl_obj_t attr_in) {
    // Each access repeats the lookup and nothing is cached here, so two reads of the same name can
    // give different results.
    qstr attr = VL_OBJ_QSTR_VALUE(attr_in);
    if (attr == VL_QSTR_console) {
        return object_or_none(usb_console_object());
    }
    if (attr == VL_QSTR_data) {
        return object_or_none(usb_data_object());
    }
    // Reached for any name but console and data. The raise does not return, which is why no value
    // follows it.
    vl_raise_msg_varg(&vl_type_AttributeError, VL_ERROR_TEXT("module '%q' has no attribute '%q'"), VL_QSTR_usb_cdc,
                      attr);
}
VL_DEFINE_CONST_FUN_OBJ_1(usb_cdc___getattr___obj, usb_cdc___getattr__);

// Clears the two flags and touches nothing else; the objects behind console and data are left
// alone.
vl_obj_t usb_cdc_disable() {
    usb_cdc_console_is_enabled = false;
    usb_cdc_data_is_enabled = false;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_0(usb_cdc_disable_obj, usb_cdc_disable);

vl_obj_t usb_cdc_enable(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    // These indices must keep the order of allowed_args, since the parser fills args by position
    // in that table.
    enum { ARG_console, ARG_data };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_console, VL_ARG_KW_ONLY | VL_ARG_BOOL, {.u_bool = true}},
        {VL_QSTR_data, VL_ARG_KW_ONLY | VL_ARG_BOOL, {.u_bool = false}},
    };
    vl_arg_val_t args[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args, pos_args, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Both flags are written on every call, so an omitted argument means its default and not
    // "unchanged": enable() after enable(data=True) sets data back to false and console to true.
    usb_cdc_console_is_enabled = args[ARG_console].u_bool;
    usb_cdc_data_is_enabled = args[ARG_data].u_bool;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(usb_cdc_enable_obj, 0, usb_cdc_enable);

}  // namespace

// console and data are missing here on purpose: the table is constant, so they are answered by the
// __getattr__ entry.
constinit const vl_rom_map_elem_t usb_cdc_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_usb_cdc)},
    {VL_ROM_QSTR(VL_QSTR_Serial), VL_ROM_PTR(&usb_cdc_serial_type)},
    {VL_ROM_QSTR(VL_QSTR_disable), VL_ROM_PTR(&usb_cdc_disable_obj)},
    {VL_ROM_QSTR(VL_QSTR_enable), VL_ROM_PTR(&usb_cdc_enable_obj)},
    {VL_ROM_QSTR(VL_QSTR___getattr__), VL_ROM_PTR(&usb_cdc___getattr___obj)},
};
VL_DEFINE_CONST_DICT(usb_cdc_module_globals, usb_cdc_module_globals_table);
VL_DEFINE_CONST_MODULE(usb_cdc_module, usb_cdc_module_globals);
VL_REGISTER_MODULE(VL_QSTR_usb_cdc, usb_cdc_module);
