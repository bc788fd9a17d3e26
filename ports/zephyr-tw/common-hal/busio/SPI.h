// An SPI bus object over an RTOS SPI controller device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/kernel.h"
#include "os/spi.h"
#include "py/obj.h"

struct busio_spi_obj_t {
    vl_obj_base_t base;
    const os_device_t *spi_device;
    os_mutex_t mutex;
    bool has_lock;
    // Two records so that a new configuration never changes the one a
    // running transfer uses.
    os_spi_config_t config[2];
    uint8_t active_config;
    os_poll_signal_t signal;
};

// Both records start at 100 kHz, 8-bit words, mode 0.
void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const os_device_t *device);
void common_hal_busio_spi_deinit(busio_spi_obj_t *self);
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self);
bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self);
bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self);
void common_hal_busio_spi_unlock(busio_spi_obj_t *self);
// Tries until timeout_ms after the call, running background work; false
// on a timeout or a pending interrupt (a timeout of 0 never tries).
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms);
bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits);
bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len);
bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value);
bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len);
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self);
