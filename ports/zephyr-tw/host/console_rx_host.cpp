// The simulator's console input: the process's standard input, one byte at
// a time. The end of that input is reported as -1, which the board's
// console never returns.
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "py/vlhal.h"

int vl_hal_stdin_rx_chr() {
    unsigned char c;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            return c;
        }
        if (n == 0) {
            return -1;
        }
        // interrupted: try again; any other error ends the input
        if (n < 0 && errno != EINTR) {
            return -1;
        }
    }
}

bool vl_hal_stdin_rx_any() {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}
