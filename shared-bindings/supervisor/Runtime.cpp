// supervisor.runtime and its properties.
#include "shared-bindings/supervisor/Runtime.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "supervisor/shared/status_leds.h"

namespace {

vl_obj_t runtime_get_rgb_status_brightness() {
    return VL_OBJ_NEW_SMALL_INT(get_status_brightness());
}

void runtime_set_rgb_status_brightness(vl_obj_t value) {
    vl_int_t level = vl_arg_validate_int_range(vl_obj_get_int(value), 0, 255, VL_QSTR_brightness);
    set_status_brightness(uint8_t(level));
}

constinit const supervisor_runtime_property_t supervisor_runtime_properties[] = {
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
