// busio.UART: the board's serial port as a byte stream with a receive
// timeout. Objects come only from the board module.
#include "shared-bindings/busio/UART.h"

#include "common-hal/busio/wait.h"
#include "py/runtime.h"
#include "py/vm.h"
#include "shared-bindings/util.h"

// Presents a UART record to script code as a stream object. The read, write and ioctl functions
// form the stream table, and the generic stream methods in the locals table do their work through
// it. The properties for timeouts and waiting bytes call the HAL directly. The checked helper
// guards these paths against a deinitialised record, and a negative timeout inside the HAL calls
// corresponds to None in the script.
static busio_uart_obj_t *checked(vl_obj_t self_in) {
    busio_uart_obj_t *self = VL_OBJ_TO_PTR<busio_uart_obj_t>(self_in);
    if (common_hal_busio_uart_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Raises whatever the arguments are, so the type can be named and compared against but not called.
static vl_obj_t busio_uart_make_new(const vl_obj_type_t *, size_t, size_t, const vl_obj_t *) {
    vl_raise_type(&vl_type_NotImplementedError);
}

// Follows the stream convention: a byte count on success, or VL_STREAM_ERROR with the reason in
// errcode. A short read is a success, so asking for 10 bytes when 4 arrive in time returns 4.
static vl_uint_t busio_uart_read(vl_obj_t self_in, void *buf, vl_uint_t size, int *errcode) {
    busio_uart_obj_t *self = checked(self_in);
    // Has to come first: a request for no bytes would otherwise end with n == 0 and be reported
    // below as a timeout.
    if (size == 0) {
        return 0;
    }
    size_t n = common_hal_busio_uart_read(self, static_cast<uint8_t *>(buf), size);
    // Tested before the empty result, so that an interrupted wait is not taken for a plain
    // timeout.
    if (vl_hal_is_interrupted()) {
        // Ctrl-C ended the wait: stop the program now rather than at its
        // next check.
        vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
    if (n == 0) {
        *errcode = VL_STREAM_EAGAIN;   // nothing came in time: read() gives None
        return VL_STREAM_ERROR;
    }
    return n;
}

// Returns the count from the HAL as it is. It has no error path of its own, so the error pointer
// is left unnamed.
static vl_uint_t busio_uart_write(vl_obj_t self_in, const void *buf, vl_uint_t size, int *) {
    return common_hal_busio_uart_write(checked(self_in), static_cast<const uint8_t *>(buf), size);
}

static vl_uint_t busio_uart_ioctl(vl_obj_t self_in, vl_uint_t request, uintptr_t arg, int *errcode) {
    busio_uart_obj_t *self = checked(self_in);
    switch (request) {
        // arg is the mask of events asked about, and the answer is a subset of it. Writing is
        // reported as ready whenever it is asked for; reading needs at least one waiting byte.
        // With both asked and nothing received, only the write bit comes back.
        case VL_STREAM_POLL: {
            vl_uint_t ready = 0;
            if ((arg & VL_STREAM_POLL_RD) && common_hal_busio_uart_rx_characters_available(self) > 0) {
                ready |= VL_STREAM_POLL_RD;
            }
            return ready | (arg & VL_STREAM_POLL_WR);
        }
        // Both succeed without doing anything, so the port stays usable after a close.
        case VL_STREAM_FLUSH:
        case VL_STREAM_CLOSE:
            return 0;
        // Any other request is refused with EINVAL.
        default:
            *errcode = VL_STREAM_EINVAL;
            return VL_STREAM_ERROR;
    }
}

// The entries are positional, so read, write and ioctl must keep this order. The table is not
// static because the header offers it to other types.
constinit const vl_stream_p_t busio_uart_stream_p = {
    VL_STREAM_PROTOCOL, busio_uart_read, busio_uart_write, busio_uart_ioctl, false,
};

static vl_obj_t busio_uart_deinit(vl_obj_t) {
    // The board's UART lives for the whole power-up.
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_uart_deinit_obj, busio_uart_deinit);

// Returns the same object for use in a with statement, once it is known not to be deinitialised.
static vl_obj_t busio_uart___enter__(vl_obj_t self_in) {
    checked(self_in);
    return self_in;
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_uart___enter___obj, busio_uart___enter__);

static vl_obj_t busio_uart_get_in_waiting(vl_obj_t self_in) {
    return vl_obj_new_int_from_uint(common_hal_busio_uart_rx_characters_available(checked(self_in)));
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_uart_get_in_waiting_obj, busio_uart_get_in_waiting);
static TW_PROPERTY_GETTER(busio_uart_in_waiting_obj, busio_uart_get_in_waiting_obj);

static vl_obj_t busio_uart_reset_input_buffer(vl_obj_t self_in) {
    common_hal_busio_uart_clear_rx_buffer(checked(self_in));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_uart_reset_input_buffer_obj, busio_uart_reset_input_buffer);

// Inverse of timeout_arg: a negative number becomes None, while 0 stays a real timeout of 0.0.
static vl_obj_t timeout_obj(float seconds) {
    return seconds < 0 ? vl_const_none : vl_obj_new_float(seconds);
}

// None is stored as -1.0. Numbers from a script must be non-negative, so none of them can be
// mistaken for that marker.
static float timeout_arg(vl_obj_t value, qstr name) {
    if (value == vl_const_none) {
        return -1.0f;
    }
    return vl_arg_validate_obj_float_non_negative(value, 0.0f, name);
}

static vl_obj_t busio_uart_get_timeout(vl_obj_t self_in) {
    return timeout_obj(common_hal_busio_uart_get_timeout(checked(self_in)));
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_uart_get_timeout_obj, busio_uart_get_timeout);

// timeout_arg raises before the HAL is called, so a rejected value leaves the old timeout in
// place.
static vl_obj_t busio_uart_set_timeout(vl_obj_t self_in, vl_obj_t value) {
    busio_uart_obj_t *self = checked(self_in);
    common_hal_busio_uart_set_timeout(self, timeout_arg(value, VL_QSTR_timeout));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(busio_uart_set_timeout_obj, busio_uart_set_timeout);
static TW_PROPERTY_GETSET(busio_uart_timeout_obj, busio_uart_get_timeout_obj, busio_uart_set_timeout_obj);

static vl_obj_t busio_uart_get_write_timeout(vl_obj_t self_in) {
    return timeout_obj(common_hal_busio_uart_get_write_timeout(checked(self_in)));
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_uart_get_write_timeout_obj, busio_uart_get_write_timeout);

// The write timeout is set by its own HAL call and follows the same None and non-negative rules as
// the read timeout.
static vl_obj_t busio_uart_set_write_timeout(vl_obj_t self_in, vl_obj_t value) {
    busio_uart_obj_t *self = checked(self_in);
    common_hal_busio_uart_set_write_timeout(self, timeout_arg(value, VL_QSTR_write_timeout));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(busio_uart_set_write_timeout_obj, busio_uart_set_write_timeout);
static TW_PROPERTY_GETSET(busio_uart_write_timeout_obj, busio_uart_get_write_timeout_obj,
                          busio_uart_set_write_timeout_obj);

// read, readinto, the readline pair and write are the generic stream functions. They reach this
// file only through the protocol table named in the type below.
static constinit const vl_rom_map_elem_t busio_uart_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_deinit), VL_ROM_PTR(&busio_uart_deinit_obj)},
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&busio_uart___enter___obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&default___exit___obj)},
    {VL_ROM_QSTR(VL_QSTR_read), VL_ROM_PTR(&vl_stream_read_obj)},
    {VL_ROM_QSTR(VL_QSTR_readinto), VL_ROM_PTR(&vl_stream_readinto_obj)},
    {VL_ROM_QSTR(VL_QSTR_readline), VL_ROM_PTR(&vl_stream_unbuffered_readline_obj)},
    {VL_ROM_QSTR(VL_QSTR_readlines), VL_ROM_PTR(&vl_stream_unbuffered_readlines_obj)},
    {VL_ROM_QSTR(VL_QSTR_write), VL_ROM_PTR(&vl_stream_write_obj)},
    {VL_ROM_QSTR(VL_QSTR_in_waiting), VL_ROM_PTR(&busio_uart_in_waiting_obj)},
    {VL_ROM_QSTR(VL_QSTR_reset_input_buffer), VL_ROM_PTR(&busio_uart_reset_input_buffer_obj)},
    {VL_ROM_QSTR(VL_QSTR_timeout), VL_ROM_PTR(&busio_uart_timeout_obj)},
    {VL_ROM_QSTR(VL_QSTR_write_timeout), VL_ROM_PTR(&busio_uart_write_timeout_obj)},
};
static VL_DEFINE_CONST_DICT(busio_uart_locals, busio_uart_locals_table);

VL_DEFINE_CONST_OBJ_TYPE(busio_uart_type, VL_QSTR_UART, TYPE_FLAG_HAS_ACCESSORS, make_new, busio_uart_make_new,
                         protocol, &busio_uart_stream_p, locals_dict, &busio_uart_locals);
