// Simulated NOR flash behind the flash map: NOR programming and erase
// rules, range checks, counters, power cuts and the backing file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "os/flash_map.h"
#include "ports/zephyr-tw/host/sim.h"

namespace {

constexpr size_t PAGE = SIM_FLASH_PAGE_SIZE;

// Each test runs against a flash just opened by SetUp, so the bodies can expect erased contents
// and compare counters with absolute values instead of differences.
class FlashTest : public ::testing::Test {
protected:
    const os_flash_area_t *fa = nullptr;
    void SetUp() override {
        // A null path opens the flash without a backing file. The area is opened second because it
        // needs an open flash; a fatal failure in either step makes gtest skip the test body.
        ASSERT_EQ(sim_flash_open(nullptr), 0);
        ASSERT_EQ(os_flash_area_open(OS_FLASH_AREA_TALLOW, &fa), 0);
    }
    // Runs even when a fatal assertion ends a test early, so a cut left armed or in effect does
    // not carry over into the next test.
    void TearDown() override { sim_flash_power_restore(); }

    // Goes through the flash map, so it adds to the read counters and fails while power is off.
    std::vector<uint8_t> read(uint32_t off, size_t len) {
        std::vector<uint8_t> v(len);
        EXPECT_EQ(os_flash_area_read(fa, off, v.data(), len), 0);
        return v;
    }
    // Looks at the contents through the simulator instead of the flash map, which is why it still
    // works after a power cut. Offsets are relative to the area, as in read().
    std::vector<uint8_t> peek(uint32_t off, size_t len) {
        std::vector<uint8_t> v(len);
        sim_flash_peek(off, v.data(), len);
        return v;
    }
};

// The process id keeps test processes running at the same time from sharing a file.
std::string temp_path(const char *name) {
    return std::string(::testing::TempDir()) + "tallow_flash_" + std::to_string(getpid()) + "_" + name;
}

TEST_F(FlashTest, AreaGeometry) {
    EXPECT_EQ(fa->fa_id, OS_FLASH_AREA_TALLOW);
    EXPECT_EQ(fa->fa_off, 0xE20000u);
    EXPECT_EQ(os_flash_area_size(fa), 0x1E0000u);
    EXPECT_EQ(os_flash_area_erased_val(fa), 0xFF);
    EXPECT_TRUE(os_device_is_ready(os_flash_area_device(fa)));
    const os_flash_area_t *other;
    EXPECT_EQ(os_flash_area_open(2, &other), -OS_ENOENT);

    os_flash_page_info_t info;
    ASSERT_EQ(os_flash_get_page_info(fa, 0, &info), 0);
    EXPECT_EQ(info.start_offset, 0u);
    EXPECT_EQ(info.size, PAGE);
    EXPECT_EQ(info.index, 0u);
    // An offset inside the last page, 512 bytes before the end, must resolve to that page's start
    // and not to itself.
    uint32_t last_block = uint32_t(os_flash_area_size(fa) - 512);
    ASSERT_EQ(os_flash_get_page_info(fa, last_block, &info), 0);
    EXPECT_EQ(info.start_offset, os_flash_area_size(fa) - PAGE);
    EXPECT_EQ(info.index, os_flash_area_size(fa) / PAGE - 1);
    ASSERT_EQ(os_flash_get_page_info(fa, PAGE + 1, &info), 0);
    EXPECT_EQ(info.start_offset, PAGE);
    // The size itself is the first offset outside the area, so it belongs to no page.
    EXPECT_EQ(os_flash_get_page_info(fa, uint32_t(os_flash_area_size(fa)), &info), -OS_EINVAL);
}

TEST_F(FlashTest, ProgrammingOnlyClearsBitsAndEraseRestoresPage) {
    EXPECT_EQ(read(0, 16), std::vector<uint8_t>(16, 0xFF));
    const uint8_t a[4] = {0xF0, 0x0F, 0x12, 0xFF};
    // With no erase in between, the second write is ANDed into the first: F0&0F=00, 0F&0F=0F,
    // 12&FF=12, FF&00=00. A 0xFF byte therefore leaves the stored one as it was.
    const uint8_t b[4] = {0x0F, 0x0F, 0xFF, 0x00};
    ASSERT_EQ(os_flash_area_write(fa, PAGE + 10, a, 4), 0);
    ASSERT_EQ(os_flash_area_write(fa, PAGE + 10, b, 4), 0);
    EXPECT_EQ(read(PAGE + 10, 4), (std::vector<uint8_t>{0x00, 0x0F, 0x12, 0x00}));
    // Writes next to the range and on neighbouring pages are separate.
    ASSERT_EQ(os_flash_area_write(fa, 0, a, 1), 0);
    // Together with the byte at offset 0, this puts a marker on both sides of page 1, to show that
    // the erase stays within its page.
    ASSERT_EQ(os_flash_area_write(fa, 2 * PAGE, a, 1), 0);
    ASSERT_EQ(os_flash_area_erase(fa, PAGE, PAGE), 0);
    EXPECT_EQ(read(PAGE, PAGE), std::vector<uint8_t>(PAGE, 0xFF));
    EXPECT_EQ(read(0, 1)[0], 0xF0);
    EXPECT_EQ(read(2 * PAGE, 1)[0], 0xF0);
    ASSERT_EQ(os_flash_area_write(fa, PAGE + 10, b, 4), 0);   // erased: takes new data
    EXPECT_EQ(read(PAGE + 10, 4), std::vector<uint8_t>(b, b + 4));
}

TEST_F(FlashTest, BadRangesFailAndChangeNothing) {
    const size_t size = os_flash_area_size(fa);
    // Zeros, so that a rejected write that still touched the flash would show up against the
    // erased 0xFF bytes.
    uint8_t buf[8] = {0};
    // The calls run in order while the table is being built; the loop only compares results. In
    // the wrapping cases, 0xFFFFFFF8 + 16 is 8 in 32 bits, so a check on the plain 32-bit sum
    // would accept them.
    struct {
        const char *what;
        int result;
    } cases[] = {
        {"read past end", os_flash_area_read(fa, uint32_t(size - 4), buf, 8)},
        {"read wrapping", os_flash_area_read(fa, 0xFFFFFFF8u, buf, 16)},
        {"write past end", os_flash_area_write(fa, uint32_t(size - 4), buf, 8)},
        {"write at end", os_flash_area_write(fa, uint32_t(size), buf, 1)},
        {"write wrapping", os_flash_area_write(fa, 0xFFFFFFF8u, buf, 16)},
        {"erase unaligned offset", os_flash_area_erase(fa, 512, PAGE)},
        {"erase partial page", os_flash_area_erase(fa, 0, PAGE / 2)},
        {"erase past end", os_flash_area_erase(fa, uint32_t(size - PAGE), 2 * PAGE)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, -OS_EINVAL) << c.what;
    }
    EXPECT_EQ(peek(uint32_t(size - 4), 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(os_flash_area_read(fa, uint32_t(size - 8), buf, 8), 0);   // the last bytes are fine
    // An empty erase succeeds and, as the counters below confirm, erases no page.
    EXPECT_EQ(os_flash_area_erase(fa, 0, 0), 0);
    // Rejected operations are not counted either.
    sim_flash_stats_t s = sim_flash_stats();
    EXPECT_EQ(s.writes, 0u);
    EXPECT_EQ(s.pages_erased, 0u);
}

TEST_F(FlashTest, CountersCountOperationsAndBytes) {
    uint8_t buf[512];
    memset(buf, 0, sizeof(buf));
    ASSERT_EQ(os_flash_area_write(fa, 0, buf, 512), 0);
    ASSERT_EQ(os_flash_area_write(fa, 512, buf, 100), 0);
    ASSERT_EQ(os_flash_area_read(fa, 0, buf, 512), 0);
    // One call over three pages counts as one erase but three erased pages.
    ASSERT_EQ(os_flash_area_erase(fa, 0, 3 * PAGE), 0);
    sim_flash_stats_t s = sim_flash_stats();
    EXPECT_EQ(s.writes, 2u);
    EXPECT_EQ(s.bytes_written, 612u);
    EXPECT_EQ(s.reads, 1u);
    EXPECT_EQ(s.bytes_read, 512u);
    EXPECT_EQ(s.erases, 1u);
    EXPECT_EQ(s.pages_erased, 3u);
    sim_flash_reset_stats();
    EXPECT_EQ(sim_flash_stats().writes, 0u);
}

TEST_F(FlashTest, PowerCutTearsTheChosenWriteAndStopsEverything) {
    std::vector<uint8_t> zeros(512, 0x00);
    ASSERT_EQ(os_flash_area_write(fa, 0, zeros.data(), 512), 0);   // saved before the cut
    // Lets one more write through, then fails the next after its first 100 bytes. The write above
    // came before arming and does not count.
    sim_flash_cut_power(sim_flash_op_t::write, 1, 100);
    ASSERT_EQ(os_flash_area_write(fa, 512, zeros.data(), 512), 0);  // the one let through
    EXPECT_FALSE(sim_flash_power_is_off());
    EXPECT_EQ(os_flash_area_write(fa, 1024, zeros.data(), 512), -OS_EIO);
    EXPECT_TRUE(sim_flash_power_is_off());
    // Only the prefix of the torn write reached the flash.
    EXPECT_EQ(peek(1024, 100), std::vector<uint8_t>(100, 0x00));
    // The torn write covers 1024 to 1535: 100 bytes landed, and the remaining 412 from 1124 on
    // stay erased.
    EXPECT_EQ(peek(1124, 412), std::vector<uint8_t>(412, 0xFF));
    // Nothing works until power returns.
    uint8_t b;
    EXPECT_EQ(os_flash_area_read(fa, 0, &b, 1), -OS_EIO);
    EXPECT_EQ(os_flash_area_write(fa, 4096, &b, 1), -OS_EIO);
    EXPECT_EQ(os_flash_area_erase(fa, 0, PAGE), -OS_EIO);
    // The refused erase left the first two blocks as written.
    EXPECT_EQ(peek(0, 1024), std::vector<uint8_t>(1024, 0x00));
    sim_flash_power_restore();
    EXPECT_EQ(read(0, 1024), std::vector<uint8_t>(1024, 0x00));
    // The cut fires once; after power returns, writes succeed without arming or clearing anything
    // else.
    EXPECT_EQ(os_flash_area_write(fa, 2048, zeros.data(), 4), 0);
}

TEST_F(FlashTest, PowerCutDuringEraseLeavesPartlyErasedPage) {
    std::vector<uint8_t> zeros(2 * PAGE, 0x00);
    ASSERT_EQ(os_flash_area_write(fa, 0, zeros.data(), zeros.size()), 0);
    // With zero erases let through, the very next one is torn after 1000 bytes.
    sim_flash_cut_power(sim_flash_op_t::erase, 0, 1000);
    EXPECT_EQ(os_flash_area_erase(fa, 0, 2 * PAGE), -OS_EIO);
    EXPECT_EQ(peek(0, 1000), std::vector<uint8_t>(1000, 0xFF));
    EXPECT_EQ(peek(1000, 2 * PAGE - 1000), std::vector<uint8_t>(2 * PAGE - 1000, 0x00));
    // A torn erase adds no pages to the counter, although part of the range now reads 0xFF.
    EXPECT_EQ(sim_flash_stats().pages_erased, 0u);
}

// Uses no fixture because it opens, closes and reopens the flash itself, with a path.
TEST(FlashFile, ContentsSurviveReopeningAndMissingFileStartsErased) {
    std::string path = temp_path("persist.bin");
    // A leftover file would be loaded as contents and break the erased check below.
    unlink(path.c_str());
    ASSERT_EQ(sim_flash_open(path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Opening a missing file creates it at full size at once, before any write.
    EXPECT_EQ(size_t(st.st_size), SIM_FLASH_AREA_SIZE);
    const os_flash_area_t *fa;
    ASSERT_EQ(os_flash_area_open(OS_FLASH_AREA_TALLOW, &fa), 0);
    uint8_t byte = 0;
    ASSERT_EQ(os_flash_area_read(fa, 12345, &byte, 1), 0);
    EXPECT_EQ(byte, 0xFF);
    // sizeof includes the terminating zero, so 17 bytes are stored and the string comparisons find
    // their end.
    const char text[] = "kept across runs";
    ASSERT_EQ(os_flash_area_write(fa, 8192, text, sizeof(text)), 0);
    // The file already holds the write: another process would see it.
    char on_disk[sizeof(text)] = {};
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 8192, SEEK_SET);
    ASSERT_EQ(fread(on_disk, 1, sizeof(on_disk), f), sizeof(on_disk));
    fclose(f);
    EXPECT_STREQ(on_disk, text);
    // Reopening reads it back.
    ASSERT_EQ(sim_flash_open(path.c_str()), 0);
    char back[sizeof(text)] = {};
    ASSERT_EQ(os_flash_area_read(fa, 8192, back, sizeof(back)), 0);
    EXPECT_STREQ(back, text);
    // A short file is the flash's beginning; the rest reads erased.
    ASSERT_EQ(truncate(path.c_str(), 8200), 0);
    // Cutting the file at 8200 keeps 8 bytes of the text, from 8192 to 8199. The area handle from
    // the first open is still used after each reopening.
    ASSERT_EQ(sim_flash_open(path.c_str()), 0);
    ASSERT_EQ(os_flash_area_read(fa, 8192, back, sizeof(back)), 0);
    EXPECT_EQ(memcmp(back, text, 8), 0);
    EXPECT_EQ(static_cast<uint8_t>(back[8]), 0xFF);
    sim_flash_close();
    // Once the flash is closed, the area exists but its device does not, hence a different error
    // from that for an unknown area id.
    EXPECT_EQ(os_flash_area_open(OS_FLASH_AREA_TALLOW, &fa), -OS_ENODEV);
    EXPECT_EQ(sim_flash_open("/nonexistent-dir/flash.bin"), -OS_EIO);
    EXPECT_FALSE(os_device_is_ready(sim_flash_device()));
    unlink(path.c_str());
    // Leaves an open flash without a file behind, as the test's path has just been deleted.
    ASSERT_EQ(sim_flash_open(nullptr), 0);
}

}  // namespace
