// busio.SPI: an SPI bus of the board's device description. Transfers need
// the bus lock taken with try_lock.
#include "shared-bindings/busio/SPI.h"

#include "py/runtime.h"
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"

// Binds an SPI bus record to script code and passes the work on to the common_hal_busio_spi
// functions. A script constructs the object, takes try_lock, configures the bus, transfers and
// then unlocks. The checked helper turns away a deinitialised bus, and checked_locked adds the
// lock test that configure and the transfers depend on. Transfers work on byte ranges cut by
// busio_buffer_slice, and a false result from the HAL's configure or transfer calls reaches the
// script as an OSError.
static busio_spi_obj_t *checked(vl_obj_t self_in) {
    busio_spi_obj_t *self = VL_OBJ_TO_PTR<busio_spi_obj_t>(self_in);
    if (common_hal_busio_spi_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Goes through checked first, so a deinitialised bus reports that state and its lock is not looked
// at.
static busio_spi_obj_t *checked_locked(vl_obj_t self_in) {
    busio_spi_obj_t *self = checked(self_in);
    if (!common_hal_busio_spi_has_lock(self)) {
        vl_raise_RuntimeError(VL_ERROR_TEXT("Function requires lock"));
    }
    return self;
}

// Checks the type only. Whether the bus is deinitialised or locked is left to the caller.
busio_spi_obj_t *validate_obj_is_spi_bus(vl_obj_t obj, qstr arg_name) {
    return VL_OBJ_TO_PTR<busio_spi_obj_t>(vl_arg_validate_type(obj, &busio_spi_type, arg_name));
}

// Runs every check on the pins and the device before it allocates the object, and claims the pins
// last. An error raised by one of these checks therefore leaves no pin claimed.
static vl_obj_t busio_spi_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    // These values index the parsed results, so their order has to follow the table below. The
    // same holds for the enum and table pairs in the other methods.
    enum { ARG_clock, ARG_MOSI, ARG_MISO, ARG_half_duplex };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_clock, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_MOSI, VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
        {VL_QSTR_MISO, VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
        {VL_QSTR_half_duplex, VL_ARG_BOOL | VL_ARG_KW_ONLY, {.u_bool = false}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed)];
    vl_arg_parse_all_kw_array(n_args, n_kw, args, VL_ARRAY_SIZE(allowed), allowed, vals);
    // The clock is required and must be a real pin. The two data pins may be None, which the code
    // below sees as nullptr.
    const mcu_pin_obj_t *clock = validate_obj_is_free_pin(vals[ARG_clock].u_obj, VL_QSTR_clock);
    const mcu_pin_obj_t *mosi = validate_obj_is_free_pin_or_none(vals[ARG_MOSI].u_obj, VL_QSTR_mosi);
    const mcu_pin_obj_t *miso = validate_obj_is_free_pin_or_none(vals[ARG_MISO].u_obj, VL_QSTR_miso);
    // One data pin is enough: SPI(clock, MOSI=pin) gives a bus that only sends. With both left out
    // there is nothing to transfer on.
    if (mosi == nullptr && miso == nullptr) {
        vl_raise_ValueError(VL_ERROR_TEXT("Must provide MISO or MOSI pin"));
    }
    // Only a controller that the device description routes to these pins
    // can be had this way.
    const os_device_t *dev = os_spi_device_for_pins(
        {clock->port, clock->number}, {mosi ? mosi->port : nullptr, uint8_t(mosi ? mosi->number : 0)},
        {miso ? miso->port : nullptr, uint8_t(miso ? miso->number : 0)});
    // A missing data pin went into the lookup as a null port with number 0. Finding no device for
    // the pins and finding one that is not ready end in the same error.
    if (dev == nullptr || !os_device_is_ready(dev)) {
        vl_raise_NotImplementedError_varg(VL_ERROR_TEXT("Use device tree to define %q devices"), qstr(VL_QSTR_SPI));
    }
    // The finaliser goes with the __del__ entry in the locals table, which runs the same deinit as
    // an explicit call.
    busio_spi_obj_t *self = vl_obj_malloc_with_finaliser<busio_spi_obj_t>(&busio_spi_type);
    common_hal_busio_spi_construct_from_device(self, dev);
    // From here the pins no longer count as free, so the claims wait until the object is
    // constructed. Absent data pins are skipped.
    common_hal_mcu_pin_claim(clock);
    if (mosi) {
        common_hal_mcu_pin_claim(mosi);
    }
    if (miso) {
        common_hal_mcu_pin_claim(miso);
    }
    return VL_OBJ_FROM_PTR(self);
}

// Does not go through checked, so a repeated deinit raises nothing here. That matters because
// __del__ can follow an explicit deinit.
static vl_obj_t busio_spi_deinit(vl_obj_t self_in) {
    common_hal_busio_spi_deinit(VL_OBJ_TO_PTR<busio_spi_obj_t>(self_in));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_spi_deinit_obj, busio_spi_deinit);

// Gives a with statement the bus itself. It takes no lock, so the body still has to call try_lock
// before a transfer.
static vl_obj_t busio_spi___enter__(vl_obj_t self_in) {
    checked(self_in);
    return self_in;
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_spi___enter___obj, busio_spi___enter__);

// Each call sets all four parameters. One left out goes back to its default, not to its earlier
// value: configure(baudrate=1000000) also asks for polarity 0, phase 0 and 8 bits.
static vl_obj_t busio_spi_configure(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    enum { ARG_baudrate, ARG_polarity, ARG_phase, ARG_bits };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_baudrate, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 100000}},
        {VL_QSTR_polarity, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
        {VL_QSTR_phase, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
        {VL_QSTR_bits, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 8}},
    };
    // The bus is checked before the arguments are parsed, so an unlocked bus gives the lock error
    // even when the arguments are bad too.
    busio_spi_obj_t *self = checked_locked(pos_args[0]);
    vl_arg_val_t args[VL_ARRAY_SIZE(allowed)];
    // pos_args[0] is self, so parsing starts one entry later with a count one lower.
    vl_arg_parse_all(n_args - 1, pos_args + 1, kw_args, VL_ARRAY_SIZE(allowed), allowed, args);
    // The range checks come before the casts, so narrowing to uint8_t loses nothing. Polarity and
    // phase take 0 or 1, and bits takes 8 or 9; a value such as 16 raises.
    uint8_t polarity = uint8_t(vl_arg_validate_int_range(args[ARG_polarity].u_int, 0, 1, VL_QSTR_polarity));
    uint8_t phase = uint8_t(vl_arg_validate_int_range(args[ARG_phase].u_int, 0, 1, VL_QSTR_phase));
    uint8_t bits = uint8_t(vl_arg_validate_int_range(args[ARG_bits].u_int, 8, 9, VL_QSTR_bits));
    // Error number 5 is EIO in the usual errno numbering. The transfers below use it for their
    // failures as well.
    if (!common_hal_busio_spi_configure(self, uint32_t(args[ARG_baudrate].u_int), polarity, phase, bits)) {
        vl_raise_OSError(5);
    }
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(busio_spi_configure_obj, 1, busio_spi_configure);

// Hands the outcome back as a bool, so a script can repeat the call until it gets True.
static vl_obj_t busio_spi_try_lock(vl_obj_t self_in) {
    return vl_obj_new_bool(common_hal_busio_spi_try_lock(VL_OBJ_TO_PTR<busio_spi_obj_t>(self_in)));
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_spi_try_lock_obj, busio_spi_try_lock);

// Needs a bus that is not deinitialised, but does not test here that the lock is held.
static vl_obj_t busio_spi_unlock(vl_obj_t self_in) {
    common_hal_busio_spi_unlock(checked(self_in));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_spi_unlock_obj, busio_spi_unlock);

// Reads into a slice of the caller's buffer. SPI shifts data out while it shifts data in, so
// write_value supplies the outgoing side.
static vl_obj_t busio_spi_readinto(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end, ARG_write_value };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_buffer, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_start, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
        {VL_QSTR_end, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = BUSIO_END_DEFAULT}},
        {VL_QSTR_write_value, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
    };
    busio_spi_obj_t *self = checked_locked(pos_args[0]);
    vl_arg_val_t args[VL_ARRAY_SIZE(allowed)];
    vl_arg_parse_all(n_args - 1, pos_args + 1, kw_args, VL_ARRAY_SIZE(allowed), allowed, args);
    // VL_BUFFER_WRITE asks for a buffer that can be stored into, since the received bytes land
    // there directly. start and end count items of the buffer, not bytes.
    busio_slice_t slice = busio_buffer_slice(args[ARG_buffer].u_obj, VL_BUFFER_WRITE, args[ARG_start].u_int,
                                             args[ARG_end].u_int);
    // An empty slice succeeds without reaching the HAL, but only after the lock and the arguments
    // have been checked.
    if (slice.len == 0) {
        return vl_const_none;
    }
    // Only the low eight bits are kept: 0x1FF and -1 both become 0xFF.
    if (!common_hal_busio_spi_read(self, slice.buf, slice.len, uint8_t(args[ARG_write_value].u_int & 0xFF))) {
        vl_raise_OSError(5);
    }
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(busio_spi_readinto_obj, 1, busio_spi_readinto);

// Asks for its buffer with VL_BUFFER_READ, so a read-only object such as bytes will do. Otherwise
// it takes the same steps as readinto, without a write_value.
static vl_obj_t busio_spi_write(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_buffer, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_start, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
        {VL_QSTR_end, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = BUSIO_END_DEFAULT}},
    };
    busio_spi_obj_t *self = checked_locked(pos_args[0]);
    vl_arg_val_t args[VL_ARRAY_SIZE(allowed)];
    vl_arg_parse_all(n_args - 1, pos_args + 1, kw_args, VL_ARRAY_SIZE(allowed), allowed, args);
    busio_slice_t slice = busio_buffer_slice(args[ARG_buffer].u_obj, VL_BUFFER_READ, args[ARG_start].u_int,
                                             args[ARG_end].u_int);
    if (slice.len == 0) {
        return vl_const_none;
    }
    if (!common_hal_busio_spi_write(self, slice.buf, slice.len)) {
        vl_raise_OSError(5);
    }
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_obj, 1, busio_spi_write);

// Sends one slice while it receives into another. Each buffer has its own start and end, so the
// two ranges may lie at different offsets.
static vl_obj_t busio_spi_write_readinto(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_out_buffer, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_in_buffer, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_out_start, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
        {VL_QSTR_out_end, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = BUSIO_END_DEFAULT}},
        {VL_QSTR_in_start, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
        {VL_QSTR_in_end, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = BUSIO_END_DEFAULT}},
    };
    busio_spi_obj_t *self = checked_locked(pos_args[0]);
    vl_arg_val_t args[VL_ARRAY_SIZE(allowed)];
    vl_arg_parse_all(n_args - 1, pos_args + 1, kw_args, VL_ARRAY_SIZE(allowed), allowed, args);
    busio_slice_t out = busio_buffer_slice(args[ARG_out_buffer].u_obj, VL_BUFFER_READ, args[ARG_out_start].u_int,
                                           args[ARG_out_end].u_int);
    busio_slice_t in = busio_buffer_slice(args[ARG_in_buffer].u_obj, VL_BUFFER_WRITE, args[ARG_in_start].u_int,
                                          args[ARG_in_end].u_int);
    // Lengths are compared in bytes, not items: four 16-bit items match eight single bytes. The
    // transfer gets only one length, so unequal slices would overrun the shorter one.
    if (out.len != in.len) {
        vl_raise_ValueError(VL_ERROR_TEXT("buffer slices must be of equal length"));
    }
    if (!common_hal_busio_spi_transfer(self, out.buf, in.buf, out.len)) {
        vl_raise_OSError(5);
    }
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_readinto_obj, 1, busio_spi_write_readinto);

// Needs no lock, only a bus that has not been deinitialised.
static vl_obj_t busio_spi_get_frequency(vl_obj_t self_in) {
    return vl_obj_new_int_from_uint(common_hal_busio_spi_get_frequency(checked(self_in)));
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_spi_get_frequency_obj, busio_spi_get_frequency);
// There is a getter only. A script changes the clock rate through the baudrate of configure.
static TW_PROPERTY_GETTER(busio_spi_frequency_obj, busio_spi_get_frequency_obj);

static constinit const vl_rom_map_elem_t busio_spi_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_deinit), VL_ROM_PTR(&busio_spi_deinit_obj)},
    {VL_ROM_QSTR(VL_QSTR___del__), VL_ROM_PTR(&busio_spi_deinit_obj)},
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&busio_spi___enter___obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&default___exit___obj)},
    {VL_ROM_QSTR(VL_QSTR_configure), VL_ROM_PTR(&busio_spi_configure_obj)},
    {VL_ROM_QSTR(VL_QSTR_try_lock), VL_ROM_PTR(&busio_spi_try_lock_obj)},
    {VL_ROM_QSTR(VL_QSTR_unlock), VL_ROM_PTR(&busio_spi_unlock_obj)},
    {VL_ROM_QSTR(VL_QSTR_readinto), VL_ROM_PTR(&busio_spi_readinto_obj)},
    {VL_ROM_QSTR(VL_QSTR_write), VL_ROM_PTR(&busio_spi_write_obj)},
    {VL_ROM_QSTR(VL_QSTR_write_readinto), VL_ROM_PTR(&busio_spi_write_readinto_obj)},
    {VL_ROM_QSTR(VL_QSTR_frequency), VL_ROM_PTR(&busio_spi_frequency_obj)},
};
static VL_DEFINE_CONST_DICT(busio_spi_locals, busio_spi_locals_table);

// The accessor flag goes with the frequency entry, which is a property object and not a plain
// method.
VL_DEFINE_CONST_OBJ_TYPE(busio_spi_type, VL_QSTR_SPI, TYPE_FLAG_HAS_ACCESSORS, make_new, busio_spi_make_new,
                         locals_dict, &busio_spi_locals);
