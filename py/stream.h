// The stream protocol of every byte-oriented object (files, the console's
// standard streams, in-memory files, serial ports) and the generic
// Python-visible methods written once over it.
//
// A stream type puts a vl_stream_p_t in its protocol slot, the method
// objects below in its attribute dictionary and, for line iteration, the
// flag TYPE_ITER_STREAM with vl_stream_unbuffered_iter in its iter slot.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

// Error numbers the stream layer itself reports.
enum : int {
    VL_STREAM_EPERM = 1,
    VL_STREAM_EAGAIN = 11,   // would block
    VL_STREAM_EINVAL = 22,
    VL_STREAM_EFBIG = 27,
};

// ioctl requests.
enum : vl_uint_t {
    VL_STREAM_FLUSH = 1,
    VL_STREAM_SEEK = 2,    // arg: vl_stream_seek_t *, updated with the new position
    VL_STREAM_POLL = 3,    // arg: the poll flags asked about; result: those that hold
    VL_STREAM_CLOSE = 4,
};

// Poll flags.
enum : vl_uint_t { VL_STREAM_POLL_RD = 1, VL_STREAM_POLL_WR = 4 };

// Result of a failed operation.
constexpr vl_uint_t VL_STREAM_ERROR = vl_uint_t(-1);

struct vl_stream_seek_t {
    vl_int_t offset;
    int whence;   // 0 start, 1 current position, 2 end
};

// read: bytes read (0 at the end of the stream) or VL_STREAM_ERROR with
// *errcode set; write likewise; ioctl: the request's result or
// VL_STREAM_ERROR. Any operation may be absent (null).
struct vl_stream_p_t {
    uint16_t name;   // protocol identifier: 0 for streams
    vl_uint_t (*read)(vl_obj_t obj, void *buf, vl_uint_t size, int *errcode);
    vl_uint_t (*write)(vl_obj_t obj, const void *buf, vl_uint_t size, int *errcode);
    vl_uint_t (*ioctl)(vl_obj_t obj, vl_uint_t request, uintptr_t arg, int *errcode);
    bool is_text;    // reads give str rather than bytes
};

constexpr uint16_t VL_STREAM_PROTOCOL = 0;

// Operations named in the flags of vl_get_stream_raise.
enum : unsigned { VL_STREAM_OP_READ = 1, VL_STREAM_OP_WRITE = 2, VL_STREAM_OP_IOCTL = 4 };

// The object's stream record, or null.
const vl_stream_p_t *vl_get_stream(vl_obj_t obj);
// The same; OSError "stream operation not supported" when there is none or
// an operation named in flags is missing.
const vl_stream_p_t *vl_get_stream_raise(vl_obj_t obj, unsigned flags);

// Repeats reads (or writes) until size bytes are moved, the stream ends
// (read returns 0) or an error occurs. Returns the bytes moved; *errcode is
// 0 unless an error stopped the transfer (the count says how much was moved
// before it).
enum : unsigned { VL_STREAM_RW_READ = 0, VL_STREAM_RW_WRITE = 2 };
vl_uint_t vl_stream_rw(vl_obj_t stream, void *buf, vl_uint_t size, int *errcode, unsigned flags);

// Writes all of buf, raising OSError on an error; would-block ends the write.
void vl_stream_write(vl_obj_t stream, const void *buf, size_t len);
// A printer's write function whose data is the stream object's handle
// (stored in the printer's data pointer).
void vl_stream_write_adaptor(void *self, const char *buf, size_t len);
// Closes the stream (ioctl close), raising on an error.
void vl_stream_close(vl_obj_t stream);

// Line iteration: the next line, or OBJ_NULL_HANDLE at the end.
vl_obj_t vl_stream_unbuffered_iter(vl_obj_t self);

extern const vl_obj_fun_builtin_var_t vl_stream_read_obj;
extern const vl_obj_fun_builtin_var_t vl_stream_readinto_obj;
extern const vl_obj_fun_builtin_var_t vl_stream_unbuffered_readline_obj;
extern const vl_obj_fun_builtin_fixed_t vl_stream_unbuffered_readlines_obj;
extern const vl_obj_fun_builtin_var_t vl_stream_write_obj;
extern const vl_obj_fun_builtin_var_t vl_stream_seek_obj;
extern const vl_obj_fun_builtin_fixed_t vl_stream_tell_obj;
extern const vl_obj_fun_builtin_fixed_t vl_stream_flush_obj;
extern const vl_obj_fun_builtin_fixed_t vl_stream_close_obj;
extern const vl_obj_fun_builtin_var_t vl_stream___exit___obj;
// __enter__ of streams: returns the stream itself.
extern const vl_obj_fun_builtin_fixed_t vl_stream___enter___obj;
