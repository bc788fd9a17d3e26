// A device on an SPI bus behind an optional chip-select pin. The bus is any
// object with the SPI bus methods (try_lock, unlock, configure, write),
// reached by name.
#pragma once

#include <cstdint>

#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

struct mossgate_bus_device_spidevice_obj_t {
    vl_obj_base_t base;
    vl_obj_t spi;
    uint32_t baudrate;
    uint8_t polarity;
    uint8_t phase;
    uint8_t extra_clocks;
    digitalio_digitalinout_obj_t *chip_select;   // null for none
    bool cs_active_value;
};

// A chip-select pin is made a push-pull output driven to the inactive
// level (high for an active-low select) at once.
void common_hal_mossgate_bus_device_spidevice_construct(mossgate_bus_device_spidevice_obj_t *self, vl_obj_t spi,
                                                        digitalio_digitalinout_obj_t *cs, bool cs_active_value,
                                                        uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                                        uint8_t extra_clocks);
// Locks and configures the bus and selects the device; returns the bus.
vl_obj_t common_hal_mossgate_bus_device_spidevice_enter(mossgate_bus_device_spidevice_obj_t *self);
// Deselects, sends the extra clocks and unlocks.
void common_hal_mossgate_bus_device_spidevice_exit(mossgate_bus_device_spidevice_obj_t *self);
