// The gc module: the collector as Python sees it. Automatic collection can
// be switched off (an allocation that does not fit then grows the heap
// instead); mem_free counts what the port allocator could still add.
#include "py/gc.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

// Does not test the automatic-collection flag, so an explicit request is made even after
// gc_disable_fn. The result is None, not a count of freed objects.
vl_obj_t gc_collect_fn() {
    gc_collect();
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fn);

// Only clears a flag in the memory state; nothing is collected or freed here, and gc_enable_fn
// sets it again.
vl_obj_t gc_disable_fn() {
    VL_STATE_MEM(gc_auto_collect_enabled) = 0;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable_fn);

vl_obj_t gc_enable_fn() {
    VL_STATE_MEM(gc_auto_collect_enabled) = 1;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable_fn);

vl_obj_t gc_isenabled_fn() {
    return vl_obj_new_bool(VL_STATE_MEM(gc_auto_collect_enabled) != 0);
}
VL_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled_fn);

// Adds the free space inside the heap to the largest new area that could be added: 1000 free and
// 5000 addable give 6000. The sum with mem_alloc can therefore exceed the present heap size.
vl_obj_t gc_mem_free_fn() {
    gc_info_t info;
    gc_info(&info);
    return vl_obj_new_int_from_uint(vl_uint_t(info.free + info.max_new_split));
}
VL_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free_fn);

// Takes its own snapshot, so a value from an earlier mem_free call may describe a different state
// of the heap.
vl_obj_t gc_mem_alloc_fn() {
    gc_info_t info;
    gc_info(&info);
    return vl_obj_new_int_from_uint(vl_uint_t(info.used));
}
VL_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc_fn);

}  // namespace

constinit const vl_rom_map_elem_t gc_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_gc)},
    {VL_ROM_QSTR(VL_QSTR_collect), VL_ROM_PTR(&gc_collect_obj)},
    {VL_ROM_QSTR(VL_QSTR_disable), VL_ROM_PTR(&gc_disable_obj)},
    {VL_ROM_QSTR(VL_QSTR_enable), VL_ROM_PTR(&gc_enable_obj)},
    {VL_ROM_QSTR(VL_QSTR_isenabled), VL_ROM_PTR(&gc_isenabled_obj)},
    {VL_ROM_QSTR(VL_QSTR_mem_alloc), VL_ROM_PTR(&gc_mem_alloc_obj)},
    {VL_ROM_QSTR(VL_QSTR_mem_free), VL_ROM_PTR(&gc_mem_free_obj)},
};
VL_DEFINE_CONST_DICT(gc_module_globals, gc_module_globals_table);
VL_DEFINE_CONST_MODULE(gc_module, gc_module_globals);
VL_REGISTER_MODULE(VL_QSTR_gc, gc_module);
