// VfsFat: the file-system object of a FAT volume. Paths given to its
// methods are paths under its mount; the FAT library keeps the volume's
// own current directory for relative ones.
#include "extmod/vfs_fat.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/objstr.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/nativehelpers.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Each method here follows one path: path objects become text, the FAT library works on the
// `fatfs` record inside the volume object, and a failing result code becomes an OSError. Creating
// the object binds the block device first and then tries to mount it; a device without a FAT
// volume is accepted and flagged, and formatting clears the flag. Creating or removing
// directories, deleting, renaming, setting times and writing the label require write permission
// before the library is called. A directory listing is an iterator object of its own that refers
// back to its volume, while imports ask through the protocol record instead of a method.
constexpr int F_EIO = 5;
constexpr int F_ENOTDIR = 20;
constexpr int F_EISDIR = 21;
constexpr int F_EROFS = 30;

fs_user_mount_t *self_of(vl_obj_t self_in) { return VL_OBJ_TO_PTR<fs_user_mount_t>(self_in); }

// On failure this does not return to the caller, so temporary records must be freed before it is
// called, as remove_kind does between fat_stat and its check.
void check(fat_result_t res) {
    if (res != FR_OK) {
        vl_vfs_fat_raise(res);
    }
}

// Raises EROFS before the library has been asked to do anything, so a refused operation leaves the
// volume as it was.
void require_writable(fs_user_mount_t *self) {
    if (!filesystem_is_writable_by_python(self)) {
        vl_raise_OSError(F_EROFS);
    }
}

const char *path_arg(vl_obj_t path) { return vl_vfs_path_text(path); }

// A path for the library: "" means the current directory.
const char *lib_path(vl_obj_t path) {
    const char *p = path_arg(path);
    return *p == '\0' ? "." : p;
}

// The order is that of os.stat: mode, five fields FAT has no values for (inode, device, links,
// user, group), size, then access, modification and change time. All three times get the one value
// passed in.
vl_obj_t new_stat_tuple(vl_int_t mode, uint32_t size, uint32_t mtime) {
    vl_obj_t items[10];
    items[0] = VL_OBJ_NEW_SMALL_INT(mode);
    for (int i = 1; i < 6; i++) {
        items[i] = VL_OBJ_NEW_SMALL_INT(0);
    }
    items[6] = vl_obj_new_int_from_uint(size);
    items[7] = items[8] = items[9] = vl_obj_new_int_from_uint(mtime);
    return vl_obj_new_tuple(10, items);
}

}  // namespace

// ---------------------------------------------------------------------------
// Result codes and time

constinit const uint8_t fresult_to_errno_table[FAT_RESULT_COUNT] = {
    0,    // FR_OK
    5,    // FR_DISK_ERR: EIO
    5,    // FR_INT_ERR: EIO
    16,   // FR_NOT_READY: EBUSY
    2,    // FR_NO_FILE: ENOENT
    2,    // FR_NO_PATH: ENOENT
    22,   // FR_INVALID_NAME: EINVAL
    13,   // FR_DENIED: EACCES
    17,   // FR_EXIST: EEXIST
    22,   // FR_INVALID_OBJECT: EINVAL
    30,   // FR_WRITE_PROTECTED: EROFS
    19,   // FR_INVALID_DRIVE: ENODEV
    19,   // FR_NOT_ENABLED: ENODEV
    19,   // FR_NO_FILESYSTEM: ENODEV
    5,    // FR_MKFS_ABORTED: EIO
    5,    // FR_TIMEOUT: EIO
    5,    // FR_LOCKED: EIO
    12,   // FR_NOT_ENOUGH_CORE: ENOMEM
    24,   // FR_TOO_MANY_OPEN_FILES: EMFILE
    22,   // FR_INVALID_PARAMETER: EINVAL
};

// FR_OK must not get here: it maps to 0 and would raise an OSError with number 0. Codes past the
// end of the table come out as EIO (5).
void vl_vfs_fat_raise(fat_result_t res) { vl_raise_OSError(fresult_to_errno(res)); }

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int32_t days_from_civil(int32_t y, uint32_t m, uint32_t d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day is the last day of its year.
    y -= m <= 2;
    // An era is 400 years. Subtracting 399 from a negative year makes the truncating division
    // round down, which keeps yoe within 0 to 399.
    int32_t era = (y >= 0 ? y : y - 399) / 400;
    uint32_t yoe = uint32_t(y - era * 400);
    // The month becomes 0 for March up to 11 for February, and (153 * month + 2) / 5 gives the
    // days before it: 0 for March, 31 for April, 61 for May.
    uint32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2000-03-01, era is 5 and doe is 0, giving 730485 - 719468 = 11017.
    return era * 146097 + int32_t(doe) - 719468;
}

// The inverse of days_from_civil, with the same March-based years: 11017 gives era 5 and day 0 of
// it, which is 2000-03-01 again.
void civil_from_days(int32_t z, int32_t *y, uint32_t *m, uint32_t *d) {
    z += 719468;
    int32_t era = (z >= 0 ? z : z - 146096) / 146097;
    uint32_t doe = uint32_t(z - era * 146097);
    // The divisions take out the leap days before dividing by 365. The last term matters on the
    // final day of an era: for doe 146096 it gives 145999 / 365 = 399, where 146000 would give
    // year 400.
    uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Undoes the 153-day month formula; 0 is March, and 10 and 11 are January and February, which
    // belong to the next calendar year.
    uint32_t month_from_march = (5 * doy + 2) / 153;
    *d = doy - (153 * month_from_march + 2) / 5 + 1;
    *m = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    *y = int32_t(yoe) + era * 400 + (*m <= 2);
}

}  // namespace

// The date holds the year since 1980 in its top 7 bits, then 4 bits of month and 5 of day; the
// time holds hour, minute and half the seconds. For example, 0x5821 with 0x6000 is 2024-01-01
// 12:00:00, or 1704110400.
uint32_t vl_vfs_fat_time_to_seconds(uint16_t fdate, uint16_t ftime) {
    uint32_t month = (fdate >> 5) & 15, day = fdate & 31;
    // An entry without a date has zero in these fields, and the day formula needs both to start at
    // 1. A date and time of 0 therefore read as 1980-01-01 00:00:00, or 315532800.
    if (month < 1) {
        month = 1;
    }
    if (day < 1) {
        day = 1;
    }
    int32_t days = days_from_civil(1980 + (fdate >> 9), month, day);
    return uint32_t(days) * 86400u + (ftime >> 11) * 3600u + ((ftime >> 5) & 63) * 60u + (ftime & 31) * 2u;
}

// FAT stores seconds in steps of two, so an odd second is rounded down: 59 is stored as 29 and
// reads back as 58.
void vl_vfs_fat_seconds_to_time(uint32_t seconds, uint16_t *fdate, uint16_t *ftime) {
    int32_t y;
    uint32_t m, d;
    civil_from_days(int32_t(seconds / 86400), &y, &m, &d);
    uint32_t rem = seconds % 86400;
    // FAT dates start in 1980, and the year field cannot hold a negative offset. Earlier times,
    // such as 0 seconds, become 1980-01-01 00:00:00.
    if (y < 1980) {
        y = 1980;
        m = d = 1;
        rem = 0;
    } else if (y > 2107) {
        y = 2107;
        m = 12;
        d = 31;
        rem = 86399;
    }
    *fdate = uint16_t(((y - 1980) << 9) | (m << 5) | d);
    *ftime = uint16_t(((rem / 3600) << 11) | (((rem / 60) % 60) << 5) | ((rem % 60) / 2));
}

// ---------------------------------------------------------------------------
// Construction and mounting

fs_user_mount_t *vl_vfs_fat_new(vl_obj_t bdev) {
    fs_user_mount_t *vfs = vl_obj_malloc<fs_user_mount_t>(&vl_vfs_fat_type);
    vfs->partition = 0;
    vfs->lock_count = 0;
    vl_vfs_fat_bind_blockdev(vfs, bdev);
    // The device has to be bound by now, because mounting reads the volume through the disk
    // operations, which are handed vfs.
    fat_result_t res = fat_mount(&vfs->fatfs, &fs_user_mount_disk_ops, vfs, vfs->partition);
    // A blank device is no error at this point: the flag lets mount format it later or refuse it.
    // Any other failure raises, and no object is returned.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= BDEV_NO_FILESYSTEM;
    } else if (res != FR_OK) {
        vl_vfs_fat_raise(res);
    }
    return vfs;
}

static vl_obj_t vfs_fat_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 1, 1, false);
    return VL_OBJ_FROM_PTR(vl_vfs_fat_new(args[0]));
}

// Formats the volume without a partition table; FAT12/16 first, FAT32 when
// the volume is too large for them.
static void format(fs_user_mount_t *vfs) {
    // One sector of work space on the stack, shared by both formatting attempts.
    uint8_t work[FAT_SECTOR_SIZE];
    fat_mkfs_opt_t opt = {FAT_FMT_FAT12 | FAT_FMT_FAT16, 0, 0, 0};
    fat_result_t res = fat_mkfs(&fs_user_mount_disk_ops, vfs, 0, &opt, work, sizeof(work));
    if (res == FR_MKFS_ABORTED) {
        opt.fmt = FAT_FMT_FAT32;
        res = fat_mkfs(&fs_user_mount_disk_ops, vfs, 0, &opt, work, sizeof(work));
    }
    check(res);
    // Formatting writes the device, but the fatfs record still has to be filled from it, so the
    // new volume is mounted here. Partition 0 matches a volume without a partition table.
    vfs->partition = 0;
    check(fat_mount(&vfs->fatfs, &fs_user_mount_disk_ops, vfs, 0));
    // Cleared last: if formatting or mounting raises, the object still counts as having no file
    // system.
    vfs->blockdev.flags &= uint16_t(~BDEV_NO_FILESYSTEM);
}

// The object made here serves only to bind the device and is dropped afterwards; the result is on
// the device. A FAT volume already present is formatted over.
static vl_obj_t vfs_fat_mkfs(vl_obj_t bdev) {
    fs_user_mount_t *vfs = vl_vfs_fat_new(bdev);
    format(vfs);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(vfs_fat_mkfs_fun_obj, vfs_fat_mkfs);
// Constant form of a staticmethod object, the object header followed by the wrapped function. It
// lets mkfs be called on the type itself, with the block device as its only argument.
struct rom_staticmethod_t {
    vl_obj_base_t base;
    vl_rom_obj_t fun;
};
static constinit const rom_staticmethod_t vfs_fat_mkfs_obj = {{&vl_type_staticmethod},
                                                              VL_ROM_PTR(&vfs_fat_mkfs_fun_obj)};

// mount(readonly, mkfs)
static vl_obj_t vfs_fat_mount(vl_obj_t self_in, vl_obj_t readonly, vl_obj_t mkfs) {
    fs_user_mount_t *self = self_of(self_in);
    // Read-only for programs is passed on as writable for USB. This happens before the file-system
    // test, so the setting remains even when the call then raises.
    filesystem_set_writable_by_usb(self, vl_obj_is_true(readonly));
    // Only a volume flagged as having no file system is formatted; mkfs has no effect on one that
    // is already mounted. Without mkfs a blank device raises ENODEV.
    if (self->blockdev.flags & BDEV_NO_FILESYSTEM) {
        if (!vl_obj_is_true(mkfs)) {
            vl_vfs_fat_raise(FR_NO_FILESYSTEM);
        }
        format(self);
    }
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_3(vfs_fat_mount_obj, vfs_fat_mount);

// Succeeds without changing the object: its volume record and flags stay as they were.
static vl_obj_t vfs_fat_umount(vl_obj_t self_in) { return vl_const_none; }
static VL_DEFINE_CONST_FUN_OBJ_1(vfs_fat_umount_obj, vfs_fat_umount);

// ---------------------------------------------------------------------------
// Directories

namespace {

struct ilistdir_it_t {
    vl_obj_base_t base;
    vl_obj_t vfs;        // keeps the volume alive while the directory is open
    // Set when the listed path was given as bytes; the names are then returned as bytes too.
    bool is_bytes;
    // A null dir.fs marks the directory as closed; the iterator and its finaliser both rely on
    // this.
    fat_dir_t dir;
};

}  // namespace

// Runs at the end of a listing, after a read error and as the finaliser, so it may be called more
// than once. Clearing dir.fs makes later calls do nothing.
static vl_obj_t ilistdir_close(vl_obj_t self_in) {
    ilistdir_it_t *it = VL_OBJ_TO_PTR<ilistdir_it_t>(self_in);
    if (it->dir.fs != nullptr) {
        fat_closedir(&it->dir);
        it->dir.fs = nullptr;
    }
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(ilistdir_del_obj, ilistdir_close);

static vl_obj_t ilistdir_iternext(vl_obj_t self_in) {
    ilistdir_it_t *it = VL_OBJ_TO_PTR<ilistdir_it_t>(self_in);
    // A finished or failed listing keeps answering with the end of iteration.
    if (it->dir.fs == nullptr) {
        return OBJ_NULL_HANDLE;
    }
    fat_fileinfo_t *fno = m_new_without_collect<fat_fileinfo_t>(1);
    fat_result_t res = fat_readdir(&it->dir, fno);
    // The library reports the end of the directory as FR_OK with an empty name. Both the end and
    // an error free the record and close the directory at once, before anything is raised.
    if (res != FR_OK || fno->fname[0] == '\0') {
        m_free(fno);
        ilistdir_close(self_in);
        if (res != FR_OK) {
            vl_vfs_fat_raise(res);
        }
        return OBJ_NULL_HANDLE;
    }
    size_t len = strlen(fno->fname);
    vl_obj_t items[4];
    items[0] = it->is_bytes ? vl_obj_new_bytes(reinterpret_cast<const byte *>(fno->fname), len)
                            : vl_obj_new_str(fno->fname, len);
    // The entry type uses the file-type bits of a stat mode: 0x4000 for a directory, 0x8000 for a
    // regular file. The zero after it stands in for the inode number, which FAT lacks.
    items[1] = VL_OBJ_NEW_SMALL_INT((fno->fattrib & FAT_AM_DIR) ? 0x4000 : 0x8000);
    items[2] = VL_OBJ_NEW_SMALL_INT(0);
    items[3] = vl_obj_new_int_from_uint(fno->fsize);
    m_free(fno);
    return vl_obj_new_tuple(4, items);
}

static constinit const vl_rom_map_elem_t ilistdir_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___del__), VL_ROM_PTR(&ilistdir_del_obj)},
};
static VL_DEFINE_CONST_DICT(ilistdir_locals, ilistdir_locals_table);

static VL_DEFINE_CONST_OBJ_TYPE(vl_type_vfs_fat_ilistdir_it, VL_QSTR_iterator, TYPE_ITER_ITERNEXT,
    iternext, ilistdir_iternext,
    locals_dict, &ilistdir_locals);

static vl_obj_t vfs_fat_ilistdir(size_t n_args, const vl_obj_t *args) {
    vl_obj_t path = n_args > 1 ? args[1] : VL_OBJ_EMPTY_STR;
    ilistdir_it_t *it = vl_obj_malloc_with_finaliser<ilistdir_it_t>(&vl_type_vfs_fat_ilistdir_it);
    it->vfs = args[0];
    it->is_bytes = vl_obj_is_type(path, &vl_type_bytes);
    // Must be null before the directory is opened, since the finaliser may run on this object even
    // if opening fails.
    it->dir.fs = nullptr;
    fat_result_t res = fat_opendir(&self_of(args[0])->fatfs, &it->dir, lib_path(path));
    if (res != FR_OK) {
        // A failed open may have left the field set; clearing it keeps the finaliser from closing
        // a directory that was not opened.
        it->dir.fs = nullptr;
        vl_vfs_fat_raise(res);
    }
    return VL_OBJ_FROM_PTR(it);
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vfs_fat_ilistdir_obj, 1, 2, vfs_fat_ilistdir);

static vl_obj_t vfs_fat_mkdir(vl_obj_t self_in, vl_obj_t path) {
    fs_user_mount_t *self = self_of(self_in);
    require_writable(self);
    // The stripped path may be a new object that only this local refers to, so p is kept until the
    // library has finished with its text.
    vl_obj_t p = vl_vfs_strip_trailing(path);
    fat_result_t res = fat_mkdir(&self->fatfs, path_arg(p));
    vl_vfs_keep(p);
    check(res);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_mkdir_obj, vfs_fat_mkdir);

// remove and rmdir: the kind is checked first.
static void remove_kind(vl_obj_t self_in, vl_obj_t path_in, bool want_dir) {
    fs_user_mount_t *self = self_of(self_in);
    require_writable(self);
    vl_obj_t p = vl_vfs_strip_trailing(path_in);
    const char *path = path_arg(p);
    // This allocation happens while path points into the text of p, which is why p is named again
    // after the last use of path.
    fat_fileinfo_t *fno = m_new_without_collect<fat_fileinfo_t>(1);
    fat_result_t res = fat_stat(&self->fatfs, path, fno);
    // Read before the record is freed, but meaningful only if fat_stat succeeded; the check below
    // comes before its first use.
    bool is_dir = (fno->fattrib & FAT_AM_DIR) != 0;
    m_free(fno);
    check(res);
    // remove on a directory raises EISDIR (21), and rmdir on a file raises ENOTDIR (20).
    if (is_dir != want_dir) {
        vl_raise_OSError(is_dir ? F_EISDIR : F_ENOTDIR);
    }
    res = fat_unlink(&self->fatfs, path);
    vl_vfs_keep(p);
    check(res);
}

static vl_obj_t vfs_fat_remove(vl_obj_t self_in, vl_obj_t path) {
    remove_kind(self_in, path, false);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_remove_obj, vfs_fat_remove);

static vl_obj_t vfs_fat_rmdir(vl_obj_t self_in, vl_obj_t path) {
    remove_kind(self_in, path, true);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_rmdir_obj, vfs_fat_rmdir);

static vl_obj_t vfs_fat_rename(vl_obj_t self_in, vl_obj_t old_in, vl_obj_t new_in) {
    fs_user_mount_t *self = self_of(self_in);
    require_writable(self);
    const char *old_path = path_arg(old_in);
    const char *new_path = path_arg(new_in);
    fat_result_t res = fat_rename(&self->fatfs, old_path, new_path);
    if (res == FR_EXIST) {
        // Onto an existing file: it is replaced.
        fat_fileinfo_t *fno = m_new_without_collect<fat_fileinfo_t>(1);
        res = fat_stat(&self->fatfs, new_path, fno);
        bool is_dir = (fno->fattrib & FAT_AM_DIR) != 0;
        m_free(fno);
        // A directory at the new name is not replaced: the result goes back to FR_EXIST and the
        // caller gets EEXIST (17). If fat_stat fails, its own code is reported instead.
        if (res == FR_OK && is_dir) {
            res = FR_EXIST;
        } else if (res == FR_OK) {
            res = fat_unlink(&self->fatfs, new_path);
            if (res == FR_OK) {
                res = fat_rename(&self->fatfs, old_path, new_path);
            }
        }
    }
    check(res);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_3(vfs_fat_rename_obj, vfs_fat_rename);

static vl_obj_t vfs_fat_chdir(vl_obj_t self_in, vl_obj_t path) {
    check(fat_chdir(&self_of(self_in)->fatfs, lib_path(path)));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_chdir_obj, vfs_fat_chdir);

static vl_obj_t vfs_fat_getcwd(vl_obj_t self_in) {
    // Room for 96 characters and the terminating NUL; the size is passed on so that the library
    // stays within it.
    char buf[97];
    check(fat_getcwd(&self_of(self_in)->fatfs, buf, sizeof(buf)));
    return vl_obj_new_str(buf, strlen(buf));
}
static VL_DEFINE_CONST_FUN_OBJ_1(vfs_fat_getcwd_obj, vfs_fat_getcwd);

// ---------------------------------------------------------------------------
// Status

static vl_obj_t vfs_fat_stat(vl_obj_t self_in, vl_obj_t path_in) {
    const char *path = path_arg(path_in);
    // The root of a FAT volume has no directory entry to read a size or date from, so it is
    // answered here without asking the library.
    if (path[0] == '\0' || (path[0] == '/' && path[1] == '\0')) {
        // the volume's root: a directory dated 2000-01-01 00:00:00
        return new_stat_tuple(0x4000, 0, 946684800u);
    }
    // Tested before the first allocation of the lookup, so a caller must be prepared for None in
    // place of a tuple.
    if (gc_is_locked() || !gc_alloc_possible()) {
        // no heap for a result or an exception (a finaliser asking)
        return vl_const_none;
    }
    fat_fileinfo_t *fno = m_new_without_collect<fat_fileinfo_t>(1);
    vl_obj_t p = vl_vfs_strip_trailing(path_in);
    fat_result_t res = fat_stat(&self_of(self_in)->fatfs, path_arg(p), fno);
    vl_vfs_keep(p);
    if (res != FR_OK) {
        m_free(fno);
        vl_vfs_fat_raise(res);
    }
    vl_int_t mode = (fno->fattrib & FAT_AM_DIR) ? 0x4000 : 0x8000;
    uint32_t size = fno->fsize;
    uint32_t mtime = vl_vfs_fat_time_to_seconds(fno->fdate, fno->ftime);
    m_free(fno);
    return new_stat_tuple(mode, size, mtime);
}
static VL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_stat_obj, vfs_fat_stat);

// The path is not looked at: the figures are for the whole volume, in the order of os.statvfs.
static vl_obj_t vfs_fat_statvfs(vl_obj_t self_in, vl_obj_t path) {
    fs_user_mount_t *self = self_of(self_in);
    uint32_t nfree = 0;
    check(fat_getfree(&self->fatfs, &nfree));
    // The block reported is a cluster: with 8 sectors per cluster, it is 4096 bytes.
    uint32_t bsize = uint32_t(self->fatfs.csize) * 512;
    vl_obj_t items[10];
    items[0] = vl_obj_new_int_from_uint(bsize);
    items[1] = items[0];
    // The first two FAT entries are reserved and stand for no cluster, so the count of data
    // clusters is two less.
    items[2] = vl_obj_new_int_from_uint(self->fatfs.n_fatent - 2);
    items[3] = vl_obj_new_int_from_uint(nfree);
    items[4] = items[3];
    for (int i = 5; i < 9; i++) {
        items[i] = VL_OBJ_NEW_SMALL_INT(0);
    }
    items[9] = VL_OBJ_NEW_SMALL_INT(FAT_MAX_LFN);
    return vl_obj_new_tuple(10, items);
}
static VL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_statvfs_obj, vfs_fat_statvfs);

static vl_obj_t vfs_fat_utime(vl_obj_t self_in, vl_obj_t path, vl_obj_t times) {
    fs_user_mount_t *self = self_of(self_in);
    if (!vl_obj_is_type(times, &vl_type_tuple)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q, not %q"), qstr(VL_QSTR_times),
                                qstr(VL_QSTR_tuple), vl_obj_get_type_qstr(times));
    }
    size_t n;
    vl_obj_t *items;
    vl_obj_get_array(times, &n, &items);
    vl_arg_validate_length(n, 2, VL_QSTR_times);
    vl_int_t atime = vl_arg_validate_type_int(items[0], VL_QSTR_times);
    vl_arg_validate_type_int(items[1], VL_QSTR_times);
    // Comes after the argument checks, so a wrong type or length is reported as such even on a
    // read-only volume.
    require_writable(self);
    uint16_t fdate, ftime;
    // A negative time is taken as 0, which the conversion then raises to the earliest FAT date,
    // 1980-01-01.
    vl_vfs_fat_seconds_to_time(atime < 0 ? 0 : uint32_t(atime), &fdate, &ftime);
    vl_obj_t p = vl_vfs_strip_trailing(path);
    fat_result_t res = fat_utime(&self->fatfs, path_arg(p), fdate, ftime);
    vl_vfs_keep(p);
    check(res);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_3(vfs_fat_utime_obj, vfs_fat_utime);

static vl_obj_t vfs_fat_open(vl_obj_t self_in, vl_obj_t path, vl_obj_t mode) {
    return vl_vfs_fat_file_open(self_in, path, mode);
}
static VL_DEFINE_CONST_FUN_OBJ_3(vfs_fat_open_obj, vfs_fat_open);

// ---------------------------------------------------------------------------
// Properties: readonly and label

static void vfs_fat_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    // A null dest[0] asks for a value, which is returned there. A sentinel in dest[0] with a value
    // in dest[1] asks for a store, and setting dest[0] to null reports that it was done.
    fs_user_mount_t *self = self_of(self_in);
    if (attr == VL_QSTR_readonly && dest[0] == OBJ_NULL_HANDLE) {
        dest[0] = vl_obj_new_bool(!filesystem_is_writable_by_python(self));
        return;
    }
    if (attr == VL_QSTR_label) {
        if (dest[0] == OBJ_NULL_HANDLE) {
            // A FAT label has at most 11 characters, plus the NUL.
            char label[12];
            check(fat_getlabel(&self->fatfs, label, nullptr));
            dest[0] = vl_obj_new_str(label, strlen(label));
            return;
        }
        if (dest[0] == OBJ_SENTINEL_HANDLE && dest[1] != OBJ_NULL_HANDLE) {
            require_writable(self);
            fat_result_t res = fat_setlabel(&self->fatfs, vl_obj_str_get_str(dest[1]));
            // Reached when the library itself refuses the write although the permission check
            // passed; this case gets a message as well as the error.
            if (res == FR_WRITE_PROTECTED) {
                vl_raise_OSError_msg(VL_ERROR_TEXT("Read-only filesystem"));
            }
            check(res);
            dest[0] = OBJ_NULL_HANDLE;
            return;
        }
    }
    // everything else: the methods
    dest[1] = OBJ_SENTINEL_HANDLE;
}

// Answers the import search with plain C text. A library error of whatever kind counts as "not
// there", so the search can go on elsewhere instead of stopping with an exception.
static vl_import_stat_t vfs_fat_import_stat(vl_obj_t self_in, const char *path) {
    fs_user_mount_t *self = self_of(self_in);
    // Without a file system the fatfs record has no mounted volume to search, so the library is
    // not asked.
    if (self->blockdev.flags & BDEV_NO_FILESYSTEM) {
        return VL_IMPORT_STAT_NO_EXIST;
    }
    fat_fileinfo_t *fno = m_new_without_collect<fat_fileinfo_t>(1);
    fat_result_t res = fat_stat(&self->fatfs, path, fno);
    // The attributes are looked at only when fat_stat succeeded, because the record is not filled
    // in reliably otherwise.
    vl_import_stat_t st = res != FR_OK                   ? VL_IMPORT_STAT_NO_EXIST
                          : (fno->fattrib & FAT_AM_DIR) ? VL_IMPORT_STAT_DIR
                                                         : VL_IMPORT_STAT_FILE;
    m_free(fno);
    return st;
}

static constinit const vl_vfs_proto_t vfs_fat_proto = {VL_VFS_PROTOCOL, vfs_fat_import_stat};

static constinit const vl_rom_map_elem_t vfs_fat_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_mkfs), VL_ROM_PTR(&vfs_fat_mkfs_obj)},
    {VL_ROM_QSTR(VL_QSTR_open), VL_ROM_PTR(&vfs_fat_open_obj)},
    {VL_ROM_QSTR(VL_QSTR_ilistdir), VL_ROM_PTR(&vfs_fat_ilistdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_mkdir), VL_ROM_PTR(&vfs_fat_mkdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_rmdir), VL_ROM_PTR(&vfs_fat_rmdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_chdir), VL_ROM_PTR(&vfs_fat_chdir_obj)},
    {VL_ROM_QSTR(VL_QSTR_getcwd), VL_ROM_PTR(&vfs_fat_getcwd_obj)},
    {VL_ROM_QSTR(VL_QSTR_remove), VL_ROM_PTR(&vfs_fat_remove_obj)},
    {VL_ROM_QSTR(VL_QSTR_rename), VL_ROM_PTR(&vfs_fat_rename_obj)},
    {VL_ROM_QSTR(VL_QSTR_stat), VL_ROM_PTR(&vfs_fat_stat_obj)},
    {VL_ROM_QSTR(VL_QSTR_statvfs), VL_ROM_PTR(&vfs_fat_statvfs_obj)},
    {VL_ROM_QSTR(VL_QSTR_mount), VL_ROM_PTR(&vfs_fat_mount_obj)},
    {VL_ROM_QSTR(VL_QSTR_umount), VL_ROM_PTR(&vfs_fat_umount_obj)},
    {VL_ROM_QSTR(VL_QSTR_utime), VL_ROM_PTR(&vfs_fat_utime_obj)},
};
static VL_DEFINE_CONST_DICT(vfs_fat_locals, vfs_fat_locals_table);

// Attribute lookups go to vfs_fat_attr first; the names it does not handle, such as the methods,
// are then found in the locals table.
VL_DEFINE_CONST_OBJ_TYPE(vl_vfs_fat_type, VL_QSTR_VfsFat, 0,
    make_new, vfs_fat_make_new,
    attr, vfs_fat_attr,
    protocol, &vfs_fat_proto,
    locals_dict, &vfs_fat_locals);
