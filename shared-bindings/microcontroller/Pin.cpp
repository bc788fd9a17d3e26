// microcontroller.Pin: constant records that print by their board name when
// they have one.
#include "shared-bindings/microcontroller/Pin.h"

#include "py/map.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"

// Converts between pin records and what scripts see: pins are printed by name, and arguments are
// checked on their way in. The validators build on one another, from type check to free check to
// the variant that accepts None. Names come from a linear scan of the board module's table, which
// compares addresses because a pin is a single constant record.
qstr mcu_pin_board_name(const mcu_pin_obj_t *pin) {
    const vl_map_t *map = &board_module_globals.map;
    vl_obj_t handle = VL_OBJ_FROM_PTR(pin);
    for (size_t i = 0; i < map->used; i++) {
        if (map->table[i].value == handle) {
            return VL_OBJ_QSTR_VALUE(map->table[i].key);
        }
    }
    return 0;
}

static void mcu_pin_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    const mcu_pin_obj_t *self = VL_OBJ_TO_PTR<const mcu_pin_obj_t>(self_in);
    qstr board_name = mcu_pin_board_name(self);
    if (board_name != 0) {
        vl_printf(print, "%q.%q", qstr(VL_QSTR_board), board_name);
    } else {
        vl_printf(print, "%q.%q.%q", qstr(VL_QSTR_microcontroller), qstr(VL_QSTR_pin), mcu_pin_name(self));
    }
}

VL_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, VL_QSTR_Pin, 0, print, mcu_pin_print);

const mcu_pin_obj_t *validate_obj_is_pin(vl_obj_t obj, qstr arg_name) {
    return VL_OBJ_TO_PTR<const mcu_pin_obj_t>(vl_arg_validate_type(obj, &mcu_pin_type, arg_name));
}

const mcu_pin_obj_t *validate_obj_is_free_pin(vl_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    // The type check has to come first, as this reads the record. The pin is tested here, not
    // claimed; claiming is left to the caller.
    if (!common_hal_mcu_pin_is_free(pin)) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q in use"), mcu_pin_name(pin));
    }
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(vl_obj_t obj, qstr arg_name) {
    // Tested before validation, which would reject None with a TypeError.
    if (obj == vl_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}
