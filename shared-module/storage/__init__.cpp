// The storage module's work on the mount table and the volumes' write
// flags.
#include "shared-bindings/storage/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "os/sys.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"

// The USB device and the processor reset belong to the USB and board code.
void usb_disconnect();
[[noreturn]] void common_hal_mcu_reset();
__attribute__((weak)) void usb_disconnect() {}  // stand-in until the real one is linked
__attribute__((weak)) void common_hal_mcu_reset() {
    os_reboot_warm();  // stand-in until the real one is linked
}

namespace {

constexpr int S_EPERM = 1;
constexpr int S_EINVAL = 22;

// The root is recognised by the length of its path alone: one character can only be "/" in an
// absolute path. Null means nothing is mounted there.
vl_vfs_mount_t *root_mount() {
    for (vl_vfs_mount_t *m = vl_vfs_mount_table(); m != nullptr; m = m->next) {
        if (m->len == 1) {
            return m;
        }
    }
    return nullptr;
}

// The entry mounted at exactly this path ("/" is the root mount), or
// OSError EINVAL.
vl_vfs_mount_t *exact_mount(const char *mount_path) {
    vl_obj_t abs = common_hal_os_path_abspath(mount_path);
    const char *text = vl_obj_str_get_str(abs);
    vl_vfs_mount_t *m = strcmp(text, "/") == 0 ? root_mount() : vl_vfs_find_mount_exact(text);
    if (m == nullptr) {
        vl_raise_OSError(S_EINVAL);
    }
    return m;
}

// Asks the file system holding the path for its stat. An OSError, such as for a path that does not
// exist, counts as false; another exception is passed on to the caller.
bool is_directory(vl_obj_t abs) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t under;
        vl_vfs_mount_t *vfs = vl_vfs_lookup_obj(abs, &under);
        vl_obj_t st = vl_vfs_proxy_call(vfs, VL_QSTR_stat, 1, &under);
        // The handler comes off before the result is unpacked, so it never outlives its frame and
        // an error from the unpacking goes straight to the caller.
        nlr_pop();
        size_t n;
        vl_obj_t *items;
        vl_obj_get_array(st, &n, &items);
        // The first stat item is the mode, whose 0x4000 bit marks a directory: 0x41ED has it,
        // 0x81A4 for a plain file does not.
        return n > 0 && (vl_obj_get_int(items[0]) & 0x4000) != 0;
    }
    vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);
    if (!vl_obj_exception_match(exc, &vl_type_OSError)) {
        nlr_jump(nlr.ret_val);
    }
    return false;
}

}  // namespace

void common_hal_storage_mount(vl_obj_t vfs_obj, const char *mount_path, bool readonly) {
    vl_obj_t abs = common_hal_os_path_abspath(mount_path);
    const char *text = vl_obj_str_get_str(abs);
    bool at_root = strcmp(text, "/") == 0;
    if (!at_root && !is_directory(abs)) {
        vl_raise_RuntimeError(VL_ERROR_TEXT("Mount point directory missing"));
    }
    // No mounting over "/" and no nesting inside another mount.
    if (at_root) {
        if (root_mount() != nullptr) {
            vl_raise_OSError(S_EPERM);
        }
    } else {
        const char *under;
        vl_vfs_mount_t *holder = vl_vfs_lookup_path(text, &under);
        // The two special results are compared before len is read. A real holder passes only when
        // it is the root mount: /sd inside "/" is accepted, /sd/x inside a mounted /sd gets EPERM.
        if (holder != VL_VFS_ROOT && holder != VL_VFS_NONE && holder->len != 1) {
            vl_raise_OSError(S_EPERM);
        }
    }
    // Nothing has been changed up to here, so a refused mount leaves the table and the flags as
    // they were.
    vl_vfs_mount(vfs_obj, abs, readonly);
    fs_user_mount_t *vfs = VL_OBJ_TO_PTR<fs_user_mount_t>(vfs_obj);
    // Write access goes to one side: readonly here lets USB write, and false takes that away.
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, true);
}

void common_hal_storage_umount_path(const char *mount_path) {
    vl_vfs_umount(vl_obj_new_str(mount_path, strlen(mount_path)));
}

void common_hal_storage_umount_object(vl_obj_t vfs_obj) { vl_vfs_umount(vfs_obj); }

void common_hal_storage_remount(const char *mount_path, bool readonly, bool disable_concurrent_write_protection) {
    vl_vfs_mount_t *m = exact_mount(mount_path);
    // The flags belong to fs_user_mount_t, so the type is tested before the cast; a mount of
    // another kind gets EINVAL.
    if (!vl_obj_is_type(m->obj, &vl_vfs_fat_type)) {
        vl_raise_OSError(S_EINVAL);
    }
    fs_user_mount_t *vfs = VL_OBJ_TO_PTR<fs_user_mount_t>(m->obj);
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, !disable_concurrent_write_protection);
    blockdev_unlock(vfs);
}

vl_obj_t common_hal_storage_getmount(const char *mount_path) { return exact_mount(mount_path)->obj; }

void common_hal_storage_erase_filesystem(bool extended) {
    usb_disconnect();
    vl_hal_delay_ms(1000);
    filesystem_init(false, true);
    // Has to come before the reset, which does not return.
    safe_mode_on_next_reset(SAFE_MODE_NONE);
    common_hal_mcu_reset();
}

bool common_hal_storage_disable_usb_drive() { return false; }
bool common_hal_storage_enable_usb_drive() { return false; }
