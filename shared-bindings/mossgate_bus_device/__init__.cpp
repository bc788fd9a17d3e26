// The mossgate_bus_device package: the i2c_device and spi_device modules.
#include "py/objmodule.h"

// Builds the package's constant globals table, which exposes the two device modules as attributes,
// and registers the package under its own name. The table holds only the addresses of the two
// extern module objects, so no device code runs here.
extern const vl_obj_module_t mossgate_bus_device_i2c_device_module;
extern const vl_obj_module_t mossgate_bus_device_spi_device_module;

static constinit const vl_rom_map_elem_t mossgate_bus_device_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_mossgate_bus_device)},
    {VL_ROM_QSTR(VL_QSTR_i2c_device), VL_ROM_PTR(&mossgate_bus_device_i2c_device_module)},
    {VL_ROM_QSTR(VL_QSTR_spi_device), VL_ROM_PTR(&mossgate_bus_device_spi_device_module)},
};
static VL_DEFINE_CONST_DICT(mossgate_bus_device_module_globals, mossgate_bus_device_module_globals_table);
VL_DEFINE_CONST_MODULE(mossgate_bus_device_module, mossgate_bus_device_module_globals);
VL_REGISTER_MODULE(VL_QSTR_mossgate_bus_device, mossgate_bus_device_module);
