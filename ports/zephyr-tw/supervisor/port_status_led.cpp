// The status indicator's line, through the board's indicator device.
#include "os/device.h"
#include "os/led.h"
#include "supervisor/shared/status_leds.h"

namespace {

const os_device_t *indicator() {
    const os_device_t *dev = os_device_get_binding(OS_INDICATOR_DEVICE_NAME);
    return os_device_is_ready(dev) ? dev : nullptr;
}

const os_led_api_t *api_of(const os_device_t *dev) { return static_cast<const os_led_api_t *>(dev->api); }

}  // namespace

bool port_status_led_claim() {
    const os_device_t *dev = indicator();
    return dev != nullptr && api_of(dev)->claim(dev) == 0;
}

void port_status_led_release() {
    if (const os_device_t *dev = indicator()) {
        api_of(dev)->release(dev);
    }
}

void port_status_led_set(bool on, uint32_t rgb) {
    if (const os_device_t *dev = indicator()) {
        api_of(dev)->set(dev, on, rgb);
    }
}
