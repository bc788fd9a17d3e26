// FAT library over a RAM disk: format and mount of each FAT type, long
// names, file modes, directories, rename/unlink/stat, free space, and
// damaged volumes that must give errors rather than crashes or hangs.
// A small independent checker walks the raw image after changes and
// verifies that every allocated cluster belongs to exactly one chain.
#include "lib/fat/fat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// An in-memory disk that is also the ctx pointer handed to the library. The tests reach data
// directly too, both to inspect what was written and to damage it behind the library's back, so a
// change made there is seen only when the library next reads that sector.
struct RamDisk {
    std::vector<uint8_t> data;
    // One value feeds both init() and stat(), so setting it changes what mounting sees as well as
    // what later operations on a mounted volume see.
    uint8_t status = 0;            // FAT_STA_* bits reported by status()
    // -1 switches this off, since no requested range can contain it.
    long fail_read_sector = -1;    // this sector fails to read
    // Compared with writes, so setting it to the current value of writes makes the very next write
    // fail. A negative value switches it off.
    long fail_writes_after = -1;   // writes fail once this many have been made
    // Counts successful calls, not sectors: one request for eight sectors adds 1.
    long writes = 0;
    // FAT packs the date into the high 16 bits and the time into the low 16. Years count from 1980
    // and seconds are stored halved, so the final 10 means 20 seconds. It is constant, which lets
    // the stat test compare exact values.
    uint32_t time = (uint32_t(2023 - 1980) << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (30u << 5) | 10u;

    // The cast makes the byte count a size_t product instead of a 32-bit one. The image starts
    // zeroed, so an unformatted disk has no boot signature and mounting it must find no file
    // system.
    explicit RamDisk(uint32_t sectors) : data(size_t(sectors) * 512, 0) {}
    uint32_t sectors() const { return uint32_t(data.size() / 512); }
    // There is no range check here, so the caller must keep s below sectors(). The pointer goes
    // into the vector's storage; fetch it again after data has been assigned a saved image.
    uint8_t *sector(uint32_t s) { return data.data() + size_t(s) * 512; }

    static RamDisk *self(void *ctx) { return static_cast<RamDisk *>(ctx); }
    static uint8_t init(void *ctx) { return self(ctx)->status; }
    static uint8_t stat(void *ctx) { return self(ctx)->status; }
    static fat_disk_result_t rd(void *ctx, uint8_t *buf, uint32_t s, uint32_t n) {
        RamDisk *d = self(ctx);
        // The sum is made in 64 bits because a damaged volume can lead to wild sector numbers. In
        // 32 bits, s = 0xFFFFFFFF with n = 2 would wrap to 1 and pass the test.
        if (uint64_t(s) + n > d->sectors()) {
            return FAT_DISK_PARERR;
        }
        // The request fails if the bad sector lies anywhere within it: with s = 4 and n = 3, a
        // value of 4, 5 or 6 fails and 7 does not. Nothing is copied to buf in that case.
        if (d->fail_read_sector >= long(s) && d->fail_read_sector < long(s + n)) {
            return FAT_DISK_ERROR;
        }
        memcpy(buf, d->sector(s), size_t(n) * 512);
        return FAT_DISK_OK;
    }
    static fat_disk_result_t wr(void *ctx, const uint8_t *buf, uint32_t s, uint32_t n) {
        RamDisk *d = self(ctx);
        if (uint64_t(s) + n > d->sectors()) {
            return FAT_DISK_PARERR;
        }
        // A refused write is not counted, so once the limit is reached further writes go on
        // failing until a test changes the limit. The image is left as it was; no part of the
        // request is stored.
        if (d->fail_writes_after >= 0 && d->writes >= d->fail_writes_after) {
            return FAT_DISK_ERROR;
        }
        d->writes++;
        memcpy(d->sector(s), buf, size_t(n) * 512);
        return FAT_DISK_OK;
    }
    // The type behind buf depends on the command: 32 bits for the sector count and the block size,
    // but 16 bits for the sector size. Writing the wrong width would overrun or half fill the
    // caller's variable.
    static fat_disk_result_t ioctl(void *ctx, uint8_t cmd, void *buf) {
        RamDisk *d = self(ctx);
        switch (cmd) {
            // wr() stores straight into the image, so there is nothing to flush and buf is not
            // touched.
            case FAT_IOCTL_SYNC:
                return FAT_DISK_OK;
            case FAT_IOCTL_SECTOR_COUNT:
                *static_cast<uint32_t *>(buf) = d->sectors();
                return FAT_DISK_OK;
            case FAT_IOCTL_SECTOR_SIZE:
                *static_cast<uint16_t *>(buf) = 512;
                return FAT_DISK_OK;
            case FAT_IOCTL_BLOCK_SIZE:
                *static_cast<uint32_t *>(buf) = 1;
                return FAT_DISK_OK;
        }
        return FAT_DISK_PARERR;
    }
    static uint32_t get_time(void *ctx) { return self(ctx)->time; }
    // A constant serial number, so that the format test can check that it reaches the boot record
    // and comes back from fat_getlabel.
    static uint32_t volid(void *) { return 0x12345678; }
};

// The initialisers are positional and must follow the member order of fat_disk_ops_t. The table
// holds no state, so all the disks share it and are told apart by ctx alone.
constinit const fat_disk_ops_t ram_ops = {
    RamDisk::init, RamDisk::stat, RamDisk::rd, RamDisk::wr, RamDisk::ioctl, RamDisk::get_time, RamDisk::volid,
};

// A formatted and mounted RAM disk.
struct Vol {
    // The library is given this member's address at mount and later calls pass only fs, so a Vol
    // must stay where it was built for as long as it is mounted.
    RamDisk disk;
    // Left uninitialised until fat_mount fills it. The raw checker and many tests read its layout
    // fields, such as fatbase, dirbase, database and csize, to find their way around the image.
    fat_volume_t fs;
    // Failures are recorded with EXPECT because an ASSERT contains a return that a constructor
    // does not accept. The constructor therefore carries on after a failed format, and a test that
    // depends on the layout should check it.
    explicit Vol(uint32_t sectors, uint8_t fmt = FAT_FMT_ANY, uint32_t au = 0, uint8_t nfat = 1) : disk(sectors) {
        uint8_t work[512];
        // The order of the fields differs from that of the constructor's parameters: the number of
        // FATs comes before the cluster size.
        fat_mkfs_opt_t opt{fmt, nfat, 0, au};
        EXPECT_EQ(fat_mkfs(&ram_ops, &disk, 0, &opt, work, sizeof(work)), FR_OK);
        EXPECT_EQ(mount(), FR_OK);
    }
    // Hands back the result instead of asserting, because the damage tests call it on images that
    // may rightly be refused. They also use it alone, without an unmount, to start over after
    // swapping the whole image.
    fat_result_t mount() { return fat_mount(&fs, &ram_ops, &disk, 0); }
    // Drops what the library holds in memory, so whatever is read next has to come from the image.
    // Handles opened before this call are no longer valid afterwards.
    fat_result_t remount() {
        fat_unmount(&fs);
        return mount();
    }
    // Writes a whole string through one open, write and close, and returns the first error met.
    // With the default mode old content is replaced; other modes let the same helper append or
    // insist on a new file.
    fat_result_t put(const char *path, const std::string &content, uint8_t mode = FAT_WRITE | FAT_CREATE_ALWAYS) {
        fat_file_t f;
        fat_result_t r = fat_open(&fs, &f, path, mode);
        if (r != FR_OK) {
            return r;
        }
        uint32_t done;
        r = fat_write(&f, content.data(), uint32_t(content.size()), &done);
        // The library reports a full volume as FR_OK with a short count. That is turned into an
        // error here, so callers need to test only one value.
        if (r == FR_OK && done != content.size()) {
            r = FR_DENIED;
        }
        // Closing happens even after a failed write, so that the handle does not stay open. Its
        // own error matters only when the write went well, because closing can still have to write
        // the directory entry.
        fat_result_t c = fat_close(&f);
        return r != FR_OK ? r : c;
    }
    std::string get(const char *path, fat_result_t *res = nullptr) {
        fat_file_t f;
        fat_result_t r = fat_open(&fs, &f, path, FAT_READ);
        std::string out;
        if (r == FR_OK) {
            // 700 is not a multiple of the 512-byte sector, so reads start at shifting offsets:
            // the second begins at byte 188 of sector 1. Longer files thus take the path for
            // partial sectors as well as the one for whole sectors.
            char buf[700];
            uint32_t done;
            do {
                r = fat_read(&f, buf, sizeof(buf), &done);
                out.append(buf, done);
            } while (r == FR_OK && done == sizeof(buf));
            fat_close(&f);
        }
        if (res) {
            *res = r;
        } else {
            EXPECT_EQ(r, FR_OK) << path;
        }
        return out;
    }
    // Returns names in directory order, which some tests rely on. An empty name ends the listing,
    // and so does an error from fat_readdir, which then shows up only as a list that is too short.
    // The dot entries and the volume label are expected not to appear.
    std::vector<std::string> list(const char *path) {
        std::vector<std::string> names;
        fat_dir_t d;
        fat_fileinfo_t fi;
        EXPECT_EQ(fat_opendir(&fs, &d, path), FR_OK) << path;
        while (fat_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
            names.push_back(fi.fname);
        }
        fat_closedir(&d);
        return names;
    }
    // This is the library's own figure; check() compares it with a count taken from the raw FAT.
    uint32_t free_clusters() {
        uint32_t n = 0;
        EXPECT_EQ(fat_getfree(&fs, &n), FR_OK);
        return n;
    }

    // --- Independent raw checker -----------------------------------------
    uint32_t fat_entry(uint32_t c) {
        // Reads the first FAT straight from the image, so a sector changed only in the library's
        // window is not seen; check() syncs first for this reason. The index is not tested here,
        // and claim() tests it before calling.
        const uint8_t *fat = disk.sector(fs.fatbase);
        switch (fs.fs_type) {
            // Two 12-bit entries share three bytes. Entry 2 starts at byte 3 and uses the low 12
            // bits of the 16-bit word there; entry 3 starts at byte 4 and uses the high 12 bits.
            case 12: {
                uint32_t o = c + c / 2;
                uint32_t w = fat[o] | (fat[o + 1] << 8);
                return (c & 1) ? w >> 4 : w & 0xFFF;
            }
            case 16:
                return fat[c * 2] | (fat[c * 2 + 1] << 8);
            default:
                // The top byte is widened to unsigned before the shift so that it cannot run into
                // the sign bit. The mask removes the upper four bits, which are reserved in FAT32
                // and not part of the cluster number.
                return (fat[c * 4] | (fat[c * 4 + 1] << 8) | (fat[c * 4 + 2] << 16) | (uint32_t(fat[c * 4 + 3]) << 24)) &
                       0x0FFFFFFF;
        }
    }
    // End marks form a range that runs up to the largest value. The bad-cluster mark, such as
    // 0xFF7 in FAT12, lies just below it, so it is taken as a link and then fails the range test
    // in claim().
    bool eoc(uint32_t v) { return v >= (fs.fs_type == 12 ? 0xFF8u : fs.fs_type == 16 ? 0xFFF8u : 0x0FFFFFF8u); }
    // Claims the chain from c; returns its length, or -1 on a fault.
    long claim(uint32_t c, std::set<uint32_t> &owned) {
        long n = 0;
        while (true) {
            // The range test must come first, as the number is used as an index into the FAT right
            // after. A link to a free cluster has the value 0 and is caught by c < 2.
            if (c < 2 || c >= fs.n_fatent || !owned.insert(c).second) {
                return -1;
            }
            n++;
            uint32_t v = fat_entry(c);
            if (eoc(v)) {
                return n;
            }
            c = v;
        }
    }
    // Cluster numbers start at 2, so cluster 2 is the first in the data area. With csize 4,
    // cluster 5 begins 12 sectors after database.
    uint8_t *cluster(uint32_t c) { return disk.sector(fs.database + (c - 2) * fs.csize); }
    // Gathers the directory's sectors, then claims the chain of each entry and descends into
    // subdirectories. The directory's own chain must have been claimed already. A failing ASSERT
    // returns from this level only, so the callers carry on with their remaining entries.
    void check_dir(uint32_t first, bool root, std::set<uint32_t> &owned, int depth) {
        // A cap on the recursion; the trees built by the tests stay well below it.
        ASSERT_LT(depth, 20);
        std::vector<uint8_t *> sectors;
        // On FAT12 and FAT16 the root is a fixed area outside the clusters and dirbase is a sector
        // number; on FAT32 dirbase is a cluster number and the root is an ordinary chain. Sixteen
        // 32-byte entries fill a sector, so 512 entries make 32 sectors.
        if (root && fs.fs_type != 32) {
            for (uint32_t s = 0; s < fs.n_rootdir / 16u; s++) {
                sectors.push_back(disk.sector(fs.dirbase + s));
            }
        } else {
            // This walk has no loop detection of its own. It ends because the earlier claim()
            // showed that the chain reaches an end mark.
            for (uint32_t c = first;; c = fat_entry(c)) {
                for (uint32_t s = 0; s < fs.csize; s++) {
                    sectors.push_back(cluster(c) + s * 512);
                }
                if (eoc(fat_entry(c))) {
                    break;
                }
            }
        }
        for (uint8_t *sec : sectors) {
            for (unsigned i = 0; i < 16; i++) {
                uint8_t *e = sec + i * 32;
                // A zero first byte means that no entry follows, in this sector or in later ones.
                if (e[0] == 0) {
                    return;
                }
                // Deleted entries, long-name parts and the label own no clusters. The dot entries
                // must be skipped for another reason: they point to this directory and its parent,
                // which are already claimed, so they would look like cross-links.
                if (e[0] == 0xE5 || (e[11] & 0x3F) == 0x0F || (e[11] & 0x08) || e[0] == '.') {
                    continue;
                }
                // The upper half of the cluster number exists only on FAT32. The other types do
                // not use bytes 20 and 21 for it, so they are left out there.
                uint32_t c = e[26] | (e[27] << 8) | (fs.fs_type == 32 ? (e[20] | (e[21] << 8)) << 16 : 0);
                uint32_t size = e[28] | (e[29] << 8) | (e[30] << 16) | (uint32_t(e[31]) << 24);
                if (e[11] & 0x10) {
                    // A directory holds at least its two dot entries, so it must own a cluster,
                    // unlike an empty file.
                    ASSERT_NE(c, 0u);
                    ASSERT_GT(claim(c, owned), 0) << "directory chain";
                    check_dir(c, false, owned, depth + 1);
                } else if (c) {
                    long n = claim(c, owned);
                    ASSERT_GT(n, 0) << "file chain";
                    uint32_t cb = fs.csize * 512u;
                    // Rounds the size up to whole clusters: 1613 bytes in 512-byte clusters need
                    // (1613 + 511) / 512 = 4. Clusters left over after a truncation fail here as
                    // well, and so does an empty file that still has a first cluster.
                    ASSERT_EQ(uint32_t(n), (size + cb - 1) / cb) << "chain length matches size";
                } else {
                    ASSERT_EQ(size, 0u);
                }
            }
        }
    }
    // Every allocated cluster is owned by exactly one chain; no leaks.
    void check() {
        // The steps below read the raw image, so changes still held in memory have to reach it
        // first.
        ASSERT_EQ(fat_sync_volume(&fs), FR_OK);
        std::set<uint32_t> owned;
        if (fs.fs_type == 32) {
            // No directory entry refers to the FAT32 root, so it is claimed by hand. Otherwise its
            // clusters would be counted as lost, and check_dir() would walk a chain nobody had
            // verified.
            ASSERT_GT(claim(fs.dirbase, owned), 0);
        }
        check_dir(fs.fs_type == 32 ? fs.dirbase : 0, true, owned, 0);
        uint32_t used = 0;
        // Entries 0 and 1 are reserved and stand for no cluster, so the count starts at 2.
        for (uint32_t c = 2; c < fs.n_fatent; c++) {
            if (fat_entry(c) != 0) {
                used++;
                EXPECT_TRUE(owned.count(c)) << "lost cluster " << c;
            }
        }
        // The loop showed that each used cluster is owned; equal counts then show that the two
        // sets are the same.
        EXPECT_EQ(used, owned.size());
        // n_fatent includes the two reserved entries, which are taken off to get the number of
        // real clusters.
        EXPECT_EQ(free_clusters(), fs.n_fatent - 2 - used);
    }
};

// fmt is what fat_mkfs is asked for and type is what must come out of it. au is given in sectors,
// so 4 means clusters of 2 KiB, and 0 leaves the choice to fat_mkfs.
struct TypeCase {
    uint32_t sectors;
    uint8_t fmt;
    uint32_t au;
    uint8_t nfat;
    uint8_t type;
};

// Shown in test output by value, never as raw bytes (the padding between
// the fields is not initialised).
void PrintTo(const TypeCase &c, std::ostream *os) {
    *os << "FAT" << int(c.type) << " " << c.sectors << " sectors, " << int(c.nfat) << " FAT(s), au " << c.au;
}

class FatTypes : public ::testing::TestWithParam<TypeCase> {};

// Runs the same round trip on each layout. Sizes are derived from csize, so the expected cluster
// counts hold whatever cluster size was chosen.
TEST_P(FatTypes, FormatMountWriteReadBack) {
    const TypeCase &tc = GetParam();
    Vol v(tc.sectors, tc.fmt, tc.au, tc.nfat);
    ASSERT_EQ(v.fs.fs_type, tc.type);
    // Eleven label characters and the terminator.
    char label[12];
    uint32_t serial = 0;
    ASSERT_EQ(fat_getlabel(&v.fs, label, &serial), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_EQ(serial, 0x12345678u);
    ASSERT_EQ(fat_setlabel(&v.fs, "Tallow"), FR_OK);

    // Three full clusters and 77 bytes, so four clusters are needed and the last is only partly
    // used.
    std::string big(v.fs.csize * 512 * 3 + 77, 0);
    for (size_t i = 0; i < big.size(); i++) {
        big[i] = char(i * 31 + 7);
    }
    // Taken before the first file is created, as the base for the count below.
    uint32_t free0 = v.free_clusters();
    ASSERT_EQ(v.put("/big.bin", big), FR_OK);
    ASSERT_EQ(fat_mkdir(&v.fs, "/sub"), FR_OK);
    ASSERT_EQ(v.put("/sub/Hello World.txt", "hi\n"), FR_OK);
    // Four clusters for the big file, one for the directory and one for the small file inside it.
    // The entries added to the root need no new cluster.
    EXPECT_EQ(v.free_clusters(), free0 - 4 - 1 - 1);

    ASSERT_EQ(v.remount(), FR_OK);
    EXPECT_EQ(v.get("/big.bin"), big);
    // The path has no leading slash and its letter case differs, so this also covers relative
    // paths and case-blind look-up after a mount.
    EXPECT_EQ(v.get("sub/hello world.TXT"), "hi\n");
    ASSERT_EQ(fat_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TALLOW");
    // With two FATs the copy is kept identical.
    if (tc.nfat == 2) {
        // The second FAT follows the first directly, fsize sectors further on.
        EXPECT_EQ(memcmp(v.disk.sector(v.fs.fatbase), v.disk.sector(v.fs.fatbase + v.fs.fsize), v.fs.fsize * 512), 0);
    }
    v.check();
}

INSTANTIATE_TEST_SUITE_P(All, FatTypes,
                         ::testing::Values(TypeCase{4096, FAT_FMT_ANY, 0, 1, 12},      // 2 MiB: FAT12
                                           TypeCase{3824, FAT_FMT_ANY, 0, 2, 12},      // the drive's size
                                           TypeCase{20000, FAT_FMT_FAT16, 0, 2, 16},   // FAT16, 1 sector clusters
                                           TypeCase{70000, FAT_FMT_ANY, 4, 1, 16},     // FAT16, 2 KiB clusters
                                           TypeCase{70000, FAT_FMT_FAT32, 0, 2, 32},   // FAT32 (smallest)
                                           TypeCase{140000, FAT_FMT_FAT32, 2, 1, 32}));

// The FAT type follows from the number of clusters: FAT16 needs at least 4085 and FAT32 at least
// 65525. With 2000 sectors neither can be reached even with one sector per cluster.
TEST(FatFormat, ImpossibleLayoutsAbort) {
    RamDisk d(2000);
    uint8_t work[512];
    fat_mkfs_opt_t opt{FAT_FMT_FAT32, 1, 0, 0};  // too small for FAT32
    EXPECT_EQ(fat_mkfs(&ram_ops, &d, 0, &opt, work, sizeof(work)), FR_MKFS_ABORTED);
    opt = {FAT_FMT_FAT16, 1, 0, 0};
    EXPECT_EQ(fat_mkfs(&ram_ops, &d, 0, &opt, work, sizeof(work)), FR_MKFS_ABORTED);
    // The work buffer must hold at least one sector, so 100 bytes are refused whatever the layout.
    EXPECT_EQ(fat_mkfs(&ram_ops, &d, 0, nullptr, work, 100), FR_INVALID_PARAMETER);
    RamDisk tiny(8);
    EXPECT_EQ(fat_mkfs(&ram_ops, &tiny, 0, nullptr, work, sizeof(work)), FR_MKFS_ABORTED);
    fat_volume_t fs;
    EXPECT_EQ(fat_mount(&fs, &ram_ops, &d, 0), FR_NO_FILESYSTEM);
}

// Formats a partition in place of the whole disk, and checks that the partition table outside it
// is left alone.
TEST(FatFormat, PartitionOfMasterBootRecord) {
    RamDisk d(3000);
    uint8_t *mbr = d.sector(0);
    // The table of four 16-byte entries starts at byte 446. Within an entry, byte 4 is the type,
    // bytes 8 to 11 the first sector and bytes 12 to 15 the length. Only the low byte of the start
    // is set, as the image is zeroed.
    mbr[446 + 4] = 0x06;
    mbr[446 + 8] = 1;            // starts at sector 1
    // The remaining sectors of the disk: 3000 less the one that holds the table.
    uint32_t n = 2999;
    memcpy(mbr + 446 + 12, &n, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // A copy to prove that formatting partition 1 leaves sector 0 unchanged.
    std::vector<uint8_t> before(mbr, mbr + 512);
    uint8_t work[512];
    ASSERT_EQ(fat_mkfs(&ram_ops, &d, 1, nullptr, work, sizeof(work)), FR_OK);
    EXPECT_EQ(std::vector<uint8_t>(d.sector(0), d.sector(0) + 512), before);
    fat_volume_t fs;
    ASSERT_EQ(fat_mount(&fs, &ram_ops, &d, 1), FR_OK);
    EXPECT_EQ(fs.volbase, 1u);
    ASSERT_EQ(fat_mount(&fs, &ram_ops, &d, 0), FR_OK);  // found by searching
    EXPECT_EQ(fs.volbase, 1u);
    // The second table entry is blank. A partition asked for by number must not fall back to a
    // volume found elsewhere.
    EXPECT_EQ(fat_mount(&fs, &ram_ops, &d, 2), FR_NO_FILESYSTEM);
}

// Each file contains its own name, so a look-up that lands on the wrong entry shows up as wrong
// content and not just as success.
TEST(FatNames, LongNamesShortNamesAndCase) {
    Vol v(4096);
    const std::vector<std::string> names = {
        "code.py",                       // 8.3 in lower case: no long name needed
        "README.TXT",
        "Mixed.Case",
        "a long file name with spaces.text",
        "Déjà vu ✓.txt",
        std::string(200, 'x') + ".dat",
        "archive.tar.gz",
        "archive.tar.bz2",
        "archive.tar.xz",
        "archive-old.tar.bz2",
        ".hidden",
        "\xF0\x9F\x98\x80 emoji",
    };
    for (const auto &n : names) {
        ASSERT_EQ(v.put(("/" + n).c_str(), n), FR_OK) << n;
    }
    ASSERT_EQ(v.remount(), FR_OK);
    // Compared as sets, because here it matters which names exist and not in which order.
    std::vector<std::string> listed = v.list("/");
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), std::set<std::string>(names.begin(), names.end()));
    for (const auto &n : names) {
        EXPECT_EQ(v.get(("/" + n).c_str()), n);
    }
    // Look-up ignores letter case; the short alias opens the same file.
    EXPECT_EQ(v.get("/CODE.PY"), "code.py");
    EXPECT_EQ(v.get("/mixed.case"), "Mixed.Case");
    fat_fileinfo_t fi;
    ASSERT_EQ(fat_stat(&v.fs, "/archive.tar.bz2", &fi), FR_OK);
    // Both .bz2 names shorten to the same base and extension, so the number tells them apart in
    // order of creation. The .gz and .xz files differ in extension and do not use up a number.
    EXPECT_STREQ(fi.altname, "ARCHIV~1.BZ2");
    ASSERT_EQ(fat_stat(&v.fs, "/archive-old.tar.bz2", &fi), FR_OK);
    EXPECT_STREQ(fi.altname, "ARCHIV~2.BZ2");
    EXPECT_EQ(v.get("/ARCHIV~2.BZ2"), "archive-old.tar.bz2");
    ASSERT_EQ(fat_stat(&v.fs, "/code.py", &fi), FR_OK);
    // No long name is stored for this file; the lower case comes back from the flag byte checked
    // further down.
    EXPECT_STREQ(fi.fname, "code.py");
    // A same-name create in another case is the same file.
    EXPECT_EQ(v.put("/Code.Py", "x", FAT_WRITE | FAT_CREATE_NEW), FR_EXIST);

    // "code.py" and "README.TXT" took one entry each; the long ones more.
    const uint8_t *root = v.disk.sector(v.fs.dirbase);
    // The first file created is the first entry. The 11-byte name field is padded with blanks and
    // has no dot.
    EXPECT_EQ(memcmp(root, "CODE    PY ", 11), 0);
    // 0x08 marks a lower-case base and 0x10 a lower-case extension.
    EXPECT_EQ(root[12], 0x18);  // lower-case base and extension
    // Finding the second file at byte 32 shows that the first took a single entry, with no
    // long-name entries in front of it.
    EXPECT_EQ(memcmp(root + 32, "README  TXT", 11), 0);

    // These cover reserved characters, a path with no name in it, a name of dots only, a UTF-8
    // sequence cut off after its lead byte, and 256 characters, one more than a long name may
    // have.
    const std::string bad[] = {"/a*b", "/what?", "/x:y", "/<>", "/", "/...", "/bad\xC3", "/" + std::string(256, 'n')};
    for (const auto &b : bad) {
        fat_file_t f;
        EXPECT_EQ(fat_open(&v.fs, &f, b.c_str(), FAT_WRITE | FAT_CREATE_ALWAYS), FR_INVALID_NAME) << b;
    }
    // Trailing dots and spaces are dropped, as every FAT system does.
    ASSERT_EQ(v.put("/trail. . ", "t"), FR_OK);
    EXPECT_EQ(v.get("/trail"), "t");
    v.check();
}

// Thirty names with the same first characters force the alias numbering past one digit.
TEST(FatNames, ManyCollidingShortNames) {
    Vol v(4096);
    for (int i = 0; i < 30; i++) {
        std::string n = "/longname_collision_" + std::to_string(i) + ".txt";
        ASSERT_EQ(v.put(n.c_str(), n), FR_OK);
    }
    std::set<std::string> alts;
    fat_dir_t d;
    fat_fileinfo_t fi;
    ASSERT_EQ(fat_opendir(&v.fs, &d, "/"), FR_OK);
    int count = 0;
    while (fat_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        alts.insert(fi.altname);
        count++;
    }
    EXPECT_EQ(count, 30);
    // A set as large as the number of files means that no alias was given twice.
    EXPECT_EQ(alts.size(), 30u);
    EXPECT_TRUE(alts.count("LONGNA~1.TXT"));
    // The base gives up a character when the number grows, which keeps the alias within eight:
    // LONGNA~1 but LONGN~10.
    EXPECT_TRUE(alts.count("LONGN~10.TXT"));
    for (int i = 0; i < 30; i++) {
        std::string n = "/longname_collision_" + std::to_string(i) + ".txt";
        EXPECT_EQ(v.get(n.c_str()), n);
    }
}

// ---------------------------------------------------------------------------

TEST(FatFiles, OpenModes) {
    Vol v(4096);
    fat_file_t f;
    uint32_t done;
    char buf[32];
    // The two results differ on purpose: FR_NO_FILE when only the last name is absent, FR_NO_PATH
    // when a directory on the way is. A file used as a directory, as in "/f/x", also counts as a
    // bad path.
    EXPECT_EQ(fat_open(&v.fs, &f, "/none", FAT_READ), FR_NO_FILE);
    EXPECT_EQ(fat_open(&v.fs, &f, "/nodir/x", FAT_WRITE | FAT_CREATE_ALWAYS), FR_NO_PATH);
    ASSERT_EQ(v.put("/f", "hello"), FR_OK);
    EXPECT_EQ(fat_open(&v.fs, &f, "/f", FAT_WRITE | FAT_CREATE_NEW), FR_EXIST);
    EXPECT_EQ(fat_open(&v.fs, &f, "/f/x", FAT_READ), FR_NO_PATH);

    // Append keeps the content and writes at the end.
    ASSERT_EQ(v.put("/f", " world", FAT_WRITE | FAT_OPEN_APPEND), FR_OK);
    EXPECT_EQ(v.get("/f"), "hello world");
    // Open-always on an existing file keeps it and starts at 0.
    ASSERT_EQ(v.put("/f", "J", FAT_WRITE | FAT_OPEN_ALWAYS), FR_OK);
    EXPECT_EQ(v.get("/f"), "Jello world");
    // Create-always truncates.
    ASSERT_EQ(v.put("/f", "new"), FR_OK);
    EXPECT_EQ(v.get("/f"), "new");
    // Open-always and append create missing files.
    ASSERT_EQ(v.put("/g", "g", FAT_WRITE | FAT_OPEN_APPEND), FR_OK);
    ASSERT_EQ(v.put("/h", "h", FAT_WRITE | FAT_OPEN_ALWAYS), FR_OK);
    EXPECT_EQ(v.get("/g") + v.get("/h"), "gh");

    // A handle only does what it was opened for.
    ASSERT_EQ(fat_open(&v.fs, &f, "/f", FAT_READ), FR_OK);
    EXPECT_EQ(fat_write(&f, "x", 1, &done), FR_DENIED);
    EXPECT_EQ(fat_truncate(&f), FR_DENIED);
    ASSERT_EQ(fat_close(&f), FR_OK);
    // A closed handle is recognised as such; this result differs from the FR_DENIED of an open
    // handle that lacks the right.
    EXPECT_EQ(fat_read(&f, buf, 1, &done), FR_INVALID_OBJECT);
    ASSERT_EQ(fat_open(&v.fs, &f, "/f", FAT_WRITE), FR_OK);
    EXPECT_EQ(fat_read(&f, buf, 1, &done), FR_DENIED);
    ASSERT_EQ(fat_close(&f), FR_OK);
    // Read-write.
    ASSERT_EQ(fat_open(&v.fs, &f, "/f", FAT_READ | FAT_WRITE), FR_OK);
    ASSERT_EQ(fat_lseek(&f, 1), FR_OK);
    ASSERT_EQ(fat_write(&f, "EW", 2, &done), FR_OK);
    // Reading and writing share one position, which stands at 3 after the write, so it has to go
    // back to 0 to read the whole file.
    ASSERT_EQ(fat_lseek(&f, 0), FR_OK);
    ASSERT_EQ(fat_read(&f, buf, sizeof(buf), &done), FR_OK);
    EXPECT_EQ(std::string(buf, done), "nEW");
    ASSERT_EQ(fat_close(&f), FR_OK);

    // Directories cannot be opened as files, read-only files not for writing.
    ASSERT_EQ(fat_mkdir(&v.fs, "/d"), FR_OK);
    EXPECT_EQ(fat_open(&v.fs, &f, "/d", FAT_READ), FR_DENIED);
    EXPECT_EQ(fat_open(&v.fs, &f, "/d", FAT_WRITE | FAT_CREATE_ALWAYS), FR_DENIED);
    // A file object of an earlier mount is refused.
    ASSERT_EQ(fat_open(&v.fs, &f, "/f", FAT_READ), FR_OK);
    ASSERT_EQ(v.remount(), FR_OK);
    EXPECT_EQ(fat_read(&f, buf, 1, &done), FR_INVALID_OBJECT);
    v.check();
}

// The directory slot a handle remembers may meanwhile belong to another file. Updating that slot
// on close would then give the other file a wrong size and start.
TEST(FatFiles, StaleHandleDoesNotOverwriteAnotherEntry) {
    Vol v(4096);
    fat_file_t f;
    uint32_t done;
    ASSERT_EQ(fat_open(&v.fs, &f, "/a", FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(fat_write(&f, "first", 5, &done), FR_OK);
    // Puts the entry of "/a" on the disk before it is removed, so the handle has a complete entry
    // to fall behind.
    ASSERT_EQ(fat_sync(&f), FR_OK);
    ASSERT_EQ(fat_unlink(&v.fs, "/a"), FR_OK);
    ASSERT_EQ(v.put("/b", std::string(2000, 'b')), FR_OK);  // takes the freed slot
    // The file has only nine bytes by now, still within its first sector, and the write itself
    // succeeds. The mismatch is reported when the handle is closed.
    EXPECT_EQ(fat_write(&f, "more", 4, &done), FR_OK);
    EXPECT_EQ(fat_close(&f), FR_INT_ERR);
    EXPECT_EQ(v.get("/b"), std::string(2000, 'b'));
}

// Random reads, writes, seeks and truncations against an in-memory model.
TEST(FatFiles, RandomAccessMatchesModel) {
    // Clusters of one sector make chain steps frequent, while clusters of four also need the right
    // sector within a cluster.
    struct {
        uint32_t sectors;
        uint8_t fmt;
        uint32_t au;
    } const kinds[] = {{4000, FAT_FMT_FAT12, 1}, {8192, FAT_FMT_FAT12, 4}, {20000, FAT_FMT_FAT16, 1},
                       {70000, FAT_FMT_FAT32, 1}};
    for (const auto &k : kinds) {
        const uint32_t au = k.au;
        Vol v(k.sectors, k.fmt, au);
        // A fixed seed makes a failure repeatable. The kinds with au 1 share a seed and so go
        // through the same operations on three FAT types.
        std::mt19937 rng(1234 + au);
        std::string model;
        fat_file_t f;
        ASSERT_EQ(fat_open(&v.fs, &f, "/m.bin", FAT_READ | FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
        // Follows the handle's position, and like it may lie beyond the end of the file.
        uint32_t pos = 0;
        for (int step = 0; step < 400; step++) {
            // Out of ten values, four write, three read and two seek. The last truncates about one
            // time in four and otherwise syncs.
            int op = rng() % 10;
            uint32_t done;
            if (op < 4) {
                uint32_t n = rng() % 3000;
                std::string chunk(n, 0);
                for (auto &c : chunk) {
                    c = char(rng());
                }
                ASSERT_EQ(fat_write(&f, chunk.data(), n, &done), FR_OK);
                ASSERT_EQ(done, n);
                // After a seek beyond the end, a write must leave zeros in the gap, so the model
                // is filled up to pos first. This also has to precede replace(), which throws if
                // pos is past the end.
                if (pos > model.size()) {
                    model.resize(pos, '\0');
                }
                if (pos + n > model.size()) {
                    model.resize(pos + n);
                }
                model.replace(pos, n, chunk);
                pos += n;
            } else if (op < 7) {
                uint32_t n = rng() % 3000;
                std::string got(n, 0);
                ASSERT_EQ(fat_read(&f, got.data(), n, &done), FR_OK);
                // substr() cuts the count at the end of the string, which matches a short read,
                // but it throws when pos is beyond the end; there the expected result is empty.
                std::string want = pos < model.size() ? model.substr(pos, n) : "";
                ASSERT_EQ(std::string(got.data(), done), want) << "step " << step;
                pos += done;
            } else if (op < 9) {
                // Reaches up to 1999 bytes past the end. The added 2000 also keeps the divisor
                // above zero when the model is empty.
                pos = rng() % (model.size() + 2000);
                ASSERT_EQ(fat_lseek(&f, pos), FR_OK);
            } else if (rng() % 4 == 0) {
                ASSERT_EQ(fat_truncate(&f), FR_OK);
                // Truncating at or beyond the end must leave the size alone; it does not extend
                // the file.
                if (pos < model.size()) {
                    model.resize(pos);
                }
            } else {
                ASSERT_EQ(fat_sync(&f), FR_OK);
            }
            ASSERT_EQ(fat_tell(&f), pos);
            // Checked after seeks too, so moving past the end must not change the size before
            // something is written.
            ASSERT_EQ(fat_size(&f), uint32_t(model.size())) << "step " << step;
        }
        ASSERT_EQ(fat_close(&f), FR_OK);
        ASSERT_EQ(v.remount(), FR_OK);
        EXPECT_EQ(v.get("/m.bin"), model);
        v.check();
    }
}

// Random creation, removal, renaming and growth of files and directories
// against a model of the tree; the image is checked for cross-linked and
// lost clusters along the way, and everything survives a remount.
TEST(FatDirs, RandomTreeOperationsMatchModel) {
    // FAT12 has a root of fixed size and FAT32 one that is a cluster chain, so the two take
    // different paths for entries in the root.
    for (uint8_t fmt : {FAT_FMT_FAT12, FAT_FMT_FAT32}) {
        Vol v(fmt == FAT_FMT_FAT32 ? 70000 : 3000, fmt);
        std::mt19937 rng(fmt);
        std::map<std::string, std::string> files;  // path -> content
        // The root is the empty string, so that parent + "/" + name gives "/a" and not "//a".
        std::set<std::string> dirs = {""};
        // A small pool makes the same names come up again and again, which reuses freed entries.
        // It mixes plain 8.3 names, long names, several dots and a non-ASCII letter.
        const std::vector<std::string> pool = {"a", "B.TXT", "longer name number one", "Mixed Case File.Data",
                                               "x.y.z", "n\xC3\xA9", std::string(60, 'q'), "d"};
        auto lower = [](std::string s) {
            for (auto &c : s) {
                c = char(tolower(c));
            }
            return s;
        };
        // Look-up ignores case, and files and directories in one place share their names, so both
        // collections are searched with case folded.
        auto exists = [&](const std::string &p) {
            for (auto &f : files) {
                if (lower(f.first) == lower(p)) {
                    return true;
                }
            }
            for (auto &d : dirs) {
                if (lower(d) == lower(p)) {
                    return true;
                }
            }
            return false;
        };
        auto pick_dir = [&]() {
            auto it = dirs.begin();
            std::advance(it, rng() % dirs.size());
            return *it;
        };
        for (int step = 0; step < 600; step++) {
            std::string parent = pick_dir();
            std::string path = parent + "/" + pool[rng() % pool.size()];
            int op = rng() % 6;
            // A step whose condition does not hold does nothing, so fewer than 600 operations take
            // place. Creating has two of the six values, which lets the tree grow.
            if (op <= 1 && !exists(path)) {
                std::string content(rng() % 2500, char('a' + rng() % 26));
                ASSERT_EQ(v.put(path.c_str(), content), FR_OK) << path;
                files[path] = content;
            } else if (op == 2 && !exists(path) && dirs.size() < 12) {
                // The limit of 12 counts the root. Directories are neither removed nor renamed in
                // this test, so paths kept in the model stay valid.
                ASSERT_EQ(fat_mkdir(&v.fs, path.c_str()), FR_OK) << path;
                dirs.insert(path);
            } else if (op == 3 && files.count(path)) {
                ASSERT_EQ(fat_unlink(&v.fs, path.c_str()), FR_OK) << path;
                files.erase(path);
            } else if (op == 4 && files.count(path)) {
                std::string to = pick_dir() + "/" + pool[rng() % pool.size()];
                // This also rules out renaming a file to itself, where the erase below would drop
                // the entry just stored.
                if (!exists(to)) {
                    ASSERT_EQ(fat_rename(&v.fs, path.c_str(), to.c_str()), FR_OK) << path << " -> " << to;
                    files[to] = files[path];
                    files.erase(path);
                }
            } else if (op == 5 && files.count(path)) {
                std::string more(rng() % 3000, 'm');
                ASSERT_EQ(v.put(path.c_str(), more, FAT_WRITE | FAT_OPEN_APPEND), FR_OK);
                files[path] += more;
            }
            if (step % 100 == 99) {
                ASSERT_EQ(v.remount(), FR_OK);
                v.check();
                for (auto &f : files) {
                    ASSERT_TRUE(v.get(f.first.c_str()) == f.second) << f.first;
                }
                for (auto &d : dirs) {
                    size_t n = 0;
                    for (auto &f : files) {
                        // Counts direct children: the last slash must stand right where the
                        // directory's path ends, and the text before it must be that path. For
                        // "/a", the file "/a/x" counts; "/a/b/x" has its last slash too far on,
                        // and "/c/x" has another prefix.
                        n += f.first.rfind('/') == d.size() && f.first.compare(0, d.size(), d) == 0;
                    }
                    for (auto &e : dirs) {
                        // The root is left out because it is not a child of any directory.
                        n += !e.empty() && e.rfind('/') == d.size() && e.compare(0, d.size(), d) == 0;
                    }
                    ASSERT_EQ(v.list(d.empty() ? "/" : d.c_str()).size(), n) << d;
                }
            }
        }
    }
}

TEST(FatFiles, SeekPastEndFillsZerosAndTruncateFrees) {
    Vol v(4096);
    uint32_t free0 = v.free_clusters();
    fat_file_t f;
    uint32_t done;
    // The counts below rely on clusters of one sector, which this volume has.
    ASSERT_EQ(fat_open(&v.fs, &f, "/z", FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(fat_lseek(&f, 5000), FR_OK);
    ASSERT_EQ(fat_write(&f, "end", 3, &done), FR_OK);
    ASSERT_EQ(fat_close(&f), FR_OK);
    std::string z = v.get("/z");
    EXPECT_EQ(z, std::string(5000, '\0') + "end");
    // 5003 bytes take ten clusters of 512, so the skipped part is really allocated.
    EXPECT_EQ(v.free_clusters(), free0 - 10);
    ASSERT_EQ(fat_open(&v.fs, &f, "/z", FAT_WRITE), FR_OK);
    ASSERT_EQ(fat_lseek(&f, 600), FR_OK);
    ASSERT_EQ(fat_truncate(&f), FR_OK);
    ASSERT_EQ(fat_close(&f), FR_OK);
    EXPECT_EQ(v.get("/z").size(), 600u);
    // 600 bytes need two clusters; the other eight must have been given back.
    EXPECT_EQ(v.free_clusters(), free0 - 2);
    // Emptying a file must return its last cluster too, as a file of size 0 owns none.
    ASSERT_EQ(v.put("/z", ""), FR_OK);
    EXPECT_EQ(v.free_clusters(), free0);
    v.check();
}

TEST(FatFiles, LinkMapSeeksWithoutTheFat) {
    Vol v(4096);
    // Interleave two files so that the chain has several runs.
    std::string a, b;
    // Each append adds one cluster to one file and then one to the other, so no two clusters of
    // "/a" are adjacent and the map needs six runs.
    for (int i = 0; i < 6; i++) {
        a += std::string(512, char('a' + i));
        b += std::string(512, char('A' + i));
        ASSERT_EQ(v.put("/a", std::string(512, char('a' + i)), FAT_WRITE | FAT_OPEN_APPEND), FR_OK);
        ASSERT_EQ(v.put("/b", std::string(512, char('A' + i)), FAT_WRITE | FAT_OPEN_APPEND), FR_OK);
    }
    fat_file_t f;
    ASSERT_EQ(fat_open(&v.fs, &f, "/a", FAT_READ), FR_OK);
    uint32_t len = 0;
    // Without a buffer the call only reports how many words are needed.
    ASSERT_EQ(fat_file_linkmap(&f, nullptr, &len), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(len, 1u + 2 * 6 + 1);
    std::vector<uint32_t> map(len);
    // The map stays in the caller's vector, which must outlive its use by the handle.
    ASSERT_EQ(fat_file_linkmap(&f, map.data(), &len), FR_OK);
    // Spoil the FAT: reads must now come from the map alone.
    memset(v.disk.sector(v.fs.fatbase), 0, 512);
    // A sector number that matches nothing, so the library cannot go on using a FAT sector it
    // still holds.
    v.fs.win_sector = 0xFFFFFFFF;
    // Goes forwards and backwards. A backward seek would otherwise have to follow the chain from
    // its start, through the wiped FAT.
    for (int i : {5, 0, 3}) {
        char c;
        uint32_t done;
        ASSERT_EQ(fat_lseek(&f, uint32_t(i * 512 + 100)), FR_OK);
        ASSERT_EQ(fat_read(&f, &c, 1, &done), FR_OK);
        EXPECT_EQ(c, 'a' + i);
    }
    fat_close(&f);
    fat_file_t w;
    ASSERT_EQ(fat_open(&v.fs, &w, "/new", FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(fat_file_linkmap(&w, map.data(), &len), FR_INVALID_PARAMETER);
}

// Running out of room part of the way is not an error code: the write returns FR_OK and the count
// tells how far it got.
TEST(FatFiles, FullVolumeGivesShortWrite) {
    Vol v(200);
    uint32_t free0 = v.free_clusters();
    // 1000 bytes more than fit, given clusters of one sector.
    std::string data(free0 * 512 + 1000, 'q');
    fat_file_t f;
    uint32_t done;
    ASSERT_EQ(fat_open(&v.fs, &f, "/fill", FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(fat_write(&f, data.data(), uint32_t(data.size()), &done), FR_OK);
    EXPECT_EQ(done, free0 * 512);
    ASSERT_EQ(fat_close(&f), FR_OK);
    EXPECT_EQ(v.free_clusters(), 0u);
    // A directory needs a cluster for its dot entries, so it cannot be made even though the root
    // still has free slots.
    EXPECT_EQ(fat_mkdir(&v.fs, "/d"), FR_DENIED);
    EXPECT_EQ(v.get("/fill"), data.substr(0, free0 * 512));
    v.check();
    ASSERT_EQ(fat_unlink(&v.fs, "/fill"), FR_OK);
    // All the clusters come back, so the failed mkdir and the cut-off write kept none.
    EXPECT_EQ(v.free_clusters(), free0);
}

// ---------------------------------------------------------------------------

TEST(FatDirs, MkdirRmdirListChdir) {
    Vol v(4096);
    ASSERT_EQ(fat_mkdir(&v.fs, "/a"), FR_OK);
    ASSERT_EQ(fat_mkdir(&v.fs, "/a/Long Directory Name"), FR_OK);
    ASSERT_EQ(fat_mkdir(&v.fs, "/a/Long Directory Name/c"), FR_OK);
    EXPECT_EQ(fat_mkdir(&v.fs, "/a"), FR_EXIST);
    EXPECT_EQ(fat_mkdir(&v.fs, "/"), FR_EXIST);
    // Parents are not created on the way.
    EXPECT_EQ(fat_mkdir(&v.fs, "/x/y"), FR_NO_PATH);
    ASSERT_EQ(v.put("/a/f.txt", "f"), FR_OK);
    // Compared in order: new entries follow the earlier ones.
    EXPECT_EQ(v.list("/a"), (std::vector<std::string>{"Long Directory Name", "f.txt"}));
    EXPECT_TRUE(v.list("/a/Long Directory Name/c").empty());

    ASSERT_EQ(fat_chdir(&v.fs, "/a/long directory name/c"), FR_OK);
    char cwd[97];
    ASSERT_EQ(fat_getcwd(&v.fs, cwd, sizeof(cwd)), FR_OK);
    // The spelling is the stored one and not the one passed to fat_chdir, so the path is rebuilt
    // from the directory entries.
    EXPECT_STREQ(cwd, "/a/Long Directory Name/c");
    char small[10];
    // The path has 24 characters and would need 25 bytes.
    EXPECT_EQ(fat_getcwd(&v.fs, small, sizeof(small)), FR_NOT_ENOUGH_CORE);
    ASSERT_EQ(v.put("rel.txt", "r"), FR_OK);
    EXPECT_EQ(v.get("../../f.txt"), "f");
    EXPECT_EQ(v.get("/a/Long Directory Name/c/rel.txt"), "r");
    ASSERT_EQ(fat_chdir(&v.fs, ".."), FR_OK);
    ASSERT_EQ(fat_getcwd(&v.fs, cwd, sizeof(cwd)), FR_OK);
    EXPECT_STREQ(cwd, "/a/Long Directory Name");
    EXPECT_EQ(fat_chdir(&v.fs, "/a/f.txt"), FR_NO_PATH);
    EXPECT_EQ(fat_chdir(&v.fs, "/nowhere"), FR_NO_PATH);
    ASSERT_EQ(fat_chdir(&v.fs, "/"), FR_OK);
    ASSERT_EQ(fat_getcwd(&v.fs, cwd, sizeof(cwd)), FR_OK);
    EXPECT_STREQ(cwd, "/");

    EXPECT_EQ(fat_unlink(&v.fs, "/a"), FR_DENIED);  // not empty
    ASSERT_EQ(fat_chdir(&v.fs, "/a/Long Directory Name/c"), FR_OK);
    ASSERT_EQ(fat_unlink(&v.fs, "rel.txt"), FR_OK);
    // Its only file has just been removed, so being the current directory is the one reason left
    // to refuse.
    EXPECT_EQ(fat_unlink(&v.fs, "/a/Long Directory Name/c"), FR_DENIED);  // current directory
    ASSERT_EQ(fat_chdir(&v.fs, "/"), FR_OK);
    ASSERT_EQ(fat_unlink(&v.fs, "/a/Long Directory Name/c"), FR_OK);
    ASSERT_EQ(fat_unlink(&v.fs, "/a/Long Directory Name"), FR_OK);
    EXPECT_EQ(fat_unlink(&v.fs, "/a/Long Directory Name"), FR_NO_FILE);
    // The root has no entry in any directory, so there is nothing to remove by name.
    EXPECT_EQ(fat_unlink(&v.fs, "/"), FR_INVALID_NAME);
    v.check();
}

TEST(FatDirs, DirectoriesGrowAndRootIsBounded) {
    for (uint8_t fmt : {FAT_FMT_FAT12, FAT_FMT_FAT32}) {
        Vol v(fmt == FAT_FMT_FAT32 ? 70000 : 4096, fmt);
        ASSERT_EQ(fat_mkdir(&v.fs, "/many"), FR_OK);
        // Each name needs two long-name entries and a short one. With the dot entries that makes
        // 302 entries, or 19 sectors, so the directory has to grow many times where a cluster is
        // one sector.
        for (int i = 0; i < 100; i++) {
            std::string n = "/many/entry number " + std::to_string(i);
            ASSERT_EQ(v.put(n.c_str(), std::to_string(i)), FR_OK);
        }
        EXPECT_EQ(v.list("/many").size(), 100u);
        if (fmt == FAT_FMT_FAT12) {
            // 512 fixed root entries: 512 short names fit, the next does not.
            int i = 0;
            fat_result_t r = FR_OK;
            for (; i < 600 && r == FR_OK; i++) {
                r = v.put(("/F" + std::to_string(i)).c_str(), "");
            }
            EXPECT_EQ(r, FR_DENIED);
            // F0 to F510 fit beside "/many" and F511 is refused. The loop steps i once more before
            // it tests r, which makes 512.
            EXPECT_EQ(i, 512);  // "/many" holds one of them
        } else {
            // The FAT32 root is a chain and must grow past the 512 entries that stop the other
            // format.
            for (int i = 0; i < 600; i++) {
                ASSERT_EQ(v.put(("/F" + std::to_string(i)).c_str(), ""), FR_OK);
            }
        }
        ASSERT_EQ(v.remount(), FR_OK);
        EXPECT_EQ(v.get("/many/entry number 99"), "99");
        v.check();
    }
}

// Covers renaming in place, moving between directories and moving directories, whose own content
// has to follow the change.
TEST(FatDirs, RenameAndMove) {
    Vol v(4096);
    ASSERT_EQ(fat_mkdir(&v.fs, "/src"), FR_OK);
    ASSERT_EQ(fat_mkdir(&v.fs, "/dst"), FR_OK);
    ASSERT_EQ(v.put("/src/file.txt", "content"), FR_OK);
    ASSERT_EQ(v.put("/other", "o"), FR_OK);

    ASSERT_EQ(fat_rename(&v.fs, "/src/file.txt", "/dst/Renamed File.txt"), FR_OK);
    EXPECT_TRUE(v.list("/src").empty());
    EXPECT_EQ(v.get("/dst/Renamed File.txt"), "content");
    // The target differs from the existing name only in case and still counts as taken.
    EXPECT_EQ(fat_rename(&v.fs, "/other", "/dst/renamed file.txt"), FR_EXIST);
    EXPECT_EQ(fat_rename(&v.fs, "/missing", "/x"), FR_NO_FILE);
    EXPECT_EQ(fat_rename(&v.fs, "/other", "/nodir/x"), FR_NO_PATH);
    // Only the case changes.
    ASSERT_EQ(fat_rename(&v.fs, "/other", "/OTHER"), FR_OK);
    // One entry for the file, under the new spelling; the old one must not remain beside it.
    EXPECT_EQ(v.list("/"), (std::vector<std::string>{"src", "dst", "OTHER"}));

    // Moving a directory fixes its ".." entry.
    ASSERT_EQ(fat_mkdir(&v.fs, "/src/inner"), FR_OK);
    ASSERT_EQ(v.put("/src/inner/deep", "d"), FR_OK);
    ASSERT_EQ(fat_rename(&v.fs, "/src/inner", "/dst/moved"), FR_OK);
    EXPECT_EQ(v.get("/dst/moved/../Renamed File.txt"), "content");
    EXPECT_EQ(v.get("/dst/moved/deep"), "d");
    ASSERT_EQ(fat_chdir(&v.fs, "/dst/moved"), FR_OK);
    char cwd[97];
    // Building the path climbs through the ".." entries, so it gives the new parent only if the
    // moved directory's entry was updated.
    ASSERT_EQ(fat_getcwd(&v.fs, cwd, sizeof(cwd)), FR_OK);
    EXPECT_STREQ(cwd, "/dst/moved");
    ASSERT_EQ(fat_chdir(&v.fs, "/"), FR_OK);
    // A directory cannot move into itself or below itself.
    EXPECT_EQ(fat_rename(&v.fs, "/dst", "/dst/moved/dst"), FR_INVALID_NAME);
    EXPECT_EQ(fat_rename(&v.fs, "/dst", "/dst/x"), FR_INVALID_NAME);
    EXPECT_EQ(v.get("/dst/moved/deep"), "d");
    // ...but into the root from deep down.
    ASSERT_EQ(fat_rename(&v.fs, "/dst/moved", "/top"), FR_OK);
    EXPECT_EQ(v.get("/top/../OTHER"), "o");
    v.check();
}

TEST(FatDirs, StatUtimeAndAttributes) {
    Vol v(4096);
    ASSERT_EQ(v.put("/s.txt", std::string(1234, 's')), FR_OK);
    ASSERT_EQ(fat_mkdir(&v.fs, "/dir"), FR_OK);
    fat_fileinfo_t fi;
    ASSERT_EQ(fat_stat(&v.fs, "/s.txt", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 1234u);
    // The date is the upper half of the packed time and the time the lower half.
    EXPECT_EQ(fi.fdate, uint16_t(v.disk.time >> 16));
    EXPECT_EQ(fi.ftime, uint16_t(v.disk.time));
    EXPECT_TRUE(fi.fattrib & FAT_AM_ARC);
    EXPECT_FALSE(fi.fattrib & FAT_AM_DIR);
    ASSERT_EQ(fat_stat(&v.fs, "/dir", &fi), FR_OK);
    EXPECT_TRUE(fi.fattrib & FAT_AM_DIR);
    EXPECT_EQ(fat_stat(&v.fs, "/nope", &fi), FR_NO_FILE);
    EXPECT_EQ(fat_stat(&v.fs, "/nope/x", &fi), FR_NO_PATH);
    EXPECT_EQ(fat_stat(&v.fs, "/", &fi), FR_INVALID_NAME);

    ASSERT_EQ(fat_utime(&v.fs, "/s.txt", 0x1234, 0x5678), FR_OK);
    ASSERT_EQ(v.remount(), FR_OK);
    ASSERT_EQ(fat_stat(&v.fs, "/s.txt", &fi), FR_OK);
    // The values come back unaltered after a mount, so the date and time are stored as given and
    // reached the disk.
    EXPECT_EQ(fi.fdate, 0x1234);
    EXPECT_EQ(fi.ftime, 0x5678);

    // A read-only file refuses writing and removal.
    v.disk.sector(v.fs.dirbase)[11] |= FAT_AM_RDO;
    // The attribute byte was changed in the image only. Dropping the window makes the library read
    // that sector again and see the flag.
    v.fs.win_sector = 0xFFFFFFFF;
    fat_file_t f;
    EXPECT_EQ(fat_open(&v.fs, &f, "/s.txt", FAT_WRITE), FR_DENIED);
    EXPECT_EQ(fat_unlink(&v.fs, "/s.txt"), FR_DENIED);
    EXPECT_EQ(fat_open(&v.fs, &f, "/s.txt", FAT_READ), FR_OK);
}

TEST(FatVolume, LabelsAndFreeSpace) {
    Vol v(4096);
    uint32_t free0 = v.free_clusters();
    // With fixed root space no cluster is in use on a fresh volume; only the two reserved entries
    // are taken off.
    EXPECT_EQ(free0, v.fs.n_fatent - 2);
    char label[12];
    ASSERT_EQ(fat_setlabel(&v.fs, "my disk"), FR_OK);
    ASSERT_EQ(fat_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "MY DISK");
    EXPECT_EQ(memcmp(v.disk.sector(0) + 43, "MY DISK    ", 11), 0) << "boot record copy";
    // The label entry is not a file.
    EXPECT_TRUE(v.list("/").empty());
    ASSERT_EQ(fat_setlabel(&v.fs, "OTHER"), FR_OK);
    ASSERT_EQ(fat_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "OTHER");
    // One label is longer than eleven characters; the others contain characters that a label may
    // not have.
    for (const char *bad : {"TWELVE CHARS", "a.b", "x*", "q?"}) {
        EXPECT_EQ(fat_setlabel(&v.fs, bad), FR_INVALID_NAME) << bad;
    }
    // An empty label removes the entry; it is not stored as a blank one.
    ASSERT_EQ(fat_setlabel(&v.fs, ""), FR_OK);
    ASSERT_EQ(fat_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_EQ(v.free_clusters(), free0);

    // FAT32 keeps the free count in its info sector across mounts.
    Vol w(70000, FAT_FMT_FAT32);
    ASSERT_EQ(fat_setlabel(&w.fs, "T32"), FR_OK);
    // The FAT32 boot record has a longer parameter block, so its label field is at byte 71 where
    // the other types have it at 43.
    EXPECT_EQ(memcmp(w.disk.sector(0) + 71, "T32        ", 11), 0);
    EXPECT_EQ(memcmp(w.disk.sector(6), w.disk.sector(0), 512), 0) << "backup boot record";
    uint32_t f32 = w.free_clusters();
    ASSERT_EQ(w.put("/x", std::string(5000, 'x')), FR_OK);
    ASSERT_EQ(w.remount(), FR_OK);
    // Read straight after mounting, before anything asks for the free space, so the number can
    // only come from the info sector. The division rounds 5000 bytes up to whole clusters.
    EXPECT_EQ(w.fs.free_clst, f32 - (5000 + w.fs.csize * 512 - 1) / (w.fs.csize * 512));
    // Nothing is written while the medium is protected, not even the counts.
    w.disk.status = FAT_STA_PROTECT;
    // Marks the count as unknown, so fat_getfree has to count again and gets a new result that
    // would normally be saved.
    w.fs.free_clst = 0xFFFFFFFF;
    uint32_t nfree;
    ASSERT_EQ(fat_getfree(&w.fs, &nfree), FR_OK);
    long writes = w.disk.writes;
    EXPECT_EQ(fat_sync_volume(&w.fs), FR_OK);
    EXPECT_EQ(w.disk.writes, writes);
    // Must be lifted before check(), which syncs and then goes through the volume.
    w.disk.status = 0;
    w.check();
}

TEST(FatVolume, ExternalWritesRefreshTheWindow) {
    Vol v(4096);
    ASSERT_EQ(v.put("/a", "a"), FR_OK);
    fat_fileinfo_t fi;
    ASSERT_EQ(fat_stat(&v.fs, "/a", &fi), FR_OK);  // the root sector is in the window
    // Makes sure the test has its starting point: if another sector were held, the look-ups below
    // would read the disk anyway and prove nothing.
    ASSERT_EQ(v.fs.win_sector, v.fs.dirbase);
    // The host renames the file behind the library's back.
    std::vector<uint8_t> root(v.disk.sector(v.fs.dirbase), v.disk.sector(v.fs.dirbase) + 512);
    // "/a" is a single short entry at the start of the root, so replacing these 11 bytes renames
    // the file.
    memcpy(root.data(), "HOST    TXT", 11);
    memcpy(v.disk.sector(v.fs.dirbase), root.data(), 512);
    // The library gets the same bytes that are now on the disk, after the image has been changed,
    // so its window and the medium agree.
    fat_sector_written_externally(&v.fs, v.fs.dirbase, root.data());
    fat_sector_written_externally(&v.fs, v.fs.dirbase + 1, root.data());  // not held: ignored
    EXPECT_EQ(fat_stat(&v.fs, "/host.txt", &fi), FR_OK);
    EXPECT_EQ(fat_stat(&v.fs, "/a", &fi), FR_NO_FILE);
}

TEST(FatVolume, WriteProtectionAndDiskErrors) {
    Vol v(4096);
    ASSERT_EQ(v.put("/f", "data"), FR_OK);
    v.disk.status = FAT_STA_PROTECT;
    fat_file_t f;
    EXPECT_EQ(fat_open(&v.fs, &f, "/f", FAT_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(fat_open(&v.fs, &f, "/g", FAT_WRITE | FAT_CREATE_NEW), FR_WRITE_PROTECTED);
    EXPECT_EQ(fat_mkdir(&v.fs, "/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(fat_unlink(&v.fs, "/f"), FR_WRITE_PROTECTED);
    EXPECT_EQ(fat_rename(&v.fs, "/f", "/g"), FR_WRITE_PROTECTED);
    EXPECT_EQ(fat_setlabel(&v.fs, "X"), FR_WRITE_PROTECTED);
    // Protection blocks changes only; reading must go on working.
    EXPECT_EQ(v.get("/f"), "data");
    v.disk.status = 0;

    v.disk.status = FAT_STA_NOINIT;
    fat_volume_t fs2;
    // A second volume object is used so that v.fs stays mounted for the rest of the test.
    EXPECT_EQ(fat_mount(&fs2, &ram_ops, &v.disk, 0), FR_NOT_READY);
    v.disk.status = 0;

    // A sector that cannot be read gives a disk error, sticky on the file.
    ASSERT_EQ(v.put("/big", std::string(3000, 'b')), FR_OK);
    ASSERT_EQ(fat_open(&v.fs, &f, "/big", FAT_READ), FR_OK);
    fat_fileinfo_t fi;
    ASSERT_EQ(fat_stat(&v.fs, "/big", &fi), FR_OK);
    // "/f" has the first data sector and "/big" the six after it, so this is the second sector of
    // "/big": the read gets started and then fails.
    v.disk.fail_read_sector = long(v.fs.database + 2);
    char buf[3000];
    uint32_t done;
    EXPECT_EQ(fat_read(&f, buf, sizeof(buf), &done), FR_DISK_ERR);
    v.disk.fail_read_sector = -1;
    // The disk works again by now, but the handle keeps its error. Closing reports it once more
    // and still ends the handle.
    EXPECT_EQ(fat_read(&f, buf, 1, &done), FR_DISK_ERR);
    EXPECT_EQ(fat_close(&f), FR_DISK_ERR);
    EXPECT_EQ(fat_read(&f, buf, 1, &done), FR_INVALID_OBJECT);
    // Writes that fail are reported, never as success.
    v.disk.fail_writes_after = v.disk.writes;
    // The failure may come from opening, writing or closing, so the exact code is left open.
    EXPECT_NE(v.put("/w", "w"), FR_OK);
    // Mounting only reads, so it must work while writes fail.
    EXPECT_EQ(fat_mount(&fs2, &ram_ops, &v.disk, 0), FR_OK);
}

// ---------------------------------------------------------------------------
// Damaged volumes.

struct BpbCase {
    const char *what;
    // The field starts at this byte of the boot record and is size bytes long; value goes in with
    // its low byte first.
    unsigned offset;
    unsigned size;
    uint32_t value;
};

TEST(FatDamage, BadBootRecordsAreNoFilesystem) {
    // The values are chosen for a disk of 4096 sectors. A FAT of one sector holds 341 entries of
    // 12 bits, far too few for its clusters; 5000 FAT sectors or 8000 in total exceed the disk; 17
    // root entries do not fill whole sectors of 16.
    const BpbCase cases[] = {
        {"signature", 510, 2, 0},
        {"bytes per sector", 11, 2, 1024},
        {"zero sectors per cluster", 13, 1, 0},
        {"non-power-of-two cluster", 13, 1, 3},
        {"no reserved sectors", 14, 2, 0},
        {"three FATs", 16, 1, 3},
        {"odd root entry count", 17, 2, 17},
        {"no sectors", 19, 2, 0},
        {"FAT too small", 22, 2, 1},
        {"FAT larger than volume", 22, 2, 5000},
        {"larger than disk", 19, 2, 8000},
        {"jump byte", 0, 1, 0},
    };
    for (const auto &c : cases) {
        // Formatted anew for each case, so that exactly one field is wrong and the refusal is due
        // to it.
        Vol v(4096);
        uint8_t *b = v.disk.sector(0);
        for (unsigned i = 0; i < c.size; i++) {
            // Stores the low byte first: 5000 is 0x1388 and becomes 0x88, 0x13.
            b[c.offset + i] = uint8_t(c.value >> (8 * i));
        }
        fat_volume_t fs;
        EXPECT_EQ(fat_mount(&fs, &ram_ops, &v.disk, 0), FR_NO_FILESYSTEM) << c.what;
    }
    // FAT32 with a root cluster out of range.
    Vol w(70000, FAT_FMT_FAT32);
    // Below the end marks but far above the last cluster, so only a range check can reject it.
    uint32_t bad = 0x0FFFFFF0;
    memcpy(w.disk.sector(0) + 44, &bad, 4);
    fat_volume_t fs;
    EXPECT_EQ(fat_mount(&fs, &ram_ops, &w.disk, 0), FR_NO_FILESYSTEM);
}

TEST(FatDamage, BrokenChainsGiveInternalErrors) {
    Vol v(4096);
    ASSERT_EQ(v.put("/f", std::string(5 * 512, 'f')), FR_OK);
    ASSERT_EQ(fat_mkdir(&v.fs, "/d"), FR_OK);
    // Two entries for each name make the directory several clusters long, so its chain matters.
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(v.put(("/d/file " + std::to_string(i)).c_str(), "x"), FR_OK);
    }
    ASSERT_EQ(fat_sync_volume(&v.fs), FR_OK);
    // The intact image, restored before each kind of damage so that faults do not add up.
    std::vector<uint8_t> image = v.disk.data;
    fat_fileinfo_t fi;
    ASSERT_EQ(fat_stat(&v.fs, "/f", &fi), FR_OK);
    uint32_t first = 2;  // /f was the first allocation

    // The reverse of the FAT12 case in fat_entry(). The neighbouring entry shares a byte, so its
    // four bits are kept. Setting entry 3 to 0xFF7 puts 7 in the high half of byte 4 and 0xFF in
    // byte 5.
    auto set_fat12 = [&](uint32_t c, uint32_t val) {
        uint8_t *fat = v.disk.sector(v.fs.fatbase);
        uint32_t o = c + c / 2;
        if (c & 1) {
            fat[o] = uint8_t((fat[o] & 0x0F) | (val << 4));
            fat[o + 1] = uint8_t(val >> 4);
        } else {
            fat[o] = uint8_t(val);
            fat[o + 1] = uint8_t((fat[o + 1] & 0xF0) | (val >> 8));
        }
    };
    // cluster_offset counts from the first cluster of "/f", which owns clusters 2 to 6.
    struct ChainCase {
        const char *what;
        uint32_t cluster_offset;
        uint32_t value;
        bool unlink_fails;
    };
    // With the loop, 2, 3, 4, 2, 3 would supply five clusters and look complete, yet it must be
    // reported. With the early end, the chain is well formed but too short for the size, so
    // reading fails while removal can free it normally.
    const ChainCase cases[] = {
        {"loop back to the start", 2, first, true},
        {"link to a free cluster", 1, 0, true},
        {"link out of range", 1, 0xFF0, true},
        {"bad-cluster mark", 1, 0xFF7, true},
        {"early end", 1, 0xFFF, false},
    };
    for (const auto &c : cases) {
        v.disk.data = image;
        ASSERT_EQ(v.mount(), FR_OK);
        set_fat12(first + c.cluster_offset, c.value);
        // One cluster more than the file has, so the read goes on to its end.
        std::string buf(6 * 512, 0);
        fat_file_t f;
        uint32_t done;
        ASSERT_EQ(fat_open(&v.fs, &f, "/f", FAT_READ | FAT_WRITE), FR_OK);
        EXPECT_EQ(fat_read(&f, buf.data(), uint32_t(buf.size()), &done), FR_INT_ERR) << c.what;
        fat_close(&f);
        // Removing the file stops at the damage instead of running on.
        EXPECT_EQ(fat_unlink(&v.fs, "/f") != FR_OK, c.unlink_fails) << c.what;
    }
    // A directory whose chain loops: look-ups and listing end.
    v.disk.data = image;
    ASSERT_EQ(v.mount(), FR_OK);
    ASSERT_EQ(fat_stat(&v.fs, "/d", &fi), FR_OK);
    fat_dir_t d;
    ASSERT_EQ(fat_opendir(&v.fs, &d, "/d"), FR_OK);
    // The first cluster, taken from the opened directory because fat_fileinfo_t is not used for it
    // here.
    uint32_t dcl = d.sclust;
    set_fat12(dcl, dcl);  // the directory's cluster links to itself
    // Makes the library read the altered FAT instead of a copy it may hold.
    v.fs.win_sector = 0xFFFFFFFF;
    // The search for the name and for a free slot meets no end mark in the loop, so it has to be
    // stopped by a limit.
    EXPECT_EQ(v.put("/d/new name that does not exist", "n"), FR_DENIED);
    EXPECT_EQ(fat_stat(&v.fs, "/d/missing", &fi), FR_NO_FILE);
    ASSERT_EQ(fat_opendir(&v.fs, &d, "/d"), FR_OK);
    int n = 0;
    // The limit turns an endless listing into a failed test instead of one that hangs.
    while (fat_readdir(&d, &fi) == FR_OK && fi.fname[0] && n < 100000) {
        n++;
    }
    EXPECT_LT(n, 100000);

    // An entry pointing outside the volume.
    v.disk.data = image;
    ASSERT_EQ(v.mount(), FR_OK);
    uint8_t *e = v.disk.sector(v.fs.dirbase);  // "/f" is the first root entry
    // Bytes 26 and 27 give the first cluster as 0x0FF0, or 4080. The root area alone takes 32 of
    // the 4096 sectors, so the volume has no such cluster.
    e[26] = 0xF0;
    e[27] = 0x0F;
    fat_file_t f;
    EXPECT_EQ(fat_open(&v.fs, &f, "/f", FAT_READ), FR_INT_ERR);
    EXPECT_EQ(fat_unlink(&v.fs, "/f"), FR_INT_ERR);
    // A directory whose ".." is garbage.
    v.disk.data = image;
    ASSERT_EQ(v.mount(), FR_OK);
    ASSERT_EQ(fat_opendir(&v.fs, &d, "/d"), FR_OK);
    // The second entry of a directory is "..", so this is byte 26 of that entry, the low half of
    // its cluster number.
    v.cluster(d.sclust)[32 + 26] = 0xFF;
    v.cluster(d.sclust)[32 + 27] = 0x0F;
    EXPECT_EQ(fat_stat(&v.fs, "/d/../f", &fi), FR_INT_ERR);
    // Entering the directory does not use its ".." entry and succeeds; building the path has to
    // climb through it and fails.
    ASSERT_EQ(fat_chdir(&v.fs, "/d"), FR_OK);
    char cwd[97];
    EXPECT_EQ(fat_getcwd(&v.fs, cwd, sizeof(cwd)), FR_INT_ERR);
}

// Random corruption of the metadata: every operation must return, and the
// sanitizer build must see no invalid access.
TEST(FatDamage, RandomCorruptionNeverCrashes) {
    for (uint8_t fmt : {FAT_FMT_FAT12, FAT_FMT_FAT32}) {
        Vol v(fmt == FAT_FMT_FAT32 ? 70000 : 2048, fmt);
        ASSERT_EQ(fat_mkdir(&v.fs, "/dir"), FR_OK);
        ASSERT_EQ(fat_mkdir(&v.fs, "/dir/sub"), FR_OK);
        for (int i = 0; i < 12; i++) {
            // Sizes from 0 to 7700 bytes give both empty files and chains of many clusters.
            ASSERT_EQ(v.put(("/dir/a file with a long name " + std::to_string(i)).c_str(), std::string(700 * i, 'z')),
                      FR_OK);
        }
        ASSERT_EQ(fat_sync_volume(&v.fs), FR_OK);
        const std::vector<uint8_t> image = v.disk.data;
        // Covers the boot record, the FATs, the root and the first 40 clusters, where the
        // directories lie. Spread over the whole disk, most of the changed bytes would fall into
        // unused space.
        uint32_t meta_end = v.fs.database + 40 * v.fs.csize;
        // A fixed seed, so that a round that goes wrong can be run again.
        std::mt19937 rng(99);
        for (int round = 0; round < 150; round++) {
            v.disk.data = image;
            for (int k = 0; k < 20; k++) {
                uint32_t s = rng() % meta_end;
                v.disk.sector(s)[rng() % 512] = uint8_t(rng());
            }
            if (v.mount() != FR_OK) {
                // Refusing the volume is a valid outcome, and nothing else can be tried without a
                // mount.
                continue;
            }
            fat_dir_t d;
            fat_fileinfo_t fi;
            for (const char *p : {"/", "/dir", "/dir/sub"}) {
                if (fat_opendir(&v.fs, &d, p) == FR_OK) {
                    // The cap ends the walk even if a damaged directory yields names without end.
                    for (int n = 0; n < 70000 && fat_readdir(&d, &fi) == FR_OK && fi.fname[0]; n++) {
                        std::string path = std::string(p) + "/" + fi.fname;
                        fat_file_t f;
                        if (fat_open(&v.fs, &f, path.c_str(), FAT_READ | FAT_WRITE) == FR_OK) {
                            char buf[1024];
                            uint32_t done;
                            while (fat_read(&f, buf, sizeof(buf), &done) == FR_OK && done) {
                            }
                            // Results are ignored from here on: errors are expected, and what
                            // counts is that each call returns and stays within its memory.
                            fat_write(&f, "tail", 4, &done);
                            fat_lseek(&f, 100);
                            fat_truncate(&f);
                            fat_close(&f);
                        }
                        fat_stat(&v.fs, path.c_str(), &fi);
                    }
                }
            }
            // These paths exist in the intact image, or have parents that do, so many rounds get
            // past the look-up and reach the code that changes the volume.
            v.put("/dir/new file", "new");
            fat_mkdir(&v.fs, "/dir/sub/newdir");
            fat_rename(&v.fs, "/dir/sub", "/moved");
            fat_unlink(&v.fs, "/dir/a file with a long name 3");
            uint32_t nfree;
            fat_getfree(&v.fs, &nfree);
            char label[12];
            fat_getlabel(&v.fs, label, nullptr);
            char cwd[97];
            fat_chdir(&v.fs, "/moved");
            fat_getcwd(&v.fs, cwd, sizeof(cwd));
            // Whatever this still writes does not matter to the next round, which begins by
            // restoring the image.
            fat_unmount(&v.fs);
        }
    }
}

}  // namespace
