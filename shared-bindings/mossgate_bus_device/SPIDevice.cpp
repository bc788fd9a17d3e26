// mossgate_bus_device.spi_device.SPIDevice: `with device as spi:` locks
// and configures the bus and selects the device for the block.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/util.h"
#include "shared-module/mossgate_bus_device/SPIDevice.h"

// Bundles an SPI bus with its settings and an optional chip select, so that a with block can
// prepare the bus and restore it afterwards. The constructor checks the select line and stores the
// configuration; entering and leaving the block are passed to the shared module. There are no
// transfer methods here: the script does its transfers on the object that entering returns.
extern const vl_obj_type_t mossgate_bus_device_spidevice_type;

static vl_obj_t spidevice_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    // The enumerators index vals, so they must follow the order of the rows below. Only spi and
    // chip_select may be given by position; the bus settings have to be named.
    enum { ARG_spi, ARG_chip_select, ARG_cs_active_value, ARG_baudrate, ARG_polarity, ARG_phase, ARG_extra_clocks };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_spi, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_chip_select, VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
        {VL_QSTR_cs_active_value, VL_ARG_BOOL | VL_ARG_KW_ONLY, {.u_bool = false}},
        {VL_QSTR_baudrate, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 100000}},
        {VL_QSTR_polarity, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
        {VL_QSTR_phase, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
        {VL_QSTR_extra_clocks, VL_ARG_INT | VL_ARG_KW_ONLY, {.u_int = 0}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed)];
    vl_arg_parse_all_kw_array(n_args, n_kw, args, VL_ARRAY_SIZE(allowed), allowed, vals);
    // Accepts a DigitalInOut or None, so a bare Pin is refused and the script has to create the
    // DigitalInOut first. It also stays the script's to release.
    vl_obj_t cs_obj = vl_arg_validate_type_or_none(vals[ARG_chip_select].u_obj, &digitalio_digitalinout_type,
                                                   VL_QSTR_chip_select);
    digitalio_digitalinout_obj_t *cs =
        cs_obj == vl_const_none ? nullptr : VL_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(cs_obj);
    // The null test guards the hal call, as a device without chip select has nothing to check.
    // Running this before the allocation means a released line raises before any device object
    // exists. The test covers construction time; a later deinit of the line is not noticed here.
    if (cs != nullptr && common_hal_digitalio_digitalinout_deinited(cs)) {
        raise_deinited_error();
    }
    mossgate_bus_device_spidevice_obj_t *self =
        vl_obj_malloc<mossgate_bus_device_spidevice_obj_t>(&mossgate_bus_device_spidevice_type);
    // cs is passed as null when no chip select was given, so the shared module must allow for
    // that. With the defaults the select level is false, meaning the device is selected by driving
    // the line low.
    common_hal_mossgate_bus_device_spidevice_construct(
        self, vals[ARG_spi].u_obj, cs, vals[ARG_cs_active_value].u_bool, uint32_t(vals[ARG_baudrate].u_int),
        uint8_t(vals[ARG_polarity].u_int), uint8_t(vals[ARG_phase].u_int), uint8_t(vals[ARG_extra_clocks].u_int));
    return VL_OBJ_FROM_PTR(self);
}

static vl_obj_t spidevice___enter__(vl_obj_t self_in) {
    // The hal's result is returned in place of self, so the name after `as` refers to the bus and
    // not to this device.
    return common_hal_mossgate_bus_device_spidevice_enter(VL_OBJ_TO_PTR<mossgate_bus_device_spidevice_obj_t>(self_in));
}
static VL_DEFINE_CONST_FUN_OBJ_1(spidevice___enter___obj, spidevice___enter__);

// Receives self and the three exception values of the with protocol, and uses self alone. The bus
// is therefore given back after a failed block too, and returning None does not suppress the
// exception.
static vl_obj_t spidevice___exit__(size_t n_args, const vl_obj_t *args) {
    common_hal_mossgate_bus_device_spidevice_exit(VL_OBJ_TO_PTR<mossgate_bus_device_spidevice_obj_t>(args[0]));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(spidevice___exit___obj, 4, 4, spidevice___exit__);

static constinit const vl_rom_map_elem_t spidevice_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&spidevice___enter___obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&spidevice___exit___obj)},
};
static VL_DEFINE_CONST_DICT(spidevice_locals, spidevice_locals_table);

VL_DEFINE_CONST_OBJ_TYPE(mossgate_bus_device_spidevice_type, VL_QSTR_SPIDevice, 0, make_new, spidevice_make_new,
                         locals_dict, &spidevice_locals);

static constinit const vl_rom_map_elem_t spi_device_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_mossgate_bus_device_dot_spi_device)},
    {VL_ROM_QSTR(VL_QSTR_SPIDevice), VL_ROM_PTR(&mossgate_bus_device_spidevice_type)},
};
static VL_DEFINE_CONST_DICT(spi_device_module_globals, spi_device_module_globals_table);
VL_DEFINE_CONST_MODULE(mossgate_bus_device_spi_device_module, spi_device_module_globals);
VL_REGISTER_MODULE(VL_QSTR_mossgate_bus_device_dot_spi_device, mossgate_bus_device_spi_device_module);
