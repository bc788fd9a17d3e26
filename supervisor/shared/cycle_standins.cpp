// Stand-ins for the services the main cycle calls whose real
// implementations live elsewhere (status bar, indicator, safe mode, port
// sleeping, USB workflows). Each is weak, so the real one replaces it.
#include <cstdint>

#include "os/kernel.h"
#include "os/sys.h"
#include "py/vlhal.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/cycle.h"
#include "supervisor/shared/safe_mode.h"

namespace {

os_event_t main_task_event;
bool main_task_event_ready = false;
int64_t wake_at_ticks = 0;  // OS ticks; INT64_MAX: none

os_event_t *main_event() {
    if (!main_task_event_ready) {
        os_event_init(&main_task_event);
        main_task_event_ready = true;
    }
    return &main_task_event;
}

safe_mode_t current_safe_mode = SAFE_MODE_NONE;

}  // namespace

// Sleeping: the main task waits on an event that queued work, reload
// requests and received console bytes post.
__attribute__((weak)) void port_interrupt_after_ticks(uint32_t ticks) {
    // stand-in until the real one is linked
    int64_t at = os_uptime_ticks() + int64_t(ticks) * OS_TICKS_PER_SEC / 1024;
    if (wake_at_ticks == 0 || at < wake_at_ticks) {
        wake_at_ticks = at;
    }
}
__attribute__((weak)) void port_idle_until_interrupt() {
    // stand-in until the real one is linked
    int64_t left = wake_at_ticks == 0 ? 0 : wake_at_ticks - os_uptime_ticks();
    if (left > 0) {
        os_event_wait(main_event(), 0xFFFFFFFFu, true, os_ticks(left));
    }
    wake_at_ticks = 0;
}
__attribute__((weak)) void port_wake_main_task() {
    os_event_post(main_event(), 2);  // stand-in until the real one is linked
}

__attribute__((weak)) safe_mode_t port_init() { return SAFE_MODE_NONE; }  // stand-in until the real one is linked
__attribute__((weak)) void reset_port() {}       // stand-in until the real one is linked
__attribute__((weak)) void reset_board() {}      // stand-in until the real one is linked
__attribute__((weak)) void board_init() {}       // stand-in until the real one is linked
__attribute__((weak)) void reset_all_pins() {}   // stand-in until the real one is linked
__attribute__((weak)) void usb_set_defaults() {} // stand-in until the real one is linked
__attribute__((weak)) void supervisor_workflow_start() {
    serial_init();  // stand-in until the real one is linked
}
__attribute__((weak)) void supervisor_workflow_reset() {}  // stand-in until the real one is linked

__attribute__((weak)) void supervisor_status_bar_init() {}                  // stand-in until the real one is linked
__attribute__((weak)) void supervisor_status_bar_update() {}                // stand-in until the real one is linked
__attribute__((weak)) void supervisor_status_bar_request_update(bool) {}    // stand-in until the real one is linked
__attribute__((weak)) void supervisor_status_bar_suspend() {}               // stand-in until the real one is linked
__attribute__((weak)) void supervisor_status_bar_resume() {}                // stand-in until the real one is linked

__attribute__((weak)) void status_led_init() {}          // stand-in until the real one is linked
__attribute__((weak)) void status_led_deinit() {}        // stand-in until the real one is linked
__attribute__((weak)) void new_status_color(uint32_t) {} // stand-in until the real one is linked

__attribute__((weak)) safe_mode_t wait_for_safe_mode_reset() {
    return SAFE_MODE_NONE;  // stand-in until the real one is linked
}
__attribute__((weak)) void set_safe_mode(safe_mode_t reason) {
    current_safe_mode = reason;  // stand-in until the real one is linked
}
__attribute__((weak)) void print_safe_mode_message(safe_mode_t) {}  // stand-in until the real one is linked
__attribute__((weak)) void reset_into_safe_mode(safe_mode_t reason) {
    // stand-in until the real one is linked
    os_retained_word_set(0xAD0000AFu | (uint32_t(reason) << 8));
    os_reboot_warm();
}

__attribute__((weak)) void background_callback_reset() {}  // stand-in until the real one is linked

__attribute__((weak)) void serial_early_init() {}  // stand-in until the real one is linked
__attribute__((weak)) void serial_init() {}        // stand-in until the real one is linked
// Only the simulator's console input can end.
__attribute__((weak)) bool port_serial_input_ended() { return false; }
