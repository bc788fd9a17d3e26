// digitalio.DigitalInOut and its enumerations.
#pragma once

#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

extern const vl_obj_type_t digitalio_digitalinout_type;
extern const vl_obj_type_t digitalio_direction_type;
extern const vl_obj_type_t digitalio_drive_mode_type;
extern const vl_obj_type_t digitalio_pull_type;

// The DigitalInOut of a pin-or-DigitalInOut argument: a DigitalInOut is
// used as it is (*owns_pin false); a Pin gets a new one (*owns_pin true), in
// the collected heap or, with use_port_allocation, from the port allocator
// (to be released with port_free). None gives null when allow_none.
digitalio_digitalinout_obj_t *digitalinout_protocol_from_pin(vl_obj_t pin_or_dio, qstr arg_name, bool allow_none,
                                                             bool use_port_allocation, bool *owns_pin);
