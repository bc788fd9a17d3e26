// The microcontroller module: the processor, the chip's pins, delays,
// interrupt control, the run mode of the next reset and the reset.
#include "common-hal/microcontroller/Processor.h"
#include "common-hal/microcontroller/__init__.h"
#include "py/objarray.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"

#include <cmath>

// ---------------------------------------------------------------------------
// ResetReason and RunMode

extern const vl_obj_type_t mcu_reset_reason_type;
// Exposes chip-level control to scripts as thin wrappers over the common_hal_mcu functions. Two
// enumerations translate between C values and constant script objects: the reset reason goes
// outward by a lookup on its value, while the run mode comes inward by comparing object addresses.
// Processor readings are read-only properties of one constant object, published as cpu. The
// remaining functions convert their argument, if they have one, call the hal and return None,
// apart from reset, which does not come back.
extern const vl_obj_type_t mcu_runmode_type;

// Members and type refer to each other: a member names its type, the type's locals list the
// members. The extern declarations above break that circle, so the order here is members, then
// table, then type. A new reason needs both a member and a table row; without the row, scripts
// could not reach it by name.
TW_ENUM_MEMBER(reset_reason_power_on_obj, mcu_reset_reason_type, RESET_REASON_POWER_ON, VL_QSTR_POWER_ON);
TW_ENUM_MEMBER(reset_reason_brownout_obj, mcu_reset_reason_type, RESET_REASON_BROWNOUT, VL_QSTR_BROWNOUT);
TW_ENUM_MEMBER(reset_reason_software_obj, mcu_reset_reason_type, RESET_REASON_SOFTWARE, VL_QSTR_SOFTWARE);
TW_ENUM_MEMBER(reset_reason_deep_sleep_alarm_obj, mcu_reset_reason_type, RESET_REASON_DEEP_SLEEP_ALARM,
               VL_QSTR_DEEP_SLEEP_ALARM);
TW_ENUM_MEMBER(reset_reason_reset_pin_obj, mcu_reset_reason_type, RESET_REASON_RESET_PIN, VL_QSTR_RESET_PIN);
TW_ENUM_MEMBER(reset_reason_watchdog_obj, mcu_reset_reason_type, RESET_REASON_WATCHDOG, VL_QSTR_WATCHDOG);
TW_ENUM_MEMBER(reset_reason_unknown_obj, mcu_reset_reason_type, RESET_REASON_UNKNOWN, VL_QSTR_UNKNOWN);
TW_ENUM_MEMBER(reset_reason_rescue_debug_obj, mcu_reset_reason_type, RESET_REASON_RESCUE_DEBUG,
               VL_QSTR_RESCUE_DEBUG);

static constinit const vl_rom_map_elem_t mcu_reset_reason_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_POWER_ON), VL_ROM_PTR(&reset_reason_power_on_obj)},
    {VL_ROM_QSTR(VL_QSTR_BROWNOUT), VL_ROM_PTR(&reset_reason_brownout_obj)},
    {VL_ROM_QSTR(VL_QSTR_SOFTWARE), VL_ROM_PTR(&reset_reason_software_obj)},
    {VL_ROM_QSTR(VL_QSTR_DEEP_SLEEP_ALARM), VL_ROM_PTR(&reset_reason_deep_sleep_alarm_obj)},
    {VL_ROM_QSTR(VL_QSTR_RESET_PIN), VL_ROM_PTR(&reset_reason_reset_pin_obj)},
    {VL_ROM_QSTR(VL_QSTR_WATCHDOG), VL_ROM_PTR(&reset_reason_watchdog_obj)},
    {VL_ROM_QSTR(VL_QSTR_UNKNOWN), VL_ROM_PTR(&reset_reason_unknown_obj)},
    {VL_ROM_QSTR(VL_QSTR_RESCUE_DEBUG), VL_ROM_PTR(&reset_reason_rescue_debug_obj)},
};
static VL_DEFINE_CONST_DICT(mcu_reset_reason_locals, mcu_reset_reason_locals_table);
TW_ENUM_TYPE(mcu_reset_reason_type, VL_QSTR_ResetReason, VL_QSTR_microcontroller, mcu_reset_reason_locals);

// Run modes follow the same pattern, with one more place to keep in step: mcu_on_next_reset tests
// for each member by address, so a new mode also needs a branch there.
TW_ENUM_MEMBER(runmode_uf2_obj, mcu_runmode_type, RUNMODE_UF2, VL_QSTR_UF2);
TW_ENUM_MEMBER(runmode_normal_obj, mcu_runmode_type, RUNMODE_NORMAL, VL_QSTR_NORMAL);
TW_ENUM_MEMBER(runmode_safe_mode_obj, mcu_runmode_type, RUNMODE_SAFE_MODE, VL_QSTR_SAFE_MODE);
TW_ENUM_MEMBER(runmode_bootloader_obj, mcu_runmode_type, RUNMODE_BOOTLOADER, VL_QSTR_BOOTLOADER);

static constinit const vl_rom_map_elem_t mcu_runmode_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_UF2), VL_ROM_PTR(&runmode_uf2_obj)},
    {VL_ROM_QSTR(VL_QSTR_NORMAL), VL_ROM_PTR(&runmode_normal_obj)},
    {VL_ROM_QSTR(VL_QSTR_SAFE_MODE), VL_ROM_PTR(&runmode_safe_mode_obj)},
    {VL_ROM_QSTR(VL_QSTR_BOOTLOADER), VL_ROM_PTR(&runmode_bootloader_obj)},
};
static VL_DEFINE_CONST_DICT(mcu_runmode_locals, mcu_runmode_locals_table);
TW_ENUM_TYPE(mcu_runmode_type, VL_QSTR_RunMode, VL_QSTR_microcontroller, mcu_runmode_locals);

// ---------------------------------------------------------------------------
// Processor

// A reading the board cannot make (NaN) is None.
static vl_obj_t float_or_none(float f) {
    // isnan is required here, since NaN compares unequal even to itself and an equality test would
    // never match.
    return std::isnan(f) ? vl_const_none : vl_obj_new_float(f);
}

// The self argument goes unnamed in the Processor getters because the readings belong to the chip,
// not to an object. The unsigned constructor keeps a frequency with its top bit set from turning
// negative.
static vl_obj_t mcu_processor_get_frequency(vl_obj_t) {
    return vl_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
}
static VL_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_frequency_obj, mcu_processor_get_frequency);
// The property is built from a getter alone, so scripts can read the attribute but have no setter
// to call. The other Processor properties are made in the same two steps: wrap the function, then
// wrap that as a property.
static TW_PROPERTY_GETTER(mcu_processor_frequency_obj, mcu_processor_get_frequency_obj);

static vl_obj_t mcu_processor_get_reset_reason(vl_obj_t) {
    // Maps the C value back to the constant member object, so a script can compare the result with
    // ResetReason.WATCHDOG and the like by identity.
    return tw_enum_find(&mcu_reset_reason_type, common_hal_mcu_processor_get_reset_reason());
}
static VL_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_reset_reason_obj, mcu_processor_get_reset_reason);
static TW_PROPERTY_GETTER(mcu_processor_reset_reason_obj, mcu_processor_get_reset_reason_obj);

static vl_obj_t mcu_processor_get_temperature(vl_obj_t) {
    return float_or_none(common_hal_mcu_processor_get_temperature());
}
static VL_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_temperature_obj, mcu_processor_get_temperature);
static TW_PROPERTY_GETTER(mcu_processor_temperature_obj, mcu_processor_get_temperature_obj);

static vl_obj_t mcu_processor_get_uid(vl_obj_t) {
    // No length is passed to the hal, so this constant has to equal the number of bytes the port
    // writes. A smaller value would let the call run over the stack array.
    uint8_t raw[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(raw);
    return vl_obj_new_bytearray(sizeof(raw), raw);
}
static VL_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_uid_obj, mcu_processor_get_uid);
static TW_PROPERTY_GETTER(mcu_processor_uid_obj, mcu_processor_get_uid_obj);

static vl_obj_t mcu_processor_get_voltage(vl_obj_t) {
    return float_or_none(common_hal_mcu_processor_get_voltage());
}
static VL_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_voltage_obj, mcu_processor_get_voltage);
static TW_PROPERTY_GETTER(mcu_processor_voltage_obj, mcu_processor_get_voltage_obj);

static constinit const vl_rom_map_elem_t mcu_processor_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_frequency), VL_ROM_PTR(&mcu_processor_frequency_obj)},
    {VL_ROM_QSTR(VL_QSTR_reset_reason), VL_ROM_PTR(&mcu_processor_reset_reason_obj)},
    {VL_ROM_QSTR(VL_QSTR_temperature), VL_ROM_PTR(&mcu_processor_temperature_obj)},
    {VL_ROM_QSTR(VL_QSTR_uid), VL_ROM_PTR(&mcu_processor_uid_obj)},
    {VL_ROM_QSTR(VL_QSTR_voltage), VL_ROM_PTR(&mcu_processor_voltage_obj)},
};
static VL_DEFINE_CONST_DICT(mcu_processor_locals, mcu_processor_locals_table);
// The accessor flag goes with the property objects in the locals: they must be run on lookup, not
// handed back as they are. No make_new is given, so scripts use the ready-made cpu object instead
// of creating one.
VL_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, VL_QSTR_Processor, TYPE_FLAG_HAS_ACCESSORS, locals_dict,
                         &mcu_processor_locals);

static constinit const mcu_processor_obj_t mcu_processor_obj = {{&mcu_processor_type}};

// ---------------------------------------------------------------------------
// Module functions

static vl_obj_t mcu_delay_us(vl_obj_t delay_obj) {
    vl_int_t delay = vl_obj_get_int(delay_obj);
    // Negative delays become zero before the cast. Without that, -1 would convert to 4294967295
    // microseconds, a wait of about 71 minutes.
    common_hal_mcu_delay_us(delay < 0 ? 0 : uint32_t(delay));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

// Disabling and enabling are two separate calls with no scope tying them together, so the script
// itself must pair them, also when an exception interrupts the code in between.
static vl_obj_t mcu_disable_interrupts() {
    common_hal_mcu_disable_interrupts();
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

static vl_obj_t mcu_enable_interrupts() {
    common_hal_mcu_enable_interrupts();
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

// Accepts the RunMode member objects themselves, matched by address, so a plain integer with the
// same value is refused. The mode is handed to the hal for a later reset; the reset itself is a
// separate call.
static vl_obj_t mcu_on_next_reset(vl_obj_t run_mode_obj) {
    mcu_runmode_t run_mode;
    if (run_mode_obj == VL_OBJ_FROM_PTR(&runmode_uf2_obj)) {
        run_mode = RUNMODE_UF2;
    } else if (run_mode_obj == VL_OBJ_FROM_PTR(&runmode_normal_obj)) {
        run_mode = RUNMODE_NORMAL;
    } else if (run_mode_obj == VL_OBJ_FROM_PTR(&runmode_safe_mode_obj)) {
        run_mode = RUNMODE_SAFE_MODE;
    } else if (run_mode_obj == VL_OBJ_FROM_PTR(&runmode_bootloader_obj)) {
        run_mode = RUNMODE_BOOTLOADER;
    } else {
        // This call must not return: run_mode has no value on this path, and the hal call below
        // would read it uninitialised.
        vl_arg_error_invalid(VL_QSTR_run_mode);
    }
    common_hal_mcu_on_next_reset(run_mode);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

// There is no return statement because control is not expected back from the hal call. A port
// whose reset did return would run off the end of a function that owes a value, which is undefined
// behaviour.
static vl_obj_t mcu_reset() {
    common_hal_mcu_reset();
}
static VL_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// Names differing just in case are different things: Pin is the type and pin the module holding
// the pins, while cpu is the one instance of Processor. nvm and watchdog are present but None, so
// a script can test them without an AttributeError.
static constinit const vl_rom_map_elem_t mcu_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_microcontroller)},
    {VL_ROM_QSTR(VL_QSTR_cpu), VL_ROM_PTR(&mcu_processor_obj)},
    {VL_ROM_QSTR(VL_QSTR_delay_us), VL_ROM_PTR(&mcu_delay_us_obj)},
    {VL_ROM_QSTR(VL_QSTR_disable_interrupts), VL_ROM_PTR(&mcu_disable_interrupts_obj)},
    {VL_ROM_QSTR(VL_QSTR_enable_interrupts), VL_ROM_PTR(&mcu_enable_interrupts_obj)},
    {VL_ROM_QSTR(VL_QSTR_on_next_reset), VL_ROM_PTR(&mcu_on_next_reset_obj)},
    {VL_ROM_QSTR(VL_QSTR_reset), VL_ROM_PTR(&mcu_reset_obj)},
    {VL_ROM_QSTR(VL_QSTR_nvm), VL_ROM_NONE},
    {VL_ROM_QSTR(VL_QSTR_watchdog), VL_ROM_NONE},
    {VL_ROM_QSTR(VL_QSTR_ResetReason), VL_ROM_PTR(&mcu_reset_reason_type)},
    {VL_ROM_QSTR(VL_QSTR_RunMode), VL_ROM_PTR(&mcu_runmode_type)},
    {VL_ROM_QSTR(VL_QSTR_Pin), VL_ROM_PTR(&mcu_pin_type)},
    {VL_ROM_QSTR(VL_QSTR_pin), VL_ROM_PTR(&mcu_pin_module)},
    {VL_ROM_QSTR(VL_QSTR_Processor), VL_ROM_PTR(&mcu_processor_type)},
};
static VL_DEFINE_CONST_DICT(mcu_module_globals, mcu_module_globals_table);
VL_DEFINE_CONST_MODULE(microcontroller_module, mcu_module_globals);
VL_REGISTER_MODULE(VL_QSTR_microcontroller, microcontroller_module);
