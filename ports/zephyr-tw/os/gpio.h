// GPIO port devices. Every pin of the chip is one line (0..31) of a port
// device; a port's driver configures lines and reads or drives the whole
// port at once. Values passed to the _raw operations are physical levels;
// the pin operations below work with logical values, in which the lines
// configured active-low are inverted.
#pragma once

#include <cstdint>

#include "os/device.h"
#include "os/os_errno.h"

typedef uint32_t os_gpio_flags_t;
typedef uint32_t os_gpio_port_value_t;

// Configuration flags (the kernel's own encoding).
constexpr os_gpio_flags_t OS_GPIO_ACTIVE_LOW = 0x1;
constexpr os_gpio_flags_t OS_GPIO_SINGLE_ENDED = 0x2;
constexpr os_gpio_flags_t OS_GPIO_LINE_OPEN_DRAIN = 0x4;
constexpr os_gpio_flags_t OS_GPIO_OPEN_DRAIN = OS_GPIO_SINGLE_ENDED | OS_GPIO_LINE_OPEN_DRAIN;
constexpr os_gpio_flags_t OS_GPIO_PULL_UP = 0x10;
constexpr os_gpio_flags_t OS_GPIO_PULL_DOWN = 0x20;
constexpr os_gpio_flags_t OS_GPIO_INPUT = 0x10000;
constexpr os_gpio_flags_t OS_GPIO_OUTPUT = 0x20000;
constexpr os_gpio_flags_t OS_GPIO_DISCONNECTED = 0;

struct os_gpio_driver_api_t {
    // 0, -OS_ENOTSUP for a combination the port cannot do, -OS_EINVAL for a
    // line the port does not have.
    int (*pin_configure)(const os_device_t *port, uint8_t pin, os_gpio_flags_t flags);
    int (*port_get_raw)(const os_device_t *port, os_gpio_port_value_t *value);
    int (*port_set_masked_raw)(const os_device_t *port, os_gpio_port_value_t mask, os_gpio_port_value_t value);
};

// The first member of every GPIO port's driver data.
struct os_gpio_port_data_t {
    os_gpio_port_value_t invert;   // lines configured active-low
};

inline const os_gpio_driver_api_t *os_gpio_api(const os_device_t *port) {
    return static_cast<const os_gpio_driver_api_t *>(port->api);
}

inline int os_gpio_pin_configure(const os_device_t *port, uint8_t pin, os_gpio_flags_t flags) {
    if (pin >= 32) {
        return -OS_EINVAL;
    }
    int err = os_gpio_api(port)->pin_configure(port, pin, flags & ~OS_GPIO_ACTIVE_LOW);
    if (err == 0) {
        os_gpio_port_data_t *data = static_cast<os_gpio_port_data_t *>(port->data);
        if (flags & OS_GPIO_ACTIVE_LOW) {
            data->invert |= 1u << pin;
        } else {
            data->invert &= ~(1u << pin);
        }
    }
    return err;
}

// The logical value of a line: 0 or 1, or a negative error.
inline int os_gpio_pin_get(const os_device_t *port, uint8_t pin) {
    if (pin >= 32) {
        return -OS_EINVAL;
    }
    os_gpio_port_value_t v;
    int err = os_gpio_api(port)->port_get_raw(port, &v);
    if (err < 0) {
        return err;
    }
    v ^= static_cast<const os_gpio_port_data_t *>(port->data)->invert;
    return int((v >> pin) & 1);
}

// Drives a line to the level that means `value`.
inline int os_gpio_pin_set(const os_device_t *port, uint8_t pin, int value) {
    if (pin >= 32) {
        return -OS_EINVAL;
    }
    os_gpio_port_value_t bit = 1u << pin;
    bool level = (value != 0) != ((static_cast<const os_gpio_port_data_t *>(port->data)->invert & bit) != 0);
    return os_gpio_api(port)->port_set_masked_raw(port, bit, level ? bit : 0);
}

// The board's GPIO ports, in the order GPIO1 .. GPIO13, FGPIO2, FGPIO3
// (the device description places them; pin tables refer to them by
// address).
constexpr unsigned OS_GPIO_PORT_COUNT = 15;
extern os_device_t os_gpio_ports[OS_GPIO_PORT_COUNT];
