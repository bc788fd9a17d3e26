// rotaryio.IncrementalEncoder.
#pragma once

#include "common-hal/rotaryio/IncrementalEncoder.h"

// Declares the encoder's type object for the module table and constructor.
extern const vl_obj_type_t rotaryio_incrementalencoder_type;
