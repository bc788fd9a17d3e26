// Console output with line ends as a serial terminal needs them.
#include <cstddef>

#include "py/vlhal.h"

// The simulator's host shortcuts clear this: their output, like the host's
// own tools', ends lines with a plain LF.
bool vl_hal_stdout_cooked_crlf = true;

// Weak: a console layer with its own conversion replaces it.
__attribute__((weak)) void vl_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    if (!vl_hal_stdout_cooked_crlf) {
        vl_hal_stdout_tx_strn(str, len);
        return;
    }
    // every LF not directly preceded by a CR within this call becomes CR LF
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
            if (i > start) {
                vl_hal_stdout_tx_strn(str + start, i - start);
            }
            vl_hal_stdout_tx_strn("\r\n", 2);
            start = i + 1;
        }
    }
    if (start < len) {
        vl_hal_stdout_tx_strn(str + start, len - start);
    }
}
