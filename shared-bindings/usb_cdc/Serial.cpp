// usb_cdc.Serial: a USB CDC serial interface as a byte stream, with its
// queue counters, timeouts and connection state.
#include "ports/zephyr-tw/common-hal/usb_cdc/Serial.h"
#include "py/map.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/vm.h"

namespace {

usb_cdc_serial_obj_t *self_of(vl_obj_t o) { return VL_OBJ_TO_PTR<usb_cdc_serial_obj_t>(o); }

vl_uint_t serial_read(vl_obj_t self_in, void *buf, vl_uint_t size, int *errcode) {
    usb_cdc_serial_obj_t *self = self_of(self_in);
    size_t n = common_hal_usb_cdc_serial_read(self, static_cast<uint8_t *>(buf), size);
    // An interrupted read ends here; the pending exception is raised by the
    // caller's next check.
    vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    return n;
}

vl_uint_t serial_write(vl_obj_t self_in, const void *buf, vl_uint_t size, int *errcode) {
    return common_hal_usb_cdc_serial_write(self_of(self_in), static_cast<const uint8_t *>(buf), size);
}

vl_uint_t serial_ioctl(vl_obj_t self_in, vl_uint_t request, uintptr_t arg, int *errcode) {
    usb_cdc_serial_obj_t *self = self_of(self_in);
    switch (request) {
        case VL_STREAM_POLL: {
            vl_uint_t ret = 0;
            if ((arg & VL_STREAM_POLL_RD) && common_hal_usb_cdc_serial_rx_characters_available(self) > 0) {
                ret |= VL_STREAM_POLL_RD;
            }
            if (arg & VL_STREAM_POLL_WR) {
                ret |= VL_STREAM_POLL_WR;
            }
            return ret;
        }
        case VL_STREAM_FLUSH:
        case VL_STREAM_CLOSE:
            return 0;
        default:
            *errcode = VL_STREAM_EINVAL;
            return VL_STREAM_ERROR;
    }
}

vl_obj_t timeout_obj(float seconds) {
    return seconds < 0 ? vl_const_none : vl_obj_new_float(seconds);
}

float timeout_arg(vl_obj_t value, qstr name) {
    if (value == vl_const_none) {
        return -1.0f;
    }
    float t = vl_arg_validate_type_float(value, name);
    if (t < 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("timeout must be >= 0.0"));
    }
    return t;
}

void serial_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    usb_cdc_serial_obj_t *self = self_of(self_in);
    if (dest[0] == OBJ_SENTINEL_HANDLE) {
        // store: dest[1] is the value (null for a deletion, which fails)
        if (dest[1] == OBJ_NULL_HANDLE) {
            return;
        }
        if (attr == VL_QSTR_timeout) {
            common_hal_usb_cdc_serial_set_timeout(self, timeout_arg(dest[1], VL_QSTR_timeout));
            dest[0] = OBJ_NULL_HANDLE;
        } else if (attr == VL_QSTR_write_timeout) {
            common_hal_usb_cdc_serial_set_write_timeout(self, timeout_arg(dest[1], VL_QSTR_write_timeout));
            dest[0] = OBJ_NULL_HANDLE;
        }
        return;
    }
    if (attr == VL_QSTR_in_waiting) {
        dest[0] = vl_obj_new_int_from_uint(common_hal_usb_cdc_serial_rx_characters_available(self));
    } else if (attr == VL_QSTR_out_waiting) {
        dest[0] = VL_OBJ_NEW_SMALL_INT(0);
    } else if (attr == VL_QSTR_timeout) {
        dest[0] = timeout_obj(common_hal_usb_cdc_serial_get_timeout(self));
    } else if (attr == VL_QSTR_write_timeout) {
        dest[0] = timeout_obj(common_hal_usb_cdc_serial_get_write_timeout(self));
    } else if (attr == VL_QSTR_connected) {
        dest[0] = vl_obj_new_bool(common_hal_usb_cdc_serial_connected(self));
    } else {
        dest[1] = OBJ_SENTINEL_HANDLE;   // methods: the locals table
    }
}

vl_obj_t serial_reset_input_buffer(vl_obj_t self_in) {
    common_hal_usb_cdc_serial_clear_rx_buffer(self_of(self_in));
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(serial_reset_input_buffer_obj, serial_reset_input_buffer);

vl_obj_t serial_reset_output_buffer(vl_obj_t self_in) { return vl_const_none; }
VL_DEFINE_CONST_FUN_OBJ_1(serial_reset_output_buffer_obj, serial_reset_output_buffer);

constinit const vl_rom_map_elem_t serial_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_flush), VL_ROM_PTR(&vl_stream_flush_obj)},
    {VL_ROM_QSTR(VL_QSTR_read), VL_ROM_PTR(&vl_stream_read_obj)},
    {VL_ROM_QSTR(VL_QSTR_readinto), VL_ROM_PTR(&vl_stream_readinto_obj)},
    {VL_ROM_QSTR(VL_QSTR_readline), VL_ROM_PTR(&vl_stream_unbuffered_readline_obj)},
    {VL_ROM_QSTR(VL_QSTR_readlines), VL_ROM_PTR(&vl_stream_unbuffered_readlines_obj)},
    {VL_ROM_QSTR(VL_QSTR_write), VL_ROM_PTR(&vl_stream_write_obj)},
    {VL_ROM_QSTR(VL_QSTR_reset_input_buffer), VL_ROM_PTR(&serial_reset_input_buffer_obj)},
    {VL_ROM_QSTR(VL_QSTR_reset_output_buffer), VL_ROM_PTR(&serial_reset_output_buffer_obj)},
};
VL_DEFINE_CONST_DICT(serial_locals_dict, serial_locals_table);

constinit const vl_stream_p_t serial_stream_p = {
    VL_STREAM_PROTOCOL, serial_read, serial_write, serial_ioctl, false,
};

}  // namespace

VL_DEFINE_CONST_OBJ_TYPE(usb_cdc_serial_type, VL_QSTR_Serial, TYPE_ITER_STREAM,
    attr, serial_attr,
    iternext, vl_stream_unbuffered_iter,
    protocol, &serial_stream_p,
    locals_dict, &serial_locals_dict);
