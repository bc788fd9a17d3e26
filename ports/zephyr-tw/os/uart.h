// UART devices: interrupt-driven receive (the driver calls the registered
// callback in interrupt context, which drains the receive FIFO) and polled
// transmit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/device.h"
#include "os/os_errno.h"

typedef void (*os_uart_irq_callback_t)(const os_device_t *dev, void *user_data);

// Any operation may be null when the driver does not offer it.
struct os_uart_driver_api_t {
    // Blocks until the byte is accepted by the transmitter.
    void (*poll_out)(const os_device_t *dev, unsigned char c);
    // 0 and the byte, or -1 when none is waiting.
    int (*poll_in)(const os_device_t *dev, unsigned char *c);
    void (*irq_callback_set)(const os_device_t *dev, os_uart_irq_callback_t cb, void *user_data);
    void (*irq_rx_enable)(const os_device_t *dev);
    void (*irq_rx_disable)(const os_device_t *dev);
    // Latches the interrupt state for the checks below: 1 when there is
    // something to handle, 0 when not.
    int (*irq_update)(const os_device_t *dev);
    // 1 when received data is ready in the FIFO.
    int (*irq_rx_ready)(const os_device_t *dev);
    // Reads at most size bytes from the receive FIFO; the count read.
    int (*fifo_read)(const os_device_t *dev, uint8_t *buf, int size);
};

inline const os_uart_driver_api_t *os_uart_api(const os_device_t *dev) {
    return static_cast<const os_uart_driver_api_t *>(dev->api);
}

inline void os_uart_poll_out(const os_device_t *dev, unsigned char c) {
    if (os_uart_api(dev)->poll_out) {
        os_uart_api(dev)->poll_out(dev, c);
    }
}

// 0, or -OS_ENOSYS when the driver has no interrupt callbacks.
inline int os_uart_irq_callback_user_data_set(const os_device_t *dev, os_uart_irq_callback_t cb, void *user_data) {
    if (os_uart_api(dev)->irq_callback_set == nullptr) {
        return -OS_ENOSYS;
    }
    os_uart_api(dev)->irq_callback_set(dev, cb, user_data);
    return 0;
}

inline void os_uart_irq_rx_enable(const os_device_t *dev) {
    if (os_uart_api(dev)->irq_rx_enable) {
        os_uart_api(dev)->irq_rx_enable(dev);
    }
}

inline int os_uart_irq_update(const os_device_t *dev) {
    return os_uart_api(dev)->irq_update ? os_uart_api(dev)->irq_update(dev) : -OS_ENOSYS;
}

inline int os_uart_irq_rx_ready(const os_device_t *dev) {
    return os_uart_api(dev)->irq_rx_ready ? os_uart_api(dev)->irq_rx_ready(dev) : -OS_ENOSYS;
}

inline int os_uart_fifo_read(const os_device_t *dev, uint8_t *buf, int size) {
    return os_uart_api(dev)->fifo_read ? os_uart_api(dev)->fifo_read(dev, buf, size) : -OS_ENOSYS;
}
