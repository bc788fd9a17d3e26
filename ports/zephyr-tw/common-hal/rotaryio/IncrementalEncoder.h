// A quadrature rotary encoder on two pins, counted from the pins' change
// interrupts.
#pragma once

#include <cstdint>

#include "common-hal/microcontroller/Pin.h"
#include "os/gpio.h"
#include "py/obj.h"

struct rotaryio_incrementalencoder_obj_t;

// One pin's interrupt registration; finds its encoder again.
struct rotaryio_pin_callback_t {
    os_gpio_callback_t cb;
    rotaryio_incrementalencoder_obj_t *encoder;
};

struct rotaryio_incrementalencoder_obj_t {
    vl_obj_base_t base;
    const mcu_pin_obj_t *pin_a;   // both null once deinitialised
    const mcu_pin_obj_t *pin_b;
    rotaryio_pin_callback_t callback_a;
    rotaryio_pin_callback_t callback_b;
    // Written from interrupt context, each with a single store.
    volatile uint8_t state;       // A level in bit 1, B level in bit 0
    volatile int8_t sub_count;    // quarter steps since the last detent
    volatile int8_t divisor;      // quarter steps per detent
    volatile int32_t position;
};

// Sets the pins up for interrupts on both edges and reads the starting
// state. A failure leaves the object deinitialised and raises the OS
// error (OSError with its number).
void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                      const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b);
void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self);
bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self);
int32_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self, int32_t position);
int8_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, int8_t divisor);
