// busio.SPI.
#pragma once

#include "common-hal/busio/SPI.h"

extern const vl_obj_type_t busio_spi_type;

// The exact-type check against SPI; the bus record.
busio_spi_obj_t *validate_obj_is_spi_bus(vl_obj_t obj, qstr arg_name);
