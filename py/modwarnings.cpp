// The warnings module: warn() prints, ignores or raises by the one global
// filter setting, which lives in the interpreter state and is deliberately
// kept across interpreter runs until the board resets.
#include "py/modwarnings.h"

#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/vlstate.h"

namespace {

// Issues a warning by raising it, dropping it or printing it as a "Category: message" line, as the
// current action says. That action is a single value in the interpreter state: simplefilter stores
// it and later warn calls read it, with no record per category or message. Arguments are checked
// before the action is looked at, so a bad category or message raises TypeError even while
// warnings are ignored.
vl_obj_t warnings_warn(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_message, ARG_category };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_message, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_category, VL_ARG_OBJ, {.u_rom_obj = VL_ROM_PTR(&vl_type_Warning)}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args, args, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vl_obj_t category = vals[ARG_category].u_obj;
    // The type test must come first, as the subclass test reads category as a type object.
    if (!vl_obj_is_type(category, &vl_type_type) ||
        !vl_obj_is_subclass_fast(VL_OBJ_TO_PTR<const vl_obj_type_t>(category), &vl_type_Warning)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be a subclass of %q"), VL_QSTR_category, VL_QSTR_Warning);
    }
    vl_obj_t message = vals[ARG_message].u_obj;
    if (!vl_obj_is_str(message)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q, not %q"), VL_QSTR_message, VL_QSTR_str,
                                vl_obj_get_type_qstr(message));
    }
    switch (VL_STATE_VM(warnings_action)) {
        case WARNINGS_IGNORE:
            return vl_const_none;
        case WARNINGS_ERROR:
            vl_raise(vl_call_function_1(category, message));
        // WARNINGS_PRINT and WARNINGS_ALWAYS both land here, so a repeated warning is printed
        // again.
        default: {
            size_t len;
            const char *s = vl_obj_str_get_data(message, &len);
            vl_printf(&vl_plat_print, "%q: ", qstr(VL_OBJ_TO_PTR<const vl_obj_type_t>(category)->name));
            // Written by length and not through a format, so a '%' or a zero byte in the message
            // is output as it is.
            vl_plat_print.print_strn(vl_plat_print.data, s, len);
            vl_print_str(&vl_plat_print, "\n");
            return vl_const_none;
        }
    }
}
VL_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 1, warnings_warn);

// Takes exactly "error", "ignore" or "always"; other strings and non-strings raise ValueError and
// leave the action unchanged.
vl_obj_t warnings_simplefilter(vl_obj_t action_in) {
    size_t len;
    // len is set only for a string, so the loop must test s before it reads len.
    const char *s = vl_obj_is_str(action_in) ? vl_obj_str_get_data(action_in, &len) : nullptr;
    static constexpr struct {
        const char *name;
        uint8_t action;
    } actions[] = {{"error", WARNINGS_ERROR}, {"ignore", WARNINGS_IGNORE}, {"always", WARNINGS_ALWAYS}};
    for (const auto &a : actions) {
        // Comparing lengths first keeps "err" from matching "error" and bounds the memcmp.
        if (s != nullptr && len == strlen(a.name) && memcmp(s, a.name, len) == 0) {
            VL_STATE_VM(warnings_action) = a.action;
            return vl_const_none;
        }
    }
    vl_raise_type(&vl_type_ValueError);
}
VL_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

}  // namespace

constinit const vl_rom_map_elem_t warnings_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_warnings)},
    {VL_ROM_QSTR(VL_QSTR_warn), VL_ROM_PTR(&warnings_warn_obj)},
    {VL_ROM_QSTR(VL_QSTR_simplefilter), VL_ROM_PTR(&warnings_simplefilter_obj)},
};
VL_DEFINE_CONST_DICT(warnings_module_globals, warnings_module_globals_table);
VL_DEFINE_CONST_MODULE(warnings_module, warnings_module_globals);
VL_REGISTER_MODULE(VL_QSTR_warnings, warnings_module);
