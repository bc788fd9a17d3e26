// Error numbers of the operating-system services. Every OS operation that
// can fail returns 0 (or a count) on success and the negative of one of
// these on failure. The values are the RTOS's own (newlib numbering), so they
// mean the same on the board and in the simulator; a host errno never leaks
// through this layer.
#pragma once

enum : int {
    OS_EPERM = 1,
    OS_ENOENT = 2,
    OS_EINTR = 4,
    OS_EIO = 5,
    OS_ENXIO = 6,
    OS_E2BIG = 7,
    OS_EBADF = 9,
    OS_EAGAIN = 11,
    OS_ENOMEM = 12,
    OS_EACCES = 13,
    OS_EFAULT = 14,
    OS_EBUSY = 16,
    OS_EEXIST = 17,
    OS_ENODEV = 19,
    OS_EINVAL = 22,
    OS_ENOSPC = 28,
    OS_EROFS = 30,
    OS_EDOM = 33,
    OS_ERANGE = 34,
    OS_ENOMSG = 35,
    OS_EDEADLK = 45,
    OS_ENOLCK = 46,
    OS_ENOSYS = 88,
    OS_ENOTEMPTY = 90,
    OS_ENAMETOOLONG = 91,
    OS_ENOBUFS = 105,
    OS_EADDRINUSE = 112,
    OS_ETIMEDOUT = 116,
    OS_EALREADY = 120,
    OS_EDESTADDRREQ = 121,
    OS_EMSGSIZE = 122,
    OS_EPROTONOSUPPORT = 123,
    OS_EADDRNOTAVAIL = 125,
    OS_ENETRESET = 126,
    OS_EISCONN = 127,
    OS_ENOTCONN = 128,
    OS_ECANCELED = 140,
    OS_ENOTSUP = 134,
};
