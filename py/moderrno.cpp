// The errno module: the error-number constants and errorcode, a constant
// dictionary from number to name, both from the one list in
// py/objexcept.h.
#include "py/map.h"
#include "py/objexcept.h"
#include "py/objmodule.h"

#define ERRNO_CODE_ENTRY(num, name) {VL_ROM_INT(num), VL_ROM_QSTR(VL_QSTR_##name)},
constinit const vl_rom_map_elem_t errno_errorcode_table[] = {VL_FOR_EACH_ERRNO(ERRNO_CODE_ENTRY)};
#undef ERRNO_CODE_ENTRY

// Its keys are small integers, so the table is not marked all-qstr (such a
// map would refuse integer keys without looking).
constinit const vl_obj_dict_t errno_errorcode_dict = {
    {&vl_type_dict},
    vl_map_t{0, 1, 1, VL_ARRAY_SIZE(errno_errorcode_table), VL_ARRAY_SIZE(errno_errorcode_table),
             {.rom_table = errno_errorcode_table}}};

#define ERRNO_GLOBAL_ENTRY(num, name) {VL_ROM_QSTR(VL_QSTR_##name), VL_ROM_INT(num)},
constinit const vl_rom_map_elem_t errno_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_errno)},
    {VL_ROM_QSTR(VL_QSTR_errorcode), VL_ROM_PTR(&errno_errorcode_dict)},
    VL_FOR_EACH_ERRNO(ERRNO_GLOBAL_ENTRY)
};
#undef ERRNO_GLOBAL_ENTRY
VL_DEFINE_CONST_DICT(errno_module_globals, errno_module_globals_table);
VL_DEFINE_CONST_MODULE(errno_module, errno_module_globals);
VL_REGISTER_EXTENSIBLE_MODULE(VL_QSTR_errno, errno_module);
