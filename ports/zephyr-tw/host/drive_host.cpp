// The simulated drive around a one-shot run of the simulator.
#include "host/host_files.h"

#include "extmod/vfs.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"

// Reports only whether a drive is mounted. The interpreter's VFS start and both path entries
// happen either way, and filesystem_init runs only when no drive is present yet.
bool host_drive_start() {
    bool mounted = filesystem_present() || filesystem_init(true, false);
    if (mounted) {
        fs_user_mount_t *drive = filesystem_tallow();
        filesystem_set_concurrent_write_protection(drive, true);
        filesystem_set_writable_by_usb(drive, true);
    }
    vl_vfs_interpreter_start();
    vl_obj_t path = VL_STATE_VM(vl_sys_path);
    vl_obj_list_append(path, VL_OBJ_NEW_QSTR(VL_QSTR__slash_));
    vl_obj_list_append(path, VL_OBJ_NEW_QSTR(VL_QSTR__slash_lib));
    return mounted;
}

void host_drive_stop() { vl_vfs_umount_program_mounts(); }

void host_drive_flush() {
    // With no drive mounted the flush is skipped, so this can be called whatever host_drive_start
    // returned.
    if (filesystem_present()) {
        filesystem_flush();
    }
}
