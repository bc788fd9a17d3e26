// What the status bar needs from the console layer, the main cycle and the
// display terminal; each weak, so the real one replaces it when linked.
#include "py/vlhal.h"
#include "supervisor/shared/status_bar.h"

namespace {
bool console_write_disabled;
bool display_write_disabled;
}  // namespace

__attribute__((weak)) bool serial_connected() {
    return true;  // stand-in until the real one is linked
}

__attribute__((weak)) bool serial_console_write_disable(bool disabled) {
    bool was = console_write_disabled;  // stand-in until the real one is linked
    console_write_disabled = disabled;
    return was;
}

__attribute__((weak)) bool serial_display_write_disable(bool disabled) {
    bool was = display_write_disabled;  // stand-in until the real one is linked
    display_write_disabled = disabled;
    return was;
}

__attribute__((weak)) void supervisor_execution_status() {
    vl_hal_stdout_tx_strn("Done", 4);  // stand-in until the real one is linked
}

__attribute__((weak)) bool supervisor_display_terminal_running() {
    return false;  // stand-in until the real one is linked
}

__attribute__((weak)) void supervisor_display_terminal_clear_status_bar() {
    // stand-in until the real one is linked
}
