// The status indicator. The colour is remembered unscaled; the line is
// lit when the colour scaled by the brightness is not black, so brightness
// 0 keeps the LED dark and a brightness change shows at the next colour.
#include "supervisor/shared/status_leds.h"

namespace {

uint32_t current_status_color;
uint8_t rgb_status_brightness = 255;
bool status_led_init_in_progress;
bool status_led_claimed;

uint32_t scale(uint32_t rgb, uint8_t brightness) {
    uint32_t r = ((rgb >> 16) & 0xFF) * brightness / 255;
    uint32_t g = ((rgb >> 8) & 0xFF) * brightness / 255;
    uint32_t b = (rgb & 0xFF) * brightness / 255;
    return r << 16 | g << 8 | b;
}

}  // namespace

void status_led_init() {
    if (status_led_init_in_progress) {
        return;
    }
    status_led_init_in_progress = true;
    // The claim makes the line a push-pull output driven high; the colour
    // written next sets it as it should be.
    status_led_claimed = port_status_led_claim();
    uint32_t remembered = current_status_color;
    current_status_color = STATUS_COLOR_UNKNOWN;
    new_status_color(remembered);
    status_led_init_in_progress = false;
}

void status_led_deinit() {
    if (status_led_claimed) {
        port_status_led_release();
        status_led_claimed = false;
    }
}

void new_status_color(uint32_t rgb) {
    if (rgb == current_status_color) {
        return;
    }
    uint32_t scaled = scale(rgb, rgb_status_brightness);
    current_status_color = rgb;
    if (status_led_claimed) {
        port_status_led_set(scaled != 0, rgb);
    }
}

void set_status_brightness(uint8_t level) { rgb_status_brightness = level; }

uint8_t get_status_brightness() { return rgb_status_brightness; }

uint32_t status_led_current_color() { return current_status_color; }

void init_rxtx_leds() {}
