// The simulator's console output: the user console is the process's
// standard output. Fatal firmware faults go to the log and end the process
// with a distinctive status.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "host/sim_console.h"
#include "py/runtime.h"
#include "py/vlhal.h"
#include "supervisor/shared/cycle.h"
#include "supervisor/shared/main.h"
#include "supervisor/shared/safe_mode.h"

void vl_hal_stdout_tx_strn(const char *str, size_t len) {
    supervisor_capture_output(str, len);
    serial_write_substring(str, uint32_t(len));
}

uint64_t vl_hal_ticks_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void vl_fatal_error(vl_rom_error_text_t msg) {
    char buf[decompress_length(msg)];
    decompress(msg, buf);
    fprintf(stderr, "fatal: %s\n", buf);
    _exit(3);
}

void nlr_jump_fail(void *val) {
    fprintf(stderr, "fatal: uncaught exception %p\n", val);
    if (sim_console_is_board()) {
        // the board restarts in safe mode
        reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
    }
    _exit(3);
}
