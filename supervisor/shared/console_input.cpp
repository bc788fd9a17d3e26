// Console input for the prompt, input() and sys.stdin: waits for a byte
// while keeping background work going, woken by received bytes. Weak: the
// serial layer's own definitions replace these when it has them.
#include "py/runtime.h"
#include "py/vlhal.h"
#include "py/vm.h"
#include "supervisor/shared/cycle.h"

__attribute__((weak)) int vl_hal_stdin_rx_chr() {
    for (;;) {
        if (serial_bytes_available() > 0) {
            return byte(serial_read());
        }
        if (port_serial_input_ended()) {
            return -1;
        }
        background_callback_run_all();
        vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        if (serial_bytes_available() > 0) {
            continue;
        }
        // a received byte, queued work or a reload request wakes the wait
        port_interrupt_after_ticks(1024);
        port_idle_until_interrupt();
    }
}

__attribute__((weak)) bool vl_hal_stdin_rx_any() { return serial_bytes_available() > 0; }
