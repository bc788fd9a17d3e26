// The mass-storage disk driver: the USB host's view of the internal drive.
// Runs on the USB stack's thread; the drive's flash layer serialises access
// with its mutex.
//
// The host claims the drive at its first status query and keeps the claim.
// A host write is refused as write-protected whenever the write rules do
// not let the USB side write, and a flash failure is reported as an I/O
// error, so the host never believes lost data was stored.
#include "os/sys.h"
#include "ports/zephyr-tw/supervisor/usb.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Both flags are written on the USB thread only; single-byte atomics keep
// readers on other threads (tests, status) from seeing torn state.
uint8_t locked;
uint8_t content_write;

}  // namespace

int _zephyr_disk_init(os_disk_info_t *disk) {
    os_printk("Initializing disk\n");
    return 0;
}

int _zephyr_disk_status(os_disk_info_t *disk) {
    fs_user_mount_t *vfs = filesystem_tallow();
    if (vfs == nullptr) {
        os_printk("Status: No media\n");
        return OS_DISK_STATUS_NOMEDIA;
    }
    if (!filesystem_is_writable_by_usb(vfs)) {
        os_printk("Status: Read-only\n");
        return OS_DISK_STATUS_WR_PROTECT;
    }
    if (!__atomic_load_n(&locked, __ATOMIC_ACQUIRE)) {
        if (!blockdev_lock(vfs)) {
            os_printk("Status: Locked\n");
            return OS_DISK_STATUS_WR_PROTECT;
        }
        __atomic_store_n(&locked, 1, __ATOMIC_RELEASE);
    }
    return OS_DISK_STATUS_OK;
}

int _zephyr_disk_read(os_disk_info_t *disk, uint8_t *buf, uint32_t sector, uint32_t count) {
    fs_user_mount_t *vfs = filesystem_tallow();
    if (vfs == nullptr) {
        return -OS_EIO;
    }
    uint32_t n = 0;
    if (fs_user_mount_disk_ops.ioctl(vfs, FAT_IOCTL_SECTOR_COUNT, &n) != FAT_DISK_OK || sector >= n ||
        count > n - sector) {
        return -OS_EIO;
    }
    if (fs_user_mount_disk_ops.read(vfs, buf, sector, count) != FAT_DISK_OK) {
        return -OS_EIO;
    }
    return 0;
}

int _zephyr_disk_write(os_disk_info_t *disk, const uint8_t *buf, uint32_t sector, uint32_t count) {
    fs_user_mount_t *vfs = filesystem_tallow();
    if (vfs == nullptr) {
        return -OS_EIO;
    }
    if (!filesystem_is_writable_by_usb(vfs)) {
        return -OS_EROFS;
    }
    uint32_t n = 0;
    if (fs_user_mount_disk_ops.ioctl(vfs, FAT_IOCTL_SECTOR_COUNT, &n) != FAT_DISK_OK || sector >= n ||
        count > n - sector) {
        return -OS_EIO;
    }
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    if (sector == 0 && count > 1) {
        // The boot record is synthesized and its write is dropped; the
        // drive refuses it together with other blocks (so that they are
        // not lost), so a host writing a whole image has it split here.
        if (fs_user_mount_disk_ops.write(vfs, buf, 0, 1) != FAT_DISK_OK) {
            return -OS_EIO;
        }
        buf += 512;
        sector = 1;
        count--;
    }
    if (fs_user_mount_disk_ops.write(vfs, buf, sector, count) != FAT_DISK_OK) {
        return -OS_EIO;
    }
    // The FAT library's sector window takes the host's data wherever the
    // window sector falls in the request, so its view stays current and it
    // never writes stale contents back.
    uint32_t win = vfs->fatfs.win_sector;
    if (win != 0 && win >= sector && win - sector < count) {
        fat_sector_written_externally(&vfs->fatfs, win, buf + size_t(win - sector) * 512);
    }
    if (sector >= vfs->fatfs.fatbase) {
        __atomic_store_n(&content_write, 1, __ATOMIC_RELEASE);
    }
    return 0;
}

int _zephyr_disk_ioctl(os_disk_info_t *disk, uint8_t cmd, void *buf) {
    fs_user_mount_t *vfs = filesystem_tallow();
    switch (cmd) {
        case OS_DISK_IOCTL_GET_SECTOR_COUNT: {
            uint32_t n = 0;
            if (vfs == nullptr || fs_user_mount_disk_ops.ioctl(vfs, FAT_IOCTL_SECTOR_COUNT, &n) != FAT_DISK_OK) {
                return -OS_EIO;
            }
            *static_cast<uint32_t *>(buf) = n;
            return 0;
        }
        case OS_DISK_IOCTL_GET_SECTOR_SIZE: {
            uint16_t size = 512;
            if (vfs != nullptr) {
                fs_user_mount_disk_ops.ioctl(vfs, FAT_IOCTL_SECTOR_SIZE, &size);
            }
            *static_cast<uint32_t *>(buf) = size;
            return 0;
        }
        case OS_DISK_IOCTL_CTRL_SYNC: {
            int r = 0;
            if (vfs != nullptr && supervisor_flash_flush() != 0) {
                r = -OS_EIO;
            }
            autoreload_resume(AUTORELOAD_SUSPEND_USB);
            if (__atomic_exchange_n(&content_write, 0, __ATOMIC_ACQ_REL)) {
                autoreload_trigger();
            }
            return r;
        }
        default:
            os_printk("Unsupported disk ioctl %02x\n", unsigned(cmd));
            return -OS_ENOTSUP;
    }
}
