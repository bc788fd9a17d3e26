// Encoder pins interrupt on both edges; the handler reads both levels and
// feeds the quadrature decoder.
#include "common-hal/rotaryio/IncrementalEncoder.h"

#include "os/os_error.h"
#include "shared-module/rotaryio/IncrementalEncoder.h"

namespace {

// Counts encoder turns from pin interrupts. Construct registers pin_changed for both pins, takes
// the starting levels and records the pins last; from then on each interrupt reads both pins and
// passes a two-bit state to the shared decoder. The accessors work directly on the position and
// divisor fields in the object. pin_a and pin_b also act as a switch: while either is null the
// handler returns at once, and a null pin_a means deinitialised.
void pin_changed(const os_device_t *, os_gpio_callback_t *cb, uint32_t) {
    // The cast relies on cb being the first member of rotaryio_pin_callback_t, so both have the
    // same address.
    rotaryio_incrementalencoder_obj_t *self = reinterpret_cast<rotaryio_pin_callback_t *>(cb)->encoder;
    const mcu_pin_obj_t *a = self->pin_a;
    const mcu_pin_obj_t *b = self->pin_b;
    if (a == nullptr || b == nullptr) {
        return;
    }
    int level_a = os_gpio_pin_get(a->port, a->number);
    int level_b = os_gpio_pin_get(b->port, b->number);
    if (level_a < 0 || level_b < 0) {
        return;   // a failed read: the event is ignored
    }
    // A goes to bit 1 and B to bit 0: A high with B low gives 2, both high give 3.
    shared_module_softencoder_state_update(self, uint8_t((level_a ? 2 : 0) | (level_b ? 1 : 0)));
}

// Stops at the first failing step and returns its code. The callback is filled in and added before
// the edge interrupt is switched on, so the first edge already finds its handler and its encoder.
int setup_pin(rotaryio_incrementalencoder_obj_t *self, const mcu_pin_obj_t *pin, rotaryio_pin_callback_t *cb) {
    int err = os_gpio_pin_configure(pin->port, pin->number, OS_GPIO_INPUT);
    if (err != 0) {
        return err;
    }
    cb->encoder = self;
    // The mask holds the bit of this pin alone, for example 0x20 for pin 5.
    os_gpio_init_callback(&cb->cb, pin_changed, 1u << pin->number);
    err = os_gpio_add_callback(pin->port, &cb->cb);
    if (err != 0) {
        return err;
    }
    return os_gpio_pin_interrupt_configure(pin->port, pin->number, OS_GPIO_INT_EDGE_BOTH);
}

void release_pin(const mcu_pin_obj_t *pin, rotaryio_pin_callback_t *cb) {
    // Either step may fail for a pin that never got that far.
    os_gpio_pin_interrupt_configure(pin->port, pin->number, OS_GPIO_INT_DISABLE);
    os_gpio_remove_callback(pin->port, &cb->cb);
    common_hal_reset_pin(pin);
}

}  // namespace

void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                      const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b) {
    self->pin_a = nullptr;
    self->pin_b = nullptr;
    self->divisor = 4;
    shared_module_softencoder_state_init(self, 0);
    if (!os_device_is_ready(pin_a->port) || !os_device_is_ready(pin_b->port)) {
        raise_zephyr_error(-OS_ENODEV);
    }
    // The handler ignores events until both pins are recorded.
    int err = setup_pin(self, pin_a, &self->callback_a);
    if (err == 0) {
        err = setup_pin(self, pin_b, &self->callback_b);
    }
    if (err != 0) {
        release_pin(pin_a, &self->callback_a);
        release_pin(pin_b, &self->callback_b);
        raise_zephyr_error(err);
    }
    int level_a = os_gpio_pin_get(pin_a->port, pin_a->number);
    int level_b = os_gpio_pin_get(pin_b->port, pin_b->number);
    // The state is set again from the real levels, so decoding starts from where the encoder
    // rests. A failed read counts as low here.
    shared_module_softencoder_state_init(self, uint8_t((level_a > 0 ? 2 : 0) | (level_b > 0 ? 1 : 0)));
    common_hal_mcu_pin_claim(pin_a);
    common_hal_mcu_pin_claim(pin_b);
    // Recording the pins lets the handler through, so it has to follow the starting state.
    self->pin_b = pin_b;
    self->pin_a = pin_a;
}

void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self) {
    const mcu_pin_obj_t *a = self->pin_a;
    const mcu_pin_obj_t *b = self->pin_b;
    if (a == nullptr) {
        return;
    }
    // Cleared before the release, so an interrupt that arrives in between finds null pins and
    // returns. The locals keep the pins for release_pin.
    self->pin_a = nullptr;
    self->pin_b = nullptr;
    release_pin(a, &self->callback_a);
    release_pin(b, &self->callback_b);
}

bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self) {
    return self->pin_a == nullptr;
}

int32_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self) {
    return self->position;
}

void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self, int32_t position) {
    // Only the whole count changes; the quarter steps in sub_count stay as they are.
    self->position = position;
}

int8_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self) {
    return self->divisor;
}

void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, int8_t divisor) {
    self->divisor = divisor;
}
