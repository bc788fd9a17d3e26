// Byte readers: the source of the lexer and of the bytecode-file loader.
// A reader hands out one byte at a time, so neither needs the whole input in
// memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"
#include "py/qstr.h"

// readbyte returns the next byte (0..255) or VL_READER_EOF at the end.
constexpr int VL_READER_EOF = -1;

struct vl_reader_t {
    void *data;
    int (*readbyte)(void *data);
    void (*close)(void *data);
};

// Reader over a buffer in memory. When free_len is above 0 the reader owns
// the buffer (free_len bytes of heap) and frees it when closed.
struct vl_reader_mem_t {
    size_t free_len;
    const byte *beg;
    const byte *cur;
    const byte *end;
};

void vl_reader_new_mem(vl_reader_t *reader, const byte *buf, size_t len, size_t free_len);

// Reader over a file; the file is opened at once in binary mode. Raises
// OSError when the file cannot be opened or its first block not read.
void vl_reader_new_file(vl_reader_t *reader, qstr filename);

// The file interface the file reader is built on; the mount table provides
// it (files are opened through it in mode "rb"). Errors are positive errno
// values.
//   open:    stores an opaque handle; returns 0 or an error
//   bufsize: the stream's preferred read size, 0 when it cannot tell
//   read:    bytes read (0 at the end), or -errno
//   close:   releases the handle
int vl_reader_port_open(const char *filename, void **handle);
size_t vl_reader_port_bufsize(void *handle);
int vl_reader_port_read(void *handle, byte *buf, size_t size);
void vl_reader_port_close(void *handle);

// The port's own files, used by the file interface while nothing is
// mounted (the simulator's host files; a port without any answers ENODEV
// from open). Same contract as above.
int vl_reader_plain_open(const char *filename, void **handle);
size_t vl_reader_plain_bufsize(void *handle);
int vl_reader_plain_read(void *handle, byte *buf, size_t size);
void vl_reader_plain_close(void *handle);
