// UART receive into a message queue from the driver's interrupt callback,
// polled transmit, and the per-byte receive timeout.
#include "common-hal/busio/UART.h"

#include <cmath>

#include "common-hal/busio/wait.h"
#include "os/sys.h"
#include "os/uart.h"
#include "py/runtime.h"
#include "py/vm.h"

namespace {

// Longest single wait of a read: between slices the read runs background
// work and looks for a pending interrupt.
constexpr int64_t READ_SLICE_TICKS = 10 * (OS_TICKS_PER_SEC / 1000);

// Negative and NaN mean wait forever. Other values are rounded up to steps of 100 microseconds, so
// a short wait does not become none: 250 gives (250 + 99) / 100 = 3 ticks.
os_timeout_t timeout_from_seconds(float seconds) {
    if (seconds < 0 || std::isnan(seconds)) {
        return OS_FOREVER;
    }
    // In 64 bits so that long timeouts neither wrap nor overflow.
    double us = std::floor(double(seconds) * 1000000.0);
    // Keeps the cast below in range, and also catches infinity.
    if (us >= 9.0e18) {
        return OS_FOREVER;
    }
    uint64_t micros = uint64_t(us);
    return os_ticks(int64_t((micros + 99) / 100));
}

// Forever reads back as -1, which timeout_from_seconds turns into forever again; other values read
// back as rounded to ticks.
float seconds_from_timeout(os_timeout_t t) {
    if (os_timeout_is_forever(t)) {
        return -1.0f;
    }
    return float(double(t.ticks) / OS_TICKS_PER_SEC);
}

// Waits for one byte in short slices. The deadline is computed afresh on each call, so the timeout
// limits the gap before a byte and not the whole read: with 1 second, bytes arriving 0.9 seconds
// apart are all received.
bool take_byte(busio_uart_obj_t *self, uint8_t *c) {
    if (os_timeout_is_no_wait(self->timeout)) {
        return os_msgq_get(&self->msgq, c, OS_NO_WAIT) == 0;
    }
    os_timepoint_t end = os_timepoint_calc(self->timeout);
    for (;;) {
        os_timeout_t left = os_timepoint_timeout(end);
        // The last slice is whatever remains: a 25 ms timeout waits at most 10, 10 and 5 ms.
        os_timeout_t slice = os_timeout_is_forever(left) || left.ticks > READ_SLICE_TICKS ? os_ticks(READ_SLICE_TICKS)
                                                                                           : left;
        if (os_msgq_get(&self->msgq, c, slice) == 0) {
            return true;
        }
        // Tested after the queue, so a byte that is already there wins over an expired deadline or
        // a pending interrupt.
        if (os_timepoint_expired(end) || vl_hal_is_interrupted()) {
            return false;
        }
        background_callback_run_all();
    }
}

}  // namespace

// Called by the driver with the object as user_data; it empties the hardware FIFO into the queue
// and must not block, hence the OS_NO_WAIT put.
void serial_cb(const os_device_t *dev, void *user_data) {
    busio_uart_obj_t *self = static_cast<busio_uart_obj_t *>(user_data);
    if (os_uart_irq_update(dev) <= 0) {
        return;
    }
    if (os_uart_irq_rx_ready(dev) <= 0) {
        return;
    }
    uint8_t c;
    while (os_uart_fifo_read(dev, &c, 1) == 1) {
        // Checked before the pause, so the interrupt character works on a console even when the
        // queue is full. It is consumed here and never queued.
        if (self->console && c == __atomic_load_n(&vl_interrupt_char, __ATOMIC_RELAXED)) {
            // Everything typed before the interrupt is dropped with it; the
            // emptied queue takes bytes again.
            os_msgq_purge(&self->msgq);
            self->rx_paused = false;
            vl_sched_keyboard_interrupt();
            continue;
        }
        // While paused, the FIFO is still drained but its bytes are discarded.
        if (self->rx_paused) {
            continue;
        }
        // The byte that finds the queue full is lost and starts the pause, so what is queued stays
        // an unbroken run: with room for 4, abcdef leaves abcd.
        if (os_msgq_put(&self->msgq, &c, OS_NO_WAIT) != 0) {
            self->rx_paused = true;
        }
    }
}

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const os_device_t *device,
                                                 uint32_t receiver_buffer_size, uint8_t *receiver_buffer) {
    self->uart_device = device;
    int err = os_uart_irq_callback_user_data_set(device, serial_cb, self);
    if (err != 0) {
        os_printk("Failed to set UART IRQ callback: %d\n", err);
    }
    // One-byte messages, so receiver_buffer_size is also the number of bytes that can wait.
    os_msgq_init(&self->msgq, receiver_buffer, 1, receiver_buffer_size);
    self->timeout = OS_FOREVER;
    self->write_timeout = OS_FOREVER;
    self->rx_paused = false;
    self->console = false;
    // Enabled last, because the callback uses the queue and the flags set above.
    os_uart_irq_rx_enable(device);
}

void common_hal_busio_uart_set_console(busio_uart_obj_t *self, bool console) {
    self->console = console;
}

// There is no flag for this; the answer follows the readiness of the device.
bool common_hal_busio_uart_deinited(busio_uart_obj_t *self) {
    return !os_device_is_ready(self->uart_device);
}

// Stops at the first byte that does not arrive in time or is cut off by an interrupt, and returns
// the count so far, which may be 0.
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len) {
    size_t count = 0;
    while (count < len && take_byte(self, &data[count])) {
        count++;
    }
    if (count > 0) {
        self->rx_paused = false;
    }
    return count;
}

// Hands over one byte at a time and runs no background work in between, so a long write holds up
// the caller until its last byte.
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; i++) {
        os_uart_poll_out(self->uart_device, data[i]);
    }
    return len;
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    return os_msgq_num_used(&self->msgq);
}

void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) {
    os_msgq_purge(&self->msgq);
    // With the queue empty nothing is left for a read to take, so the
    // pause would never end.
    self->rx_paused = false;
}

float common_hal_busio_uart_get_timeout(busio_uart_obj_t *self) {
    return seconds_from_timeout(self->timeout);
}

void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float timeout) {
    self->timeout = timeout_from_seconds(timeout);
}

float common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self) {
    return seconds_from_timeout(self->write_timeout);
}

void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float timeout) {
    self->write_timeout = timeout_from_seconds(timeout);
}
