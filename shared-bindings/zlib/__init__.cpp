// The zlib module: decompress.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/zlib/__init__.h"

namespace {

vl_obj_t zlib_decompress(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    // The order must match allowed_args, because vals is indexed with these names.
    enum { ARG_data, ARG_wbits };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_data, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_wbits, VL_ARG_INT, {.u_int = 0}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args, args, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vl_buffer_info_t info;
    // With the raise flag, an object that offers no readable buffer ends the call here, so info is
    // filled in whenever the next line runs.
    vl_get_buffer(vals[ARG_data].u_obj, &info, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    // Pointer and length go on without a copy made here. An omitted wbits arrives as 0, and its
    // value is not checked at this level.
    return common_hal_zlib_decompress(info.buf, info.len, vals[ARG_wbits].u_int);
}
VL_DEFINE_CONST_FUN_OBJ_KW(zlib_decompress_obj, 0, zlib_decompress);

}  // namespace

constinit const vl_rom_map_elem_t zlib_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_zlib)},
    {VL_ROM_QSTR(VL_QSTR_decompress), VL_ROM_PTR(&zlib_decompress_obj)},
};
VL_DEFINE_CONST_DICT(zlib_module_globals, zlib_module_globals_table);
VL_DEFINE_CONST_MODULE(zlib_module, zlib_module_globals);
VL_REGISTER_MODULE(VL_QSTR_zlib, zlib_module);
