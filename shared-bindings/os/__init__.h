// The os module: paths, directories and files on the mounted volumes, the
// settings file's values, random bytes and the board's identity.
#pragma once

#include "py/obj.h"

vl_obj_t common_hal_os_uname();
void common_hal_os_chdir(vl_obj_t path);
vl_obj_t common_hal_os_getcwd();
// The raw text of key in the settings file, or OBJ_NULL_HANDLE.
vl_obj_t common_hal_os_getenv(const char *key);
vl_obj_t common_hal_os_listdir(vl_obj_t path);
void common_hal_os_mkdir(vl_obj_t path);
void common_hal_os_remove(vl_obj_t path);
void common_hal_os_rename(vl_obj_t old_path, vl_obj_t new_path);
void common_hal_os_rmdir(vl_obj_t path);
vl_obj_t common_hal_os_stat(vl_obj_t path);
vl_obj_t common_hal_os_statvfs(vl_obj_t path);
void common_hal_os_utime(vl_obj_t path, vl_obj_t times);
void common_hal_os_sync();
// False when the random source fails.
bool common_hal_os_urandom(uint8_t *buffer, size_t length);
