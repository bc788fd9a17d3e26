// rotaryio.IncrementalEncoder(pin_a, pin_b, divisor=4): the position of a
// quadrature encoder, counted in the background.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"

// Wraps the port's encoder functions as a Python class. The constructor validates both pins,
// allocates the object and has the port claim them; after that, position and divisor are read and
// written through property getters and setters. These accessors and __enter__ go through checked,
// which raises once the encoder has been deinitialised. The deinit method, __exit__ and the
// finaliser skip that check, as they are the ways to release the pins.
static rotaryio_incrementalencoder_obj_t *checked(vl_obj_t self_in) {
    rotaryio_incrementalencoder_obj_t *self = VL_OBJ_TO_PTR<rotaryio_incrementalencoder_obj_t>(self_in);
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static vl_obj_t rotaryio_incrementalencoder_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw,
                                                     const vl_obj_t *args) {
    enum { ARG_pin_a, ARG_pin_b, ARG_divisor };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_pin_a, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_pin_b, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_divisor, VL_ARG_INT, {.u_int = 4}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed)];
    vl_arg_parse_all_kw_array(n_args, n_kw, args, VL_ARRAY_SIZE(allowed), allowed, vals);
    // Both pins are checked before the object is allocated, so a wrong or busy pin raises with
    // nothing to clean up.
    const mcu_pin_obj_t *pin_a = validate_obj_is_free_pin(vals[ARG_pin_a].u_obj, VL_QSTR_pin_a);
    const mcu_pin_obj_t *pin_b = validate_obj_is_free_pin(vals[ARG_pin_b].u_obj, VL_QSTR_pin_b);
    // The finaliser makes the garbage collector call __del__, which the locals table maps to
    // deinit, so a forgotten encoder still gives its pins back.
    rotaryio_incrementalencoder_obj_t *self =
        vl_obj_malloc_with_finaliser<rotaryio_incrementalencoder_obj_t>(&rotaryio_incrementalencoder_type);
    // Until the pins are set up the object counts as deinitialised, so a
    // failed construction leaves nothing for the finaliser to undo.
    self->pin_a = nullptr;
    self->pin_b = nullptr;
    // Must follow the two null assignments: if this raises, the collector later finalises an
    // object whose pin fields are already defined.
    common_hal_rotaryio_incrementalencoder_construct(self, pin_a, pin_b);
    // Uses the same port function as the divisor property, so a divisor given here and one set
    // later are treated alike.
    common_hal_rotaryio_incrementalencoder_set_divisor(self, int8_t(vals[ARG_divisor].u_int));
    return VL_OBJ_FROM_PTR(self);
}

// Does not go through checked, so calling deinit again, or the finaliser running after an explicit
// deinit, does not raise the deinitialised error from this layer.
static vl_obj_t rotaryio_incrementalencoder_deinit(vl_obj_t self_in) {
    common_hal_rotaryio_incrementalencoder_deinit(VL_OBJ_TO_PTR<rotaryio_incrementalencoder_obj_t>(self_in));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_deinit_obj, rotaryio_incrementalencoder_deinit);

static vl_obj_t rotaryio_incrementalencoder___enter__(vl_obj_t self_in) {
    // Called only for its check: entering a with block on a deinitialised encoder raises. The
    // object itself is returned, so that the name after "as" is the encoder.
    checked(self_in);
    return self_in;
}
static VL_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder___enter___obj, rotaryio_incrementalencoder___enter__);

// The arguments are the encoder and the three exception values of the with protocol, hence exactly
// 4 below. Returning None lets an exception from the block carry on after the pins are released.
static vl_obj_t rotaryio_incrementalencoder___exit__(size_t n_args, const vl_obj_t *args) {
    common_hal_rotaryio_incrementalencoder_deinit(VL_OBJ_TO_PTR<rotaryio_incrementalencoder_obj_t>(args[0]));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(rotaryio_incrementalencoder___exit___obj, 4, 4,
                                           rotaryio_incrementalencoder___exit__);

static vl_obj_t rotaryio_incrementalencoder_get_position(vl_obj_t self_in) {
    return vl_obj_new_int(common_hal_rotaryio_incrementalencoder_get_position(checked(self_in)));
}
static VL_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_get_position_obj, rotaryio_incrementalencoder_get_position);

static vl_obj_t rotaryio_incrementalencoder_set_position(vl_obj_t self_in, vl_obj_t value) {
    // The encoder is checked before the value is converted, so a deinitialised one raises its own
    // error even when the value is bad too.
    rotaryio_incrementalencoder_obj_t *self = checked(self_in);
    common_hal_rotaryio_incrementalencoder_set_position(self, int32_t(vl_obj_get_int(value)));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(rotaryio_incrementalencoder_set_position_obj, rotaryio_incrementalencoder_set_position);
// Joins the getter and setter under one attribute, so Python code writes encoder.position = 0 to
// restart the count from zero.
static TW_PROPERTY_GETSET(rotaryio_incrementalencoder_position_obj, rotaryio_incrementalencoder_get_position_obj,
                          rotaryio_incrementalencoder_set_position_obj);

static vl_obj_t rotaryio_incrementalencoder_get_divisor(vl_obj_t self_in) {
    return vl_obj_new_int(common_hal_rotaryio_incrementalencoder_get_divisor(checked(self_in)));
}
static VL_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_get_divisor_obj, rotaryio_incrementalencoder_get_divisor);

static vl_obj_t rotaryio_incrementalencoder_set_divisor(vl_obj_t self_in, vl_obj_t value) {
    rotaryio_incrementalencoder_obj_t *self = checked(self_in);
    common_hal_rotaryio_incrementalencoder_set_divisor(self, int8_t(vl_obj_get_int(value)));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(rotaryio_incrementalencoder_set_divisor_obj, rotaryio_incrementalencoder_set_divisor);
static TW_PROPERTY_GETSET(rotaryio_incrementalencoder_divisor_obj, rotaryio_incrementalencoder_get_divisor_obj,
                          rotaryio_incrementalencoder_set_divisor_obj);

// Both deinit and __del__ share one function object, so explicit release and garbage collection
// take the same path.
static constinit const vl_rom_map_elem_t rotaryio_incrementalencoder_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_deinit), VL_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
    {VL_ROM_QSTR(VL_QSTR___del__), VL_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&rotaryio_incrementalencoder___enter___obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&rotaryio_incrementalencoder___exit___obj)},
    {VL_ROM_QSTR(VL_QSTR_position), VL_ROM_PTR(&rotaryio_incrementalencoder_position_obj)},
    {VL_ROM_QSTR(VL_QSTR_divisor), VL_ROM_PTR(&rotaryio_incrementalencoder_divisor_obj)},
};
static VL_DEFINE_CONST_DICT(rotaryio_incrementalencoder_locals, rotaryio_incrementalencoder_locals_table);

// The accessor flag tells the runtime that the locals table holds properties, which position and
// divisor need in order to run their getters and setters.
VL_DEFINE_CONST_OBJ_TYPE(rotaryio_incrementalencoder_type, VL_QSTR_IncrementalEncoder, TYPE_FLAG_HAS_ACCESSORS,
                         make_new, rotaryio_incrementalencoder_make_new, locals_dict,
                         &rotaryio_incrementalencoder_locals);
