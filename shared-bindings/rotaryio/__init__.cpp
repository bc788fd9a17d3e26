// The rotaryio module: IncrementalEncoder.
#include "py/objmodule.h"
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

// Publishes the encoder class as the one attribute of the module besides its name. The table
// stores the address of the type object, and the registration below makes the module importable.
static constinit const vl_rom_map_elem_t rotaryio_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_rotaryio)},
    {VL_ROM_QSTR(VL_QSTR_IncrementalEncoder), VL_ROM_PTR(&rotaryio_incrementalencoder_type)},
};
static VL_DEFINE_CONST_DICT(rotaryio_module_globals, rotaryio_module_globals_table);
VL_DEFINE_CONST_MODULE(rotaryio_module, rotaryio_module_globals);
VL_REGISTER_MODULE(VL_QSTR_rotaryio, rotaryio_module);
