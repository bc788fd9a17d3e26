// Safe mode: the reason chosen at start-up (a request word kept across the
// last reset, the one-second window after a reset, or a drive failure) and
// kept until the next reset; the request for the next start; the
// explanation printed for the user.
#include "supervisor/shared/safe_mode.h"

#include "os/kernel.h"
#include "os/sys.h"
#include "py/vlprint.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/translate/translate.h"

namespace {

constexpr uint32_t SAFE_MODE_DATA_GUARD = 0xAD0000AF;
constexpr uint32_t SAFE_MODE_DATA_GUARD_MASK = 0xFF0000FF;
constexpr uint32_t SAFE_MODE_USER_REQUEST = SAFE_MODE_DATA_GUARD | (uint32_t(SAFE_MODE_USER) << 8);

constexpr uint8_t RESET_REASON_UNKNOWN = 6;
constexpr uint8_t RESET_REASON_BROWNOUT = 1;
constexpr uint8_t RESET_REASON_DEEP_SLEEP_ALARM = 3;
constexpr uint8_t RESET_REASON_WATCHDOG = 5;

constexpr uint32_t WINDOW_MS = 1000;
constexpr uint32_t BLINK_PERIOD_MS = 250;
constexpr uint32_t BLINK_ON_MS = 125;
constexpr uint32_t YELLOW = 0x303000;
constexpr uint32_t BLACK = 0x000000;

constexpr const char ISSUE_TRACKER[] = "https://tallow.example/issues";

safe_mode_t _safe_mode = SAFE_MODE_NONE;

// Idles until `ms` milliseconds after start (or until something wakes the
// main thread earlier).
void idle_until_ms(uint64_t start, uint64_t ms) {
    uint64_t target_ticks = (start + ms) * 1024 / 1000 + 1;
    uint64_t now = port_get_raw_ticks(nullptr);
    if (now < target_ticks) {
        port_interrupt_after_ticks(uint32_t(target_ticks - now));
        port_idle_until_interrupt();
    }
}

void print_text(vl_rom_error_text_t text) {
    vl_printf(&vl_plat_print, "%S", text);
}

}  // namespace

safe_mode_t get_safe_mode() { return _safe_mode; }

void set_safe_mode(safe_mode_t reason) { _safe_mode = reason; }

void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAFE_MODE_DATA_GUARD | (uint32_t(reason) << 8));
}

safe_mode_t wait_for_safe_mode_reset() {
    uint32_t word = port_get_saved_word();
    safe_mode_t reason = safe_mode_t((word >> 8) & 0xFF);
    if ((word & SAFE_MODE_DATA_GUARD_MASK) == SAFE_MODE_DATA_GUARD && reason != SAFE_MODE_NONE) {
        port_set_saved_word(SAFE_MODE_DATA_GUARD);
        _safe_mode = reason;
        return reason;
    }
    _safe_mode = SAFE_MODE_NONE;
    uint8_t reset_reason = port_get_reset_reason();
    if (reset_reason == RESET_REASON_BROWNOUT || reset_reason == RESET_REASON_DEEP_SLEEP_ALARM ||
        reset_reason == RESET_REASON_WATCHDOG || reset_reason > RESET_REASON_UNKNOWN) {
        return SAFE_MODE_NONE;
    }
    // A reset during the window starts the board in safe mode.
    port_set_saved_word(SAFE_MODE_USER_REQUEST);
    status_led_init();
    uint64_t start = supervisor_ticks_ms64();
    bool button = false;
    for (;;) {
        uint64_t elapsed = supervisor_ticks_ms64() - start;
        if (elapsed >= WINDOW_MS) {
            break;
        }
        new_status_color(elapsed % BLINK_PERIOD_MS < BLINK_ON_MS ? YELLOW : BLACK);
        if (port_boot_button_pressed()) {
            button = true;
            break;
        }
        // sleep until the next change of the pattern
        idle_until_ms(start, (elapsed / BLINK_ON_MS + 1) * BLINK_ON_MS);
    }
    new_status_color(BLACK);
    status_led_deinit();
    if (button) {
        // the request stays: the button keeps the board in safe mode
        _safe_mode = SAFE_MODE_USER;
        return SAFE_MODE_USER;
    }
    port_set_saved_word(word);
    return SAFE_MODE_NONE;
}

void reset_into_safe_mode(safe_mode_t reason) {
    if (_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        // A second fault while in safe mode: restarting would loop.
        os_printk("Already in safe mode\n");
        os_printk("Reason: %d\n", int(reason));
        os_printk("Current safe mode: %d\n", int(_safe_mode));
        for (;;) {
            os_sleep(OS_FOREVER);
        }
    }
    safe_mode_on_next_reset(reason);
    os_reboot_warm();
}

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    print_text(VL_ERROR_TEXT("\r\nYou are in safe mode because:\r\n"));
    vl_rom_error_text_t own = nullptr;
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
            own = VL_ERROR_TEXT("Power dipped. Make sure you are providing enough power.");
            break;
        case SAFE_MODE_NO_TALLOW:
            own = VL_ERROR_TEXT("TALLOW drive could not be found or created.");
            break;
        case SAFE_MODE_PROGRAMMATIC:
            own = VL_ERROR_TEXT("The `microcontroller` module was used to boot into safe mode.");
            break;
        case SAFE_MODE_STACK_OVERFLOW:
            own = VL_ERROR_TEXT("Stack overflow. Increase stack size.");
            break;
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            own = VL_ERROR_TEXT("Boot device must be first (interface #0).");
            break;
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            own = VL_ERROR_TEXT("USB devices need more endpoints than are available.");
            break;
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            own = VL_ERROR_TEXT("USB devices specify too many interface names.");
            break;
        case SAFE_MODE_USER:
            own = VL_ERROR_TEXT("You pressed the reset button during boot.");
            break;
        case SAFE_MODE_WATCHDOG:
            own = VL_ERROR_TEXT("Internal watchdog timer expired.");
            break;
        default:
            break;
    }
    if (own != nullptr) {
        print_text(own);
    } else {
        vl_rom_error_text_t crash;
        switch (reason) {
            case SAFE_MODE_FLASH_WRITE_FAIL:
                crash = VL_ERROR_TEXT("Failed to write internal flash.");
                break;
            case SAFE_MODE_GC_ALLOC_OUTSIDE_VM:
                crash = VL_ERROR_TEXT("Heap allocation when VM not running.");
                break;
            case SAFE_MODE_HARD_FAULT:
                crash = VL_ERROR_TEXT("Hard fault: memory access or instruction error.");
                break;
            case SAFE_MODE_INTERRUPT_ERROR:
                crash = VL_ERROR_TEXT("Interrupt error.");
                break;
            case SAFE_MODE_NLR_JUMP_FAIL:
                crash = VL_ERROR_TEXT("NLR jump failed. Likely memory corruption.");
                break;
            case SAFE_MODE_NO_HEAP:
                crash = VL_ERROR_TEXT("Unable to allocate to the heap.");
                break;
            case SAFE_MODE_SDK_FATAL_ERROR:
                crash = VL_ERROR_TEXT("Third-party firmware fatal error.");
                break;
            default:
                crash = VL_ERROR_TEXT("Unknown reason.");
                break;
        }
        print_text(VL_ERROR_TEXT("Tallow core code crashed hard. Whoops!\r\n"));
        print_text(crash);
        print_text(VL_ERROR_TEXT("\r\nPlease file an issue with your program at "));
        vl_printf(&vl_plat_print, "%s.", ISSUE_TRACKER);
    }
    print_text(VL_ERROR_TEXT("\r\nPress reset to exit safe mode.\r\n"));
}
