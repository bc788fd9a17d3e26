// The memory reader and the buffered file reader.
#include "py/reader.h"

#include "py/runtime.h"

// ---------------------------------------------------------------------------
// Memory

static int mem_readbyte(void *data) {
    vl_reader_mem_t *r = static_cast<vl_reader_mem_t *>(data);
    if (r->cur < r->end) {
        // The byte widens to an int, so 0xFF comes back as 255 and can't be confused with
        // VL_READER_EOF, which is -1.
        return *r->cur++;
    }
    return VL_READER_EOF;
}

static void mem_close(void *data) {
    vl_reader_mem_t *r = static_cast<vl_reader_mem_t *>(data);
    if (r->free_len > 0) {
        m_free(const_cast<byte *>(r->beg));
    }
    m_free(r);
}

// The buffer isn't copied, so it must stay in place until the reader is closed, whoever owns it.
void vl_reader_new_mem(vl_reader_t *reader, const byte *buf, size_t len, size_t free_len) {
    vl_reader_mem_t *r = m_new<vl_reader_mem_t>(1);
    r->free_len = free_len;
    r->beg = buf;
    r->cur = buf;
    r->end = buf + len;
    reader->data = r;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}

// ---------------------------------------------------------------------------
// File

// The buffer follows the header; its size fits the one-byte counters.
struct vl_reader_vfs_t {
    void *file;
    byte bufpos;
    byte buflen;
    byte bufsize;
    byte buf[];
};

constexpr size_t FILE_BUF_DEFAULT = 25;
constexpr size_t FILE_BUF_MIN = 9;
constexpr size_t FILE_BUF_MAX = 255;

static int file_readbyte(void *data) {
    vl_reader_vfs_t *r = static_cast<vl_reader_vfs_t *>(data);
    if (r->bufpos >= r->buflen) {
        // With a block size of 25 and a read that gave 10 bytes, the eleventh call ends here
        // without asking the port again. Only a full block leads to another read.
        if (r->buflen < r->bufsize) {
            // the last read was short: the file has ended
            return VL_READER_EOF;
        }
        int n = vl_reader_port_read(r->file, r->buf, r->bufsize);
        if (n <= 0) {
            // buflen 0 is below bufsize: every later call reports the end too
            r->buflen = 0;
            r->bufpos = 0;
            return VL_READER_EOF;
        }
        r->buflen = byte(n);
        r->bufpos = 0;
    }
    return r->buf[r->bufpos++];
}

static void file_close(void *data) {
    vl_reader_vfs_t *r = static_cast<vl_reader_vfs_t *>(data);
    // The handle is stored inside r, so it must be released before r is freed.
    vl_reader_port_close(r->file);
    m_free(r);
}

void vl_reader_new_file(vl_reader_t *reader, qstr filename) {
    void *file = nullptr;
    int err = vl_reader_port_open(qstr_str(filename), &file);
    if (err != 0) {
        vl_raise_OSError(err);
    }
    size_t size = vl_reader_port_bufsize(file);
    if (size == 0) {
        size = FILE_BUF_DEFAULT;
    } else if (size < FILE_BUF_MIN) {
        // Sizes are clamped to 9..255: a preferred size of 4 becomes 9 and one of 512 becomes 255,
        // so that bufsize, buflen and bufpos each fit in a byte.
        size = FILE_BUF_MIN;
    } else if (size > FILE_BUF_MAX) {
        size = FILE_BUF_MAX;
    }
    vl_reader_vfs_t *r = static_cast<vl_reader_vfs_t *>(m_malloc_maybe(sizeof(vl_reader_vfs_t) + size));
    if (r == nullptr) {
        // No reader exists yet that could close the file, so each failure from here on has to
        // close it before raising.
        vl_reader_port_close(file);
        m_malloc_fail(sizeof(vl_reader_vfs_t) + size);
    }
    r->file = file;
    r->bufsize = byte(size);
    int n = vl_reader_port_read(file, r->buf, size);
    if (n < 0) {
        vl_reader_port_close(file);
        m_free(r);
        vl_raise_OSError(-n);
    }
    // An empty file gives buflen 0, which is below bufsize, so the first readbyte reports the end.
    r->buflen = byte(n);
    r->bufpos = 0;
    reader->data = r;
    reader->readbyte = file_readbyte;
    reader->close = file_close;
}
