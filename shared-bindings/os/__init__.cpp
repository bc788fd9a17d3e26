// The os module's argument handling and table.
#include "shared-bindings/os/__init__.h"

#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/map.h"
#include "py/runtime.h"

// Turns Python calls on the os module into common_hal_os calls. Most wrappers pass their path
// objects straight through and return the result, or None where the call gives none, so path
// checks and file errors are left to that layer. The wrappers that do more are getenv, which adds
// a default, listdir, which fills in a missing path, and urandom, which owns a buffer. Each
// function is wrapped in a constant function object, and the globals table at the end ties these
// to their Python names.
static vl_obj_t os_uname() { return common_hal_os_uname(); }
static VL_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

static vl_obj_t os_chdir(vl_obj_t path) {
    common_hal_os_chdir(path);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

static vl_obj_t os_getcwd() { return common_hal_os_getcwd(); }
static VL_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

static vl_obj_t os_getenv(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    // Both names index allowed and vals, whose size of 2 is written out by hand; a new argument
    // has to change the enum, the table and both 2s.
    enum { ARG_key, ARG_default };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_key, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_default, VL_ARG_OBJ, {.u_obj = vl_const_none}},
    };
    vl_arg_val_t vals[2];
    vl_arg_parse_all(n_args, args, kw_args, 2, allowed, vals);
    vl_obj_t value = common_hal_os_getenv(vl_obj_str_get_str(vals[ARG_key].u_obj));
    // A null handle means that the key was not found, and only then does the default, None unless
    // given, take its place. An empty value that is present is still returned as it is.
    return value != OBJ_NULL_HANDLE ? value : vals[ARG_default].u_obj;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 0, os_getenv);

static vl_obj_t os_listdir(size_t n_args, const vl_obj_t *args) {
    // Without an argument the listing is of the current directory, asked for at the time of the
    // call.
    return common_hal_os_listdir(n_args > 0 ? args[0] : common_hal_os_getcwd());
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

static vl_obj_t os_mkdir(vl_obj_t path) {
    common_hal_os_mkdir(path);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

static vl_obj_t os_remove(vl_obj_t path) {
    common_hal_os_remove(path);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

static vl_obj_t os_rename(vl_obj_t old_path, vl_obj_t new_path) {
    common_hal_os_rename(old_path, new_path);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

static vl_obj_t os_rmdir(vl_obj_t path) {
    common_hal_os_rmdir(path);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

static vl_obj_t os_stat(vl_obj_t path) { return common_hal_os_stat(path); }
static VL_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

static vl_obj_t os_statvfs(vl_obj_t path) { return common_hal_os_statvfs(path); }
static VL_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

static vl_obj_t os_utime(vl_obj_t path, vl_obj_t times) {
    common_hal_os_utime(path, times);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

static vl_obj_t os_sync() {
    common_hal_os_sync();
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

static vl_obj_t os_urandom(vl_obj_t size_in) {
    // A negative size raises here, before the cast to size_t could turn it into a huge length.
    // Zero is allowed and gives empty bytes.
    vl_int_t size = vl_arg_validate_int_min(vl_obj_get_int(size_in), 0, VL_QSTR_size);
    vstr_t v;
    // Sets the length at once, so v.buf has room for size bytes that the random source fills in
    // place.
    vstr_init_len(&v, size_t(size));
    if (!common_hal_os_urandom(reinterpret_cast<uint8_t *>(v.buf), size_t(size))) {
        // The raise does not return, so the buffer has to be released first.
        vstr_clear(&v);
        vl_raise_NotImplementedError(VL_ERROR_TEXT("No hardware random available"));
    }
    // Hands the filled buffer over to the new bytes object, so there is no vstr_clear on this
    // path.
    return vl_obj_new_bytes_from_vstr(&v);
}
static VL_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// The names are what Python code sees. Both remove and unlink point to os_remove_obj, so a change
// to os_remove changes both, and sep is a plain string constant, the slash.
constinit const vl_rom_map_elem_t os_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_os)},
    {VL_ROM_QSTR(VL_QSTR_uname), VL_ROM_PTR(&os_uname_obj)},
    {VL_ROM_QSTR(VL_QSTR_chdir), VL_ROM_PTR(&os_chdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_getcwd), VL_ROM_PTR(&os_getcwd_obj)},
    {VL_ROM_QSTR(VL_QSTR_getenv), VL_ROM_PTR(&os_getenv_obj)},
    {VL_ROM_QSTR(VL_QSTR_listdir), VL_ROM_PTR(&os_listdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_mkdir), VL_ROM_PTR(&os_mkdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_remove), VL_ROM_PTR(&os_remove_obj)},
    {VL_ROM_QSTR(VL_QSTR_rename), VL_ROM_PTR(&os_rename_obj)},
    {VL_ROM_QSTR(VL_QSTR_rmdir), VL_ROM_PTR(&os_rmdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_stat), VL_ROM_PTR(&os_stat_obj)},
    {VL_ROM_QSTR(VL_QSTR_statvfs), VL_ROM_PTR(&os_statvfs_obj)},
    {VL_ROM_QSTR(VL_QSTR_unlink), VL_ROM_PTR(&os_remove_obj)},
    {VL_ROM_QSTR(VL_QSTR_utime), VL_ROM_PTR(&os_utime_obj)},
    {VL_ROM_QSTR(VL_QSTR_sync), VL_ROM_PTR(&os_sync_obj)},
    {VL_ROM_QSTR(VL_QSTR_urandom), VL_ROM_PTR(&os_urandom_obj)},
    {VL_ROM_QSTR(VL_QSTR_sep), VL_ROM_QSTR(VL_QSTR__slash_)},
};
VL_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);
VL_DEFINE_CONST_MODULE(os_module, os_module_globals);
VL_REGISTER_MODULE(VL_QSTR_os, os_module);
