// mossgate_bus_device.i2c_device.I2CDevice: register-style access to one
// device address, used inside `with device:`, which holds the bus lock.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"
#include "shared-module/mossgate_bus_device/I2CDevice.h"

// Wraps a bus object and a device address so that scripts need not repeat the address on each
// transfer. The constructor stores both and, unless told otherwise, probes for the device.
// Entering a with block takes the bus lock and leaving it releases the lock; the transfer methods
// here do not lock by themselves, so they belong inside the block. Transfers are forwarded by
// method name to the stored bus object, with the address put in front of the buffers.
extern const vl_obj_type_t mossgate_bus_device_i2cdevice_type;

static vl_obj_t i2cdevice_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    enum { ARG_i2c, ARG_device_address, ARG_probe };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_i2c, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_device_address, VL_ARG_INT | VL_ARG_REQUIRED, {.u_int = 0}},
        {VL_QSTR_probe, VL_ARG_BOOL, {.u_bool = true}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed)];
    vl_arg_parse_all_kw_array(n_args, n_kw, args, VL_ARRAY_SIZE(allowed), allowed, vals);
    mossgate_bus_device_i2cdevice_obj_t *self =
        vl_obj_malloc<mossgate_bus_device_i2cdevice_obj_t>(&mossgate_bus_device_i2cdevice_type);
    common_hal_mossgate_bus_device_i2cdevice_construct(self, vals[ARG_i2c].u_obj,
                                                       uint8_t(vals[ARG_device_address].u_int));
    // Probing works on the constructed object, so it has to come second. It is on by default;
    // probe=False lets a script create the object while the device cannot answer yet, for instance
    // before it has power.
    if (vals[ARG_probe].u_bool) {
        common_hal_mossgate_bus_device_i2cdevice_probe_for_device(self);
    }
    return VL_OBJ_FROM_PTR(self);
}

static vl_obj_t i2cdevice___enter__(vl_obj_t self_in) {
    common_hal_mossgate_bus_device_i2cdevice_lock(VL_OBJ_TO_PTR<mossgate_bus_device_i2cdevice_obj_t>(self_in));
    // Returning self makes `with device as d:` bind the device itself, whose methods add the
    // address, and not the underlying bus.
    return self_in;
}
static VL_DEFINE_CONST_FUN_OBJ_1(i2cdevice___enter___obj, i2cdevice___enter__);

// Takes self plus the exception type, value and traceback that the with statement passes, hence
// exactly four arguments. The last three are ignored: the lock is released whether or not the
// block failed, and the None result lets an exception carry on.
static vl_obj_t i2cdevice___exit__(size_t n_args, const vl_obj_t *args) {
    common_hal_mossgate_bus_device_i2cdevice_unlock(VL_OBJ_TO_PTR<mossgate_bus_device_i2cdevice_obj_t>(args[0]));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(i2cdevice___exit___obj, 4, 4, i2cdevice___exit__);

// The enumerators index the parsed values, so their order must match the rows of buffer_args. Both
// are shared by readinto and write, which differ in nothing but the bus method they name.
enum { ARG_buffer, ARG_start, ARG_end };
static constinit const vl_arg_t buffer_args[] = {
    {VL_QSTR_buffer, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
    {VL_QSTR_start, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
    {VL_QSTR_end, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 2147483647}},
};
// Entries pair up by position with the bounds array in buffer_call: start first, end second.
static constexpr qstr buffer_kw_names[2] = {VL_QSTR_start, VL_QSTR_end};

// method(device_address, buffer, start=..., [end=...]) on the bus.
static vl_obj_t buffer_call(qstr method, size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    mossgate_bus_device_i2cdevice_obj_t *self = VL_OBJ_TO_PTR<mossgate_bus_device_i2cdevice_obj_t>(pos_args[0]);
    vl_arg_val_t args[VL_ARRAY_SIZE(buffer_args)];
    // Self is skipped here; the function objects demand at least one positional argument, so
    // n_args - 1 cannot wrap below zero. For readinto(buf, start=2), n_args is 2, one positional
    // is parsed, and the bus gets readfrom_into(address, buf) with bounds 2 and 2147483647.
    vl_arg_parse_all(n_args - 1, pos_args + 1, kw_args, VL_ARRAY_SIZE(buffer_args), buffer_args, args);
    vl_obj_t leading[2] = {VL_OBJ_NEW_SMALL_INT(self->device_address), args[ARG_buffer].u_obj};
    vl_int_t bounds[2] = {args[ARG_start].u_int, args[ARG_end].u_int};
    mossgate_bus_device_call(self->i2c, method, leading, 2, buffer_kw_names, bounds, 1);
    return vl_const_none;
}

static vl_obj_t i2cdevice_readinto(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    return buffer_call(VL_QSTR_readfrom_into, n_args, pos_args, kw_args);
}
static VL_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_readinto_obj, 1, i2cdevice_readinto);

static vl_obj_t i2cdevice_write(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    return buffer_call(VL_QSTR_writeto, n_args, pos_args, kw_args);
}
static VL_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_obj, 1, i2cdevice_write);

static vl_obj_t i2cdevice_write_then_readinto(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_out_buffer, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_in_buffer, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_out_start, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
        {VL_QSTR_out_end, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 2147483647}},
        {VL_QSTR_in_start, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
        {VL_QSTR_in_end, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 2147483647}},
    };
    // The order is fixed by the bounds array below: out start, out end, in start, in end.
    static constexpr qstr kw_names[4] = {VL_QSTR_out_start, VL_QSTR_out_end, VL_QSTR_in_start, VL_QSTR_in_end};
    mossgate_bus_device_i2cdevice_obj_t *self = VL_OBJ_TO_PTR<mossgate_bus_device_i2cdevice_obj_t>(pos_args[0]);
    vl_arg_val_t args[VL_ARRAY_SIZE(allowed)];
    vl_arg_parse_all(n_args - 1, pos_args + 1, kw_args, VL_ARRAY_SIZE(allowed), allowed, args);
    vl_obj_t leading[3] = {VL_OBJ_NEW_SMALL_INT(self->device_address), args[ARG_out_buffer].u_obj,
                           args[ARG_in_buffer].u_obj};
    vl_int_t bounds[4] = {args[ARG_out_start].u_int, args[ARG_out_end].u_int, args[ARG_in_start].u_int,
                          args[ARG_in_end].u_int};
    // Both halves go out as a single bus method call, so the bus object decides how write and read
    // are joined. The final 2 counts start/end pairs, where buffer_call passes 1. With out_end=1
    // and nothing else given, the bounds are 0, 1, 0, 2147483647.
    mossgate_bus_device_call(self->i2c, VL_QSTR_writeto_then_readfrom, leading, 3, kw_names, bounds, 2);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_then_readinto_obj, 1, i2cdevice_write_then_readinto);

static constinit const vl_rom_map_elem_t i2cdevice_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&i2cdevice___enter___obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&i2cdevice___exit___obj)},
    {VL_ROM_QSTR(VL_QSTR_readinto), VL_ROM_PTR(&i2cdevice_readinto_obj)},
    {VL_ROM_QSTR(VL_QSTR_write), VL_ROM_PTR(&i2cdevice_write_obj)},
    {VL_ROM_QSTR(VL_QSTR_write_then_readinto), VL_ROM_PTR(&i2cdevice_write_then_readinto_obj)},
};
static VL_DEFINE_CONST_DICT(i2cdevice_locals, i2cdevice_locals_table);

VL_DEFINE_CONST_OBJ_TYPE(mossgate_bus_device_i2cdevice_type, VL_QSTR_I2CDevice, 0, make_new, i2cdevice_make_new,
                         locals_dict, &i2cdevice_locals);

// The dotted name appears here as __name__ and again in the registration below; the two must stay
// the same.
static constinit const vl_rom_map_elem_t i2c_device_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_mossgate_bus_device_dot_i2c_device)},
    {VL_ROM_QSTR(VL_QSTR_I2CDevice), VL_ROM_PTR(&mossgate_bus_device_i2cdevice_type)},
};
static VL_DEFINE_CONST_DICT(i2c_device_module_globals, i2c_device_module_globals_table);
VL_DEFINE_CONST_MODULE(mossgate_bus_device_i2c_device_module, i2c_device_module_globals);
VL_REGISTER_MODULE(VL_QSTR_mossgate_bus_device_dot_i2c_device, mossgate_bus_device_i2c_device_module);
