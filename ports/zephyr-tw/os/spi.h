// SPI controller devices: full-duplex transceive of buffer sets, started
// asynchronously and completed through a poll signal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/device.h"
#include "os/gpio.h"
#include "os/kernel.h"

// Operation word: word size in bits << 5, clock polarity and phase; every
// other bit 0 (controller, most significant bit first).
constexpr uint16_t OS_SPI_MODE_CPOL = 0x2;
constexpr uint16_t OS_SPI_MODE_CPHA = 0x4;
constexpr uint16_t os_spi_word_set(unsigned bits) { return uint16_t(bits << 5); }
constexpr unsigned os_spi_word_size_get(uint16_t operation) { return (operation >> 5) & 0x3F; }

struct os_spi_config_t {
    uint32_t frequency;
    uint16_t operation;
    uint16_t slave;
};

// A null buf in a transmit set sends the idle value (0); in a receive set
// it discards what comes in.
struct os_spi_buf_t {
    void *buf;
    size_t len;
};

struct os_spi_buf_set_t {
    const os_spi_buf_t *buffers;
    size_t count;
};

struct os_spi_driver_api_t {
    // Starts a transfer of max(tx, rx) bytes and returns; the driver raises
    // sig with 0 or a negative error when it has ended. Until then the
    // buffers belong to the driver. -OS_EBUSY while a transfer runs,
    // -OS_EINVAL for a bad configuration, -OS_EMSGSIZE for more than
    // max_len bytes.
    int (*transceive_async)(const os_device_t *dev, const os_spi_config_t *config, const os_spi_buf_set_t *tx,
                            const os_spi_buf_set_t *rx, os_poll_signal_t *sig);
    uint32_t max_len;
};

inline const os_spi_driver_api_t *os_spi_api(const os_device_t *dev) {
    return static_cast<const os_spi_driver_api_t *>(dev->api);
}

inline int os_spi_transceive_signal(const os_device_t *dev, const os_spi_config_t *config,
                                    const os_spi_buf_set_t *tx, const os_spi_buf_set_t *rx, os_poll_signal_t *sig) {
    return os_spi_api(dev)->transceive_async(dev, config, tx, rx, sig);
}

// A line of a GPIO port; a null port stands for no pin.
struct os_spi_pin_t {
    const os_device_t *port;
    uint8_t line;
};

// The SPI controller whose clock, MOSI and MISO signals the device
// description routes to these pins (a pin left out matches anything), or
// null when none is.
const os_device_t *os_spi_device_for_pins(os_spi_pin_t clock, os_spi_pin_t mosi, os_spi_pin_t miso);
