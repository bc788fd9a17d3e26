// OS error numbers as Python exceptions: the diagnostic line on the OS log
// and the OSError that carries the positive error number.
#include "os/os_error.h"

#include "os/os_errno.h"
#include "os/sys.h"
#include "py/runtime.h"

namespace {

struct error_name_t {
    int err;
    const char *name;
};

// Codes whose diagnostic is their name; any other is printed as a number.
constinit const error_name_t error_names[] = {
    {-OS_ENOTSUP, "ENOTSUP"},
    {-OS_ENOTCONN, "ENOTCONN"},
    {-OS_EISCONN, "EISCONN"},
    {-OS_ENETRESET, "ENETRESET"},
    {-OS_EADDRNOTAVAIL, "EADDRNOTAVAIL"},
    {-OS_EPROTONOSUPPORT, "EPROTONOSUPPORT"},
    {-OS_EMSGSIZE, "EMSGSIZE"},
    {-OS_EDESTADDRREQ, "EDESTADDRREQ"},
    {-OS_EALREADY, "EALREADY"},
    {-OS_EADDRINUSE, "EADDRINUSE"},
    {-OS_ENOSYS, "ENOSYS"},
    {-OS_EINVAL, "EINVAL"},
    {-OS_EIO, "EIO"},
};

}  // namespace

const char *os_error_name(int err) {
    for (const error_name_t &e : error_names) {
        if (e.err == err) {
            return e.name;
        }
    }
    return nullptr;
}

void raise_zephyr_error(int err) {
    if (err == 0) {
        return;
    }
    if (const char *name = os_error_name(err)) {
        os_printk("%s\n", name);
    } else {
        os_printk("Zephyr error %d\n", err);
    }
    vl_raise_OSError(-err);
}
