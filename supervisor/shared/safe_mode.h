// Safe mode: a reason that, once set at start-up, keeps user programs from
// running until the next reset.
#pragma once

#include <cstdint>

enum safe_mode_t : uint8_t {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_BROWNOUT = 1,
    SAFE_MODE_FLASH_WRITE_FAIL = 2,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM = 3,
    SAFE_MODE_HARD_FAULT = 4,
    SAFE_MODE_INTERRUPT_ERROR = 5,
    SAFE_MODE_MANUAL = 6,
    SAFE_MODE_NLR_JUMP_FAIL = 7,
    SAFE_MODE_NO_TALLOW = 8,
    SAFE_MODE_NO_HEAP = 9,
    SAFE_MODE_PROGRAMMATIC = 10,
    SAFE_MODE_SAFEMODE_PY_ERROR = 11,
    SAFE_MODE_SDK_FATAL_ERROR = 12,
    SAFE_MODE_STACK_OVERFLOW = 13,
    SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO = 14,
    SAFE_MODE_USB_TOO_MANY_ENDPOINTS = 15,
    SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES = 16,
    SAFE_MODE_USER = 17,
    SAFE_MODE_WATCHDOG = 18,
};

safe_mode_t get_safe_mode();
void set_safe_mode(safe_mode_t reason);
// Reads a pending request or runs the one-second start-up window.
safe_mode_t wait_for_safe_mode_reset();
// Stores the request word so that the next start is in safe mode.
void safe_mode_on_next_reset(safe_mode_t reason);
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);
// Writes the explanation of reason to the console.
void print_safe_mode_message(safe_mode_t reason);

// The port's pieces. The request word survives a warm reset (on the
// simulator, the restart of the process).
uint32_t port_get_saved_word();
void port_set_saved_word(uint32_t word);
// This board has no boot button: always false.
bool port_boot_button_pressed();
// The processor's reset reason as microcontroller.ResetReason numbers it
// (0 power-on, 1 brown-out, 2 software, 3 deep-sleep alarm, 4 reset pin,
// 5 watchdog, 6 unknown). This board reports unknown.
uint8_t port_get_reset_reason();
