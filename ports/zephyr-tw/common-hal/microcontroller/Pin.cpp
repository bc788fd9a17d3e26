// Pin names and ownership.
#include "common-hal/microcontroller/Pin.h"

// Names a pin by its index in a table with 32 places per port, so port 1 pin 5 is entry 37;
// claiming and resetting pins do nothing.
qstr mcu_pin_name(const mcu_pin_obj_t *pin) {
    unsigned index = unsigned(pin->port - os_gpio_ports) * 32 + pin->number;
    return index < MCU_PIN_COUNT ? qstr(mcu_pin_names[index]) : qstr(VL_QSTR_Pin);
}

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *) {
    return true;
}

void common_hal_mcu_pin_claim(const mcu_pin_obj_t *) {}

void common_hal_never_reset_pin(const mcu_pin_obj_t *) {}

void common_hal_reset_pin(const mcu_pin_obj_t *) {}

void reset_all_pins() {}
