// I2C transfers as message lists handed to the RTOS driver. A transfer
// longer than the controller's message limit is refused as an I/O error
// rather than cut short.
#include "common-hal/busio/I2C.h"

#include "os/i2c.h"

namespace {

// Turns probes, reads and writes into one or two messages built on the stack and passes them to
// transfer, which checks them, ends the list with a stop and reduces the driver's answer to a few
// error numbers. Locking is separate: no transfer looks at has_lock, so the caller takes the lock
// first and releases it afterwards. The bus is never given up, as deinit does nothing.
constexpr int EOPNOTSUPP_ = 95;

// Unsupported and busy stay distinguishable; any other failure becomes an I/O error.
int map_result(int err) {
    if (err == 0) {
        return 0;
    }
    if (err == -OS_ENOTSUP) {
        return -EOPNOTSUPP_;
    }
    if (err == -OS_EBUSY) {
        return -OS_EBUSY;
    }
    return -OS_EIO;
}

// All lengths are checked before the driver is called, so a list is refused whole: with a limit of
// 255, a write of 1 byte and a read of 300 sends nothing. n must be at least 1, since the last
// message is indexed below.
int transfer(busio_i2c_obj_t *self, os_i2c_msg_t *msgs, uint8_t n, uint16_t addr) {
    uint32_t limit = os_i2c_api(self->i2c_device)->max_msg_len;
    for (uint8_t i = 0; i < n; i++) {
        if (msgs[i].len > limit) {
            return -OS_EIO;
        }
    }
    // Only the last message gets the stop, so a write followed by a read keeps the bus between the
    // two.
    msgs[n - 1].flags |= OS_I2C_MSG_STOP;
    return map_result(os_i2c_transfer(self->i2c_device, msgs, n, addr));
}

// Makes the uint32_t casts of lengths below lossless; a wider size_t could wrap to a small length
// and pass the limit check.
static_assert(sizeof(size_t) <= sizeof(uint32_t), "every buffer length fits a message");

}  // namespace

void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const os_device_t *device) {
    self->i2c_device = device;
    os_mutex_init(&self->mutex);
    self->has_lock = false;
}

void common_hal_busio_i2c_deinit(busio_i2c_obj_t *) {}

bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *) {
    return false;
}

bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self) {
    self->has_lock = os_mutex_trylock(&self->mutex) == 0;
    return self->has_lock;
}

bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self) {
    return self->has_lock;
}

void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self) {
    // Cleared while the mutex is still held: done after the release, it could wipe the flag of a
    // new holder.
    self->has_lock = false;
    os_mutex_unlock(&self->mutex);
}

bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr) {
    uint8_t none = 0;
    // A write of no bytes, so only the address is tried; none just gives the message a valid
    // pointer.
    os_i2c_msg_t msg = {&none, 0, OS_I2C_MSG_WRITE};
    return transfer(self, &msg, 1, addr) == 0;
}

int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data, size_t len) {
    os_i2c_msg_t msg = {const_cast<uint8_t *>(data), uint32_t(len), OS_I2C_MSG_WRITE};
    return transfer(self, &msg, 1, addr);
}

int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len) {
    // An empty read succeeds without any bus traffic, unlike an empty write, which still reaches
    // the driver.
    if (len == 0) {
        return 0;
    }
    os_i2c_msg_t msg = {data, uint32_t(len), OS_I2C_MSG_READ};
    return transfer(self, &msg, 1, addr);
}

int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *out_data, size_t out_len,
                                    uint8_t *in_data, size_t in_len) {
    os_i2c_msg_t msgs[2] = {
        {out_data, uint32_t(out_len), OS_I2C_MSG_WRITE},
        {in_data, uint32_t(in_len), OS_I2C_MSG_READ | OS_I2C_MSG_RESTART},
    };
    return transfer(self, msgs, 2, addr);
}
