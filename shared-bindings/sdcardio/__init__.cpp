// The sdcardio module: SDCard.
#include "py/objmodule.h"
#include "shared-bindings/sdcardio/SDCard.h"

static constinit const vl_rom_map_elem_t sdcardio_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_sdcardio)},
    {VL_ROM_QSTR(VL_QSTR_SDCard), VL_ROM_PTR(&sdcardio_SDCard_type)},
};
static VL_DEFINE_CONST_DICT(sdcardio_module_globals, sdcardio_module_globals_table);
VL_DEFINE_CONST_MODULE(sdcardio_module, sdcardio_module_globals);
VL_REGISTER_MODULE(VL_QSTR_sdcardio, sdcardio_module);
