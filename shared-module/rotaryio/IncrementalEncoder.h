// The quadrature decoder shared by every encoder: a Gray-code state
// machine that turns transitions of the two pins into quarter steps and
// quarter steps into detents.
#pragma once

#include <cstdint>

#include "common-hal/rotaryio/IncrementalEncoder.h"

// Starts counting from the pins' current state (A in bit 1, B in bit 0):
// no quarter steps, position 0.
void shared_module_softencoder_state_init(rotaryio_incrementalencoder_obj_t *self, uint8_t state);
// One interrupt's reading of both pins.
void shared_module_softencoder_state_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state);
