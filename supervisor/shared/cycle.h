// Services of the console, status and port layers that the main cycle calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"

// Host simulator only: the console input has ended and no byte is left.
bool port_serial_input_ended();

// The console workflows: the USB device and the console on it.
void supervisor_workflow_start();
void supervisor_workflow_reset();

// Status bar.
void supervisor_status_bar_init();
void supervisor_status_bar_update();
void supervisor_status_bar_request_update(bool force_dirty);
void supervisor_status_bar_suspend();
void supervisor_status_bar_resume();

// Status indicator.
void status_led_init();
void status_led_deinit();
void new_status_color(uint32_t rgb);

// Sleeping and waking the main task.
void port_interrupt_after_ticks(uint32_t ticks);
void port_idle_until_interrupt();
void port_wake_main_task();

// Start-up and hardware resets of the port and the board.
safe_mode_t port_init();
void reset_port();
void reset_board();
void board_init();
void reset_all_pins();
