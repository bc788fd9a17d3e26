// A UART object over an RTOS UART device: bytes received in interrupt
// context go into a message queue over a buffer the creator supplies;
// bytes are sent with the driver's polled output. The board's UART is one;
// a UART that carries the console is another (common_hal_busio_uart_set_console).
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/device.h"
#include "os/kernel.h"
#include "py/obj.h"

struct busio_uart_obj_t {
    vl_obj_base_t base;
    const os_device_t *uart_device;
    os_msgq_t msgq;
    os_timeout_t timeout;         // for each received byte
    os_timeout_t write_timeout;   // kept and reported; sending does not apply it
    volatile bool rx_paused;      // the queue overflowed: bytes are dropped until a read
    bool console;                 // the interrupt character stops the running program
};

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const os_device_t *device,
                                                 uint32_t receiver_buffer_size, uint8_t *receiver_buffer);
bool common_hal_busio_uart_deinited(busio_uart_obj_t *self);
// A UART that carries the console treats the interrupt character as Ctrl-C:
// it empties the queue and schedules KeyboardInterrupt. Others (the board's
// UART to devices) receive it as data.
void common_hal_busio_uart_set_console(busio_uart_obj_t *self, bool console);
// Bytes read (0 when none came in time). Each byte waits at most the
// timeout; the wait runs background work and ends early when an interrupt
// is pending.
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len);
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);
// Seconds; a negative value means waiting forever.
float common_hal_busio_uart_get_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float timeout);
float common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float timeout);

// The driver's interrupt callback (interrupt context).
void serial_cb(const os_device_t *dev, void *user_data);
