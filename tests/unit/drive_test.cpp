// The internal drive over the simulated NOR flash: the synthesized boot
// record, the page cache and its flush rules (RAM cache and scratch-page
// cache), first-start creation with the default files, the write rules
// between Python and the USB host, the background flush, and power cuts
// that must not lose data that was flushed.
#include "supervisor/shared/filesystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "os/flash_map.h"
#include "ports/zephyr-tw/host/sim.h"
#include "ports/zephyr-tw/supervisor/flash.h"
#include "ports/zephyr-tw/supervisor/port_heap.h"

namespace {

constexpr uint32_t PAGE = SIM_FLASH_PAGE_SIZE;
constexpr uint32_t BPP = PAGE / 512;
constexpr uint32_t FLASH_BLOCKS = (SIM_FLASH_AREA_SIZE - 2 * PAGE) / 512;  // journal and scratch pages

std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> b(512);
    for (size_t i = 0; i < b.size(); i++) {
        b[i] = uint8_t(seed * 13 + i);
    }
    return b;
}

std::vector<uint8_t> peek_block(uint32_t block) {
    std::vector<uint8_t> b(512);
    sim_flash_peek(block * 512, b.data(), 512);
    return b;
}

std::vector<uint8_t> read_block(uint32_t block) {
    std::vector<uint8_t> b(512);
    EXPECT_EQ(supervisor_flash_read_blocks(b.data(), block, 1), 0);
    return b;
}

// What the layer logs while it lives.
struct log_capture_t {
    std::string text;
    log_capture_t() {
        sim_log_set_hook(
            [](void *self, const char *t, size_t len) { static_cast<log_capture_t *>(self)->text.append(t, len); },
            this);
    }
    ~log_capture_t() { sim_log_set_hook(nullptr, nullptr); }
};

// Takes all of the port allocator's memory while it lives, so that the
// RAM cache cannot be allocated.
struct memory_hog_t {
    std::vector<void *> held;
    memory_hog_t() {
        for (size_t size = size_t(1) << 25; size >= 64;) {
            void *p = port_malloc(size, false);
            if (p) {
                held.push_back(p);
            } else {
                size /= 2;
            }
        }
    }
    ~memory_hog_t() {
        for (void *p : held) {
            port_free(p);
        }
    }
};

class Drive : public ::testing::Test {
protected:
    void SetUp() override {
        supervisor_flash_deinit();
        ASSERT_EQ(sim_flash_open(nullptr), 0);
        supervisor_flash_init();
        ASSERT_EQ(supervisor_flash_get_block_count(), FLASH_BLOCKS);
        sim_flash_reset_stats();
    }
    void TearDown() override {
        sim_flash_power_restore();
        supervisor_flash_release_cache();
        supervisor_flash_deinit();
    }
    // Program a block directly, as earlier contents of the flash.
    void preload(uint32_t block, const std::vector<uint8_t> &data) {
        const os_flash_area_t *fa;
        ASSERT_EQ(os_flash_area_open(OS_FLASH_AREA_TALLOW, &fa), 0);
        ASSERT_EQ(os_flash_area_write(fa, block * 512, data.data(), 512), 0);
    }
    // A reboot: RAM state is gone, the flash keeps what was written.
    void reboot() {
        sim_flash_power_restore();
        supervisor_flash_deinit();
        supervisor_flash_init();
    }
    // The whole area's raw contents, and putting them back.
    std::vector<uint8_t> snapshot() {
        std::vector<uint8_t> img(SIM_FLASH_AREA_SIZE);
        sim_flash_peek(0, img.data(), img.size());
        return img;
    }
    void restore(const std::vector<uint8_t> &img) {
        const os_flash_area_t *fa;
        ASSERT_EQ(os_flash_area_open(OS_FLASH_AREA_TALLOW, &fa), 0);
        ASSERT_EQ(os_flash_area_erase(fa, 0, img.size()), 0);
        ASSERT_EQ(os_flash_area_write(fa, 0, img.data(), img.size()), 0);
    }
    fat_volume_t *fs() { return &filesystem_tallow()->fatfs; }
    std::string get(const char *path) {
        fat_file_t f;
        std::string out;
        if (fat_open(fs(), &f, path, FAT_READ) != FR_OK) {
            return "<missing>";
        }
        char buf[256];
        uint32_t done;
        while (fat_read(&f, buf, sizeof(buf), &done) == FR_OK && done) {
            out.append(buf, done);
        }
        fat_close(&f);
        return out;
    }
    fat_result_t put(const char *path, const std::string &s) {
        fat_file_t f;
        fat_result_t r = fat_open(fs(), &f, path, FAT_WRITE | FAT_CREATE_ALWAYS);
        if (r != FR_OK) {
            return r;
        }
        uint32_t done;
        r = fat_write(&f, s.data(), uint32_t(s.size()), &done);
        fat_result_t c = fat_close(&f);
        return r != FR_OK ? r : c;
    }
};

TEST_F(Drive, BootRecordIsSynthesized) {
    fs_user_mount_t vfs{};
    supervisor_flash_init_vfs(&vfs);
    vl_int_t n;
    ASSERT_TRUE(flash_ioctl(&vfs, BDEV_IOCTL_BLOCK_COUNT, 0, &n));
    EXPECT_EQ(uint32_t(n), FLASH_BLOCKS + 1);
    ASSERT_TRUE(flash_ioctl(&vfs, BDEV_IOCTL_BLOCK_SIZE, 0, &n));
    EXPECT_EQ(n, 512);
    EXPECT_FALSE(flash_ioctl(&vfs, 6, 0, &n));
    EXPECT_FALSE(flash_ioctl(&vfs, 0, 0, &n));
    EXPECT_EQ(n, 0);

    preload(0, pattern(1));  // whatever flash holds
    uint8_t b[1024];
    ASSERT_EQ(flash_read_blocks(&vfs, b, 0, 2), 0);
    uint8_t want[512] = {};
    const uint8_t part[16] = {0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0,
                              uint8_t(FLASH_BLOCKS), uint8_t(FLASH_BLOCKS >> 8), 0, 0};
    memcpy(want + 446, part, 16);
    want[510] = 0x55;
    want[511] = 0xAA;
    EXPECT_EQ(memcmp(b, want, 512), 0);
    EXPECT_EQ(memcmp(b + 512, pattern(1).data(), 512), 0) << "drive block 1 is flash block 0";

    // Block 0 alone is accepted and changes nothing; with more, refused.
    sim_flash_reset_stats();
    memset(b, 0xA5, sizeof(b));
    EXPECT_EQ(flash_write_blocks(&vfs, b, 0, 1), 0);
    EXPECT_NE(flash_write_blocks(&vfs, b, 0, 2), 0);
    EXPECT_EQ(sim_flash_stats().writes, 0u);
    EXPECT_EQ(peek_block(0), pattern(1));
    // Past the end.
    EXPECT_NE(flash_read_blocks(&vfs, b, FLASH_BLOCKS + 1, 1), 0);
    EXPECT_NE(flash_write_blocks(&vfs, b, FLASH_BLOCKS, 2), 0);
}

TEST_F(Drive, ErasedBlocksAreProgrammedInPlace) {
    auto d = pattern(7);
    ASSERT_EQ(supervisor_flash_write_blocks(d.data(), 20, 1), 0);
    EXPECT_EQ(sim_flash_stats().erases, 0u);
    EXPECT_EQ(peek_block(20), d) << "no cache, no erase";
    EXPECT_EQ(read_block(20), d);
}

TEST_F(Drive, OnePageFlushErasesOnce) {
    // Page 2 holds earlier data in every block.
    for (uint32_t i = 0; i < BPP; i++) {
        preload(2 * BPP + i, pattern(uint8_t(i)));
    }
    sim_flash_reset_stats();
    auto a = pattern(100), b = pattern(101);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 2 * BPP + 1, 1), 0);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 2 * BPP + 5, 1), 0);
    EXPECT_EQ(sim_flash_stats().erases, 0u);
    EXPECT_EQ(read_block(2 * BPP + 1), a) << "read from the cache";
    EXPECT_EQ(peek_block(2 * BPP + 1), pattern(1)) << "flash untouched until the flush";
    ASSERT_EQ(port_internal_flash_flush(), 0);
    EXPECT_EQ(sim_flash_stats().pages_erased, 1u);
    for (uint32_t i = 0; i < BPP; i++) {
        auto want = i == 1 ? a : i == 5 ? b : pattern(uint8_t(i));
        EXPECT_EQ(peek_block(2 * BPP + i), want) << "row " << i;
    }
    // Flushing a clean cache does nothing; a write to another page writes
    // this one back first (here: clean, so no erase).
    ASSERT_EQ(port_internal_flash_flush(), 0);
    EXPECT_EQ(sim_flash_stats().pages_erased, 1u);
    preload(5 * BPP, pattern(50));
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 5 * BPP, 1), 0);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 2 * BPP + 2, 1), 0);  // back to page 2
    // Page 5 is written back on the switch: its erase, and one of the
    // scratch page, which still held page 2's copy.
    EXPECT_EQ(sim_flash_stats().pages_erased, 3u) << "page 5 written back on the switch";
    EXPECT_EQ(peek_block(5 * BPP), a);
    ASSERT_EQ(supervisor_flash_release_cache(), 0);
    EXPECT_EQ(peek_block(2 * BPP + 2), b);
    EXPECT_EQ(peek_block(2 * BPP + 1), a);
}

TEST_F(Drive, WithoutRamTheScratchPageCaches) {
    for (uint32_t i = 0; i < BPP; i++) {
        preload(3 * BPP + i, pattern(uint8_t(40 + i)));
    }
    // Take all memory so that the RAM cache cannot be allocated.
    std::vector<void *> held;
    for (size_t size = size_t(1) << 25; size >= 64;) {
        void *p = port_malloc(size, false);
        if (p) {
            held.push_back(p);
        } else {
            size /= 2;
        }
    }
    auto a = pattern(1), b = pattern(2), c = pattern(3);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 3 * BPP + 0, 1), 0);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 3 * BPP + 6, 1), 0);
    EXPECT_EQ(read_block(3 * BPP + 6), b);
    // Writing the same block again must not program over the scratch copy.
    ASSERT_EQ(supervisor_flash_write_blocks(c.data(), 3 * BPP + 6, 1), 0);
    EXPECT_EQ(read_block(3 * BPP + 6), c);
    EXPECT_EQ(read_block(3 * BPP + 3), pattern(43));
    ASSERT_EQ(supervisor_flash_release_cache(), 0);
    for (void *p : held) {
        port_free(p);
    }
    for (uint32_t i = 0; i < BPP; i++) {
        auto want = i == 0 ? a : i == 6 ? c : pattern(uint8_t(40 + i));
        EXPECT_EQ(peek_block(3 * BPP + i), want) << "row " << i;
    }
}

TEST_F(Drive, FailedWriteBackKeepsTheData) {
    for (uint32_t i = 0; i < BPP; i++) {
        preload(4 * BPP + i, pattern(uint8_t(i)));
    }
    preload(6 * BPP, pattern(9));
    auto a = pattern(77);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 4 * BPP + 2, 1), 0);
    // The erase fails before it starts: the page keeps its old contents and
    // the cache keeps the new block.
    sim_flash_cut_power(sim_flash_op_t::erase, 0, 0);
    EXPECT_NE(port_internal_flash_flush(), 0);
    EXPECT_NE(supervisor_flash_release_cache(), 0);
    // A write to another page cannot evict the unsaved page either.
    EXPECT_NE(supervisor_flash_write_blocks(a.data(), 6 * BPP, 1), 0);
    sim_flash_power_restore();
    EXPECT_EQ(peek_block(4 * BPP + 2), pattern(2));
    EXPECT_EQ(read_block(4 * BPP + 2), a);
    ASSERT_EQ(supervisor_flash_release_cache(), 0);
    EXPECT_EQ(peek_block(4 * BPP + 2), a);
    EXPECT_EQ(peek_block(4 * BPP + 3), pattern(3));
}

TEST_F(Drive, FreshVolumeHasTheDefaultFiles) {
    ASSERT_FALSE(filesystem_init(false, false)) << "no volume and creation not allowed";
    EXPECT_FALSE(filesystem_present());
    EXPECT_EQ(filesystem_tallow(), nullptr);
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_TRUE(filesystem_present());
    EXPECT_FALSE(filesystem_is_dirty()) << "flushed after creation";

    char label[12];
    ASSERT_EQ(fat_getlabel(fs(), label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TALLOW");
    EXPECT_EQ(fs()->volbase, 1u);
    EXPECT_EQ(fs()->volsize, FLASH_BLOCKS);

    std::vector<std::string> names;
    fat_dir_t d;
    fat_fileinfo_t fi;
    ASSERT_EQ(fat_opendir(fs(), &d, "/"), FR_OK);
    while (fat_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        names.push_back(fi.fname);
        EXPECT_EQ(fi.fdate, 0x4921);
        EXPECT_EQ(fi.ftime, 0x8571);
    }
    EXPECT_EQ(names, (std::vector<std::string>{".fseventsd", ".metadata_never_index", ".Trashes", ".Trash-1000", "sd",
                                               "settings.toml", "code.py", "lib"}));
    EXPECT_EQ(get("/code.py"), "print(\"Hello World!\")\n");
    EXPECT_EQ(get("/sd/placeholder.txt"), "SD cards mounted at /sd will hide this file from Python.\n");
    EXPECT_EQ(get("/.fseventsd/no_log"), "");
    EXPECT_EQ(get("/settings.toml"), "");
    ASSERT_EQ(fat_stat(fs(), "/lib", &fi), FR_OK);
    EXPECT_TRUE(fi.fattrib & FAT_AM_DIR);
    // What the USB side asks the disk layer.
    uint32_t count = 0;
    uint16_t size = 0;
    ASSERT_EQ(fs_user_mount_disk_ops.ioctl(filesystem_tallow(), FAT_IOCTL_SECTOR_COUNT, &count), FAT_DISK_OK);
    EXPECT_EQ(count, FLASH_BLOCKS + 1);
    ASSERT_EQ(fs_user_mount_disk_ops.ioctl(filesystem_tallow(), FAT_IOCTL_SECTOR_SIZE, &size), FAT_DISK_OK);
    EXPECT_EQ(size, 512);

    // The next start mounts what is there; forcing creates it afresh.
    ASSERT_EQ(put("/code.py", "print(1)\n"), FR_OK);
    filesystem_flush();
    reboot();
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(get("/code.py"), "print(1)\n");
    ASSERT_TRUE(filesystem_init(false, true));
    EXPECT_EQ(get("/code.py"), "print(\"Hello World!\")\n");
}

TEST_F(Drive, VolumePersistsInTheFlashFile) {
    std::string path = std::string(::testing::TempDir()) + "tallow_drive_" + std::to_string(getpid()) + ".bin";
    unlink(path.c_str());
    ASSERT_EQ(sim_flash_open(path.c_str()), 0);
    reboot();
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_EQ(fat_mkdir(fs(), "/lib/pkg"), FR_OK);
    ASSERT_EQ(put("/lib/pkg/mod.py", "x = 1\n"), FR_OK);
    filesystem_flush();
    sim_flash_close();
    ASSERT_EQ(sim_flash_open(path.c_str()), 0);  // a new run of the simulator
    reboot();
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(get("/lib/pkg/mod.py"), "x = 1\n");
    char label[12];
    ASSERT_EQ(fat_getlabel(fs(), label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TALLOW");
    sim_flash_close();
    unlink(path.c_str());
}

TEST_F(Drive, MissingFlashMeansNoDrive) {
    supervisor_flash_deinit();
    sim_flash_close();
    supervisor_flash_init();
    EXPECT_EQ(supervisor_flash_get_block_count(), 0u);
    uint8_t b[512] = {};
    EXPECT_NE(supervisor_flash_read_blocks(b, 0, 1), 0);
    EXPECT_NE(supervisor_flash_write_blocks(b, 0, 1), 0);
    EXPECT_FALSE(filesystem_init(true, false));
    EXPECT_FALSE(filesystem_init(true, true));
    EXPECT_FALSE(filesystem_present());
    // The boot record of an empty drive: no sectors, and no CHS markers.
    fs_user_mount_t vfs{};
    supervisor_flash_init_vfs(&vfs);
    ASSERT_EQ(flash_read_blocks(&vfs, b, 0, 1), 0);
    const uint8_t part[16] = {0, 0, 0, 0, 0x06, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(b + 446, part, 16), 0);
}

struct FlagCase {
    uint16_t flags;
    bool python;
    bool usb;
};

TEST_F(Drive, WriteRules) {
    const FlagCase cases[] = {
        {0, true, true},
        {BDEV_USB_WRITABLE, true, true},
        {BDEV_SINGLE_WRITER, true, false},
        {BDEV_SINGLE_WRITER | BDEV_USB_WRITABLE, false, true},   // the start-up default
        {BDEV_SINGLE_WRITER | BDEV_USB_WRITABLE | BDEV_IGNORE_PROTECTION, true, true},
        {BDEV_SINGLE_WRITER | BDEV_IGNORE_PROTECTION, true, true},
    };
    fs_user_mount_t vfs{};
    for (const auto &c : cases) {
        vfs.blockdev.flags = c.flags;
        EXPECT_EQ(filesystem_is_writable_by_python(&vfs), c.python) << c.flags;
        EXPECT_EQ(filesystem_is_writable_by_usb(&vfs), c.usb) << c.flags;
    }
    vfs.blockdev.flags = 0;
    EXPECT_TRUE(blockdev_lock(&vfs));
    EXPECT_FALSE(blockdev_lock(&vfs));
    blockdev_unlock(&vfs);
    EXPECT_TRUE(blockdev_lock(&vfs));

    // The drive at start-up: the USB host writes, Python sees read-only.
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *drive = filesystem_tallow();
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    EXPECT_EQ(put("/new.txt", "x"), FR_WRITE_PROTECTED);
    EXPECT_EQ(fat_mkdir(fs(), "/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(get("/code.py"), "print(\"Hello World!\")\n") << "reading is allowed";
    // The start-up script may write.
    filesystem_set_ignore_write_protection(drive, true);
    EXPECT_EQ(put("/boot_out.txt", "log"), FR_OK);
    filesystem_set_ignore_write_protection(drive, false);
    // storage.remount("/", readonly=False): Python writes, the host may not.
    filesystem_set_writable_by_usb(drive, false);
    EXPECT_EQ(put("/new.txt", "x"), FR_OK);
    EXPECT_FALSE(filesystem_is_writable_by_usb(drive));
    EXPECT_EQ(fs_user_mount_disk_ops.status(drive), 0);
    filesystem_set_writable_by_usb(drive, true);
    EXPECT_EQ(fs_user_mount_disk_ops.status(drive), FAT_STA_PROTECT);
    EXPECT_EQ(fs_user_mount_disk_ops.status(nullptr), FAT_STA_NOINIT);
    uint8_t b[512];
    EXPECT_EQ(fs_user_mount_disk_ops.read(nullptr, b, 0, 1), FAT_DISK_NOTRDY);
}

TEST_F(Drive, BackgroundFlushAfterTheCountdown) {
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *drive = filesystem_tallow();
    // Closing a file syncs the disk, which flushes at once.
    ASSERT_EQ(put("/code.py", "print('changed')\n"), FR_OK);
    EXPECT_FALSE(filesystem_is_dirty());
    filesystem_flush();
    EXPECT_EQ(filesystem_flush_countdown(), 1000u);
    // A block written without a sync (as a USB host may do) waits for the
    // background flush.
    uint8_t blk[512];
    ASSERT_EQ(flash_read_blocks(drive, blk, 1, 1), 0);
    memcpy(blk + 3, "TALLOW55", 8);  // the boot sector's OEM name
    ASSERT_EQ(flash_write_blocks(drive, blk, 1, 1), 0);
    EXPECT_TRUE(filesystem_is_dirty());
    uint32_t erases = sim_flash_stats().erases;
    for (int i = 0; i < 999; i++) {
        filesystem_tick();
        filesystem_background();
    }
    EXPECT_TRUE(filesystem_is_dirty()) << "not yet";
    EXPECT_EQ(sim_flash_stats().erases, erases);
    filesystem_tick();
    filesystem_background();
    EXPECT_FALSE(filesystem_is_dirty());
    EXPECT_EQ(sim_flash_stats().erases, erases + 2) << "the page and the scratch page for its copy";
    EXPECT_EQ(filesystem_flush_countdown(), 1000u);
    EXPECT_EQ(memcmp(peek_block(0).data() + 3, "TALLOW55", 8), 0);
    // What was written survives a reboot.
    reboot();
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(get("/code.py"), "print('changed')\n");
}

// The USB thread writes blocks while the interpreter thread flushes: every
// block ends with the last data written to it, and a drive that is clean
// after the last flush has nothing left in the cache.
TEST_F(Drive, WritesRaceFlushesSafely) {
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *drive = filesystem_tallow();
    constexpr uint32_t FIRST = 100, COUNT = 3 * BPP;
    std::vector<uint8_t> last(COUNT);
    std::atomic<bool> done{false};
    std::thread usb([&] {
        for (uint32_t i = 0; i < 3000; i++) {
            uint32_t k = (i * 7) % COUNT;
            auto d = pattern(uint8_t(i));
            ASSERT_EQ(flash_write_blocks(drive, d.data(), FIRST + k, 1), 0);
            last[k] = uint8_t(i);
        }
        done = true;
    });
    while (!done) {
        filesystem_flush();
        filesystem_tick();
        filesystem_background();
    }
    usb.join();
    filesystem_flush();
    EXPECT_FALSE(filesystem_is_dirty());
    for (uint32_t k = 0; k < COUNT; k++) {
        EXPECT_EQ(peek_block(FIRST + k - 1), pattern(last[k])) << k;
    }
}

// One write-back of a page whose every row holds data, cut at each of its
// flash operations (torn or not), after earlier write-backs that left the
// scratch page and the journal in use (or the journal full). After the
// restart the page holds either all its old rows or all its new ones, the
// pages around it are untouched, and the drive works on.
TEST_F(Drive, CutAtEveryOperationOfAWriteBack) {
    constexpr uint32_t P = 6 * BPP;  // first block of the page written back
    struct Case {
        const char *what;
        bool ram;
        uint32_t earlier;  // write-backs before the one cut
        sim_flash_op_t op;
        size_t torn;
    };
    const Case cases[] = {
        {"ram, write", true, 1, sim_flash_op_t::write, 0},
        {"ram, torn write", true, 1, sim_flash_op_t::write, 100},
        {"ram, erase", true, 1, sim_flash_op_t::erase, 0},
        {"ram, torn erase", true, 1, sim_flash_op_t::erase, 1000},
        {"ram, full journal, torn write", true, 128, sim_flash_op_t::write, 17},
        {"ram, full journal, torn erase", true, 128, sim_flash_op_t::erase, 1000},
        {"scratch, torn write", false, 1, sim_flash_op_t::write, 100},
        {"scratch, torn erase", false, 1, sim_flash_op_t::erase, 1000},
        {"scratch, full journal, write", false, 128, sim_flash_op_t::write, 0},
    };
    auto old_row = [](uint32_t block) { return pattern(uint8_t(block)); };
    auto new_row = [&](uint32_t block) {
        return block == P + 1 || block == P + 5 ? pattern(uint8_t(200 + block)) : old_row(block);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sim_flash_open(nullptr), 0);
        for (uint32_t b = P - BPP; b < P + 2 * BPP; b++) {
            preload(b, old_row(b));
        }
        preload(20 * BPP, pattern(9));
        reboot();
        for (uint32_t i = 0; i < c.earlier; i++) {
            auto d = pattern(uint8_t(i));
            ASSERT_EQ(supervisor_flash_write_blocks(d.data(), 20 * BPP, 1), 0);
            ASSERT_EQ(supervisor_flash_release_cache(), 0);
        }
        const std::vector<uint8_t> before = snapshot();
        uint32_t old_seen = 0, new_seen = 0;
        for (uint32_t k = 0;; k++) {
            SCOPED_TRACE("operation " + std::to_string(k));
            restore(before);
            reboot();
            {
                std::unique_ptr<memory_hog_t> hog(c.ram ? nullptr : new memory_hog_t);
                for (uint32_t b : {P + 1, P + 5}) {
                    ASSERT_EQ(supervisor_flash_write_blocks(new_row(b).data(), b, 1), 0);
                }
                sim_flash_cut_power(c.op, k, c.torn);
                int r = supervisor_flash_release_cache();
                if (!sim_flash_power_is_off()) {
                    // k is past the last operation of this kind: the
                    // write-back ran whole.
                    ASSERT_EQ(r, 0);
                    break;
                }
                EXPECT_NE(r, 0);
                supervisor_flash_deinit();  // RAM is lost with the power
            }
            reboot();
            bool is_old = true, is_new = true;
            for (uint32_t b = P; b < P + BPP; b++) {
                is_old = is_old && read_block(b) == old_row(b);
                is_new = is_new && read_block(b) == new_row(b);
            }
            EXPECT_TRUE(is_old || is_new) << "the page is torn";
            old_seen += is_old;
            new_seen += is_new && !is_old;
            for (uint32_t b = P - BPP; b < P; b++) {
                EXPECT_EQ(read_block(b), old_row(b)) << "block " << b;
                EXPECT_EQ(read_block(b + 2 * BPP), old_row(b + 2 * BPP)) << "block " << b + 2 * BPP;
            }
            EXPECT_EQ(read_block(20 * BPP), pattern(uint8_t(c.earlier - 1)));
            // The drive goes on: another write-back of the page lands.
            auto d = pattern(77);
            ASSERT_EQ(supervisor_flash_write_blocks(d.data(), P + 3, 1), 0);
            ASSERT_EQ(supervisor_flash_release_cache(), 0);
            reboot();
            EXPECT_EQ(read_block(P + 3), d);
            EXPECT_EQ(read_block(P + 4), is_new ? new_row(P + 4) : old_row(P + 4));
            ASSERT_LT(k, 100u) << "the write-back never ends";
        }
        // The first write is always before the record; the page's own erase
        // and programming after it.
        if (c.op == sim_flash_op_t::write) {
            EXPECT_GT(old_seen, 0u);
        }
        EXPECT_GT(new_seen, 0u) << "a cut after the record must give the new page";
    }
}

// A cut while the start-up finishes an interrupted write-back: the next
// start finishes it.
TEST_F(Drive, CutDuringRecoveryIsRecoveredAgain) {
    constexpr uint32_t P = 9 * BPP;
    for (uint32_t b = P; b < P + BPP; b++) {
        preload(b, pattern(uint8_t(b)));
    }
    reboot();
    auto d = pattern(5);
    ASSERT_EQ(supervisor_flash_write_blocks(d.data(), P + 2, 1), 0);
    // Eight rows to the scratch page and the record go through; the cut
    // falls on the page's erase.
    sim_flash_cut_power(sim_flash_op_t::erase, 0, 1000);
    EXPECT_NE(supervisor_flash_release_cache(), 0);
    supervisor_flash_deinit();
    for (auto [op, k] : {std::pair{sim_flash_op_t::write, 3u}, std::pair{sim_flash_op_t::erase, 0u}}) {
        sim_flash_power_restore();
        sim_flash_cut_power(op, k, 50);
        supervisor_flash_init();
        EXPECT_TRUE(sim_flash_power_is_off());
        supervisor_flash_deinit();
    }
    {
        log_capture_t log;
        reboot();
        EXPECT_NE(log.text.find("flash journal: finishing the write-back of page 9000\n"), std::string::npos)
            << log.text;
    }
    for (uint32_t b = P; b < P + BPP; b++) {
        EXPECT_EQ(read_block(b), b == P + 2 ? d : pattern(uint8_t(b))) << "block " << b;
    }
    // Finished once: a start-up after that changes nothing.
    sim_flash_reset_stats();
    reboot();
    EXPECT_EQ(sim_flash_stats().writes + sim_flash_stats().erases, 0u);
}

// A volume made when the drive ended at the scratch page keeps that size
// (and the page write-back without a journal); a new volume leaves room for
// the journal.
TEST_F(Drive, OlderVolumeKeepsItsSizeUntilANewOne) {
    constexpr uint32_t OLD_BLOCKS = FLASH_BLOCKS + BPP;
    std::vector<uint8_t> boot(512, 0);
    boot[11] = 0x00;
    boot[12] = 0x02;  // 512 bytes per sector
    boot[19] = uint8_t(OLD_BLOCKS);
    boot[20] = uint8_t(OLD_BLOCKS >> 8);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    struct Case {
        const char *what;
        uint32_t total;
        uint32_t blocks;
    } cases[] = {
        {"covers the journal page", OLD_BLOCKS, OLD_BLOCKS},
        {"ends before it", FLASH_BLOCKS, FLASH_BLOCKS},
        {"not a boot sector", 0, FLASH_BLOCKS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sim_flash_open(nullptr), 0);
        std::vector<uint8_t> b = boot;
        b[19] = uint8_t(c.total);
        b[20] = uint8_t(c.total >> 8);
        if (c.total == 0) {
            b[510] = 0;
        }
        preload(0, b);
        log_capture_t log;
        reboot();
        EXPECT_EQ(supervisor_flash_get_block_count(), c.blocks);
        EXPECT_EQ(log.text.find("volume covers the journal page: page write-back is not power-safe\n") !=
                      std::string::npos,
                  c.blocks == OLD_BLOCKS)
            << log.text;
    }
    // The older layout: its last page is drive data and is written back.
    ASSERT_EQ(sim_flash_open(nullptr), 0);
    preload(0, boot);
    preload(OLD_BLOCKS - 1, pattern(1));
    reboot();
    auto d = pattern(2);
    ASSERT_EQ(supervisor_flash_write_blocks(d.data(), OLD_BLOCKS - 1, 1), 0);
    ASSERT_EQ(supervisor_flash_write_blocks(d.data(), OLD_BLOCKS - 2, 1), 0);
    ASSERT_EQ(supervisor_flash_release_cache(), 0);
    reboot();
    EXPECT_EQ(read_block(OLD_BLOCKS - 1), d);
    EXPECT_EQ(read_block(OLD_BLOCKS - 2), d);
    // A new volume takes the journal page back.
    ASSERT_TRUE(filesystem_init(false, true));
    EXPECT_EQ(supervisor_flash_get_block_count(), FLASH_BLOCKS);
    EXPECT_EQ(fs()->volsize, FLASH_BLOCKS);
    reboot();
    EXPECT_EQ(supervisor_flash_get_block_count(), FLASH_BLOCKS);
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(get("/code.py"), "print(\"Hello World!\")\n");
}

// Power dies after a flush: what was flushed comes back, whether the cut
// falls on data still in the RAM cache, on blocks programmed in place, or on
// a write-back that never got to erase. (Cuts inside a page's write-back
// are the test above.)
TEST_F(Drive, PowerCutLosesNothingFlushed) {
    enum class cut_t { ram_only, in_place_program, first_erase };
    for (cut_t cut : {cut_t::ram_only, cut_t::in_place_program, cut_t::first_erase}) {
        sim_flash_power_restore();
        ASSERT_EQ(sim_flash_open(nullptr), 0);
        reboot();
        ASSERT_TRUE(filesystem_init(true, false));
        const std::string a(3000, 'a');
        ASSERT_EQ(put("/a.txt", a), FR_OK);
        ASSERT_EQ(put("/b.txt", ""), FR_OK);
        filesystem_flush();

        fat_file_t f;
        uint32_t done;
        switch (cut) {
            case cut_t::ram_only:
                // Overwrite a.txt in place: its blocks are not erased, so
                // the new data waits in the RAM cache; then the power goes.
                ASSERT_EQ(fat_open(fs(), &f, "/a.txt", FAT_WRITE), FR_OK);
                ASSERT_EQ(fat_write(&f, std::string(3000, 'X').data(), 3000, &done), FR_OK);
                ASSERT_EQ(fat_sync(&f), FR_OK);  // a sync flushes; then more
                ASSERT_EQ(fat_lseek(&f, 0), FR_OK);
                ASSERT_EQ(fat_write(&f, "lost", 4, &done), FR_OK);
                break;
            case cut_t::in_place_program:
                ASSERT_EQ(fat_open(fs(), &f, "/b.txt", FAT_WRITE), FR_OK);
                sim_flash_cut_power(sim_flash_op_t::write, 1, 100);
                fat_write(&f, std::string(5000, 'b').data(), 5000, &done);
                EXPECT_NE(fat_close(&f), FR_OK);
                break;
            case cut_t::first_erase:
                sim_flash_cut_power(sim_flash_op_t::erase, 0, 0);
                EXPECT_NE(put("/c.txt", std::string(5000, 'c')), FR_OK);
                filesystem_flush();
                break;
        }
        reboot();
        ASSERT_TRUE(filesystem_init(false, false));
        std::string want = cut == cut_t::ram_only ? std::string(3000, 'X') : a;
        EXPECT_TRUE(get("/a.txt") == want) << int(cut);
        EXPECT_EQ(get("/code.py"), "print(\"Hello World!\")\n");
        EXPECT_NE(get("/b.txt"), "<missing>");
    }
}

}  // namespace
