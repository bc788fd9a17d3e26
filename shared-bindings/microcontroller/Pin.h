// microcontroller.Pin and the pin checks every module that takes pins uses.
#pragma once

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"

// The pin, or TypeError "%q must be of type %q, not %q" naming arg_name.
const mcu_pin_obj_t *validate_obj_is_pin(vl_obj_t obj, qstr arg_name);
// Also ValueError "%q in use" (with the pin's name) for a claimed pin.
const mcu_pin_obj_t *validate_obj_is_free_pin(vl_obj_t obj, qstr arg_name);
// None gives null.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(vl_obj_t obj, qstr arg_name);
// The pin's first name in the board module (in table order), or 0.
qstr mcu_pin_board_name(const mcu_pin_obj_t *pin);
