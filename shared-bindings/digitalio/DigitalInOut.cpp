// digitalio.DigitalInOut: direction, value, drive mode and pull of one pin,
// each checked against the direction the pin is in.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "supervisor/port_heap.h"

// ---------------------------------------------------------------------------
// Enumerations

TW_ENUM_MEMBER(digitalio_direction_input_obj, digitalio_direction_type, DIRECTION_INPUT, VL_QSTR_INPUT);
TW_ENUM_MEMBER(digitalio_direction_output_obj, digitalio_direction_type, DIRECTION_OUTPUT, VL_QSTR_OUTPUT);
// The three enumerations here are built alike: member objects that carry a C value, a table that
// names them, and a type made from that table. The member objects are also used by address, as in
// set_direction and in the default drive mode.
static constinit const vl_rom_map_elem_t digitalio_direction_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_INPUT), VL_ROM_PTR(&digitalio_direction_input_obj)},
    {VL_ROM_QSTR(VL_QSTR_OUTPUT), VL_ROM_PTR(&digitalio_direction_output_obj)},
};
static VL_DEFINE_CONST_DICT(digitalio_direction_locals, digitalio_direction_locals_table);
TW_ENUM_TYPE(digitalio_direction_type, VL_QSTR_Direction, VL_QSTR_digitalio, digitalio_direction_locals);

TW_ENUM_MEMBER(digitalio_drive_mode_push_pull_obj, digitalio_drive_mode_type, DRIVE_MODE_PUSH_PULL,
               VL_QSTR_PUSH_PULL);
TW_ENUM_MEMBER(digitalio_drive_mode_open_drain_obj, digitalio_drive_mode_type, DRIVE_MODE_OPEN_DRAIN,
               VL_QSTR_OPEN_DRAIN);
static constinit const vl_rom_map_elem_t digitalio_drive_mode_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_PUSH_PULL), VL_ROM_PTR(&digitalio_drive_mode_push_pull_obj)},
    {VL_ROM_QSTR(VL_QSTR_OPEN_DRAIN), VL_ROM_PTR(&digitalio_drive_mode_open_drain_obj)},
};
static VL_DEFINE_CONST_DICT(digitalio_drive_mode_locals, digitalio_drive_mode_locals_table);
TW_ENUM_TYPE(digitalio_drive_mode_type, VL_QSTR_DriveMode, VL_QSTR_digitalio, digitalio_drive_mode_locals);

TW_ENUM_MEMBER(digitalio_pull_up_obj, digitalio_pull_type, PULL_UP, VL_QSTR_UP);
TW_ENUM_MEMBER(digitalio_pull_down_obj, digitalio_pull_type, PULL_DOWN, VL_QSTR_DOWN);
// PULL_NONE has no member here. Scripts write None for it, and validate_pull and pull_obj
// translate in the two directions.
static constinit const vl_rom_map_elem_t digitalio_pull_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_UP), VL_ROM_PTR(&digitalio_pull_up_obj)},
    {VL_ROM_QSTR(VL_QSTR_DOWN), VL_ROM_PTR(&digitalio_pull_down_obj)},
};
static VL_DEFINE_CONST_DICT(digitalio_pull_locals, digitalio_pull_locals_table);
TW_ENUM_TYPE(digitalio_pull_type, VL_QSTR_Pull, VL_QSTR_digitalio, digitalio_pull_locals);

// Pull.UP, Pull.DOWN or None.
static digitalio_pull_t validate_pull(vl_obj_t obj) {
    // Must run before the next line, which reads the value straight out of the object and relies
    // on it being a Pull member or None.
    vl_arg_validate_type_or_none(obj, &digitalio_pull_type, VL_QSTR_pull);
    return obj == vl_const_none ? PULL_NONE : digitalio_pull_t(VL_OBJ_TO_PTR<const tw_enum_obj_t>(obj)->value);
}

// Inverse of validate_pull, used when a script reads the pull property.
static vl_obj_t pull_obj(digitalio_pull_t pull) {
    return pull == PULL_NONE ? vl_const_none : tw_enum_find(&digitalio_pull_type, pull);
}

// ---------------------------------------------------------------------------
// DigitalInOut

static digitalio_digitalinout_obj_t *checked(vl_obj_t self_in) {
    // Script methods other than deinit get their record through here, directly or by way of
    // checked_output and checked_input. A deinitialised object therefore raises before the HAL is
    // asked anything.
    digitalio_digitalinout_obj_t *self = VL_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(self_in);
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Turns the result of a HAL call that changes the pin into a script exception. Results other than
// the two tested return normally.
static void check_result(digitalinout_result_t result) {
    // A pull can pass validate_pull as a proper member and still be refused by the HAL, which is
    // the case reported here.
    if (result == DIGITALINOUT_INVALID_PULL) {
        vl_arg_error_invalid(VL_QSTR_pull);
    }
    if (result == DIGITALINOUT_PIN_BUSY) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q in use"), qstr(VL_QSTR_pin));
    }
}

static vl_obj_t digitalio_digitalinout_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw,
                                                const vl_obj_t *args) {
    // Exactly one positional argument is accepted, and no keywords.
    vl_arg_check_num(n_args, n_kw, 1, 1, false);
    // The pin is checked before the object is allocated, so a pin already in use raises without
    // leaving an object behind.
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(args[0], VL_QSTR_pin);
    digitalio_digitalinout_obj_t *self = vl_obj_malloc<digitalio_digitalinout_obj_t>(&digitalio_digitalinout_type);
    // A failed construction is printed on the OS console only; the object
    // is returned as it stands.
    common_hal_digitalio_digitalinout_construct(self, pin);
    return VL_OBJ_FROM_PTR(self);
}

// Skips checked, so a second deinit, for example an explicit one inside a with block, raises
// nothing here.
static vl_obj_t digitalio_digitalinout_deinit(vl_obj_t self_in) {
    common_hal_digitalio_digitalinout_deinit(VL_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(self_in));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_deinit_obj, digitalio_digitalinout_deinit);

// Returns the object itself as the target of a with statement, provided it has not been
// deinitialised.
static vl_obj_t digitalio_digitalinout___enter__(vl_obj_t self_in) {
    checked(self_in);
    return self_in;
}
static VL_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout___enter___obj, digitalio_digitalinout___enter__);

// Positions in switch_to_output_args; the two must stay in the same order.
enum { ARG_value, ARG_drive_mode };
// Both arguments may be left out and both may be given by position. switch_to_output() means low
// and push-pull, and switch_to_output(True) means high and push-pull.
static constinit const vl_arg_t switch_to_output_args[] = {
    {VL_QSTR_value, VL_ARG_BOOL, {.u_bool = false}},
    {VL_QSTR_drive_mode, VL_ARG_OBJ, {.u_rom_obj = VL_ROM_PTR(&digitalio_drive_mode_push_pull_obj)}},
};

// Passes level and drive mode to the HAL in a single call, so no separate write of the value has
// to follow the change of direction.
static vl_obj_t digitalio_digitalinout_switch_to_output(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    digitalio_digitalinout_obj_t *self = checked(pos_args[0]);
    vl_arg_val_t args[VL_ARRAY_SIZE(switch_to_output_args)];
    vl_arg_parse_all(n_args - 1, pos_args + 1, kw_args, VL_ARRAY_SIZE(switch_to_output_args), switch_to_output_args,
                     args);
    // The mode is converted before the HAL is called, so a wrong object raises while the pin is
    // still as it was.
    digitalio_drive_mode_t mode =
        digitalio_drive_mode_t(tw_enum_value(&digitalio_drive_mode_type, args[ARG_drive_mode].u_obj,
                                             VL_QSTR_drive_mode));
    check_result(common_hal_digitalio_digitalinout_switch_to_output(self, args[ARG_value].u_bool, mode));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_output_obj, 1,
                                  digitalio_digitalinout_switch_to_output);

static constinit const vl_arg_t switch_to_input_args[] = {
    {VL_QSTR_pull, VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
};

// The table has a single entry, hence the plain index 0. Leaving pull out means None, so this call
// asks for no pull even if the pin had one before.
static vl_obj_t digitalio_digitalinout_switch_to_input(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    digitalio_digitalinout_obj_t *self = checked(pos_args[0]);
    vl_arg_val_t args[1];
    vl_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 1, switch_to_input_args, args);
    digitalio_pull_t pull = validate_pull(args[0].u_obj);
    check_result(common_hal_digitalio_digitalinout_switch_to_input(self, pull));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_input_obj, 1,
                                  digitalio_digitalinout_switch_to_input);

// The HAL deals in C values; tw_enum_find looks up the object of the Direction type that carries
// the value.
static vl_obj_t digitalio_digitalinout_get_direction(vl_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    return tw_enum_find(&digitalio_direction_type, common_hal_digitalio_digitalinout_get_direction(self));
}
static VL_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_direction_obj, digitalio_digitalinout_get_direction);

// Assigning a direction also asks for default settings: no pull for an input, low and push-pull
// for an output. A script that needs a pull, a high level or open drain from the start should call
// the switch_to methods, which take those as arguments.
static vl_obj_t digitalio_digitalinout_set_direction(vl_obj_t self_in, vl_obj_t value) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    // Compares addresses, so only the two member objects themselves match. An integer with the
    // same value falls through to the error.
    if (value == VL_OBJ_FROM_PTR(&digitalio_direction_input_obj)) {
        check_result(common_hal_digitalio_digitalinout_switch_to_input(self, PULL_NONE));
    } else if (value == VL_OBJ_FROM_PTR(&digitalio_direction_output_obj)) {
        check_result(common_hal_digitalio_digitalinout_switch_to_output(self, false, DRIVE_MODE_PUSH_PULL));
    } else {
        vl_arg_error_invalid(VL_QSTR_direction);
    }
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_direction_obj, digitalio_digitalinout_set_direction);
static TW_PROPERTY_GETSET(digitalio_digitalinout_direction_obj, digitalio_digitalinout_get_direction_obj,
                          digitalio_digitalinout_set_direction_obj);

// Has no direction test, so the value can be read from an output as well as from an input.
static vl_obj_t digitalio_digitalinout_get_value(vl_obj_t self_in) {
    return vl_obj_new_bool(common_hal_digitalio_digitalinout_get_value(checked(self_in)));
}
static VL_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_value_obj, digitalio_digitalinout_get_value);

static vl_obj_t digitalio_digitalinout_set_value(vl_obj_t self_in, vl_obj_t value) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    // An input has no level to set, so the assignment raises before the HAL is called.
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        vl_raise_AttributeError(VL_ERROR_TEXT("Cannot set value when direction is input."));
    }
    // Any object is accepted and judged by its truth: 1 or a non-empty list sets the pin high, 0
    // or None sets it low.
    common_hal_digitalio_digitalinout_set_value(self, vl_obj_is_true(value));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_value_obj, digitalio_digitalinout_set_value);
static TW_PROPERTY_GETSET(digitalio_digitalinout_value_obj, digitalio_digitalinout_get_value_obj,
                          digitalio_digitalinout_set_value_obj);

// Shared by the getter and the setter of drive_mode. It checks for a deinitialised object first,
// because the direction of such an object should not be asked for.
static digitalio_digitalinout_obj_t *checked_output(vl_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        vl_raise_AttributeError(VL_ERROR_TEXT("Drive mode not used when direction is input."));
    }
    return self;
}

static vl_obj_t digitalio_digitalinout_get_drive_mode(vl_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = checked_output(self_in);
    return tw_enum_find(&digitalio_drive_mode_type, common_hal_digitalio_digitalinout_get_drive_mode(self));
}
static VL_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_drive_mode_obj, digitalio_digitalinout_get_drive_mode);

// Checks run from the object to the argument: deinitialised, then direction, then the type of the
// mode. On an input, even a bad mode gives the direction error.
static vl_obj_t digitalio_digitalinout_set_drive_mode(vl_obj_t self_in, vl_obj_t value) {
    digitalio_digitalinout_obj_t *self = checked_output(self_in);
    digitalio_drive_mode_t mode =
        digitalio_drive_mode_t(tw_enum_value(&digitalio_drive_mode_type, value, VL_QSTR_drive_mode));
    // Unlike an assignment to direction, this passes only the mode on and names no output level.
    check_result(common_hal_digitalio_digitalinout_set_drive_mode(self, mode));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_drive_mode_obj, digitalio_digitalinout_set_drive_mode);
static TW_PROPERTY_GETSET(digitalio_digitalinout_drive_mode_obj, digitalio_digitalinout_get_drive_mode_obj,
                          digitalio_digitalinout_set_drive_mode_obj);

// Counterpart of checked_output for the pull property, which is refused while the pin is an
// output.
static digitalio_digitalinout_obj_t *checked_input(vl_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT) {
        vl_raise_AttributeError(VL_ERROR_TEXT("Pull not used when direction is output."));
    }
    return self;
}

// Reads as None when no pull is set, so the result can be assigned back to the property as it is.
static vl_obj_t digitalio_digitalinout_get_pull(vl_obj_t self_in) {
    return pull_obj(common_hal_digitalio_digitalinout_get_pull(checked_input(self_in)));
}
static VL_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_pull_obj, digitalio_digitalinout_get_pull);

// The direction is tested first, then validate_pull runs as an argument and raises before the HAL
// call begins. Only a Pull member or None gets as far as the pin.
static vl_obj_t digitalio_digitalinout_set_pull(vl_obj_t self_in, vl_obj_t value) {
    digitalio_digitalinout_obj_t *self = checked_input(self_in);
    check_result(common_hal_digitalio_digitalinout_set_pull(self, validate_pull(value)));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_pull_obj, digitalio_digitalinout_set_pull);
static TW_PROPERTY_GETSET(digitalio_digitalinout_pull_obj, digitalio_digitalinout_get_pull_obj,
                          digitalio_digitalinout_set_pull_obj);

// direction, value, drive_mode and pull are property objects, so scripts read and assign them like
// plain attributes. The remaining entries are called as methods.
static constinit const vl_rom_map_elem_t digitalio_digitalinout_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_deinit), VL_ROM_PTR(&digitalio_digitalinout_deinit_obj)},
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&digitalio_digitalinout___enter___obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&default___exit___obj)},
    {VL_ROM_QSTR(VL_QSTR_switch_to_output), VL_ROM_PTR(&digitalio_digitalinout_switch_to_output_obj)},
    {VL_ROM_QSTR(VL_QSTR_switch_to_input), VL_ROM_PTR(&digitalio_digitalinout_switch_to_input_obj)},
    {VL_ROM_QSTR(VL_QSTR_direction), VL_ROM_PTR(&digitalio_digitalinout_direction_obj)},
    {VL_ROM_QSTR(VL_QSTR_value), VL_ROM_PTR(&digitalio_digitalinout_value_obj)},
    {VL_ROM_QSTR(VL_QSTR_drive_mode), VL_ROM_PTR(&digitalio_digitalinout_drive_mode_obj)},
    {VL_ROM_QSTR(VL_QSTR_pull), VL_ROM_PTR(&digitalio_digitalinout_pull_obj)},
};
static VL_DEFINE_CONST_DICT(digitalio_digitalinout_locals, digitalio_digitalinout_locals_table);

VL_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, VL_QSTR_DigitalInOut, TYPE_FLAG_HAS_ACCESSORS, make_new,
                         digitalio_digitalinout_make_new, locals_dict, &digitalio_digitalinout_locals);

// Lets other bindings accept either a pin or a ready DigitalInOut. A free pin gets a new object,
// an existing object is returned as it is, and None gives nullptr where allow_none permits it.
// owns_pin tells the caller which case it was: true means the object was made here and is the
// caller's to release, false means it belongs to someone else or there is none.
digitalio_digitalinout_obj_t *digitalinout_protocol_from_pin(vl_obj_t pin_or_dio, qstr arg_name, bool allow_none,
                                                             bool use_port_allocation, bool *owns_pin) {
    *owns_pin = false;
    // When allow_none is false, None matches neither type test below and ends in the TypeError.
    if (allow_none && pin_or_dio == vl_const_none) {
        return nullptr;
    }
    if (vl_obj_is_type(pin_or_dio, &mcu_pin_type)) {
        const mcu_pin_obj_t *pin = validate_obj_is_free_pin(pin_or_dio, arg_name);
        digitalio_digitalinout_obj_t *dio;
        // Chooses between the port heap and the VM heap. The caller has to remember its choice,
        // since an object from port_malloc must go back through port_free.
        if (use_port_allocation) {
            dio = static_cast<digitalio_digitalinout_obj_t *>(port_malloc(sizeof(digitalio_digitalinout_obj_t), false));
            // port_malloc reports failure with a null pointer, so it has to be tested before the
            // type is stored through it.
            if (dio == nullptr) {
                vl_raise_ValueError_varg(VL_ERROR_TEXT("%q init failed"), arg_name);
            }
            // port_malloc returns plain memory, so the type is filled in by hand; vl_obj_malloc
            // below is given it as an argument. Without it the record could not be recognised as a
            // DigitalInOut.
            dio->base.type = &digitalio_digitalinout_type;
        } else {
            dio = vl_obj_malloc<digitalio_digitalinout_obj_t>(&digitalio_digitalinout_type);
        }
        // Here a failed construction raises, whereas the script constructor returns its object
        // regardless. The caller can thus count on a working object.
        if (common_hal_digitalio_digitalinout_construct(dio, pin) != DIGITALINOUT_OK) {
            // The memory must be given back before the raise, which does not return. An object on
            // the VM heap needs no such step, as the garbage collector takes care of it.
            if (use_port_allocation) {
                port_free(dio);
            }
            vl_raise_ValueError_varg(VL_ERROR_TEXT("%q init failed"), arg_name);
        }
        *owns_pin = true;
        // owns_pin becomes true only once construction has succeeded, so on every raise in this
        // function it still reads false.
        return dio;
    }
    // No new object is made and owns_pin stays false, so the caller must not deinitialise or free
    // what it gets back here.
    if (vl_obj_is_type(pin_or_dio, &digitalio_digitalinout_type)) {
        return VL_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(pin_or_dio);
    }
    // Reached by objects that are neither a pin nor a DigitalInOut. The message names the type
    // that was passed and the one that was wanted.
    vl_raise_TypeError_varg(VL_ERROR_TEXT("'%q' object does not support '%q'"), vl_obj_get_type_qstr(pin_or_dio),
                            qstr(VL_QSTR_DigitalInOut));
}
