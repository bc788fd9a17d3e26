// The polymorphic iterator that owns resources: like the plain one its
// object carries the step function, and a finaliser that the collector runs
// (through __del__) when the object is freed.
#include "py/builtin.h"
#include "py/map.h"
#include "py/runtime.h"

static vl_obj_t polymorph_with_finaliser_iternext(vl_obj_t self_in) {
    return VL_OBJ_TO_PTR<vl_obj_polymorph_iter_with_finaliser_t>(self_in)->iternext(self_in);
}

static vl_obj_t polymorph_with_finaliser_del(vl_obj_t self_in) {
    vl_obj_polymorph_iter_with_finaliser_t *self = VL_OBJ_TO_PTR<vl_obj_polymorph_iter_with_finaliser_t>(self_in);
    return self->finaliser(self_in);
}
static VL_DEFINE_CONST_FUN_OBJ_1(polymorph_with_finaliser_del_obj, polymorph_with_finaliser_del);

static constinit const vl_rom_map_elem_t polymorph_with_finaliser_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___del__), VL_ROM_PTR(&polymorph_with_finaliser_del_obj)},
};
static VL_DEFINE_CONST_DICT(polymorph_with_finaliser_locals, polymorph_with_finaliser_locals_table);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_polymorph_iter_with_finaliser, VL_QSTR_iterator, TYPE_ITER_ITERNEXT,
    iternext, polymorph_with_finaliser_iternext, locals_dict, &polymorph_with_finaliser_locals);
