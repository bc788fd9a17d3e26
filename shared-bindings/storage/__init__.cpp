// The storage module's argument handling and table.
#include "shared-bindings/storage/__init__.h"

#include "extmod/vfs_fat.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/map.h"
#include "py/runtime.h"

static vl_obj_t storage_mount(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_filesystem, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_mount_path, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_readonly, VL_ARG_BOOL | VL_ARG_KW_ONLY, {.u_bool = false}},
    };
    vl_arg_val_t vals[3];
    vl_arg_parse_all(n_args, args, kw_args, 3, allowed, vals);
    vl_obj_t fs = vl_arg_validate_type(vals[ARG_filesystem].u_obj, &vl_vfs_fat_type, VL_QSTR_filesystem);
    common_hal_storage_mount(fs, vl_obj_str_get_str(vals[ARG_mount_path].u_obj), vals[ARG_readonly].u_bool);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 2, storage_mount);

static vl_obj_t storage_umount(vl_obj_t mnt) {
    if (vl_obj_is_str(mnt)) {
        common_hal_storage_umount_path(vl_obj_str_get_str(mnt));
    } else {
        common_hal_storage_umount_object(mnt);
    }
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

static vl_obj_t storage_remount(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_mount_path, ARG_readonly, ARG_disable_concurrent_write_protection };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_mount_path, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_readonly, VL_ARG_BOOL, {.u_bool = false}},
        {VL_QSTR_disable_concurrent_write_protection, VL_ARG_BOOL | VL_ARG_KW_ONLY, {.u_bool = false}},
    };
    vl_arg_val_t vals[3];
    vl_arg_parse_all(n_args, args, kw_args, 3, allowed, vals);
    common_hal_storage_remount(vl_obj_str_get_str(vals[ARG_mount_path].u_obj), vals[ARG_readonly].u_bool,
                               vals[ARG_disable_concurrent_write_protection].u_bool);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 1, storage_remount);

static vl_obj_t storage_getmount(vl_obj_t mount_path) {
    return common_hal_storage_getmount(vl_obj_str_get_str(mount_path));
}
static VL_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

static vl_obj_t storage_erase_filesystem(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_extended };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_extended, VL_ARG_OBJ | VL_ARG_KW_ONLY, {.u_obj = vl_const_none}},
    };
    vl_arg_val_t vals[1];
    vl_arg_parse_all(n_args, args, kw_args, 1, allowed, vals);
    if (vl_obj_is_true(vals[ARG_extended].u_obj)) {
        vl_raise_NotImplementedError_varg(VL_ERROR_TEXT("%q=%q"), qstr(VL_QSTR_extended), qstr(VL_QSTR_True));
    }
    common_hal_storage_erase_filesystem(false);
}
static VL_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

static vl_obj_t storage_disable_usb_drive() {
    if (!common_hal_storage_disable_usb_drive()) {
        vl_raise_RuntimeError(VL_ERROR_TEXT("Cannot change USB devices now"));
    }
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_disable_usb_drive);

static vl_obj_t storage_enable_usb_drive() {
    if (!common_hal_storage_enable_usb_drive()) {
        vl_raise_RuntimeError(VL_ERROR_TEXT("Cannot change USB devices now"));
    }
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_enable_usb_drive);

constinit const vl_rom_map_elem_t storage_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_storage)},
    {VL_ROM_QSTR(VL_QSTR_mount), VL_ROM_PTR(&storage_mount_obj)},
    {VL_ROM_QSTR(VL_QSTR_umount), VL_ROM_PTR(&storage_umount_obj)},
    {VL_ROM_QSTR(VL_QSTR_remount), VL_ROM_PTR(&storage_remount_obj)},
    {VL_ROM_QSTR(VL_QSTR_getmount), VL_ROM_PTR(&storage_getmount_obj)},
    {VL_ROM_QSTR(VL_QSTR_erase_filesystem), VL_ROM_PTR(&storage_erase_filesystem_obj)},
    {VL_ROM_QSTR(VL_QSTR_disable_usb_drive), VL_ROM_PTR(&storage_disable_usb_drive_obj)},
    {VL_ROM_QSTR(VL_QSTR_enable_usb_drive), VL_ROM_PTR(&storage_enable_usb_drive_obj)},
    {VL_ROM_QSTR(VL_QSTR_VfsFat), VL_ROM_PTR(&vl_vfs_fat_type)},
};
VL_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);
VL_DEFINE_CONST_MODULE(storage_module, storage_module_globals);
VL_REGISTER_MODULE(VL_QSTR_storage, storage_module);
