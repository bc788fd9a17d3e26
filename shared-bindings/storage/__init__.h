// The storage module: mounting volumes into the path tree, the write rules
// of the mounted volumes, and re-creating the internal drive.
#pragma once

#include "py/obj.h"

void common_hal_storage_mount(vl_obj_t vfs_obj, const char *mount_path, bool readonly);
void common_hal_storage_umount_path(const char *mount_path);
void common_hal_storage_umount_object(vl_obj_t vfs_obj);
void common_hal_storage_remount(const char *mount_path, bool readonly, bool disable_concurrent_write_protection);
vl_obj_t common_hal_storage_getmount(const char *mount_path);
[[noreturn]] void common_hal_storage_erase_filesystem(bool extended);
bool common_hal_storage_disable_usb_drive();
bool common_hal_storage_enable_usb_drive();
