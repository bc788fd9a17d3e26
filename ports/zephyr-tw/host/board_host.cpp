// The simulator as the board: what differs from the direct runs.
#include <cstdlib>
#include <unistd.h>

#include "common-hal/usb_cdc/Serial.h"
#include "ports/zephyr-tw/host/sim_board.h"
#include "ports/zephyr-tw/host/sim_internal.h"
#include "supervisor/shared/cycle.h"
#include "supervisor/shared/serial.h"

namespace {

bool board_active = false;

}  // namespace

void sim_board_set_active(bool active) { board_active = active; }

bool sim_board_active() { return board_active; }

bool port_serial_input_ended() {
    bool ended = usb_console != nullptr && common_hal_usb_cdc_serial_rx_ended(usb_console) &&
                 serial_bytes_available() == 0;
    if (ended && board_active) {
        // only piped input ends; nothing can reach the board's console any
        // more, so the simulator stops
        sim_usb_release_host();
        _exit(0);
    }
    return ended;
}
