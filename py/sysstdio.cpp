// The standard streams sys.stdin, sys.stdout and sys.stderr: three constant
// objects over the console. Output goes out with "\n" sent as "\r\n";
// input blocks for exactly the bytes asked for, with each carriage return
// read as a newline.
#include "py/map.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/sysstdio.h"
#include "py/vlhal.h"

// Makes the console look like three Python stream objects that differ only in their fd number. The
// generic methods in the attribute table reach the console through the protocol record, whose
// read, write and ioctl functions first fetch the fd and decide from it whether the request is
// allowed. No state is kept here: the objects are constants and the bytes come from and go to the
// HAL calls directly. Closing, by method or by ioctl, leaves the console usable.
static int stdio_fd(vl_obj_t self_in) {
    return VL_OBJ_TO_PTR<const vl_obj_stdio_t>(self_in)->fd;
}

// Only fd 0 can be read. A count below size means the input ended, and 0 is then the end of the
// stream; would-block is never reported, since each byte is waited for.
static vl_uint_t stdio_read(vl_obj_t self_in, void *buf, vl_uint_t size, int *errcode) {
    if (stdio_fd(self_in) != 0) {
        *errcode = VL_STREAM_EPERM;
        return VL_STREAM_ERROR;
    }
    byte *out = static_cast<byte *>(buf);
    vl_uint_t n = 0;
    while (n < size) {
        int c = vl_hal_stdin_rx_chr();
        if (c < 0) {
            break;   // the console input has ended (only the simulator's can)
        }
        // The Enter key of a terminal usually sends a carriage return, so without this mapping
        // line reading would not see the end of a line.
        out[n++] = c == '\r' ? '\n' : byte(c);
    }
    return n;
}

// The result counts the caller's bytes, not those sent: "a\n" goes out as three bytes but returns
// 2, so a caller that repeats writes until size is reached stays in step.
static vl_uint_t stdio_write(vl_obj_t self_in, const void *buf, vl_uint_t size, int *errcode) {
    int fd = stdio_fd(self_in);
    if (fd != 1 && fd != 2) {
        *errcode = VL_STREAM_EPERM;
        return VL_STREAM_ERROR;
    }
    vl_hal_stdout_tx_strn_cooked(static_cast<const char *>(buf), size);
    return size;
}

static vl_uint_t stdio_ioctl(vl_obj_t self_in, vl_uint_t request, uintptr_t arg, int *errcode) {
    int fd = stdio_fd(self_in);
    switch (request) {
        case VL_STREAM_POLL: {
            vl_uint_t ret = 0;
            // Only asks whether a byte is waiting and leaves it for the next read. Asking stdin
            // for both flags can give at most the read flag.
            if ((arg & VL_STREAM_POLL_RD) && fd == 0 && vl_hal_stdin_rx_any()) {
                ret |= VL_STREAM_POLL_RD;
            }
            // The two output streams always count as ready for writing.
            if ((arg & VL_STREAM_POLL_WR) && fd != 0) {
                ret |= VL_STREAM_POLL_WR;
            }
            return ret;
        }
        case VL_STREAM_CLOSE:
            return 0;
        case VL_STREAM_FLUSH:
            // output is not buffered here: there is nothing to flush
            return 0;
        // Seek requests end here too, so these streams have no position.
        default:
            *errcode = VL_STREAM_EINVAL;
            return VL_STREAM_ERROR;
    }
}

static void stdio_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    vl_printf(print, "<io.%q %d>", qstr(vl_obj_get_type(self_in)->name), stdio_fd(self_in));
}

// close does nothing: the console stays open.
static vl_obj_t stdio_close(vl_obj_t self_in) {
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(stdio_close_obj, stdio_close);

// Returns None, which is false, so an exception raised inside a with block still propagates.
static vl_obj_t stdio___exit__(size_t n_args, const vl_obj_t *args) {
    return vl_const_none;
}
// Exactly four arguments: the stream and the three exception values that a with statement passes.
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stdio___exit___obj, 4, 4, stdio___exit__);

// close and __exit__ are the local do-nothing versions; the other entries are the generic stream
// methods, which work through stdio_stream_p.
static constinit const vl_rom_map_elem_t stdio_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_read), VL_ROM_PTR(&vl_stream_read_obj)},
    {VL_ROM_QSTR(VL_QSTR_readinto), VL_ROM_PTR(&vl_stream_readinto_obj)},
    {VL_ROM_QSTR(VL_QSTR_readline), VL_ROM_PTR(&vl_stream_unbuffered_readline_obj)},
    {VL_ROM_QSTR(VL_QSTR_readlines), VL_ROM_PTR(&vl_stream_unbuffered_readlines_obj)},
    {VL_ROM_QSTR(VL_QSTR_write), VL_ROM_PTR(&vl_stream_write_obj)},
    {VL_ROM_QSTR(VL_QSTR_flush), VL_ROM_PTR(&vl_stream_flush_obj)},
    {VL_ROM_QSTR(VL_QSTR_close), VL_ROM_PTR(&stdio_close_obj)},
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&vl_stream___enter___obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&stdio___exit___obj)},
};
static VL_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_table);

static constinit const vl_stream_p_t stdio_stream_p = {
    VL_STREAM_PROTOCOL, stdio_read, stdio_write, stdio_ioctl, true,
};

VL_DEFINE_CONST_OBJ_TYPE(vl_type_textio, VL_QSTR_TextIOWrapper, TYPE_ITER_STREAM,
    print, stdio_print,
    iternext, vl_stream_unbuffered_iter,
    protocol, &stdio_stream_p,
    locals_dict, &stdio_locals_dict);

constinit const vl_obj_stdio_t vl_sys_stdin_obj = {{&vl_type_textio}, 0};
constinit const vl_obj_stdio_t vl_sys_stdout_obj = {{&vl_type_textio}, 1};
constinit const vl_obj_stdio_t vl_sys_stderr_obj = {{&vl_type_textio}, 2};
