// VfsFat: a FAT volume as a file-system object, over the internal drive or
// over any block device, and its file objects.
#pragma once

#include "lib/fat/fat.h"
#include "py/obj.h"
#include "supervisor/shared/filesystem.h"

extern const vl_obj_type_t vl_vfs_fat_type;
extern const vl_obj_type_t vl_type_vfs_fat_fileio;
extern const vl_obj_type_t vl_type_vfs_fat_textio;

// The OSError number of each FAT result code.
extern const uint8_t fresult_to_errno_table[FAT_RESULT_COUNT];
inline int fresult_to_errno(fat_result_t res) {
    return res < FAT_RESULT_COUNT ? fresult_to_errno_table[res] : 5;
}
// OSError with the number for res (res is not FR_OK).
VL_NORETURN void vl_vfs_fat_raise(fat_result_t res);

// Block devices written in C (an SD card) put this record in their type's
// protocol slot; a VfsFat over such an object calls the functions directly
// instead of Python methods. Same results as the record's entry points.
constexpr uint16_t VL_BLOCKDEV_PROTOCOL = 0x4244;
struct vl_blockdev_proto_t {
    uint16_t name;   // VL_BLOCKDEV_PROTOCOL
    int (*readblocks)(vl_obj_t self, uint8_t *buf, uint32_t block, uint32_t count);
    int (*writeblocks)(vl_obj_t self, const uint8_t *buf, uint32_t block, uint32_t count);  // may be null
    bool (*ioctl)(vl_obj_t self, uint32_t cmd, uint32_t arg, vl_int_t *out);
};

// Binds a block-device object: a native one through its protocol record;
// otherwise readblocks is required, writeblocks and ioctl are optional, and
// without ioctl, count (required) and sync are used.
void vl_vfs_fat_bind_blockdev(fs_user_mount_t *vfs, vl_obj_t bdev);

// A new VfsFat over a block device, mounted when it holds a FAT volume
// (BDEV_NO_FILESYSTEM otherwise).
fs_user_mount_t *vl_vfs_fat_new(vl_obj_t bdev);

// open(path, mode) of a mounted volume.
vl_obj_t vl_vfs_fat_file_open(vl_obj_t vfs, vl_obj_t path, vl_obj_t mode);

// FAT date and time (date in the high half) as seconds since 1970, and back.
uint32_t vl_vfs_fat_time_to_seconds(uint16_t fdate, uint16_t ftime);
void vl_vfs_fat_seconds_to_time(uint32_t seconds, uint16_t *fdate, uint16_t *ftime);
