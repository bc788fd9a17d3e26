// busio.I2C: the board's ready-made I2C bus. Transfers need the bus lock
// taken with try_lock.
#include "shared-bindings/busio/I2C.h"

#include "py/runtime.h"
#include "shared-bindings/busio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"

// Checks the state of the bus and the arguments, then passes each operation to the
// common_hal_busio_i2c functions. Methods that put traffic on the bus go through checked_locked,
// which also demands the lock; entering a with block and handling the lock need only a bus that is
// not deinited. The transfers turn their buffer arguments into slices and a failing result into
// OSError. A program thus calls try_lock until it gets True, makes its transfers, then calls
// unlock.
static busio_i2c_obj_t *checked(vl_obj_t self_in) {
    busio_i2c_obj_t *self = VL_OBJ_TO_PTR<busio_i2c_obj_t>(self_in);
    if (common_hal_busio_i2c_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// The deinit test comes first, so a closed bus reports that and not a missing lock.
static busio_i2c_obj_t *checked_locked(vl_obj_t self_in) {
    busio_i2c_obj_t *self = checked(self_in);
    if (!common_hal_busio_i2c_has_lock(self)) {
        vl_raise_RuntimeError(VL_ERROR_TEXT("Function requires lock"));
    }
    return self;
}

// Bus calls report failure as a negative error number, and OSError takes the positive one: -5 is
// raised as OSError 5. Zero passes.
static void check_error(int err) {
    if (err != 0) {
        vl_raise_OSError(-err);
    }
}

// Buses come from the board's device description; a program cannot make
// one from pins.
static vl_obj_t busio_i2c_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    enum { ARG_scl, ARG_sda, ARG_frequency, ARG_timeout };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_scl, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_sda, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_frequency, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 100000}},
        {VL_QSTR_timeout, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 255}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed)];
    vl_arg_parse_all_kw_array(n_args, n_kw, args, VL_ARRAY_SIZE(allowed), allowed, vals);
    // Both pins are checked before the refusal below, so a wrong or busy pin raises its own error
    // first. No path returns an object.
    validate_obj_is_free_pin(vals[ARG_scl].u_obj, VL_QSTR_scl);
    validate_obj_is_free_pin(vals[ARG_sda].u_obj, VL_QSTR_sda);
    vl_raise_NotImplementedError_varg(VL_ERROR_TEXT("Use device tree to define %q devices"), qstr(VL_QSTR_I2C));
}

// Skips checked, so calling it on a bus that is already closed does not raise the deinited error
// here. The locals table also uses it for __del__.
static vl_obj_t busio_i2c_deinit(vl_obj_t self_in) {
    common_hal_busio_i2c_deinit(VL_OBJ_TO_PTR<busio_i2c_obj_t>(self_in));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_i2c_deinit_obj, busio_i2c_deinit);

// Gives the with statement the bus itself. It does not take the lock, so the body still has to
// call try_lock.
static vl_obj_t busio_i2c___enter__(vl_obj_t self_in) {
    checked(self_in);
    return self_in;
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_i2c___enter___obj, busio_i2c___enter__);

// A device that does not answer gives False, whereas a transfer to it ends in OSError.
static vl_obj_t busio_i2c_probe(vl_obj_t self_in, vl_obj_t address) {
    busio_i2c_obj_t *self = checked_locked(self_in);
    uint8_t addr = uint8_t(vl_obj_get_int(address) & 0xFF);
    return vl_obj_new_bool(common_hal_busio_i2c_probe(self, addr));
}
static VL_DEFINE_CONST_FUN_OBJ_2(busio_i2c_probe_obj, busio_i2c_probe);

// Builds a list of the addresses that answer, in rising order. The lock must be held beforehand
// and is still held afterwards.
static vl_obj_t busio_i2c_scan(vl_obj_t self_in) {
    busio_i2c_obj_t *self = checked_locked(self_in);
    vl_obj_t list = vl_obj_new_list(0, nullptr);
    // The 7-bit addresses below 0x08 and above 0x77 are reserved by the I2C standard, which leaves
    // 112 to probe.
    for (uint8_t addr = 0x08; addr <= 0x77; addr++) {
        if (common_hal_busio_i2c_probe(self, addr)) {
            vl_obj_list_append(list, VL_OBJ_NEW_SMALL_INT(addr));
        }
    }
    return list;
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_i2c_scan_obj, busio_i2c_scan);

// Returns whether the lock was obtained, and the caller must look at the result: going on after
// False ends in the RuntimeError of checked_locked unless the lock is already held.
static vl_obj_t busio_i2c_try_lock(vl_obj_t self_in) {
    return vl_obj_new_bool(common_hal_busio_i2c_try_lock(checked(self_in)));
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_i2c_try_lock_obj, busio_i2c_try_lock);

// Asks only for an open bus, so unlocking without holding the lock raises nothing at this level.
static vl_obj_t busio_i2c_unlock(vl_obj_t self_in) {
    common_hal_busio_i2c_unlock(checked(self_in));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(busio_i2c_unlock_obj, busio_i2c_unlock);

// Indexes into buffer_args, so the two orders must match. writeto_then_readfrom has its own enum
// that hides this one.
enum { ARG_address, ARG_buffer, ARG_start, ARG_end };
// Shared by readfrom_into and writeto. self is not listed, which is why both parse from pos_args +
// 1 with n_args - 1.
static constinit const vl_arg_t buffer_args[] = {
    {VL_QSTR_address, VL_ARG_INT | VL_ARG_REQUIRED, {.u_int = 0}},
    {VL_QSTR_buffer, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
    {VL_QSTR_start, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
    {VL_QSTR_end, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = BUSIO_END_DEFAULT}},
};

static vl_obj_t busio_i2c_readfrom_into(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    // The bus state is checked before the arguments are parsed, so a missing lock is reported
    // ahead of a bad argument.
    busio_i2c_obj_t *self = checked_locked(pos_args[0]);
    vl_arg_val_t args[VL_ARRAY_SIZE(buffer_args)];
    vl_arg_parse_all(n_args - 1, pos_args + 1, kw_args, VL_ARRAY_SIZE(buffer_args), buffer_args, args);
    // Write access is asked for because the received bytes land in the caller's buffer, between
    // start and end.
    busio_slice_t slice = busio_buffer_slice(args[ARG_buffer].u_obj, VL_BUFFER_WRITE, args[ARG_start].u_int,
                                             args[ARG_end].u_int);
    // The test is on the slice and not the whole buffer: start equal to end selects nothing and
    // raises even for a large buffer.
    vl_arg_validate_length_min(slice.items, 1, VL_QSTR_buffer);
    check_error(common_hal_busio_i2c_read(self, uint16_t(args[ARG_address].u_int), slice.buf, slice.len));
    return vl_const_none;
}
// The 1 makes self the only argument that must be positional; address and buffer may be given by
// name.
static VL_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_readfrom_into_obj, 1, busio_i2c_readfrom_into);

static vl_obj_t busio_i2c_writeto(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    busio_i2c_obj_t *self = checked_locked(pos_args[0]);
    vl_arg_val_t args[VL_ARRAY_SIZE(buffer_args)];
    vl_arg_parse_all(n_args - 1, pos_args + 1, kw_args, VL_ARRAY_SIZE(buffer_args), buffer_args, args);
    // Read access is enough here, so immutable objects such as bytes can be sent.
    busio_slice_t slice = busio_buffer_slice(args[ARG_buffer].u_obj, VL_BUFFER_READ, args[ARG_start].u_int,
                                             args[ARG_end].u_int);
    // A zero-length write is a transaction of its own (it is how a device
    // is probed).
    check_error(common_hal_busio_i2c_write(self, uint16_t(args[ARG_address].u_int), slice.buf, slice.len));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_obj, 1, busio_i2c_writeto);

static vl_obj_t busio_i2c_writeto_then_readfrom(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    enum { ARG_address, ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_address, VL_ARG_INT | VL_ARG_REQUIRED, {.u_int = 0}},
        {VL_QSTR_out_buffer, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_in_buffer, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_out_start, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
        {VL_QSTR_out_end, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = BUSIO_END_DEFAULT}},
        {VL_QSTR_in_start, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
        {VL_QSTR_in_end, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = BUSIO_END_DEFAULT}},
    };
    // self is taken straight from pos_args[0], since the table above starts at the address.
    busio_i2c_obj_t *self = checked_locked(pos_args[0]);
    vl_arg_val_t args[VL_ARRAY_SIZE(allowed)];
    vl_arg_parse_all(n_args - 1, pos_args + 1, kw_args, VL_ARRAY_SIZE(allowed), allowed, args);
    busio_slice_t out = busio_buffer_slice(args[ARG_out_buffer].u_obj, VL_BUFFER_READ, args[ARG_out_start].u_int,
                                           args[ARG_out_end].u_int);
    // Both slices are worked out before the bus is used, so a bad range in either one raises with
    // nothing sent.
    busio_slice_t in = busio_buffer_slice(args[ARG_in_buffer].u_obj, VL_BUFFER_WRITE, args[ARG_in_start].u_int,
                                          args[ARG_in_end].u_int);
    // Only the receiving side must be non-empty; the outgoing slice is passed on whatever its
    // length.
    vl_arg_validate_length_min(in.items, 1, VL_QSTR_in_buffer);
    // Write and read go down in a single call with one result, so an error does not tell which
    // half failed.
    check_error(common_hal_busio_i2c_write_read(self, uint16_t(args[ARG_address].u_int), out.buf, out.len, in.buf,
                                                in.len));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_then_readfrom_obj, 1, busio_i2c_writeto_then_readfrom);

// deinit and __del__ share one function object, so a change to busio_i2c_deinit also changes what
// happens when the object is finalised.
static constinit const vl_rom_map_elem_t busio_i2c_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_deinit), VL_ROM_PTR(&busio_i2c_deinit_obj)},
    {VL_ROM_QSTR(VL_QSTR___del__), VL_ROM_PTR(&busio_i2c_deinit_obj)},
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&busio_i2c___enter___obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&default___exit___obj)},
    {VL_ROM_QSTR(VL_QSTR_probe), VL_ROM_PTR(&busio_i2c_probe_obj)},
    {VL_ROM_QSTR(VL_QSTR_scan), VL_ROM_PTR(&busio_i2c_scan_obj)},
    {VL_ROM_QSTR(VL_QSTR_try_lock), VL_ROM_PTR(&busio_i2c_try_lock_obj)},
    {VL_ROM_QSTR(VL_QSTR_unlock), VL_ROM_PTR(&busio_i2c_unlock_obj)},
    {VL_ROM_QSTR(VL_QSTR_readfrom_into), VL_ROM_PTR(&busio_i2c_readfrom_into_obj)},
    {VL_ROM_QSTR(VL_QSTR_writeto), VL_ROM_PTR(&busio_i2c_writeto_obj)},
    {VL_ROM_QSTR(VL_QSTR_writeto_then_readfrom), VL_ROM_PTR(&busio_i2c_writeto_then_readfrom_obj)},
};
static VL_DEFINE_CONST_DICT(busio_i2c_locals, busio_i2c_locals_table);

VL_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, VL_QSTR_I2C, 0, make_new, busio_i2c_make_new, locals_dict,
                         &busio_i2c_locals);
