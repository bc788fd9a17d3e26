// I2C controller devices: transfers of message lists addressed to one
// target, each message a buffer read or written, with stop and restart
// conditions.
#pragma once

#include <cstdint>

#include "os/device.h"
#include "os/os_errno.h"

struct os_i2c_msg_t {
    uint8_t *buf;
    uint32_t len;
    uint8_t flags;
};

constexpr uint8_t OS_I2C_MSG_WRITE = 0x0;
constexpr uint8_t OS_I2C_MSG_READ = 0x1;
constexpr uint8_t OS_I2C_MSG_STOP = 0x2;
constexpr uint8_t OS_I2C_MSG_RESTART = 0x4;

struct os_i2c_driver_api_t {
    // One transaction: 0; -OS_EIO when the target does not acknowledge its
    // address or a byte; -OS_EINVAL for a malformed list; -OS_EMSGSIZE for
    // a message longer than max_msg_len.
    int (*transfer)(const os_device_t *dev, os_i2c_msg_t *msgs, uint8_t num_msgs, uint16_t addr);
    // The longest message the controller moves in one piece.
    uint32_t max_msg_len;
};

inline const os_i2c_driver_api_t *os_i2c_api(const os_device_t *dev) {
    return static_cast<const os_i2c_driver_api_t *>(dev->api);
}

inline int os_i2c_transfer(const os_device_t *dev, os_i2c_msg_t *msgs, uint8_t num_msgs, uint16_t addr) {
    return os_i2c_api(dev)->transfer(dev, msgs, num_msgs, addr);
}
