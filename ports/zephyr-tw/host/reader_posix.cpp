// The file interface of the source reader on the host: plain POSIX files.
// Weak, so that a file-system implementation linked into the simulator
// takes precedence.
#include "py/reader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

__attribute__((weak)) int vl_reader_port_open(const char *filename, void **handle) {
    int fd = open(filename, O_RDONLY);
    if (fd < 0) {
        return errno;
    }
    *handle = reinterpret_cast<void *>(intptr_t(fd));
    return 0;
}

__attribute__((weak)) size_t vl_reader_port_bufsize(void *handle) {
    struct stat st;
    if (fstat(int(intptr_t(handle)), &st) != 0 || st.st_blksize <= 0) {
        return 0;
    }
    return size_t(st.st_blksize);
}

__attribute__((weak)) int vl_reader_port_read(void *handle, byte *buf, size_t size) {
    for (;;) {
        ssize_t n = read(int(intptr_t(handle)), buf, size);
        if (n >= 0) {
            return int(n);
        }
        if (errno != EINTR) {
            return -errno;
        }
    }
}

__attribute__((weak)) void vl_reader_port_close(void *handle) {
    close(int(intptr_t(handle)));
}
