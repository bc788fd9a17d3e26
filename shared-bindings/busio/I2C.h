// busio.I2C.
#pragma once

#include "common-hal/busio/I2C.h"

// Makes the busio.I2C type object known to the module table.
extern const vl_obj_type_t busio_i2c_type;
