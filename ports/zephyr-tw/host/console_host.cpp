// The simulator's console: the user console is the process's standard
// output. Fatal firmware faults go to the log and end the process with a
// distinctive status.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "py/runtime.h"
#include "py/vlhal.h"

void vl_hal_stdout_tx_strn(const char *str, size_t len) {
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, str, len);
        if (n <= 0) {
            return;
        }
        str += n;
        len -= size_t(n);
    }
}

void vl_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    // The host terminal does its own newline conversion.
    vl_hal_stdout_tx_strn(str, len);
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
    _exit(3);
}
