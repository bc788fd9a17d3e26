// The status indicator's line: the board LED's pin (PGPIO9_03, board.LED),
// driven as a push-pull output while the supervisor holds it. A board that
// also describes an indicator device (the simulator, which records the
// colours) is told every change too.
#include "common-hal/digitalio/DigitalInOut.h"
#include "common-hal/microcontroller/pins.h"
#include "os/device.h"
#include "os/led.h"
#include "supervisor/shared/status_leds.h"

namespace {

digitalio_digitalinout_obj_t single_color_led;

const os_device_t *indicator() {
    const os_device_t *dev = os_device_get_binding(OS_INDICATOR_DEVICE_NAME);
    return os_device_is_ready(dev) ? dev : nullptr;
}

const os_led_api_t *api_of(const os_device_t *dev) { return static_cast<const os_led_api_t *>(dev->api); }

}  // namespace

bool port_status_led_claim() {
    if (common_hal_digitalio_digitalinout_construct(&single_color_led, &pin_PGPIO9_03) != DIGITALINOUT_OK) {
        single_color_led.pin = nullptr;
        return false;
    }
    common_hal_digitalio_digitalinout_switch_to_output(&single_color_led, true, DRIVE_MODE_PUSH_PULL);
    if (const os_device_t *dev = indicator()) {
        api_of(dev)->claim(dev);
    }
    return true;
}

void port_status_led_release() {
    common_hal_digitalio_digitalinout_deinit(&single_color_led);
    if (const os_device_t *dev = indicator()) {
        api_of(dev)->release(dev);
    }
}

void port_status_led_set(bool on, uint32_t rgb) {
    if (common_hal_digitalio_digitalinout_deinited(&single_color_led)) {
        return;
    }
    common_hal_digitalio_digitalinout_set_value(&single_color_led, on);
    if (const os_device_t *dev = indicator()) {
        api_of(dev)->set(dev, on, rgb);
    }
}
