// Stand-ins for the services the main cycle calls whose real
// implementations live elsewhere (port and board resets, pins, USB and the
// console workflows). Each is weak, so the real one replaces it.
#include "supervisor/shared/cycle.h"
#include "supervisor/usb.h"

__attribute__((weak)) safe_mode_t port_init() { return SAFE_MODE_NONE; }  // stand-in until the real one is linked
__attribute__((weak)) void reset_port() {}       // stand-in until the real one is linked
__attribute__((weak)) void reset_board() {}      // stand-in until the real one is linked
__attribute__((weak)) void board_init() {}       // stand-in until the real one is linked
__attribute__((weak)) void reset_all_pins() {}   // stand-in until the real one is linked
__attribute__((weak)) void supervisor_workflow_start() {
    // stand-in until the real one is linked
    usb_init();
    serial_init();
}
__attribute__((weak)) void supervisor_workflow_reset() {}  // stand-in until the real one is linked
// Only the simulator's console input can end.
__attribute__((weak)) bool port_serial_input_ended() { return false; }
