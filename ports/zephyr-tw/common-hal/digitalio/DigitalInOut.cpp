// Digital input and output through the GPIO driver. Driver failures are
// reported on the OS console; the stored state follows what was asked.
#include "common-hal/digitalio/DigitalInOut.h"

#include "os/gpio.h"
#include "os/sys.h"

namespace {

// Drives one pin through the OS GPIO driver and keeps its direction, value, drive mode and pull
// beside it; the getters answer from these fields, except for the level of an input, which is read
// from the pin. Construct records the pin and makes it a plain input, and has to come before the
// other calls, which reach the port through self->pin. A change of direction goes through set_pull
// or set_drive_mode, which build the flags and configure the pin anew. A null pin marks the object
// as deinitialised.
os_gpio_flags_t input_flags(digitalio_pull_t pull) {
    switch (pull) {
        case PULL_UP:
            return OS_GPIO_INPUT | OS_GPIO_PULL_UP;
        case PULL_DOWN:
            return OS_GPIO_INPUT | OS_GPIO_PULL_DOWN;
        default:
            return OS_GPIO_INPUT;
    }
}

// Push-pull has no flag of its own: each mode but open drain gives plain OS_GPIO_OUTPUT.
os_gpio_flags_t output_flags(digitalio_drive_mode_t mode) {
    return mode == DRIVE_MODE_OPEN_DRAIN ? OS_GPIO_OUTPUT | OS_GPIO_OPEN_DRAIN : OS_GPIO_OUTPUT;
}

// Returns the driver's code, 0 for success; the callers turn anything else into their own result.
int configure(digitalio_digitalinout_obj_t *self, os_gpio_flags_t flags) {
    return os_gpio_pin_configure(self->pin->port, self->pin->number, flags);
}

}  // namespace

// A port that is not ready and a refused configuration both come back as DIGITALINOUT_PIN_BUSY.
// The pin is stored first because configure takes port and number from it.
digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                  const mcu_pin_obj_t *pin) {
    self->pin = pin;
    self->direction = DIRECTION_INPUT;
    self->value = false;
    self->drive_mode = DRIVE_MODE_PUSH_PULL;
    self->pull = PULL_NONE;
    if (!os_device_is_ready(pin->port)) {
        os_printk("Port device not ready\n");
        return DIGITALINOUT_PIN_BUSY;
    }
    if (configure(self, OS_GPIO_INPUT) != 0) {
        return DIGITALINOUT_PIN_BUSY;
    }
    return DIGITALINOUT_OK;
}

// A second call finds the null pin and does nothing.
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self) {
    if (self->pin == nullptr) {
        return;
    }
    common_hal_reset_pin(self->pin);
    self->pin = nullptr;
}

bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self) {
    return self->pin == nullptr;
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
                                                                        digitalio_pull_t pull) {
    self->direction = DIRECTION_INPUT;
    // set_pull passes the input direction and the pull to the driver in one call, so no separate
    // configuration is needed here.
    return common_hal_digitalio_digitalinout_set_pull(self, pull);
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self,
                                                                         bool value,
                                                                         digitalio_drive_mode_t drive_mode) {
    self->direction = DIRECTION_OUTPUT;
    digitalinout_result_t result = common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode);
    common_hal_digitalio_digitalinout_set_value(self, value);
    // This is the result of the drive mode; a failure to set the level shows only on the console.
    return result;
}

digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self) {
    return self->direction;
}

void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value) {
    int err = os_gpio_pin_set(self->pin->port, self->pin->number, value ? 1 : 0);
    if (err != 0) {
        os_printk("Failed to set value %d\n", err);
    }
    self->value = value;
}

bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self) {
    // An output answers with the level last asked for, without reading the pin. An open-drain
    // output that was set to true reads true even while something outside holds the line low.
    if (self->direction == DIRECTION_OUTPUT) {
        return self->value;
    }
    int v = os_gpio_pin_get(self->pin->port, self->pin->number);
    // A negative code from a failed read counts as low.
    return v > 0;
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode) {
    int err = configure(self, output_flags(drive_mode));
    if (err != 0) {
        os_printk("Failed to set drive mode %d\n", err);
        return DIGITALINOUT_PIN_BUSY;
    }
    // Reached only on success, so a refused mode leaves the old one stored.
    self->drive_mode = drive_mode;
    return DIGITALINOUT_OK;
}

digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self) {
    return self->drive_mode;
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                 digitalio_pull_t pull) {
    if (configure(self, input_flags(pull)) != 0) {
        return DIGITALINOUT_INVALID_PULL;
    }
    self->pull = pull;
    return DIGITALINOUT_OK;
}

digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self) {
    return self->pull;
}
