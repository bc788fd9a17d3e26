// A device at one address of an I2C bus. The bus is any object with the
// I2C bus methods (try_lock, unlock, probe, readfrom_into, writeto,
// writeto_then_readfrom), reached by name.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct mossgate_bus_device_i2cdevice_obj_t {
    vl_obj_base_t base;
    vl_obj_t i2c;
    uint8_t device_address;
};

void common_hal_mossgate_bus_device_i2cdevice_construct(mossgate_bus_device_i2cdevice_obj_t *self, vl_obj_t i2c,
                                                        uint8_t device_address);
// Calls the bus's try_lock until it succeeds, running background work
// between tries; gives up when an interrupt is pending (the interrupt is
// raised by the next check).
void common_hal_mossgate_bus_device_i2cdevice_lock(mossgate_bus_device_i2cdevice_obj_t *self);
void common_hal_mossgate_bus_device_i2cdevice_unlock(mossgate_bus_device_i2cdevice_obj_t *self);
// Locks, probes the address and unlocks (also when the probe raises);
// ValueError "No I2C device at address: 0x%x" without an answer.
void common_hal_mossgate_bus_device_i2cdevice_probe_for_device(mossgate_bus_device_i2cdevice_obj_t *self);

// Calls method(device_address, buffers..., start keywords) on the bus;
// n_buffers is 1 or 2, starts/ends one per buffer, with kw_names giving the
// start and end keyword of each buffer (start0, end0, start1, end1). An end
// of 2147483647 is left out.
void mossgate_bus_device_call(vl_obj_t bus, qstr method, const vl_obj_t *leading, size_t n_leading,
                              const qstr *kw_names, const vl_int_t *bounds, size_t n_buffers);
