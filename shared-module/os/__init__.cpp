// The os module's work: every path is made absolute, looked up in the
// mount table and handed to the mounted object's method of the same name.
#include "shared-bindings/os/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "os/sys.h"
#include "py/objattrtuple.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vm.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"

#ifndef TALLOW_VERSION_TEXT
#define TALLOW_VERSION_TEXT "1.0.0"
#endif

namespace {

constexpr int O_EPERM = 1;
constexpr int O_EEXIST = 17;

vl_obj_t new_str(const char *s) { return vl_obj_new_str(s, strlen(s)); }

// The compiler's "Mmm dd yyyy" as "yyyy-mm-dd".
void build_date(char out[11]) {
    const char *date = __DATE__;
    const char *months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int month = 1;
    for (int m = 0; m < 12; m++) {
        if (memcmp(months + 3 * m, date, 3) == 0) {
            month = m + 1;
        }
    }
    memcpy(out, date + 7, 4);
    out[4] = '-';
    out[5] = char('0' + month / 10);
    out[6] = char('0' + month % 10);
    out[7] = '-';
    out[8] = date[4] == ' ' ? '0' : date[4];
    out[9] = date[5];
    out[10] = 0;
}

constinit const qstr uname_fields[5] = {VL_QSTR_sysname, VL_QSTR_nodename, VL_QSTR_release, VL_QSTR_version,
                                        VL_QSTR_machine};

// The path under its mount (str) for one of the mount's methods.
vl_vfs_mount_t *lookup(vl_obj_t path, vl_obj_t *under) { return vl_vfs_lookup_obj(path, under); }

vl_vfs_mount_t *root_mount() {
    for (vl_vfs_mount_t *m = vl_vfs_mount_table(); m != nullptr; m = m->next) {
        if (m->len == 1) {
            return m;
        }
    }
    return nullptr;
}

}  // namespace

vl_obj_t common_hal_os_uname() {
    char date[11];
    build_date(date);
    vstr_t version;
    vstr_init(&version, 32);
    vstr_add_str(&version, TALLOW_VERSION_TEXT " on ");
    vstr_add_str(&version, date);
    vl_obj_t items[5] = {
        VL_OBJ_NEW_QSTR(VL_QSTR_mimxrt1176),
        VL_OBJ_NEW_QSTR(VL_QSTR_mimxrt1176),
        new_str(TALLOW_VERSION_TEXT),
        vl_obj_new_str_from_vstr(&version),
        new_str("MIMXRT1170-EVK with mimxrt1176"),
    };
    return vl_obj_new_attrtuple(uname_fields, 5, items);
}

void common_hal_os_chdir(vl_obj_t path) { vl_vfs_chdir(path); }

vl_obj_t common_hal_os_getcwd() { return vl_vfs_getcwd(); }

vl_obj_t common_hal_os_getenv(const char *key) {
    vstr_t v;
    vstr_init(&v, 64);
    if (settings_get_raw_vstr(key, &v) != SETTINGS_OK) {
        vstr_clear(&v);
        return OBJ_NULL_HANDLE;
    }
    return vl_obj_new_str_from_vstr(&v);
}

vl_obj_t common_hal_os_listdir(vl_obj_t path) {
    vl_obj_t under;
    vl_vfs_mount_t *vfs = lookup(path, &under);
    if (vfs == VL_VFS_ROOT) {
        vfs = root_mount();
        under = VL_OBJ_NEW_QSTR(VL_QSTR__slash_);
        if (vfs == nullptr) {
            return vl_obj_new_list(0, nullptr);
        }
    }
    vl_obj_t iter = vl_vfs_proxy_call(vfs, VL_QSTR_ilistdir, 1, &under);
    vl_obj_t list = vl_obj_new_list(0, nullptr);
    vl_obj_t entry;
    while ((entry = vl_iternext(iter)) != OBJ_NULL_HANDLE) {
        size_t n;
        vl_obj_t *items;
        vl_obj_get_array(entry, &n, &items);
        vl_obj_list_append(list, items[0]);
        background_callback_run_all();
    }
    return list;
}

void common_hal_os_mkdir(vl_obj_t path) {
    vl_obj_t under;
    vl_obj_t abs;
    vl_vfs_mount_t *vfs = vl_vfs_lookup_obj(path, &under, &abs);
    if (vfs == VL_VFS_ROOT || (vfs != VL_VFS_NONE && strcmp(vl_obj_str_get_str(under), "/") == 0)) {
        vl_raise_OSError(O_EEXIST);
    }
    vl_vfs_proxy_call(vfs, VL_QSTR_mkdir, 1, &under);
}

void common_hal_os_remove(vl_obj_t path) {
    vl_obj_t under;
    vl_vfs_mount_t *vfs = lookup(path, &under);
    vl_vfs_proxy_call(vfs, VL_QSTR_remove, 1, &under);
}

void common_hal_os_rename(vl_obj_t old_path, vl_obj_t new_path) {
    vl_obj_t args[2];
    vl_vfs_mount_t *old_vfs = lookup(old_path, &args[0]);
    vl_vfs_mount_t *new_vfs = lookup(new_path, &args[1]);
    if (old_vfs != new_vfs) {
        vl_raise_OSError(O_EPERM);
    }
    vl_vfs_proxy_call(old_vfs, VL_QSTR_rename, 2, args);
}

void common_hal_os_rmdir(vl_obj_t path) {
    vl_obj_t under;
    vl_vfs_mount_t *vfs = lookup(path, &under);
    under = vl_vfs_strip_trailing(under);
    vl_vfs_proxy_call(vfs, VL_QSTR_rmdir, 1, &under);
}

vl_obj_t common_hal_os_stat(vl_obj_t path) {
    vl_obj_t under;
    vl_vfs_mount_t *vfs = lookup(path, &under);
    if (vfs == VL_VFS_ROOT) {
        vl_obj_t items[10];
        items[0] = VL_OBJ_NEW_SMALL_INT(0x4000);
        for (int i = 1; i < 10; i++) {
            items[i] = VL_OBJ_NEW_SMALL_INT(0);
        }
        return vl_obj_new_tuple(10, items);
    }
    return vl_vfs_proxy_call(vfs, VL_QSTR_stat, 1, &under);
}

vl_obj_t common_hal_os_statvfs(vl_obj_t path) {
    vl_obj_t under;
    vl_vfs_mount_t *vfs = lookup(path, &under);
    if (vfs == VL_VFS_ROOT) {
        vfs = root_mount();
        under = VL_OBJ_NEW_QSTR(VL_QSTR__slash_);
        if (vfs == nullptr) {
            vl_obj_t items[10];
            for (int i = 0; i < 9; i++) {
                items[i] = VL_OBJ_NEW_SMALL_INT(0);
            }
            items[9] = VL_OBJ_NEW_SMALL_INT(96);
            return vl_obj_new_tuple(10, items);
        }
    }
    return vl_vfs_proxy_call(vfs, VL_QSTR_statvfs, 1, &under);
}

void common_hal_os_utime(vl_obj_t path, vl_obj_t times) {
    vl_obj_t args[2];
    vl_vfs_mount_t *vfs = lookup(path, &args[0]);
    args[1] = times;
    vl_vfs_proxy_call(vfs, VL_QSTR_utime, 2, args);
}

void common_hal_os_sync() {
    for (vl_vfs_mount_t *m = vl_vfs_mount_table(); m != nullptr; m = m->next) {
        if (!vl_obj_is_type(m->obj, &vl_vfs_fat_type)) {
            continue;
        }
        fs_user_mount_t *vfs = VL_OBJ_TO_PTR<fs_user_mount_t>(m->obj);
        fat_sync_volume(&vfs->fatfs);
    }
}

bool common_hal_os_urandom(uint8_t *buffer, size_t length) { return os_random_get(buffer, length) == 0; }
