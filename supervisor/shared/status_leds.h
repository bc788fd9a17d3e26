// The status indicator: the board's single-colour LED, driven from 24-bit
// colours the supervisor asks for, scaled by a global brightness. The LED's
// line is claimed only between status_led_init and status_led_deinit, so
// programs can use it the rest of the time.
#pragma once

#include <cstdint>

// A colour value that matches no colour: the next new_status_color writes.
constexpr uint32_t STATUS_COLOR_UNKNOWN = 0x1000000;

void status_led_init();
void status_led_deinit();
// Shows rgb (0xRRGGBB); nothing happens when it is already shown.
void new_status_color(uint32_t rgb);
// 0..255; takes effect at the next colour change.
void set_status_brightness(uint8_t level);
uint8_t get_status_brightness();
// The colour last asked for (unscaled).
uint32_t status_led_current_color();
// This board has no receive or transmit indicators.
void init_rxtx_leds();

// The port's line of the indicator.
bool port_status_led_claim();
void port_status_led_release();
void port_status_led_set(bool on, uint32_t rgb);
