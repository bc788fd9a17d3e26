// The board's status indicator as a device: one single-colour LED. The
// supervisor asks for 24-bit colours; the LED is lit for any colour that is
// not black, and the colour is passed on for boards (and simulators) that
// can show or record it.
#pragma once

#include <cstdint>

struct os_device_t;

constexpr const char OS_INDICATOR_DEVICE_NAME[] = "indicator";

struct os_led_api_t {
    // Claims the LED's line as a push-pull output driven high / gives it
    // back to its reset state.
    int (*claim)(const os_device_t *dev);
    void (*release)(const os_device_t *dev);
    // on: the line is driven high; rgb: the colour it stands for.
    void (*set)(const os_device_t *dev, bool on, uint32_t rgb);
};
