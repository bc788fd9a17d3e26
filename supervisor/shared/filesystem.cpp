// The internal drive: its block device over the flash layer (with the
// synthesized boot record), the sector layer the FAT library uses for every
// mounted record, mounting or creating the drive's volume, the write rules
// between Python and the USB host, and the background flush.
#include "supervisor/shared/filesystem.h"

#include <cstring>

#include "os/sys.h"
#include "ports/zephyr-tw/supervisor/flash.h"

// The supervisor tick (counted requests). Weak defaults keep this file
// usable where the tick module is not linked (unit tests of the drive).
void supervisor_enable_tick();
void supervisor_disable_tick();
__attribute__((weak)) void supervisor_enable_tick() {}
__attribute__((weak)) void supervisor_disable_tick() {}

namespace {

constexpr uint32_t BLOCK = 512;
// Counted in calls of filesystem_tick: a countdown loaded with 1000 requests its flush on the
// 1000th call.
constexpr uint32_t FLUSH_INTERVAL = 1000;

// 2016-09-01 16:43:34.
constexpr uint32_t FIXED_FATTIME = 0x49218571;

fs_user_mount_t _tallow_usermount;
// Gates filesystem_tallow: the record above is handed out only after a complete filesystem_init,
// not while one is under way or after one has failed.
bool _tallow_present;

// Background flush. The tick decrements the countdown in interrupt context;
// the other fields change on threads under the flash layer's mutex.
volatile bool filesystem_dirty;
// 0 means stopped. It starts that way, and the first filesystem_flush loads it.
volatile uint32_t filesystem_flush_interval_ms;
// Set by filesystem_tick and consumed by filesystem_background, so the flush, which takes a mutex,
// runs on the main thread and not in the interrupt.
volatile bool filesystem_flush_requested;

// The interpreter thread (mount, remount) and the USB thread (claim) both
// change the word: each change is one atomic read-modify-write, so neither
// loses the other's bit. Returns the word before the change.
uint16_t set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    if (on) {
        return __atomic_fetch_or(&vfs->blockdev.flags, flag, __ATOMIC_ACQ_REL);
    }
    // The complement is computed as an int, so the cast cuts it back to the flag word: 0x40 gives
    // 0xFFBF, which clears that bit and keeps the other fifteen.
    return __atomic_fetch_and(&vfs->blockdev.flags, uint16_t(~flag), __ATOMIC_ACQ_REL);
}

// Fills one 512-byte block with a partition table whose first entry covers all flash blocks. The
// entry begins at offset 446; the other three stay zero, which marks them unused. The size is
// asked for on each call, so the record follows the flash layer's block count.
void build_boot_record(uint8_t *b) {
    uint32_t n = supervisor_flash_get_block_count();
    memset(b, 0, BLOCK);
    uint8_t *p = b + 446;
    // The cylinder/head/sector fields carry no real geometry: they are filled with 0xFF, or with 0
    // when there are no blocks. The start and length in blocks further down are what locate the
    // partition.
    uint8_t chs = n ? 0xFF : 0x00;
    p[0] = 0x00;
    p[1] = p[2] = p[3] = chs;
    p[4] = 0x06;
    p[5] = p[6] = p[7] = chs;
    p[8] = 1;
    // Least significant byte first, as the partition table requires: 4096 blocks (0x1000) are
    // stored as 00 10 00 00.
    for (unsigned i = 0; i < 4; i++) {
        p[12 + i] = uint8_t(n >> (8 * i));
    }
    b[510] = 0x55;
    b[511] = 0xAA;
}

// --- The sector layer for the FAT library ---------------------------------

fs_user_mount_t *rec(void *ctx) { return static_cast<fs_user_mount_t *>(ctx); }

uint8_t disk_status(void *ctx) {
    fs_user_mount_t *vfs = rec(ctx);
    if (!vfs) {
        return FAT_STA_NOINIT;
    }
    return filesystem_is_writable_by_python(vfs) ? 0 : FAT_STA_PROTECT;
}

uint8_t disk_initialize(void *ctx) {
    fs_user_mount_t *vfs = rec(ctx);
    if (!vfs) {
        return FAT_STA_NOINIT;
    }
    if (vfs->blockdev.ioctl) {
        vl_int_t out = 0;
        // Only an answer other than 0 is a failure. A device that gives no answer to the command
        // counts as initialized.
        if (vfs->blockdev.ioctl(vfs, BDEV_IOCTL_INIT, 0, &out) && out != 0) {
            return FAT_STA_NOINIT;
        }
    }
    return disk_status(ctx);
}

fat_disk_result_t disk_read(void *ctx, uint8_t *buf, uint32_t sector, uint32_t count) {
    fs_user_mount_t *vfs = rec(ctx);
    if (!vfs || !vfs->blockdev.readblocks) {
        return FAT_DISK_NOTRDY;
    }
    return vfs->blockdev.readblocks(vfs, buf, sector, count) == 0 ? FAT_DISK_OK : FAT_DISK_ERROR;
}

fat_disk_result_t disk_write(void *ctx, const uint8_t *buf, uint32_t sector, uint32_t count) {
    fs_user_mount_t *vfs = rec(ctx);
    if (!vfs) {
        return FAT_DISK_NOTRDY;
    }
    // disk_status looks only at the flags, so a device without a write entry point is turned down
    // here.
    if (!vfs->blockdev.writeblocks) {
        return FAT_DISK_WRPRT;
    }
    return vfs->blockdev.writeblocks(vfs, buf, sector, count) == 0 ? FAT_DISK_OK : FAT_DISK_ERROR;
}

fat_disk_result_t disk_ioctl(void *ctx, uint8_t cmd, void *buf) {
    fs_user_mount_t *vfs = rec(ctx);
    if (!vfs) {
        return FAT_DISK_NOTRDY;
    }
    vl_int_t out = 0;
    bool answered;
    switch (cmd) {
        case FAT_IOCTL_SYNC:
            if (vfs->blockdev.ioctl) {
                vfs->blockdev.ioctl(vfs, BDEV_IOCTL_SYNC, 0, &out);
            }
            return FAT_DISK_OK;
        case FAT_IOCTL_SECTOR_COUNT:
            // There is no fallback for the size of the volume: without an ioctl, an answer or a
            // non-negative count, the request fails.
            answered = vfs->blockdev.ioctl && vfs->blockdev.ioctl(vfs, BDEV_IOCTL_BLOCK_COUNT, 0, &out);
            if (!answered || out < 0) {
                return FAT_DISK_ERROR;
            }
            *static_cast<uint32_t *>(buf) = uint32_t(out);
            return FAT_DISK_OK;
        case FAT_IOCTL_SECTOR_SIZE:
            answered = vfs->blockdev.ioctl && vfs->blockdev.ioctl(vfs, BDEV_IOCTL_BLOCK_SIZE, 0, &out);
            // A missing answer, or one that does not fit the 16-bit result, falls back to 512. The
            // value chosen is also stored in the record, from which flash_ioctl answers later
            // queries.
            if (!answered || out <= 0 || out > 0xFFFF) {
                out = BLOCK;
            }
            *static_cast<uint16_t *>(buf) = uint16_t(out);
            vfs->blockdev.block_size = uint16_t(out);
            return FAT_DISK_OK;
        case FAT_IOCTL_BLOCK_SIZE:
            *static_cast<uint32_t *>(buf) = 1;
            return FAT_DISK_OK;
    }
    return FAT_DISK_PARERR;
}

uint32_t disk_time(void *) { return get_fattime(); }
uint32_t disk_volid(void *) { return make_volid(); }

// --- Fresh volume ----------------------------------------------------------

struct default_file_t {
    const char *path;
    bool directory;
    // Null for directories. A file needs a string, even an empty one, because make_file takes its
    // length.
    const char *content;
};

// Order matters: a directory must come before the files in it, as /sd does. The directory of the
// first entry is made by create_fresh_volume before it walks this table. /lib is the one entry
// whose failure makes the creation fail.
constinit const default_file_t default_files[] = {
    {"/.fseventsd/no_log", false, ""},
    {"/.metadata_never_index", false, ""},
    {"/.Trashes", false, ""},
    {"/.Trash-1000", false, ""},
    {"/sd", true, nullptr},
    {"/sd/placeholder.txt", false, "SD cards mounted at /sd will hide this file from Python.\n"},
    {"/settings.toml", false, ""},
    {"/code.py", false, "print(\"Hello World!\")\n"},
    {"/lib", true, nullptr},
};

fat_result_t make_file(fat_volume_t *fs, const char *path, const char *content) {
    fat_file_t f;
    fat_result_t res = fat_open(fs, &f, path, FAT_WRITE | FAT_CREATE_ALWAYS);
    if (res != FR_OK) {
        return res;
    }
    uint32_t len = uint32_t(strlen(content)), done = 0;
    res = fat_write(&f, content, len, &done);
    // A write can succeed yet store fewer bytes than asked when the volume is full. If 10 of 22
    // bytes were stored, this turns the result into an error.
    if (res == FR_OK && done != len) {
        res = FR_DENIED;
    }
    // The file is closed even after a failed write. The write's error takes precedence over that
    // of the close.
    fat_result_t c = fat_close(&f);
    return res != FR_OK ? res : c;
}

// Formats the partition, writes the result back, mounts it and then adds the label, directories
// and default files through that mount. On success the volume is left mounted in vfs->fatfs, so
// filesystem_init does not mount it again.
bool create_fresh_volume(fs_user_mount_t *vfs) {
    uint8_t work[BLOCK];
    fat_mkfs_opt_t opt = {FAT_FMT_ANY, 0, 0, 0};
    supervisor_flash_prepare_new_volume();
    if (fat_mkfs(&fs_user_mount_disk_ops, vfs, vfs->partition, &opt, work, sizeof(work)) != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    fat_volume_t *fs = &vfs->fatfs;
    if (fat_mount(fs, &fs_user_mount_disk_ops, vfs, vfs->partition) != FR_OK) {
        return false;
    }
    if (fat_setlabel(fs, "TALLOW") != FR_OK || fat_mkdir(fs, "/.fseventsd") != FR_OK) {
        return false;
    }
    for (const default_file_t &d : default_files) {
        fat_result_t res = d.directory ? fat_mkdir(fs, d.path) : make_file(fs, d.path, d.content);
        if (res != FR_OK && strcmp(d.path, "/lib") == 0) {
            return false;
        }
    }
    supervisor_flash_flush();
    return true;
}

}  // namespace

// The initializers are positional and must stay in the member order of fat_disk_ops_t.
constinit const fat_disk_ops_t fs_user_mount_disk_ops = {
    disk_initialize, disk_status, disk_read, disk_write, disk_ioctl, disk_time, disk_volid,
};

// --- The drive's block device ---------------------------------------------

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->base.type = nullptr;  // set by the mount table (the VfsFat type)
    // A plain store that drops the write rules and any USB claim. With neither BDEV_USB_WRITABLE
    // nor BDEV_SINGLE_WRITER set, both sides may write until the rules are set again.
    vfs->blockdev.flags = BDEV_NATIVE_CALLS | BDEV_HAS_IOCTL;
    vfs->blockdev.block_size = BLOCK;
    vfs->blockdev.readblocks = flash_read_blocks;
    vfs->blockdev.writeblocks = flash_write_blocks;
    vfs->blockdev.ioctl = flash_ioctl;
    vfs->blockdev.obj = OBJ_NULL_HANDLE;
    // The single partition that build_boot_record describes.
    vfs->partition = 1;
    vfs->lock_count = 0;
}

// Drive blocks are one ahead of flash blocks. A read of 3 blocks from block 0 yields the boot
// record followed by flash blocks 0 and 1; a read from block 5 starts at flash block 4.
int flash_read_blocks(fs_user_mount_t *self, uint8_t *buffer, uint32_t block, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    if (block == 0) {
        build_boot_record(buffer);
        if (count == 1) {
            return 0;
        }
        return supervisor_flash_read_blocks(buffer + BLOCK, 0, count - 1);
    }
    return supervisor_flash_read_blocks(buffer, block - 1, count);
}

int flash_write_blocks(fs_user_mount_t *self, const uint8_t *buffer, uint32_t block, uint32_t count) {
    if (block == 0) {
        // The boot record is synthesized: a write of it alone is accepted
        // and dropped, a longer one would lose the blocks after it.
        return count <= 1 ? 0 : -OS_EINVAL;
    }
    supervisor_flash_lock();
    // Only the change from clean to dirty requests the tick. Requests are counted, and
    // supervisor_flash_flush gives back just one, however many writes came before it.
    if (!filesystem_dirty) {
        filesystem_dirty = true;
        supervisor_enable_tick();
    }
    int r = supervisor_flash_write_blocks(buffer, block - 1, count);
    supervisor_flash_unlock();
    return r;
}

bool flash_ioctl(fs_user_mount_t *self, uint32_t cmd, uint32_t arg, vl_int_t *out) {
    *out = 0;
    switch (cmd) {
        case BDEV_IOCTL_INIT:
            supervisor_flash_init();
            return true;
        case BDEV_IOCTL_DEINIT:
        case BDEV_IOCTL_SYNC:
            supervisor_flash_flush();
            return true;
        // One more than the flash layer has, for the boot record: 4096 flash blocks are reported
        // as 4097.
        case BDEV_IOCTL_BLOCK_COUNT:
            *out = vl_int_t(supervisor_flash_get_block_count() + 1);
            return true;
        case BDEV_IOCTL_BLOCK_SIZE:
            *out = self->blockdev.block_size;
            return true;
    }
    return false;
}

int supervisor_flash_flush() {
    // Under the layer's mutex, so that a write from the USB thread cannot
    // fall between the write-back and the clearing of the dirty state.
    supervisor_flash_lock();
    int r = port_internal_flash_flush();
    // Testing the dirty state keeps the tick requests balanced: flushing a clean drive must not
    // give back a request that no write made.
    if (r == 0 && filesystem_dirty) {
        filesystem_dirty = false;
        supervisor_disable_tick();
    }
    supervisor_flash_unlock();
    return r;
}

// --- The drive -------------------------------------------------------------

bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_tallow_usermount;
    _tallow_present = false;
    vfs->blockdev.flags = 0;
    supervisor_flash_init_vfs(vfs);
    fat_result_t res = fat_mount(&vfs->fatfs, &fs_user_mount_disk_ops, vfs, vfs->partition);
    // A failed mount leads to formatting only if no file system was found and create_allowed is
    // set. Any other error returns false, so a volume that merely failed to read is not
    // overwritten. force_create passes both tests and formats even after a successful mount.
    if (res == FR_NO_FILESYSTEM && !create_allowed && !force_create) {
        return false;
    }
    if (res != FR_OK && res != FR_NO_FILESYSTEM && !force_create) {
        return false;
    }
    if (res != FR_OK || force_create) {
        if (!create_fresh_volume(vfs)) {
            return false;
        }
    }
    // Set before the mount table is told, so filesystem_tallow already returns the record during
    // that call.
    _tallow_present = true;
    vl_vfs_mount_internal_drive(vfs);
    return true;
}

bool filesystem_present() { return _tallow_present; }

fs_user_mount_t *filesystem_tallow() { return _tallow_present ? &_tallow_usermount : nullptr; }

void filesystem_flush() {
    // Held across both steps so that no write can land between the write-back and the release of
    // the cache. supervisor_flash_flush takes the same lock again, so it has to be recursive.
    supervisor_flash_lock();
    supervisor_flash_flush();
    supervisor_flash_release_cache();
    filesystem_flush_interval_ms = FLUSH_INTERVAL;
    supervisor_flash_unlock();
}

// Acts on the static record whether or not the drive is mounted. filesystem_init resets the flags,
// so a rule set before it is lost.
void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    filesystem_set_writable_by_usb(&_tallow_usermount, usb_writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_tallow_usermount, concurrent_write_protection);
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, BDEV_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection) {
    set_flag(vfs, BDEV_SINGLE_WRITER, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_protection) {
    set_flag(vfs, BDEV_IGNORE_PROTECTION, ignore_protection);
}

// Python is shut out only when both rule bits are set and protection is not ignored: 0x30 gives
// false, while 0x10, 0x20 and 0xB0 give true. The word is loaded once, so all tests see the same
// state.
bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs) {
    uint16_t f = __atomic_load_n(&vfs->blockdev.flags, __ATOMIC_ACQUIRE);
    return (f & BDEV_IGNORE_PROTECTION) || (f & (BDEV_USB_WRITABLE | BDEV_SINGLE_WRITER)) !=
                                               (BDEV_USB_WRITABLE | BDEV_SINGLE_WRITER);
}

// The counterpart for the host: 0x20 gives false, while 0x00, 0x30 and 0xA0 give true. With
// BDEV_SINGLE_WRITER set and protection not ignored, exactly one side may write.
bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs) {
    uint16_t f = __atomic_load_n(&vfs->blockdev.flags, __ATOMIC_ACQUIRE);
    return !(f & BDEV_SINGLE_WRITER) || (f & (BDEV_USB_WRITABLE | BDEV_IGNORE_PROTECTION));
}

bool blockdev_lock(fs_user_mount_t *vfs) {
    // Test and set in one step: of two claims at once, one wins.
    return !(set_flag(vfs, BDEV_USB_LOCKED, true) & BDEV_USB_LOCKED);
}

// Clears the claim no matter who made it, so only the holder of a successful blockdev_lock may
// call this.
void blockdev_unlock(fs_user_mount_t *vfs) { set_flag(vfs, BDEV_USB_LOCKED, false); }

void filesystem_tick() {
    uint32_t n = filesystem_flush_interval_ms;
    if (n == 0) {
        return;
    }
    if (n == 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = FLUSH_INTERVAL;
    } else {
        filesystem_flush_interval_ms = n - 1;
    }
}

void filesystem_background() {
    if (!filesystem_flush_requested) {
        return;
    }
    // Cleared before the flush, so a request raised by the tick while the flush runs is kept for
    // the next pass.
    filesystem_flush_requested = false;
    supervisor_flash_flush();
    filesystem_flush_interval_ms = FLUSH_INTERVAL;
}

bool filesystem_is_dirty() { return filesystem_dirty; }

uint32_t filesystem_flush_countdown() { return filesystem_flush_interval_ms; }

uint32_t get_fattime() { return FIXED_FATTIME; }

uint32_t make_volid() {
    uint32_t id = 0;
    if (os_random_get(&id, sizeof(id)) == 0) {
        return id;
    }
    uint8_t uid[32];
    int n = os_hwinfo_get_device_id(uid, sizeof(uid));
    // An error or an identifier shorter than four bytes is not used, since the copy would then
    // read bytes of uid that were never filled.
    if (n >= 4) {
        memcpy(&id, uid, 4);
    }
    return id;
}
