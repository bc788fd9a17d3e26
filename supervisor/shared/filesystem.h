// The internal drive and the mounted-volume record.
//
// The drive is a FAT volume in the board's flash (ports/zephyr-tw/supervisor/
// flash.h). Its block device has one block more than the flash layer: block 0
// is a master boot record built on every read, whose single partition covers
// the flash blocks, so drive block n is flash block n - 1.
//
// Every mounted volume (the drive and the volumes programs mount) is an
// fs_user_mount_t: a block device description plus the FAT library's volume
// state. The FAT library reaches any record's block device through
// fs_user_mount_disk_ops, which also applies the write rules: a volume
// Python may not write is reported write-protected.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/fat/fat.h"
#include "py/obj.h"

// Block-device flags.
constexpr uint16_t BDEV_NATIVE_CALLS = 0x01;       // entry points are C functions
constexpr uint16_t BDEV_HAS_IOCTL = 0x04;
constexpr uint16_t BDEV_NO_FILESYSTEM = 0x08;      // no FAT volume when the record was made
constexpr uint16_t BDEV_USB_WRITABLE = 0x10;
constexpr uint16_t BDEV_SINGLE_WRITER = 0x20;      // only one of USB host and Python may write
constexpr uint16_t BDEV_USB_LOCKED = 0x40;         // the USB side has claimed the volume
constexpr uint16_t BDEV_IGNORE_PROTECTION = 0x80;  // both sides may write

// Block-device control commands.
enum : uint32_t {
    BDEV_IOCTL_INIT = 1,
    BDEV_IOCTL_DEINIT = 2,
    BDEV_IOCTL_SYNC = 3,
    BDEV_IOCTL_BLOCK_COUNT = 4,
    BDEV_IOCTL_BLOCK_SIZE = 5,
};

struct fs_user_mount_t;

// Entry points of a block device. A native device points them at its C
// functions; a Python block device points them at functions that call its
// readblocks, writeblocks and ioctl methods (held in `obj`).
// Transfers return 0 or a negative error number.
typedef int (*vl_vfs_readblocks_t)(fs_user_mount_t *self, uint8_t *buf, uint32_t block, uint32_t count);
typedef int (*vl_vfs_writeblocks_t)(fs_user_mount_t *self, const uint8_t *buf, uint32_t block, uint32_t count);
// Control: false when the device gives no answer (an unknown command, or a
// Python method returning None); otherwise *out holds the answer.
typedef bool (*vl_vfs_ioctl_t)(fs_user_mount_t *self, uint32_t cmd, uint32_t arg, vl_int_t *out);

struct vl_vfs_blockdev_t {
    uint16_t flags;
    uint16_t block_size;
    vl_vfs_readblocks_t readblocks;
    vl_vfs_writeblocks_t writeblocks;  // null: the device cannot be written
    vl_vfs_ioctl_t ioctl;              // null unless BDEV_HAS_IOCTL
    vl_obj_t obj;                      // the Python block device, if any
};

struct fs_user_mount_t {
    vl_obj_base_t base;
    vl_vfs_blockdev_t blockdev;
    uint8_t partition;                 // passed to fat_mount / fat_mkfs
    uint16_t lock_count;
    fat_volume_t fatfs;
};

// The FAT library's sector layer for any record (ctx is the record).
extern const fat_disk_ops_t fs_user_mount_disk_ops;

// ---------------------------------------------------------------------------
// The drive.

// Mounts the drive, creating a fresh volume when none is found and
// create_allowed, or always with force_create. True when mounted.
bool filesystem_init(bool create_allowed, bool force_create);
bool filesystem_present();
// The drive's record, or null when it is not mounted.
fs_user_mount_t *filesystem_tallow();
// Write back the cache and release it; restarts the flush countdown.
void filesystem_flush();

// Called when the drive has been mounted: the mount table (extmod/vfs.cpp)
// enters the record as the only mount, at "/", and makes it the current
// one.
void vl_vfs_mount_internal_drive(fs_user_mount_t *drive);

// The FAT record that holds path (the drive for "/"), or null when no
// mount holds it or the mount is not a FAT volume; *path_under_mount is the
// path with the mount's prefix removed. Built on the mount table.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount);

// Write rules.
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_protection);
bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs);
// The USB side's claim: false when already claimed.
bool blockdev_lock(fs_user_mount_t *vfs);
void blockdev_unlock(fs_user_mount_t *vfs);

// Background flush: filesystem_tick runs in the tick interrupt, the
// background pass runs on the main thread.
void filesystem_tick();
void filesystem_background();
// State of the background flush (read by tests and the status code).
bool filesystem_is_dirty();
uint32_t filesystem_flush_countdown();

// Timestamp written into directory entries, and the serial of new volumes.
uint32_t get_fattime();
uint32_t make_volid();

// ---------------------------------------------------------------------------
// The drive's block device.

void supervisor_flash_init_vfs(fs_user_mount_t *vfs);
int flash_read_blocks(fs_user_mount_t *self, uint8_t *buffer, uint32_t block, uint32_t count);
int flash_write_blocks(fs_user_mount_t *self, const uint8_t *buffer, uint32_t block, uint32_t count);
bool flash_ioctl(fs_user_mount_t *self, uint32_t cmd, uint32_t arg, vl_int_t *out);
// Write back the flash cache (keeping it); once written back, the drive is
// clean and its use of the supervisor tick ends. Returns 0 or a negative
// error; on failure the drive stays dirty so the next flush retries.
int supervisor_flash_flush();
