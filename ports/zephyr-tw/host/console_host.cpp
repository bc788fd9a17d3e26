// The simulator's clock and fatal-error exits. Fatal firmware faults go to
// standard error and end the process with a distinctive status. (Console
// traffic goes through the console layer, supervisor/shared/serial.cpp.)
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "py/runtime.h"
#include "py/vlhal.h"
#include "ports/zephyr-tw/host/sim_board.h"
#include "ports/zephyr-tw/host/sim_internal.h"
#include "supervisor/shared/safe_mode.h"

uint64_t vl_hal_ticks_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void vl_fatal_error(vl_rom_error_text_t msg) {
    char buf[decompress_length(msg)];
    decompress(msg, buf);
    sim_usb_release_host();
    fprintf(stderr, "fatal: %s\n", buf);
    _exit(3);
}

void nlr_jump_fail(void *val) {
    fprintf(stderr, "fatal: uncaught exception %p\n", val);
    if (sim_board_active()) {
        // the board restarts in safe mode
        reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
    }
    sim_usb_release_host();
    _exit(3);
}
