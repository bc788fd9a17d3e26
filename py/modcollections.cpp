// The collections module: deque, namedtuple and OrderedDict.
#include "py/map.h"
#include "py/objdeque.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/runtime.h"

// Builds the constant name table that becomes the collections module and registers it. deque and
// OrderedDict are listed as the type objects themselves, while namedtuple is a wrapped
// two-argument function, since each call to it makes a new type.
static VL_DEFINE_CONST_FUN_OBJ_2(collections_namedtuple_obj, vl_obj_new_namedtuple);

constinit const vl_rom_map_elem_t collections_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_collections)},
    {VL_ROM_QSTR(VL_QSTR_deque), VL_ROM_PTR(&vl_type_deque)},
    {VL_ROM_QSTR(VL_QSTR_namedtuple), VL_ROM_PTR(&collections_namedtuple_obj)},
    {VL_ROM_QSTR(VL_QSTR_OrderedDict), VL_ROM_PTR(&vl_type_ordereddict)},
};
VL_DEFINE_CONST_DICT(collections_module_globals, collections_module_globals_table);
VL_DEFINE_CONST_MODULE(collections_module, collections_module_globals);
VL_REGISTER_EXTENSIBLE_MODULE(VL_QSTR_collections, collections_module);
