// USB CDC-ACM serial interfaces over the operating system's CDC devices.
#include "ports/zephyr-tw/common-hal/usb_cdc/Serial.h"

#include "os/sys.h"
#include "os/usb.h"
#include "py/vm.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

// The interrupt character: -1 for none, 3 while a program runs.
extern int vl_interrupt_char;
// True while an exception waits to be raised (a Ctrl-C).
bool vl_hal_is_interrupted();

os_event_t usb_cdc_rx_event;

namespace {

bool rx_event_inited;

// Interrupt context. Takes bytes from the device while the queue has room;
// a full queue leaves the rest in the device (holding the host off) until a
// read makes room, but the interrupt character is found even then.
void serial_cb(const os_device_t *dev, void *user_data) {
    usb_cdc_serial_obj_t *self = static_cast<usb_cdc_serial_obj_t *>(user_data);
    if (!os_cdc_irq_update(dev)) {
        return;
    }
    int ic = __atomic_load_n(&vl_interrupt_char, __ATOMIC_RELAXED);
    bool queued = false;
    while (os_cdc_irq_rx_ready(dev)) {
        if (os_msgq_num_free(&self->msgq) == 0) {
            __atomic_store_n(&self->rx_paused, 1, __ATOMIC_SEQ_CST);
            if (ic >= 0 && os_cdc_rx_discard_through(dev, uint8_t(ic))) {
                os_msgq_purge(&self->msgq);
                vl_sched_keyboard_interrupt();
                port_wake_main_task();
                continue;   // the queue is empty again: take what follows
            }
            break;
        }
        uint8_t c;
        if (os_cdc_fifo_read(dev, &c, 1) != 1) {
            break;
        }
        if (ic >= 0 && c == uint8_t(ic)) {
            os_msgq_purge(&self->msgq);
            vl_sched_keyboard_interrupt();
            port_wake_main_task();
            continue;
        }
        os_msgq_put(&self->msgq, &c, OS_NO_WAIT);
        queued = true;
    }
    if (queued) {
        os_event_post(&usb_cdc_rx_event, 1);
        // a key typed while the main cycle idles (the wait after a program)
        // wakes it at once
        port_wake_main_task();
    }
}

// After bytes left the queue: a paused interface takes bytes again.
void resume_rx(usb_cdc_serial_obj_t *self) {
    if (__atomic_exchange_n(&self->rx_paused, 0, __ATOMIC_SEQ_CST)) {
        os_cdc_irq_rx_enable(self->device);
    }
}

int64_t seconds_to_ticks(float seconds) {
    if (seconds < 0) {
        return -1;
    }
    uint64_t us = uint64_t(double(seconds) * 1000000.0);
    return int64_t((us + 99) / 100);
}

float ticks_to_seconds(int64_t ticks) {
    return ticks < 0 ? -1.0f : float(double(ticks) / OS_TICKS_PER_SEC);
}

}  // namespace

bool common_hal_usb_cdc_serial_construct(usb_cdc_serial_obj_t *self, const os_device_t *device, uint8_t *buffer) {
    if (!rx_event_inited) {
        os_event_init(&usb_cdc_rx_event);
        rx_event_inited = true;
    }
    self->base.type = &usb_cdc_serial_type;
    self->device = device;
    self->rx_buffer = buffer;
    self->timeout = -1;
    self->write_timeout = -1;
    self->rx_paused = 0;
    os_msgq_init(&self->msgq, buffer, 1, USB_CDC_RX_BUFFER_SIZE);
    if (!os_device_is_ready(device)) {
        os_printk("CDC device %s is not ready\n", device ? device->name : "(none)");
        return false;
    }
    os_cdc_irq_callback_set(device, serial_cb, self);
    os_cdc_irq_rx_enable(device);
    return true;
}

size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t len) {
    size_t n = 0;
    while (n < len) {
        // Each byte waits at most the timeout, in short slices that keep
        // background work going and end early for a pending interrupt.
        os_timepoint_t end = os_timepoint_calc(self->timeout < 0 ? OS_FOREVER : os_ticks(self->timeout));
        bool got = false;
        for (;;) {
            if (os_msgq_get(&self->msgq, &data[n], OS_NO_WAIT) == 0) {
                got = true;
                break;
            }
            os_timeout_t left = os_timepoint_timeout(end);
            if (os_timeout_is_no_wait(left) || vl_hal_is_interrupted()) {
                break;
            }
            background_callback_run_all();
            os_timeout_t slice = os_msec(10);
            if (!os_timeout_is_forever(left) && left.ticks < slice.ticks) {
                slice = left;
            }
            if (os_msgq_get(&self->msgq, &data[n], slice) == 0) {
                got = true;
                break;
            }
        }
        if (!got) {
            break;
        }
        n++;
        resume_rx(self);
    }
    return n;
}

int common_hal_usb_cdc_serial_read_byte_nowait(usb_cdc_serial_obj_t *self) {
    uint8_t c;
    if (os_msgq_get(&self->msgq, &c, OS_NO_WAIT) != 0) {
        return -1;
    }
    resume_rx(self);
    return c;
}

size_t common_hal_usb_cdc_serial_write(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; i++) {
        os_cdc_poll_out(self->device, data[i]);
    }
    return len;
}

uint32_t common_hal_usb_cdc_serial_rx_characters_available(usb_cdc_serial_obj_t *self) {
    return os_msgq_num_used(&self->msgq);
}

void common_hal_usb_cdc_serial_clear_rx_buffer(usb_cdc_serial_obj_t *self) {
    os_msgq_purge(&self->msgq);
    resume_rx(self);
}

bool common_hal_usb_cdc_serial_connected(usb_cdc_serial_obj_t *self) {
    return os_device_is_ready(self->device);
}

bool common_hal_usb_cdc_serial_rx_ended(usb_cdc_serial_obj_t *self) {
    // The device first: once it has ended, every byte it had is queued.
    return os_cdc_rx_ended(self->device) && os_msgq_num_used(&self->msgq) == 0;
}

float common_hal_usb_cdc_serial_get_timeout(usb_cdc_serial_obj_t *self) { return ticks_to_seconds(self->timeout); }

void common_hal_usb_cdc_serial_set_timeout(usb_cdc_serial_obj_t *self, float seconds) {
    self->timeout = seconds_to_ticks(seconds);
}

float common_hal_usb_cdc_serial_get_write_timeout(usb_cdc_serial_obj_t *self) {
    return ticks_to_seconds(self->write_timeout);
}

void common_hal_usb_cdc_serial_set_write_timeout(usb_cdc_serial_obj_t *self, float seconds) {
    self->write_timeout = seconds_to_ticks(seconds);
}
