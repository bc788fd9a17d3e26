// The mass-storage disk driver: the host's claim and the write rules,
// ranges, the synthesized boot record, flash failures, and the sync that
// resumes and triggers auto-reload.
#include "ports/zephyr-tw/supervisor/usb.h"

#include <gtest/gtest.h>

#include "supervisor/shared/reload.h"

#include "tests/unit/vm_fixture.h"

#include <atomic>
#include <thread>

#include <cstring>
#include <string>
#include <vector>

#include "ports/zephyr-tw/host/sim.h"
#include "ports/zephyr-tw/supervisor/flash.h"
#include "supervisor/shared/filesystem.h"

namespace {

std::string log_text;

void capture_log(void *, const char *text, size_t len) { log_text.append(text, len); }


class UsbDisk : public ::testing::Test {
protected:
    void SetUp() override {
        supervisor_flash_deinit();
        ASSERT_EQ(sim_flash_open(nullptr), 0);
        log_text.clear();
        sim_log_set_hook(capture_log, nullptr);
    }
    void TearDown() override {
        sim_log_set_hook(nullptr, nullptr);
        sim_flash_power_restore();
        supervisor_flash_release_cache();
        supervisor_flash_deinit();
    }
    void mount() {
        ASSERT_TRUE(filesystem_init(true, false));
        filesystem_set_internal_concurrent_write_protection(true);
        filesystem_set_internal_writable_by_usb(true);
    }
    uint32_t sectors() {
        uint32_t n = 0;
        EXPECT_EQ(_zephyr_disk_ioctl(nullptr, OS_DISK_IOCTL_GET_SECTOR_COUNT, &n), 0);
        return n;
    }
};

std::vector<uint8_t> block(uint8_t seed, size_t n = 1) {
    std::vector<uint8_t> b(512 * n);
    for (size_t i = 0; i < b.size(); i++) {
        b[i] = uint8_t(seed + i * 3);
    }
    return b;
}

TEST_F(UsbDisk, ClaimAndWriteRules) {
    // (The drive is not mounted in this process yet.)
    EXPECT_EQ(_zephyr_disk_status(nullptr), OS_DISK_STATUS_NOMEDIA);
    mount();
    fs_user_mount_t *vfs = filesystem_tallow();
    EXPECT_EQ(_zephyr_disk_status(nullptr), OS_DISK_STATUS_OK);
    EXPECT_TRUE(vfs->blockdev.flags & BDEV_USB_LOCKED);
    EXPECT_EQ(_zephyr_disk_status(nullptr), OS_DISK_STATUS_OK);   // claimed once, stays ready

    // Python took the drive (remount): the host sees a write-protected disk
    // and its writes are refused, leaving the drive unchanged.
    filesystem_set_internal_writable_by_usb(false);
    EXPECT_TRUE(filesystem_is_writable_by_python(vfs));
    EXPECT_EQ(_zephyr_disk_status(nullptr), OS_DISK_STATUS_WR_PROTECT);
    uint32_t last = sectors() - 1;
    std::vector<uint8_t> before(512), after(512);
    ASSERT_EQ(_zephyr_disk_read(nullptr, before.data(), last, 1), 0);
    std::vector<uint8_t> data = block(7);
    EXPECT_EQ(_zephyr_disk_write(nullptr, data.data(), last, 1), -OS_EROFS);
    ASSERT_EQ(_zephyr_disk_read(nullptr, after.data(), last, 1), 0);
    EXPECT_EQ(before, after);

    // Both may write when protection is off.
    filesystem_set_internal_concurrent_write_protection(false);
    EXPECT_EQ(_zephyr_disk_status(nullptr), OS_DISK_STATUS_OK);
    EXPECT_EQ(_zephyr_disk_write(nullptr, data.data(), last, 1), 0);
    ASSERT_EQ(_zephyr_disk_read(nullptr, after.data(), last, 1), 0);
    EXPECT_EQ(after, data);
}

TEST_F(UsbDisk, RangesBootRecordAndFlashErrors) {
    mount();
    uint32_t n = sectors();
    EXPECT_EQ(n, (SIM_FLASH_AREA_SIZE - 2 * SIM_FLASH_PAGE_SIZE) / 512 + 1);
    uint32_t size = 0;
    EXPECT_EQ(_zephyr_disk_ioctl(nullptr, OS_DISK_IOCTL_GET_SECTOR_SIZE, &size), 0);
    EXPECT_EQ(size, 512u);

    std::vector<uint8_t> buf(1024);
    struct {
        uint32_t sector, count;
    } outside[] = {{n, 1}, {n - 1, 2}, {0xFFFFFFFF, 2}};
    for (auto &c : outside) {
        EXPECT_EQ(_zephyr_disk_read(nullptr, buf.data(), c.sector, c.count), -OS_EIO);
        EXPECT_EQ(_zephyr_disk_write(nullptr, buf.data(), c.sector, c.count), -OS_EIO);
    }

    // A whole-disk write from sector 0: the boot record stays synthesized,
    // the blocks after it are written.
    std::vector<uint8_t> mbr(512);
    ASSERT_EQ(_zephyr_disk_read(nullptr, mbr.data(), 0, 1), 0);
    uint32_t last = n - 3;
    std::vector<uint8_t> three = block(40, 3);
    std::vector<uint8_t> junk = block(90);
    ASSERT_EQ(_zephyr_disk_write(nullptr, junk.data(), 0, 1), 0);   // accepted and dropped
    // Sectors 1 and 2 belong to the volume: write them back as they were,
    // with a changed boot record in front.
    std::vector<uint8_t> keep(1536);
    ASSERT_EQ(_zephyr_disk_read(nullptr, keep.data(), 0, 3), 0);
    std::memset(keep.data(), 0xAB, 512);
    ASSERT_EQ(_zephyr_disk_write(nullptr, keep.data(), 0, 3), 0);
    std::vector<uint8_t> now(1536);
    ASSERT_EQ(_zephyr_disk_read(nullptr, now.data(), 0, 3), 0);
    EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.begin() + 512), mbr);
    EXPECT_TRUE(std::equal(now.begin() + 512, now.end(), keep.begin() + 512));

    // A flash failure is an I/O error for the host, never a success.
    ASSERT_EQ(_zephyr_disk_write(nullptr, three.data(), last, 3), 0);
    ASSERT_EQ(_zephyr_disk_ioctl(nullptr, OS_DISK_IOCTL_CTRL_SYNC, nullptr), 0);
    sim_flash_cut_power(sim_flash_op_t::write, 0, 0);
    std::vector<uint8_t> other = block(77, 3);
    int w = _zephyr_disk_write(nullptr, other.data(), last, 3);
    int s = _zephyr_disk_ioctl(nullptr, OS_DISK_IOCTL_CTRL_SYNC, nullptr);
    EXPECT_TRUE(w == -OS_EIO || s == -OS_EIO) << w << " " << s;
    EXPECT_EQ(_zephyr_disk_read(nullptr, buf.data(), 1, 1), -OS_EIO);

    EXPECT_EQ(_zephyr_disk_ioctl(nullptr, 0x63, nullptr), -OS_ENOTSUP);
    EXPECT_NE(log_text.find("Unsupported disk ioctl 63\n"), std::string::npos);
}

TEST_F(UsbDisk, HostWriteKeepsTheLibraryWindowCurrent) {
    mount();
    fat_volume_t *fs = &filesystem_tallow()->fatfs;
    fat_fileinfo_t fi;
    ASSERT_EQ(fat_stat(fs, "/code.py", &fi), FR_OK);   // loads a directory sector
    uint32_t win = fs->win_sector;
    ASSERT_GT(win, 2u);
    // A host write of several sectors with the window's sector in the
    // middle: the window holds the host's data afterwards.
    std::vector<uint8_t> data(512 * 4);
    ASSERT_EQ(_zephyr_disk_read(nullptr, data.data(), win - 2, 4), 0);
    data[2 * 512 + 100] ^= 0x5A;
    ASSERT_EQ(_zephyr_disk_write(nullptr, data.data(), win - 2, 4), 0);
    EXPECT_EQ(std::memcmp(fs->win, data.data() + 2 * 512, 512), 0);
    EXPECT_FALSE(fs->win_dirty);
}

TEST_F(UsbDisk, SyncAfterContentWritesTriggersReload) {
    mount();
    if (!filesystem_tallow()) {
        GTEST_SKIP();
    }
    // The reload request is the interpreter's pending exception.
    vmtest::vm_start();
    autoreload_enable();
    // A sync ends whatever earlier tests wrote.
    ASSERT_EQ(_zephyr_disk_ioctl(nullptr, OS_DISK_IOCTL_CTRL_SYNC, nullptr), 0);
    autoreload_reset();
    std::vector<uint8_t> b0(512);
    ASSERT_EQ(_zephyr_disk_read(nullptr, b0.data(), 0, 1), 0);
    // Only the boot record: nothing reaches the FAT area, no reload.
    ASSERT_EQ(_zephyr_disk_write(nullptr, b0.data(), 0, 1), 0);
    ASSERT_EQ(_zephyr_disk_ioctl(nullptr, OS_DISK_IOCTL_CTRL_SYNC, nullptr), 0);
    EXPECT_FALSE(autoreload_pending());
    uint32_t last = sectors() - 1;
    std::vector<uint8_t> data = block(3);
    ASSERT_EQ(_zephyr_disk_write(nullptr, data.data(), last, 1), 0);
    EXPECT_FALSE(autoreload_pending());   // not before the sync
    autoreload_trigger();                 // and held off until it
    EXPECT_FALSE(autoreload_pending());
    ASSERT_EQ(_zephyr_disk_ioctl(nullptr, OS_DISK_IOCTL_CTRL_SYNC, nullptr), 0);
    EXPECT_TRUE(autoreload_pending());
    EXPECT_EQ(VL_STATE_THREAD(vl_pending_exception), VL_STATE_VM(vl_reload_exception));
    VL_STATE_THREAD(vl_pending_exception) = OBJ_NULL_HANDLE;
    autoreload_reset();
    ASSERT_EQ(_zephyr_disk_ioctl(nullptr, OS_DISK_IOCTL_CTRL_SYNC, nullptr), 0);
    EXPECT_FALSE(autoreload_pending());   // once per batch of writes
    vmtest::vm_stop();
}

}  // namespace

namespace {

// The interpreter thread remounting while the USB thread claims and the
// claim is released again: no change of one thread is lost to the other.
TEST(DriveFlags, ConcurrentChangesKeepEachOthersBits) {
    static fs_user_mount_t vfs{};
    supervisor_flash_init_vfs(&vfs);
    constexpr int N = 200000;
    std::thread usb([] {
        for (int i = 0; i < N; i++) {
            blockdev_lock(&vfs);
            blockdev_unlock(&vfs);
        }
    });
    for (int i = 0; i < N; i++) {
        filesystem_set_writable_by_usb(&vfs, i & 1);
        filesystem_set_concurrent_write_protection(&vfs, !(i & 1));
    }
    usb.join();
    uint16_t f = vfs.blockdev.flags;
    EXPECT_EQ(f & (BDEV_USB_WRITABLE | BDEV_SINGLE_WRITER), BDEV_USB_WRITABLE);   // last: i odd
    EXPECT_EQ(f & BDEV_USB_LOCKED, 0);
    EXPECT_EQ(f & (BDEV_NATIVE_CALLS | BDEV_HAS_IOCTL), BDEV_NATIVE_CALLS | BDEV_HAS_IOCTL);
    // two claims at once: exactly one wins
    std::atomic<int> wins{0};
    for (int round = 0; round < 200; round++) {
        blockdev_unlock(&vfs);
        std::thread a([&] { wins += blockdev_lock(&vfs); });
        std::thread b([&] { wins += blockdev_lock(&vfs); });
        a.join();
        b.join();
    }
    EXPECT_EQ(wins.load(), 200);
}

}  // namespace
