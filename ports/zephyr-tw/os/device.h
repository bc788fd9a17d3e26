// Devices of the board's device description. A driver publishes a record
// with its operations table (`api`, whose type the driver class defines) and
// its state (`data`); the firmware finds devices by name and must check that
// a device is ready before using it.
#pragma once

#include <cstdint>

struct os_device_t {
    const char *name;
    const void *api;
    void *data;
    // Set by the driver once its initialisation succeeded.
    volatile bool ready;
};

// The device called `name`, or null when the board has none.
const os_device_t *os_device_get_binding(const char *name);
// False for null.
bool os_device_is_ready(const os_device_t *dev);
