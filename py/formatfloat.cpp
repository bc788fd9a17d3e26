// Text form of single-precision floats for the printf family.
#include <cstdio>

#include "py/vlprint.h"

int vl_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    if (buf_size == 0) {
        return -1;
    }
    if (prec < 0) {
        prec = 6;
    }
    char spec[8];
    size_t k = 0;
    spec[k++] = '%';
    if (sign == '+') {
        spec[k++] = '+';
    } else if (sign == ' ') {
        spec[k++] = ' ';
    }
    spec[k++] = '.';
    spec[k++] = '*';
    spec[k++] = fmt;
    spec[k] = '\0';
    int n = snprintf(buf, buf_size, spec, prec, double(f));
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    if (size_t(n) >= buf_size) {
        n = int(buf_size - 1);
    }
    return n;
}
