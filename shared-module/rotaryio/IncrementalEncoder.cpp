// Quadrature decoding. Moving forward the pins go 0 -> 2 -> 3 -> 1 -> 0
// (A leads B); backward the other way round. A transition to the same
// state or across both bits (a missed state) counts nothing.
#include "shared-module/rotaryio/IncrementalEncoder.h"

namespace {

// Quarter-step change, indexed by old state * 4 + new state.
constexpr int8_t transitions[16] = {
    0, -1, +1, 0,   // from 0
    +1, 0, 0, -1,   // from 1
    -1, 0, 0, +1,   // from 2
    0, +1, -1, 0,   // from 3
};

}  // namespace

void shared_module_softencoder_state_init(rotaryio_incrementalencoder_obj_t *self, uint8_t state) {
    self->state = state & 3;
    self->sub_count = 0;
    self->position = 0;
}

void shared_module_softencoder_state_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state) {
    new_state &= 3;
    int sub = self->sub_count + transitions[(self->state << 2) | new_state];
    self->state = new_state;
    int divisor = self->divisor;
    if (sub >= divisor) {
        self->position = self->position + 1;
        sub = 0;
    } else if (sub <= -divisor) {
        self->position = self->position - 1;
        sub = 0;
    }
    self->sub_count = int8_t(sub);
}
