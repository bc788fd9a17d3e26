// The busio module: I2C, SPI and UART bus objects.
#include "shared-bindings/busio/__init__.h"

#include "py/binary.h"
#include "py/nativehelpers.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"

// Registers the busio module with its three bus types and holds the slice helper that the SPI
// transfers share. The helper clamps and normalises item indices, then scales them to bytes: ten
// 16-bit items with start 2 and end 5 give offset 4, 6 bytes and 3 items.
busio_slice_t busio_buffer_slice(vl_obj_t obj, unsigned flags, vl_int_t start, vl_int_t end) {
    vl_buffer_info_t info;
    vl_get_buffer(obj, &info, flags | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t elem = vl_binary_get_size('@', char(info.typecode), nullptr);
    // An element size of 0 is treated as single bytes, which also keeps the division below
    // defined.
    if (elem == 0) {
        elem = 1;
    }
    // Bytes short of a whole item are dropped: 7 bytes of 16-bit items count as 3.
    size_t items = info.len / elem;
    // Clamping precedes the cast, so a huge index stays huge and does not wrap.
    int32_t s = int32_t(start < INT32_MIN ? INT32_MIN : start > INT32_MAX ? INT32_MAX : start);
    int32_t e = int32_t(end < INT32_MIN ? INT32_MIN : end > INT32_MAX ? INT32_MAX : end);
    normalize_buffer_bounds(&s, e, &items);
    busio_slice_t slice = {static_cast<uint8_t *>(info.buf), 0, 0};
    if (items == 0) {
        return slice;
    }
    uint64_t first = uint64_t(uint32_t(s)) * elem;
    uint64_t count = uint64_t(items) * elem;
    if (s < 0 || first > info.len || count > info.len - first) {
        return slice;   // cannot happen after normalising; never reach past the buffer
    }
    slice.buf += size_t(first);
    slice.len = size_t(count);
    slice.items = items;
    return slice;
}

static constinit const vl_rom_map_elem_t busio_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_busio)},
    {VL_ROM_QSTR(VL_QSTR_I2C), VL_ROM_PTR(&busio_i2c_type)},
    {VL_ROM_QSTR(VL_QSTR_SPI), VL_ROM_PTR(&busio_spi_type)},
    {VL_ROM_QSTR(VL_QSTR_UART), VL_ROM_PTR(&busio_uart_type)},
};
static VL_DEFINE_CONST_DICT(busio_module_globals, busio_module_globals_table);
VL_DEFINE_CONST_MODULE(busio_module, busio_module_globals);
VL_REGISTER_MODULE(VL_QSTR_busio, busio_module);
