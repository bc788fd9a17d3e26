// The io module: open (the file system's), StringIO and BytesIO.
#include "extmod/vfs.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/objstringio.h"
#include "py/runtime.h"


// Hands the call on to the file system's open with the same arguments.
static vl_obj_t io_open(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    // A call without keywords may pass a null map, which counts as zero pairs here and skips the
    // loop below.
    size_t n_kw = kw_args != nullptr ? kw_args->used : 0;
    // Each keyword takes two slots, its key and its value: 1 positional and 2 keyword arguments
    // need 1 + 2 * 2 = 5.
    vl_obj_t *a = m_new<vl_obj_t>(n_args + 2 * n_kw);
    memcpy(a, args, n_args * sizeof(vl_obj_t));
    size_t k = n_args;
    // Runs to alloc, not used, because filled slots may have empty ones between them; stopping at
    // used could miss a keyword.
    for (size_t i = 0; kw_args != nullptr && i < kw_args->alloc; i++) {
        if (vl_map_slot_is_filled(kw_args->table[i].key)) {
            a[k++] = kw_args->table[i].key;
            a[k++] = kw_args->table[i].value;
        }
    }
    // n_kw counts pairs, not slots.
    return vl_call_function_n_kw(VL_OBJ_FROM_PTR(&vl_builtin_open_obj), n_args, n_kw, a);
}
static VL_DEFINE_CONST_FUN_OBJ_KW(io_open_obj, 0, io_open);

constinit const vl_rom_map_elem_t vl_module_io_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_io)},
    {VL_ROM_QSTR(VL_QSTR_open), VL_ROM_PTR(&io_open_obj)},
    {VL_ROM_QSTR(VL_QSTR_StringIO), VL_ROM_PTR(&vl_type_stringio)},
    {VL_ROM_QSTR(VL_QSTR_BytesIO), VL_ROM_PTR(&vl_type_bytesio)},
};
VL_DEFINE_CONST_DICT(vl_module_io_globals, vl_module_io_globals_table);
VL_DEFINE_CONST_MODULE(vl_module_io, vl_module_io_globals);
VL_REGISTER_EXTENSIBLE_MODULE(VL_QSTR_io, vl_module_io);
