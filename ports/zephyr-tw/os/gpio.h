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

// Interrupt configuration flags.
constexpr os_gpio_flags_t OS_GPIO_INT_DISABLE = 0x100000;
constexpr os_gpio_flags_t OS_GPIO_INT_ENABLE = 0x200000;
constexpr os_gpio_flags_t OS_GPIO_INT_EDGE = 0x400000;
constexpr os_gpio_flags_t OS_GPIO_INT_LOW_0 = 0x800000;
constexpr os_gpio_flags_t OS_GPIO_INT_HIGH_1 = 0x1000000;
constexpr os_gpio_flags_t OS_GPIO_INT_EDGE_BOTH =
    OS_GPIO_INT_ENABLE | OS_GPIO_INT_EDGE | OS_GPIO_INT_LOW_0 | OS_GPIO_INT_HIGH_1;

// A pin-change callback record. The owner keeps it (usually inside a
// larger record it finds again from the pointer); the driver links it into
// its port's list. The handler runs in interrupt context with the mask of
// the lines that changed.
struct os_gpio_callback_t;
typedef void (*os_gpio_callback_handler_t)(const os_device_t *port, os_gpio_callback_t *cb, uint32_t pins);
struct os_gpio_callback_t {
    os_gpio_callback_t *next;
    os_gpio_callback_handler_t handler;
    uint32_t pin_mask;
};

struct os_gpio_driver_api_t {
    // 0, -OS_ENOTSUP for a combination the port cannot do, -OS_EINVAL for a
    // line the port does not have.
    int (*pin_configure)(const os_device_t *port, uint8_t pin, os_gpio_flags_t flags);
    int (*port_get_raw)(const os_device_t *port, os_gpio_port_value_t *value);
    int (*port_set_masked_raw)(const os_device_t *port, os_gpio_port_value_t mask, os_gpio_port_value_t value);
    // Optional (null: the port has no pin interrupts, and the calls below give
    // -OS_ENOSYS). Interrupt modes are
    // the OS_GPIO_INT_ flags; set adds the callback to the port's list,
    // otherwise removes it (-OS_EINVAL when it is not there).
    int (*pin_interrupt_configure)(const os_device_t *port, uint8_t pin, os_gpio_flags_t flags);
    int (*manage_callback)(const os_device_t *port, os_gpio_callback_t *cb, bool set);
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

inline int os_gpio_pin_interrupt_configure(const os_device_t *port, uint8_t pin, os_gpio_flags_t flags) {
    if (pin >= 32) {
        return -OS_EINVAL;
    }
    const os_gpio_driver_api_t *api = os_gpio_api(port);
    return api->pin_interrupt_configure ? api->pin_interrupt_configure(port, pin, flags) : -OS_ENOSYS;
}

inline void os_gpio_init_callback(os_gpio_callback_t *cb, os_gpio_callback_handler_t handler, uint32_t pin_mask) {
    cb->next = nullptr;
    cb->handler = handler;
    cb->pin_mask = pin_mask;
}

inline int os_gpio_add_callback(const os_device_t *port, os_gpio_callback_t *cb) {
    const os_gpio_driver_api_t *api = os_gpio_api(port);
    return api->manage_callback ? api->manage_callback(port, cb, true) : -OS_ENOSYS;
}

inline int os_gpio_remove_callback(const os_device_t *port, os_gpio_callback_t *cb) {
    const os_gpio_driver_api_t *api = os_gpio_api(port);
    return api->manage_callback ? api->manage_callback(port, cb, false) : -OS_ENOSYS;
}

// The board's GPIO ports, in the order GPIO1 .. GPIO13, FGPIO2, FGPIO3
// (the device description places them; pin tables refer to them by
// address).
constexpr unsigned OS_GPIO_PORT_COUNT = 15;
extern os_device_t os_gpio_ports[OS_GPIO_PORT_COUNT];
