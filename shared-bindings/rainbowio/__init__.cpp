// The rainbowio module: the colour wheel that LED programs cycle through.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/rainbowio/__init__.h"

namespace {

// Offers the shared colour wheel function to Python: the argument is taken as a float, so integers
// and fractions both work, and the colour comes back as an unsigned integer. The globals table and
// registration below make it importable.
vl_obj_t rainbowio_colorwheel(vl_obj_t n) {
    return vl_obj_new_int_from_uint(colorwheel(vl_obj_get_float(n)));
}
VL_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

}  // namespace

constinit const vl_rom_map_elem_t rainbowio_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_rainbowio)},
    {VL_ROM_QSTR(VL_QSTR_colorwheel), VL_ROM_PTR(&rainbowio_colorwheel_obj)},
};
VL_DEFINE_CONST_DICT(rainbowio_module_globals, rainbowio_module_globals_table);
VL_DEFINE_CONST_MODULE(rainbowio_module, rainbowio_module_globals);
VL_REGISTER_MODULE(VL_QSTR_rainbowio, rainbowio_module);
