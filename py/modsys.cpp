// The sys module: constant facts about the build and the board, and the
// per-run attributes (path, argv, modules) kept in the interpreter state.
#include <climits>

#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/vlstate.h"

#ifndef TALLOW_VERSION_TEXT
#define TALLOW_VERSION_TEXT "1.0.0"
#endif
#ifndef TALLOW_MACHINE_TEXT
#define TALLOW_MACHINE_TEXT "MIMXRT1170-EVK with mimxrt1176"
#endif

namespace {

// Read-only records laid out like their heap counterparts.
template <size_t N> struct rom_str_t {
    vl_obj_base_t base;
    size_t hash;
    size_t len;
    const byte *data;
};

template <size_t N> struct rom_tuple_t {
    vl_obj_base_t base;
    size_t len;
    vl_rom_obj_t items[N];
};

// "3.4.0; Tallow <version> on <yyyy-mm-dd>", the date taken from the
// compiler's "Mmm dd yyyy".
constexpr char VERSION_HEAD[] = "3.4.0; Tallow " TALLOW_VERSION_TEXT " on ";
constexpr size_t VERSION_LEN = sizeof(VERSION_HEAD) - 1 + 10;

struct version_text_t {
    byte s[VERSION_LEN + 1];
};

constexpr version_text_t make_version_text() {
    version_text_t v{};
    const char *date = __DATE__;
    const char *months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int month = 1;
    for (int m = 0; m < 12; m++) {
        if (months[3 * m] == date[0] && months[3 * m + 1] == date[1] && months[3 * m + 2] == date[2]) {
            month = m + 1;
        }
    }
    size_t i = 0;
    for (; VERSION_HEAD[i] != 0; i++) {
        v.s[i] = byte(VERSION_HEAD[i]);
    }
    for (int k = 7; k < 11; k++) {
        v.s[i++] = byte(date[k]);
    }
    v.s[i++] = '-';
    v.s[i++] = byte('0' + month / 10);
    v.s[i++] = byte('0' + month % 10);
    v.s[i++] = '-';
    v.s[i++] = byte(date[4] == ' ' ? '0' : date[4]);
    v.s[i++] = byte(date[5]);
    return v;
}

constinit const version_text_t version_text = make_version_text();
constexpr byte MACHINE_TEXT[] = TALLOW_MACHINE_TEXT;

}  // namespace

constinit const rom_str_t<0> sys_version_obj = {{&vl_type_str}, 0, VERSION_LEN, version_text.s};
constinit const rom_str_t<0> sys_machine_obj = {{&vl_type_str}, 0, sizeof(MACHINE_TEXT) - 1, MACHINE_TEXT};

constinit const rom_tuple_t<3> sys_version_info_obj = {
    {&vl_type_tuple}, 3, {VL_ROM_INT(3), VL_ROM_INT(4), VL_ROM_INT(0)}};

constinit const rom_tuple_t<4> sys_impl_version_obj = {
    {&vl_type_tuple}, 4, {VL_ROM_INT(1), VL_ROM_INT(0), VL_ROM_INT(0), VL_ROM_QSTR(VL_QSTR_final)}};

// sys.implementation: a tuple whose items are also attributes. The field
// names follow the items, as in an attribute tuple.
struct sys_implementation_t {
    vl_obj_base_t base;
    size_t len;
    vl_rom_obj_t items[4];
    const uint16_t *fields;
};

static constinit const uint16_t sys_implementation_fields[4] = {VL_QSTR_name, VL_QSTR_version, VL_QSTR__machine,
                                                                  VL_QSTR__vly};

static void sys_implementation_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    const sys_implementation_t *self = VL_OBJ_TO_PTR<const sys_implementation_t>(self_in);
    vl_print_str(print, "(");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            vl_print_str(print, ", ");
        }
        vl_printf(print, "%q=", qstr(self->fields[i]));
        vl_obj_print_helper(print, self->items[i].u, PRINT_REPR);
    }
    vl_print_str(print, ")");
}

static void sys_implementation_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != OBJ_NULL_HANDLE) {
        return;
    }
    const sys_implementation_t *self = VL_OBJ_TO_PTR<const sys_implementation_t>(self_in);
    for (size_t i = 0; i < self->len; i++) {
        if (self->fields[i] == attr) {
            dest[0] = self->items[i].u;
            return;
        }
    }
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_sys_implementation, VL_QSTR_tuple, 0,
    print, sys_implementation_print, attr, sys_implementation_attr);

constinit const sys_implementation_t sys_implementation_obj = {
    {&vl_type_sys_implementation},
    4,
    {VL_ROM_QSTR(VL_QSTR_tallow), VL_ROM_PTR(&sys_impl_version_obj), VL_ROM_PTR(&sys_machine_obj), VL_ROM_INT(774)},
    sys_implementation_fields,
};

// The console's standard streams, made by the stream layer.
struct vl_obj_stdio_t;
extern const vl_obj_stdio_t vl_sys_stdin_obj;
extern const vl_obj_stdio_t vl_sys_stdout_obj;
extern const vl_obj_stdio_t vl_sys_stderr_obj;

// sys.exit([code]) raises SystemExit, with the code as its argument when
// one is given.
static vl_obj_t vl_sys_exit(size_t n_args, const vl_obj_t *args) {
    if (n_args == 0) {
        vl_raise_type(&vl_type_SystemExit);
    }
    vl_raise_type_arg(&vl_type_SystemExit, args[0]);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_sys_exit_obj, 0, 1, vl_sys_exit);

constinit const vl_rom_map_elem_t vl_module_sys_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_sys)},
    {VL_ROM_QSTR(VL_QSTR_version), VL_ROM_PTR(&sys_version_obj)},
    {VL_ROM_QSTR(VL_QSTR_version_info), VL_ROM_PTR(&sys_version_info_obj)},
    {VL_ROM_QSTR(VL_QSTR_implementation), VL_ROM_PTR(&sys_implementation_obj)},
    {VL_ROM_QSTR(VL_QSTR_platform), VL_ROM_QSTR(VL_QSTR_Zephyr)},
    {VL_ROM_QSTR(VL_QSTR_byteorder), VL_ROM_QSTR(VL_QSTR_little)},
    {VL_ROM_QSTR(VL_QSTR_exit), VL_ROM_PTR(&vl_sys_exit_obj)},
    {VL_ROM_QSTR(VL_QSTR_stdin), VL_ROM_PTR(&vl_sys_stdin_obj)},
    {VL_ROM_QSTR(VL_QSTR_stdout), VL_ROM_PTR(&vl_sys_stdout_obj)},
    {VL_ROM_QSTR(VL_QSTR_stderr), VL_ROM_PTR(&vl_sys_stderr_obj)},
};
VL_DEFINE_CONST_DICT(vl_module_sys_globals, vl_module_sys_globals_table);
VL_DEFINE_CONST_MODULE(vl_module_sys, vl_module_sys_globals);
VL_REGISTER_MODULE(VL_QSTR_sys, vl_module_sys);

// sys.path can be replaced; its value lives in the interpreter state.
static constinit const uint16_t sys_mutable_keys[] = {VL_QSTR_path, VL_QSTR_NULL};

// Attributes of sys outside its fixed dictionary. Loads of argv, modules
// and maxsize; load and store of path. Reports through dest as the attr
// slot does.
bool vl_module_sys_attr(qstr attr, vl_obj_t *dest) {
    if (dest[0] == OBJ_NULL_HANDLE) {
        switch (attr) {
            case VL_QSTR_argv:
                dest[0] = VL_STATE_VM(vl_sys_argv);
                return true;
            case VL_QSTR_modules:
                dest[0] = VL_OBJ_FROM_PTR(VL_STATE_VM(vl_loaded_modules_dict));
                return true;
            case VL_QSTR_maxsize:
                dest[0] = vl_obj_new_int_from_ll(INT32_MAX);
                return true;
            default:
                break;
        }
    } else if (attr == VL_QSTR_path && dest[1] == OBJ_NULL_HANDLE) {
        return false;   // sys.path can be replaced, not deleted
    }
    vl_module_generic_attr(attr, dest, sys_mutable_keys, &VL_STATE_VM(vl_sys_path));
    return true;
}
