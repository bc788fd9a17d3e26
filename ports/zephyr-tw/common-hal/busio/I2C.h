// An I2C bus object over an RTOS I2C controller device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/device.h"
#include "os/kernel.h"
#include "py/obj.h"

// Holds one I2C bus: the controller device, a mutex and a flag that mirrors whether the last lock
// attempt succeeded. Construction must come first, as it sets the device and initialises the
// mutex. A caller then takes the lock, runs its probes, reads and writes, and unlocks.
struct busio_i2c_obj_t {
    vl_obj_base_t base;
    const os_device_t *i2c_device;
    os_mutex_t mutex;
    bool has_lock;
};

void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const os_device_t *device);
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self);
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr);
// 0 or a negative error number: -EOPNOTSUPP (95), -EBUSY (16) or -EIO (5).
int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data, size_t len);
int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len);
// The write goes first and the read follows after a repeated start.
int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *out_data, size_t out_len,
                                    uint8_t *in_data, size_t in_len);
