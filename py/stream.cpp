// The generic stream methods over the stream protocol: reading whole,
// by size or by line, writing, seeking, flushing and closing.
//
// Text streams read characters: a read of n characters continues until n
// complete UTF-8 sequences are in the buffer, and the result is checked
// text. Would-block (EAGAIN) before any byte gives None; after some bytes it
// ends the read with what has arrived.
#include "py/stream.h"

#include "py/nativehelpers.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Implements the stream methods on top of the read, write and ioctl slots that a type supplies. A
// method first gets the slot table through vl_get_stream_raise, which refuses objects lacking the
// needed slot, and then calls a slot itself or loops through vl_stream_rw. A slot reports failure
// by returning VL_STREAM_ERROR and storing a code, while a read count of 0 means end of stream.
// Read methods that return data collect it in a vstr, which goes to read_result on success and is
// cleared before an error is raised.
const vl_stream_p_t *vl_get_stream(vl_obj_t obj) {
    return static_cast<const vl_stream_p_t *>(vl_proto_get(VL_STREAM_PROTOCOL, obj));
}

// The flags are combined bits, and each one set demands its slot; with no bits set, having the
// protocol is enough.
const vl_stream_p_t *vl_get_stream_raise(vl_obj_t obj, unsigned flags) {
    const vl_stream_p_t *s = vl_get_stream(obj);
    if (s == nullptr || ((flags & VL_STREAM_OP_READ) && s->read == nullptr) ||
        ((flags & VL_STREAM_OP_WRITE) && s->write == nullptr) ||
        ((flags & VL_STREAM_OP_IOCTL) && s->ioctl == nullptr)) {
        vl_raise_OSError_msg(VL_ERROR_TEXT("stream operation not supported"));
    }
    return s;
}

// Repeats the slot call until size bytes have moved, an error occurs or a call moves nothing. The
// slot is not checked here, so callers go through vl_get_stream_raise first. They must look at
// both results: if 4 of 10 bytes move and the next call would block, 4 is returned with
// VL_STREAM_EAGAIN in *errcode.
vl_uint_t vl_stream_rw(vl_obj_t stream, void *buf_in, vl_uint_t size, int *errcode, unsigned flags) {
    const vl_stream_p_t *s = vl_get_stream(stream);
    byte *buf = static_cast<byte *>(buf_in);
    vl_uint_t done = 0;
    *errcode = 0;
    while (size > 0) {
        vl_uint_t n = flags & VL_STREAM_RW_WRITE ? s->write(stream, buf, size, errcode)
                                                 : s->read(stream, buf, size, errcode);
        // The slot's code stays in *errcode for the caller; after a successful call it is reset,
        // so a nonzero code always belongs to the last call.
        if (n == VL_STREAM_ERROR) {
            return done;
        }
        *errcode = 0;
        if (n == 0) {
            break;   // end of stream (a write of 0 bytes cannot make progress either)
        }
        buf += n;
        size -= n;
        done += n;
    }
    return done;
}

void vl_stream_write(vl_obj_t stream, const void *buf, size_t len) {
    vl_get_stream_raise(stream, VL_STREAM_OP_WRITE);
    int err;
    vl_stream_rw(stream, const_cast<void *>(buf), vl_uint_t(len), &err, VL_STREAM_RW_WRITE);
    // Would-block is not raised and the count is not returned, so a caller of this function cannot
    // learn of a short write.
    if (err != 0 && err != VL_STREAM_EAGAIN) {
        vl_raise_OSError(err);
    }
}

// Takes the object handle packed in a void pointer, for use as a callback whose first argument is
// untyped.
void vl_stream_write_adaptor(void *self, const char *buf, size_t len) {
    vl_stream_write(vl_obj_t(reinterpret_cast<uintptr_t>(self)), buf, len);
}

void vl_stream_close(vl_obj_t stream) {
    const vl_stream_p_t *s = vl_get_stream_raise(stream, VL_STREAM_OP_IOCTL);
    // Left unset because it is read only after VL_STREAM_ERROR, when the slot has stored a code.
    int err;
    if (s->ioctl(stream, VL_STREAM_CLOSE, 0, &err) == VL_STREAM_ERROR) {
        vl_raise_OSError(err);
    }
}

// The result of a read: checked text for text streams, bytes otherwise.
static vl_obj_t read_result(const vl_stream_p_t *s, vstr_t *vstr) {
    return s->is_text ? vl_obj_new_str_from_vstr(vstr) : vl_obj_new_bytes_from_vstr(vstr);
}

// ---------------------------------------------------------------------------
// read

static constexpr size_t READ_ALL_CHUNK = 256;

static vl_obj_t stream_read_all(vl_obj_t self, const vl_stream_p_t *s) {
    vstr_t vstr;
    vstr_init(&vstr, READ_ALL_CHUNK);
    for (;;) {
        // Each round reserves a whole chunk and then cuts off what was not filled: a read of 100
        // bytes cuts 156. The pointer is taken anew each time because growing the vstr can move
        // its buffer.
        char *p = vstr_add_len(&vstr, READ_ALL_CHUNK);
        int err;
        vl_uint_t n = s->read(self, p, READ_ALL_CHUNK, &err);
        if (n == VL_STREAM_ERROR) {
            // The failed call delivered nothing, so the whole chunk goes; the length test below
            // relies on that.
            vstr_cut_tail_bytes(&vstr, READ_ALL_CHUNK);
            if (err != VL_STREAM_EAGAIN) {
                vstr_clear(&vstr);
                vl_raise_OSError(err);
            }
            // None means no data yet, which differs from the empty result given at end of stream.
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return vl_const_none;
            }
            break;
        }
        vstr_cut_tail_bytes(&vstr, READ_ALL_CHUNK - n);
        if (n == 0) {
            break;
        }
    }
    return read_result(s, &vstr);
}

// n characters of a text stream: bytes are asked for until the last
// character read is complete.
static vl_obj_t stream_read_chars(vl_obj_t self, const vl_stream_p_t *s, size_t n_chars) {
    vstr_t vstr;
    vstr_init(&vstr, n_chars);
    size_t chars_left = n_chars;   // characters whose first byte has not arrived
    size_t cont_left = 0;          // continuation bytes the last character still needs
    // The sum is the smallest number of bytes that can still be missing, so asking for that many
    // never takes bytes of a later character. For two characters where the first has two bytes,
    // the first request is for 2 bytes; they complete one character, and the next request is for
    // 1. A count of 0 returns empty text without touching the stream.
    while (chars_left + cont_left > 0) {
        size_t want = chars_left + cont_left;
        char *p = vstr_add_len(&vstr, want);
        int err;
        vl_uint_t n = s->read(self, p, vl_uint_t(want), &err);
        if (n == VL_STREAM_ERROR) {
            vstr_cut_tail_bytes(&vstr, want);
            if (err != VL_STREAM_EAGAIN) {
                vstr_clear(&vstr);
                vl_raise_OSError(err);
            }
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return vl_const_none;
            }
            break;
        }
        vstr_cut_tail_bytes(&vstr, want - n);
        if (n == 0) {
            break;
        }
        for (vl_uint_t i = 0; i < n; i++) {
            byte c = byte(p[i]);
            // A byte that is not a continuation while one is still due abandons the unfinished
            // character and starts a new one.
            if (cont_left > 0 && utf8_is_cont(c)) {
                cont_left--;
                continue;
            }
            // the start of a character (or a stray byte, counted as one)
            cont_left = utf8_is_cont(c) ? 0 : utf8_seq_len(c) - 1;
            // The count can already be 0 when the last character is broken off by another start
            // byte; the test keeps the unsigned value from wrapping.
            if (chars_left > 0) {
                chars_left--;
            }
        }
    }
    return read_result(s, &vstr);
}

// A missing, None or negative size reads to the end. Text streams count the size in characters,
// others in bytes.
static vl_obj_t stream_read(size_t n_args, const vl_obj_t *args) {
    const vl_stream_p_t *s = vl_get_stream_raise(args[0], VL_STREAM_OP_READ);
    vl_int_t sz = -1;
    if (n_args > 1 && args[1] != vl_const_none) {
        sz = vl_obj_get_int(args[1]);
    }
    if (sz < 0) {
        return stream_read_all(args[0], s);
    }
    if (s->is_text) {
        return stream_read_chars(args[0], s, size_t(sz));
    }
    vstr_t vstr;
    vstr_init_len(&vstr, size_t(sz));
    int err;
    // A single call to the slot, so fewer bytes than asked for can come back. Size 0 skips the
    // call, and err is then never read.
    vl_uint_t n = sz == 0 ? 0 : s->read(args[0], vstr.buf, vl_uint_t(sz), &err);
    if (n == VL_STREAM_ERROR) {
        vstr_clear(&vstr);
        if (err == VL_STREAM_EAGAIN) {
            return vl_const_none;
        }
        vl_raise_OSError(err);
    }
    // The vstr was made at full size; its length now shrinks to what arrived.
    vstr.len = n;
    return read_result(s, &vstr);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_stream_read_obj, 1, 2, stream_read);

// Unlike read on a binary stream, this keeps calling the slot until the space is full or the
// stream ends.
static vl_obj_t stream_readinto(size_t n_args, const vl_obj_t *args) {
    vl_get_stream_raise(args[0], VL_STREAM_OP_READ);
    vl_buffer_info_t bufinfo;
    vl_get_buffer(args[1], &bufinfo, VL_BUFFER_WRITE | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t len = bufinfo.len;
    if (n_args > 2) {
        vl_int_t n = vl_obj_get_int(args[2]);
        // The count can only lower the limit: for a buffer of 8 bytes, 3 gives 3, while 20 or a
        // negative number gives 8.
        if (n >= 0 && size_t(n) < len) {
            len = size_t(n);
        }
    }
    int err;
    vl_uint_t n = vl_stream_rw(args[0], bufinfo.buf, vl_uint_t(len), &err, VL_STREAM_RW_READ);
    if (err != 0) {
        if (err != VL_STREAM_EAGAIN) {
            vl_raise_OSError(err);
        }
        // Bytes that arrived before the stream would block are still reported as a count; None is
        // kept for the case where none did.
        if (n == 0) {
            return vl_const_none;
        }
    }
    return vl_obj_new_int_from_uint(n);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_stream_readinto_obj, 2, 3, stream_readinto);

// ---------------------------------------------------------------------------
// readline, readlines, iteration

static vl_obj_t stream_unbuffered_readline(size_t n_args, const vl_obj_t *args) {
    const vl_stream_p_t *s = vl_get_stream_raise(args[0], VL_STREAM_OP_READ);
    vl_int_t limit = -1;
    if (n_args > 1 && args[1] != vl_const_none) {
        limit = vl_obj_get_int(args[1]);
    }
    vstr_t vstr;
    vstr_init(&vstr, limit > 0 ? size_t(limit) : 16);
    // One byte is read at a time, because bytes taken beyond the newline could not be given back
    // to the stream. The limit counts bytes, for text streams too, and a limit of 0 returns an
    // empty result without reading.
    while (limit < 0 || vstr.len < size_t(limit)) {
        char *p = vstr_add_len(&vstr, 1);
        int err;
        vl_uint_t n = s->read(args[0], p, 1, &err);
        if (n == VL_STREAM_ERROR) {
            vstr_cut_tail_bytes(&vstr, 1);
            if (err != VL_STREAM_EAGAIN) {
                vstr_clear(&vstr);
                vl_raise_OSError(err);
            }
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return vl_const_none;
            }
            break;
        }
        if (n == 0) {
            // The byte reserved for this round was not filled and must not end up in the line.
            vstr_cut_tail_bytes(&vstr, 1);
            break;
        }
        // The newline is already in the buffer and stays part of the result.
        if (*p == '\n') {
            break;
        }
    }
    return read_result(s, &vstr);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_stream_unbuffered_readline_obj, 1, 2, stream_unbuffered_readline);

// Only the end of the stream gives a line of length 0, since a blank line still holds its newline.
static bool is_empty_line(vl_obj_t line) {
    size_t len;
    vl_obj_str_get_data(line, &len);
    return len == 0;
}

// A stream that would block ends the list just as its end does, so the lines gathered so far are
// returned.
static vl_obj_t stream_unbuffered_readlines(vl_obj_t self) {
    vl_obj_t lines = vl_obj_new_list(0, nullptr);
    for (;;) {
        vl_obj_t line = stream_unbuffered_readline(1, &self);
        if (line == vl_const_none || is_empty_line(line)) {
            break;
        }
        vl_obj_list_append(lines, line);
    }
    return lines;
}
VL_DEFINE_CONST_FUN_OBJ_1(vl_stream_unbuffered_readlines_obj, stream_unbuffered_readlines);

// The null handle tells the iteration protocol that there are no more items; a stream that would
// block with nothing read also ends the loop.
vl_obj_t vl_stream_unbuffered_iter(vl_obj_t self) {
    vl_obj_t line = stream_unbuffered_readline(1, &self);
    if (line == vl_const_none || is_empty_line(line)) {
        return OBJ_NULL_HANDLE;
    }
    return line;
}

// ---------------------------------------------------------------------------
// write

// write(buf), write(buf, n), write(buf, off, n)
static vl_obj_t stream_write_method(size_t n_args, const vl_obj_t *args) {
    vl_get_stream_raise(args[0], VL_STREAM_OP_WRITE);
    vl_buffer_info_t bufinfo;
    vl_get_buffer(args[1], &bufinfo, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t off = 0;
    size_t len = bufinfo.len;
    // The argument count includes the stream itself, so 4 means that both offset and length were
    // given. An offset is clamped to the buffer, with negative ones taken as 0.
    if (n_args == 4) {
        vl_int_t o = vl_obj_get_int(args[2]);
        off = o < 0 ? 0 : vl_min(size_t(o), bufinfo.len);
    }
    if (n_args >= 3) {
        // The length is the last argument in both longer forms. For a buffer of 10 with offset 4,
        // a length of 20 is cut to the 6 bytes left, and a negative length also means those 6. The
        // subtraction cannot wrap because the offset was clamped first.
        vl_int_t n = vl_obj_get_int(args[n_args - 1]);
        size_t room = bufinfo.len - off;
        len = n < 0 ? room : vl_min(size_t(n), room);
    } else {
        len = bufinfo.len;
    }
    int err;
    vl_uint_t n = vl_stream_rw(args[0], static_cast<byte *>(bufinfo.buf) + off, vl_uint_t(len), &err,
                               VL_STREAM_RW_WRITE);
    if (err != 0) {
        if (err != VL_STREAM_EAGAIN) {
            vl_raise_OSError(err);
        }
        if (n == 0) {
            return vl_const_none;
        }
    }
    return vl_obj_new_int_from_uint(n);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_stream_write_obj, 2, 4, stream_write_method);

// ---------------------------------------------------------------------------
// seek, tell, flush, close, context manager

static vl_obj_t stream_seek(size_t n_args, const vl_obj_t *args) {
    const vl_stream_p_t *s = vl_get_stream_raise(args[0], VL_STREAM_OP_IOCTL);
    vl_stream_seek_t seek;
    seek.offset = vl_obj_get_int(args[1]);
    seek.whence = n_args > 2 ? int(vl_obj_get_int(args[2])) : 0;
    // A negative offset makes sense only relative to the current position or the end, so it is
    // refused when counting from the start.
    if (seek.whence == 0 && seek.offset < 0) {
        vl_raise_OSError(VL_STREAM_EINVAL);
    }
    int err;
    // The request is passed by address and the slot writes the new position back into its offset,
    // which is what the method returns.
    if (s->ioctl(args[0], VL_STREAM_SEEK, reinterpret_cast<uintptr_t>(&seek), &err) == VL_STREAM_ERROR) {
        vl_raise_OSError(err);
    }
    return vl_obj_new_int_from_uint(vl_uint_t(seek.offset));
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_stream_seek_obj, 2, 3, stream_seek);

static vl_obj_t stream_tell(vl_obj_t self) {
    // Moving by 0 from the current position (whence 1) changes nothing and yields the position.
    vl_obj_t args[3] = {self, VL_OBJ_NEW_SMALL_INT(0), VL_OBJ_NEW_SMALL_INT(1)};
    return stream_seek(3, args);
}
VL_DEFINE_CONST_FUN_OBJ_1(vl_stream_tell_obj, stream_tell);

// Shared by flush and close, which need no argument for the slot and return None.
static vl_obj_t stream_ioctl_request(vl_obj_t self, vl_uint_t request) {
    const vl_stream_p_t *s = vl_get_stream_raise(self, VL_STREAM_OP_IOCTL);
    int err;
    if (s->ioctl(self, request, 0, &err) == VL_STREAM_ERROR) {
        vl_raise_OSError(err);
    }
    return vl_const_none;
}

static vl_obj_t stream_flush(vl_obj_t self) {
    return stream_ioctl_request(self, VL_STREAM_FLUSH);
}
VL_DEFINE_CONST_FUN_OBJ_1(vl_stream_flush_obj, stream_flush);

static vl_obj_t stream_close_method(vl_obj_t self) {
    return stream_ioctl_request(self, VL_STREAM_CLOSE);
}
VL_DEFINE_CONST_FUN_OBJ_1(vl_stream_close_obj, stream_close_method);

// Takes the stream and the three exception values, which it ignores. The None it returns is false,
// so an exception from the with body carries on after the close.
static vl_obj_t stream___exit__(size_t n_args, const vl_obj_t *args) {
    return stream_close_method(args[0]);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_stream___exit___obj, 4, 4, stream___exit__);

// Entering a with block yields the stream itself.
VL_DEFINE_CONST_FUN_OBJ_1(vl_stream___enter___obj, vl_identity);
