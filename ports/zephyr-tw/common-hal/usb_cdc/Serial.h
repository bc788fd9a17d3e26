// A USB CDC-ACM serial interface of the board: the console ("Tallow
// Console") or the data port ("Tallow Data"). The record and its receive
// buffer live outside the collected heap for the whole power-up.
//
// Receive runs in interrupt context: bytes go into a 128-byte queue. When
// the queue is full the interface stops taking bytes from the device, which
// holds the host off (USB flow control), so no received byte is lost; a
// read that takes bytes out lets the rest come in. The interrupt character,
// when set, is still looked for among the held-off bytes: it empties the
// queue and the device's waiting bytes up to it, and schedules
// KeyboardInterrupt.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/device.h"
#include "os/kernel.h"
#include "py/obj.h"

constexpr size_t USB_CDC_RX_BUFFER_SIZE = 128;

struct usb_cdc_serial_obj_t {
    vl_obj_base_t base;
    const os_device_t *device;
    os_msgq_t msgq;
    uint8_t *rx_buffer;
    // Read timeout per byte and write timeout (kept and reported only), in
    // OS ticks; -1 waits forever.
    int64_t timeout;
    int64_t write_timeout;
    // Set by the receive callback when the queue is full; cleared by a read.
    volatile uint8_t rx_paused;
};

extern const vl_obj_type_t usb_cdc_serial_type;

// Binds obj to the device, with `buffer` (USB_CDC_RX_BUFFER_SIZE bytes) as
// its receive queue. False, with a log line, when the device is missing.
bool common_hal_usb_cdc_serial_construct(usb_cdc_serial_obj_t *self, const os_device_t *device, uint8_t *buffer);

// Takes up to len bytes, each waiting at most the timeout; the count.
size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t len);
// Takes one byte if one is waiting (never waits); -1 when none.
int common_hal_usb_cdc_serial_read_byte_nowait(usb_cdc_serial_obj_t *self);
size_t common_hal_usb_cdc_serial_write(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t len);
uint32_t common_hal_usb_cdc_serial_rx_characters_available(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_clear_rx_buffer(usb_cdc_serial_obj_t *self);
bool common_hal_usb_cdc_serial_connected(usb_cdc_serial_obj_t *self);
// True once no byte can ever arrive (only the simulator's piped input).
bool common_hal_usb_cdc_serial_rx_ended(usb_cdc_serial_obj_t *self);

// Seconds; negative means wait forever.
float common_hal_usb_cdc_serial_get_timeout(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_set_timeout(usb_cdc_serial_obj_t *self, float seconds);
float common_hal_usb_cdc_serial_get_write_timeout(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_set_write_timeout(usb_cdc_serial_obj_t *self, float seconds);

// Posted (bit 0) whenever a byte is queued on any interface, so waiting
// readers can sleep.
extern os_event_t usb_cdc_rx_event;
