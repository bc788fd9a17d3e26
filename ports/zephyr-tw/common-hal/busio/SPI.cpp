// SPI transfers: an asynchronous transceive whose completion signal the
// interpreter thread polls while background work goes on.
#include "common-hal/busio/SPI.h"

#include <cstring>

#include "common-hal/busio/wait.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "py/vm.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/tick.h"

namespace {

// Runs SPI transfers on one controller, with write, read and transfer all ending in transceive,
// which starts the driver and polls the object's signal until it fires. That signal is shared by
// all transfers of the object, so only one may be in flight, and holding the lock is left to the
// caller because nothing here checks has_lock. Settings come from configure, which switches
// between two records, and transceive uses whichever is active when it starts.
uint16_t operation_word(uint8_t polarity, uint8_t phase, uint8_t bits) {
    // Any non-zero polarity or phase sets its flag; 0, 0, 8 gives an eight-bit word with neither.
    return uint16_t(os_spi_word_set(bits) | (polarity ? OS_SPI_MODE_CPOL : 0) | (phase ? OS_SPI_MODE_CPHA : 0));
}

bool transceive(busio_spi_obj_t *self, const uint8_t *tx, uint8_t *rx, size_t len) {
    if (len == 0) {
        return true;
    }
    // Longer than the controller moves in one transfer: an error, never a
    // shorter transfer reported as done.
    if (uint64_t(len) > os_spi_api(self->spi_device)->max_len) {
        return false;
    }
    // The buffer descriptors and sets live in this stack frame while the driver works on its own,
    // so once a transfer has started the function must not return before the signal.
    os_spi_buf_t tx_buf = {const_cast<uint8_t *>(tx), len};
    os_spi_buf_t rx_buf = {rx, len};
    os_spi_buf_set_t tx_set = {&tx_buf, 1};
    os_spi_buf_set_t rx_set = {&rx_buf, 1};
    // Without the reset, the signal left by the previous transfer would end the loop at once.
    os_poll_signal_reset(&self->signal);
    int err = os_spi_transceive_signal(self->spi_device, &self->config[self->active_config],
                                       tx != nullptr ? &tx_set : nullptr, rx != nullptr ? &rx_set : nullptr,
                                       &self->signal);
    if (err != 0) {
        return false;
    }
    bool interrupted = false;
    for (;;) {
        unsigned signaled;
        int result;
        os_poll_signal_check(&self->signal, &signaled, &result);
        if (signaled) {
            // An interrupted transfer reports failure even when the driver finished it without
            // error.
            return result == 0 && !interrupted;
        }
        if (!interrupted && vl_hal_is_interrupted()) {
            // The controller drives the clock, so the transfer always ends;
            // it is waited out (without running anything else) so that the
            // buffers are free again when the failure is reported.
            interrupted = true;
        }
        if (!interrupted) {
            background_callback_run_all();
        }
        os_yield();
    }
}

}  // namespace

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const os_device_t *device) {
    self->spi_device = device;
    os_mutex_init(&self->mutex);
    self->has_lock = false;
    for (os_spi_config_t &c : self->config) {
        c = os_spi_config_t{100000, operation_word(0, 0, 8), 0};
    }
    self->active_config = 0;
    os_poll_signal_init(&self->signal);
}

// A bus made from a device of the description (busio.SPI on routed pins)
// can be given up; the record is then unusable.
void common_hal_busio_spi_deinit(busio_spi_obj_t *self) {
    // Release the mutex before dropping the device, so that a deinitialised object is not left
    // locked.
    if (self->has_lock) {
        common_hal_busio_spi_unlock(self);
    }
    self->spi_device = nullptr;
}

bool common_hal_busio_spi_deinited(busio_spi_obj_t *self) {
    return self->spi_device == nullptr;
}

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) {
    self->has_lock = os_mutex_trylock(&self->mutex) == 0;
    return self->has_lock;
}

bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self) {
    return self->has_lock;
}

void common_hal_busio_spi_unlock(busio_spi_obj_t *self) {
    self->has_lock = false;
    os_mutex_unlock(&self->mutex);
}

bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms) {
    // Kept in 64 bits so that adding the timeout cannot wrap.
    uint64_t deadline = supervisor_ticks_ms64() + timeout_ms;
    for (;;) {
        if (supervisor_ticks_ms64() >= deadline || vl_hal_is_interrupted()) {
            return false;
        }
        if (common_hal_busio_spi_try_lock(self)) {
            return true;
        }
        background_callback_run_all();
    }
}

bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits) {
    uint16_t operation = operation_word(polarity, phase, bits);
    // Equal settings leave the active record alone. Otherwise the idle one is filled first and
    // then made active: from record 0 at 100000, asking for 1000000 writes record 1 and switches
    // to it, and the next change writes record 0 again.
    const os_spi_config_t &active = self->config[self->active_config];
    if (active.frequency != baudrate || active.operation != operation) {
        uint8_t other = self->active_config ^ 1;
        self->config[other].frequency = baudrate;
        self->config[other].operation = operation;
        self->active_config = other;
    }
    return true;
}

bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len) {
    return transceive(self, data, nullptr, len);
}

bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value) {
    if (len == 0) {
        return true;
    }
    // For zero no fill buffer is needed: the transmit side is passed as null.
    if (write_value == 0) {
        return transceive(self, nullptr, data, len);
    }
    // The choice is remembered because the buffer must go back to the allocator it came from,
    // whatever gc_alloc_possible would say later.
    bool on_heap = gc_alloc_possible();
    uint8_t *fill = on_heap ? static_cast<uint8_t *>(m_malloc_maybe(len)) : static_cast<uint8_t *>(port_malloc(len, true));
    if (fill == nullptr) {
        return false;
    }
    // The fill is as long as the read, since the controller sends one byte for each it receives; a
    // failed allocation therefore fails the read before anything is clocked.
    memset(fill, write_value, len);
    bool ok = transceive(self, fill, data, len);
    if (on_heap) {
        m_free(fill);
    } else {
        port_free(fill);
    }
    return ok;
}

bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len) {
    return transceive(self, data_out, data_in, len);
}

uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self) {
    return self->config[self->active_config].frequency;
}
