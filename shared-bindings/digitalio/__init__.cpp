// The digitalio module.
#include "py/objmodule.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

// Publishes the digitalio module as a constant name table: the class and its three enumerations
// are listed by address, so this code defines no behaviour of its own. A further public name needs
// a row here to become reachable from scripts.
static constinit const vl_rom_map_elem_t digitalio_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_digitalio)},
    {VL_ROM_QSTR(VL_QSTR_DigitalInOut), VL_ROM_PTR(&digitalio_digitalinout_type)},
    {VL_ROM_QSTR(VL_QSTR_Direction), VL_ROM_PTR(&digitalio_direction_type)},
    {VL_ROM_QSTR(VL_QSTR_DriveMode), VL_ROM_PTR(&digitalio_drive_mode_type)},
    {VL_ROM_QSTR(VL_QSTR_Pull), VL_ROM_PTR(&digitalio_pull_type)},
};
static VL_DEFINE_CONST_DICT(digitalio_module_globals, digitalio_module_globals_table);
VL_DEFINE_CONST_MODULE(digitalio_module, digitalio_module_globals);
VL_REGISTER_MODULE(VL_QSTR_digitalio, digitalio_module);
