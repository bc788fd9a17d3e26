// supervisor.runtime and its properties.
#include "shared-bindings/supervisor/Runtime.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "py/nativehelpers.h"
#include "supervisor/shared/cycle.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/status_leds.h"

namespace {

vl_obj_t runtime_get_rgb_status_brightness() {
    return VL_OBJ_NEW_SMALL_INT(get_status_brightness());
}

void runtime_set_rgb_status_brightness(vl_obj_t value) {
    vl_int_t level = vl_arg_validate_int_range(vl_obj_get_int(value), 0, 255, VL_QSTR_brightness);
    set_status_brightness(uint8_t(level));
}

// USB connection state is not detected on this board.
vl_obj_t runtime_get_usb_connected() { return vl_const_false; }

vl_obj_t runtime_get_serial_connected() { return vl_obj_new_bool(serial_connected()); }

vl_obj_t runtime_get_serial_bytes_available() {
    return VL_OBJ_NEW_SMALL_INT(vl_int_t(serial_bytes_available()));
}

vl_obj_t runtime_get_run_reason() { return tw_enum_find(&supervisor_run_reason_type, supervisor_get_run_reason()); }

vl_obj_t runtime_get_safe_mode_reason() { vl_raise_type(&vl_type_NotImplementedError); }

vl_obj_t runtime_get_autoreload() { return vl_obj_new_bool(autoreload_is_enabled()); }

void runtime_set_autoreload(vl_obj_t value) {
    if (vl_obj_is_true(value)) {
        autoreload_enable();
    } else {
        autoreload_disable();
    }
}

vl_obj_t runtime_get_ble_workflow() { return vl_const_false; }

void runtime_set_ble_workflow(vl_obj_t) { vl_raise_type(&vl_type_NotImplementedError); }

constinit const supervisor_runtime_property_t supervisor_runtime_properties[] = {
    {VL_QSTR_usb_connected, runtime_get_usb_connected, nullptr},
    {VL_QSTR_serial_connected, runtime_get_serial_connected, nullptr},
    {VL_QSTR_serial_bytes_available, runtime_get_serial_bytes_available, nullptr},
    {VL_QSTR_run_reason, runtime_get_run_reason, nullptr},
    {VL_QSTR_safe_mode_reason, runtime_get_safe_mode_reason, nullptr},
    {VL_QSTR_autoreload, runtime_get_autoreload, runtime_set_autoreload},
    {VL_QSTR_ble_workflow, runtime_get_ble_workflow, runtime_set_ble_workflow},
    {VL_QSTR_rgb_status_brightness, runtime_get_rgb_status_brightness, runtime_set_rgb_status_brightness},
};

void runtime_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    for (const supervisor_runtime_property_t &p : supervisor_runtime_properties) {
        if (p.name != attr) {
            continue;
        }
        if (dest[0] == OBJ_NULL_HANDLE) {
            dest[0] = p.get();
        } else if (dest[1] != OBJ_NULL_HANDLE && p.set != nullptr) {
            p.set(dest[1]);
            dest[0] = OBJ_NULL_HANDLE;
        }
        return;
    }
    if (dest[0] == OBJ_NULL_HANDLE) {
        dest[1] = OBJ_SENTINEL_HANDLE;   // go on with the type's other members
    }
}

}  // namespace

VL_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, VL_QSTR_Runtime, 0, attr, runtime_attr);

constinit const supervisor_runtime_obj_t common_hal_supervisor_runtime_obj = {{&supervisor_runtime_type}};
