// Plain host files for the simulator: the readers' files while nothing is
// mounted (tests and tools that run the compiler without a drive), and the
// host file that `tallow run FILE.py` compiles.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host_files.h"
#include "py/reader.h"
#include "py/runtime.h"

int vl_reader_plain_open(const char *filename, void **handle) {
    int fd = open(filename, O_RDONLY);
    if (fd < 0) {
        return errno;
    }
    *handle = reinterpret_cast<void *>(intptr_t(fd));
    return 0;
}

size_t vl_reader_plain_bufsize(void *handle) {
    struct stat st;
    if (fstat(int(intptr_t(handle)), &st) != 0 || st.st_blksize <= 0) {
        return 0;
    }
    return size_t(st.st_blksize);
}

int vl_reader_plain_read(void *handle, byte *buf, size_t size) {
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

void vl_reader_plain_close(void *handle) {
    close(int(intptr_t(handle)));
}

vl_lexer_t *host_lexer_new_from_file(const char *path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        vl_raise_OSError(errno);
    }
    // the whole file in the heap, owned by a memory reader
    size_t cap = 256, len = 0;
    byte *buf = static_cast<byte *>(m_malloc_maybe(cap));
    for (;;) {
        if (buf == nullptr) {
            close(fd);
            m_malloc_fail(cap);
        }
        if (len == cap) {
            byte *bigger = static_cast<byte *>(m_realloc_maybe(buf, cap * 2, true));
            if (bigger == nullptr) {
                m_free(buf);
                buf = nullptr;
                continue;
            }
            buf = bigger;
            cap *= 2;
        }
        int n = vl_reader_plain_read(reinterpret_cast<void *>(intptr_t(fd)), buf + len, cap - len);
        if (n < 0) {
            close(fd);
            m_free(buf);
            vl_raise_OSError(-n);
        }
        if (n == 0) {
            break;
        }
        len += size_t(n);
    }
    close(fd);
    vl_reader_t reader;
    vl_reader_new_mem(&reader, buf, len, cap);
    return vl_lexer_new(qstr_from_str(path), reader);
}
