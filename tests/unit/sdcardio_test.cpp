// sdcardio.SDCard against the simulated SD cards: start-up of version 1,
// version 2 and high-capacity cards and the failures of each step, the
// size from the CSD (also past 32 GiB), block addressing, single and
// multi-block transfers checked against the image file, one streaming
// write for sequential calls, the range and buffer checks, deinit, and
// every injected card error reported as an OSError.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extmod/vfs_fat.h"
#include "host/board_sim.h"
#include "py/execsource.h"
#include "py/map.h"
#include "py/nativehelpers.h"
#include "shared-module/sdcardio/SDCard.h"
#include "supervisor/shared/filesystem.h"
#include "tests/unit/vm_fixture.h"

namespace {

// Runs short scripts in the interpreter against simulated SD cards and checks the outcome from the
// host side: the card's backing image file is read directly, and the simulator reports how many
// commands of a kind it received. The fixture resets the board and attaches an SPI bus; a test
// then makes an image, attaches a card on D10 over it and builds an SDCard in a script. Script
// names stay in the main dictionary, so later scripts in a test go on with the same sd and spi.
// The CRC test stands apart and needs neither board nor interpreter.
TEST(SDCardFrames, Crc7OfTheFixedCommands) {
    // A frame is 0x40 plus the command number, then a 32-bit argument with the high byte first, so
    // command 17 starts with 0x51. The expected byte is the 7-bit CRC shifted left with the end
    // bit set: 0x4A becomes 0x95.
    const uint8_t cmd0[5] = {0x40, 0, 0, 0, 0};
    const uint8_t cmd8[5] = {0x48, 0, 0, 0x01, 0xAA};
    const uint8_t cmd17[5] = {0x51, 0, 0, 0, 0};
    EXPECT_EQ(sdcardio_crc7_byte(cmd0, 5), 0x95);
    EXPECT_EQ(sdcardio_crc7_byte(cmd8, 5), 0x87);
    EXPECT_EQ(sdcardio_crc7_byte(cmd17, 5), 0x55);
}

constexpr size_t BLOCK = 512;

class SDCard : public vmtest::VmTest {
protected:
    // The bus has to be attached after the reset, which drops it, and on the same pins SETUP
    // names; without it busio.SPI raises.
    void SetUp() override {
        vmtest::VmTest::SetUp();
        sim_board_reset();
        attach("spibus clock=D13 mosi=D11 miso=D12");
    }
    void TearDown() override {
        // Drops the objects scripts left behind and collects them while the interpreter and the
        // simulated board both still exist. The names are copied into a list first because the
        // loop deletes from the dictionary it walks.
        python("import gc\nfor k in list(globals()):\n    if not k.startswith('_'):\n        del globals()[k]\n"
               "gc.collect()\n");
        sim_board_reset();
        for (const std::string &p : images) {
            unlink(p.c_str());
        }
        vmtest::VmTest::TearDown();
    }
    // ASSERT_EQ leaves only this helper, not the calling test, so a test whose attach failed is
    // marked failed but runs on.
    void attach(const std::string &line) {
        char err[300];
        ASSERT_EQ(sim_board_attach(line.c_str(), err, sizeof(err)), 0) << err;
    }
    // The return code is not looked at; a caller that cares compares the reply text, as the fault
    // test does with "ok".
    std::string command(const std::string &line) {
        char reply[200];
        sim_board_command(line.c_str(), reply, sizeof(reply));
        return reply;
    }
    // The count is a running total, so tests compare it with an earlier reading or start from a
    // freshly attached card. A reply that doesn't start with a number makes stoul throw.
    unsigned count_of(const char *cs, int cmd) {
        return unsigned(std::stoul(command(std::string("sdcard ") + cs + " count " + std::to_string(cmd))));
    }
    unsigned stops(const char *cs) { return unsigned(std::stoul(command(std::string("sdcard ") + cs + " count stop"))); }
    // An image of `blocks` blocks: block i holds its number in its first
    // four bytes and then the byte i & 0xff.
    std::string image(size_t blocks) {
        char path[] = "/tmp/tallow_sd_XXXXXX";
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        std::vector<uint8_t> b(BLOCK);
        for (size_t i = 0; i < blocks; i++) {
            // The fill comes first because the number then overwrites its first four bytes. On a
            // little-endian host block 300 reads 2C 01 00 00 and then 0x2C to the end, so byte 4
            // identifies a block modulo 256.
            memset(b.data(), int(i & 0xFF), BLOCK);
            memcpy(b.data(), &i, 4);
            EXPECT_EQ(write(fd, b.data(), BLOCK), ssize_t(BLOCK));
        }
        close(fd);
        images.push_back(path);
        return path;
    }
    // Opens the file afresh on each call and demands a full block, so a block beyond the end of
    // the file fails the check.
    std::vector<uint8_t> image_block(const std::string &path, uint64_t block) {
        std::vector<uint8_t> b(BLOCK);
        int fd = open(path.c_str(), O_RDONLY | O_LARGEFILE);   // images past 2 GiB
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pread64(fd, b.data(), BLOCK, off64_t(block * BLOCK)), ssize_t(BLOCK));
        close(fd);
        return b;
    }
    // Returns the exception object, or the null handle when the script finishes. The lambda
    // captures nothing, so it converts to the plain function pointer, and the source travels
    // through the void pointer. The string belongs to the caller, so no destructor in the lambda
    // is skipped by a raise. The main dictionary serves as both globals and locals, which keeps
    // names for the next script.
    vl_obj_t python(const std::string &src) {
        return vmtest::catch_raise(
            [](void *p) {
                const std::string &s = *static_cast<const std::string *>(p);
                vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("<test>"), s.c_str(), s.size(), 0);
                vl_parse_compile_execute(lex, VL_PARSE_FILE_INPUT, VL_STATE_VM(dict_main), VL_STATE_VM(dict_main));
            },
            const_cast<std::string *>(&src));
    }
    // Runs src, expecting no exception.
    void ok(const std::string &src) {
        vl_obj_t exc = python(src);
        // The streamed text is evaluated only when the check fails, so exc_text is not called with
        // the null handle.
        EXPECT_EQ(exc, OBJ_NULL_HANDLE) << vmtest::exc_text(exc) << "\nin:\n" << src;
    }
    std::string raised(const std::string &src) {
        vl_obj_t exc = python(src);
        // "nothing" stands for a normal finish, so a missing exception shows up as a plain text
        // mismatch.
        return exc == OBJ_NULL_HANDLE ? "nothing" : vmtest::exc_text(exc);
    }
    std::vector<std::string> images;
};

// Ends with a newline so tests can append their own lines directly. The pins must match the bus
// attached in SetUp.
const char *SETUP = "import board, busio, sdcardio\nspi = busio.SPI(board.D13, board.D11, board.D12)\n";

TEST_F(SDCard, EachKindOfCardStartsAndAddressesItsBlocks) {
    struct kind_t {
        const char *type;
        size_t blocks;
    };
    for (kind_t k : {kind_t{"v1", 2048}, kind_t{"v2", 2048}, kind_t{"sdhc", 4096}}) {
        std::string img = image(k.blocks);
        attach(std::string("sdcard cs=D10 image=") + img + " type=" + k.type);
        // The second read ends exactly at the last block. With n = 2048 it covers blocks 2045 to
        // 2047, whose first and last bytes are 0xFD, 0xFE and 0xFF. The sync closes the write
        // before the image is examined.
        ok(std::string(SETUP) + "sd = sdcardio.SDCard(spi, board.D10, baudrate=4000000)\n"
                                "n = sd.count()\n"
                                "b = bytearray(512)\n"
                                "sd.readblocks(5, b)\n"
                                "assert b[:4] == bytes((5, 0, 0, 0)) and b[4:] == bytes([5]) * 508, b[:8]\n"
                                "b = bytearray(3 * 512)\n"
                                "sd.readblocks(n - 3, b)\n"
                                "for i in range(3):\n"
                                "    assert b[i * 512] == (n - 3 + i) & 0xff and b[i * 512 + 511] == (n - 3 + i) & 0xff\n"
                                "sd.writeblocks(7, bytes([0xa5]) * 1024)\n"
                                "sd.sync()\n"
                                "assert spi.frequency == 4000000\n");
        // Fetches the script's n from the main dictionary, so the count can be compared with the
        // size of the image on the host side.
        vl_map_elem_t *n = vl_map_lookup(&VL_STATE_VM(dict_main)->map, VL_OBJ_NEW_QSTR(qstr_from_str("n")),
                                         VL_MAP_LOOKUP);
        ASSERT_NE(n, nullptr) << k.type;
        EXPECT_EQ(vl_obj_get_int(n->value), vl_int_t(k.blocks)) << k.type;
        // blocks 7 and 8 of the image, not bytes 7 and 8 (addressing by
        // the card's kind)
        EXPECT_EQ(image_block(img, 7), std::vector<uint8_t>(BLOCK, 0xa5)) << k.type;
        EXPECT_EQ(image_block(img, 8), std::vector<uint8_t>(BLOCK, 0xa5)) << k.type;
        // The 1024-byte write covers two blocks, so block 9 must still hold its own number.
        EXPECT_EQ(image_block(img, 9)[4], 9) << k.type;
        python("sd.deinit()\n");
        // The reset removes the card and also the bus, so the bus is attached again for the next
        // kind of card.
        sim_board_reset();
        attach("spibus clock=D13 mosi=D11 miso=D12");
    }
}

TEST_F(SDCard, ABusOnlyOnTheRoutedPins) {
    // Either data line may be left out. Each bus is released at once because the next line asks
    // for the same clock pin.
    ok("import board, busio\n"
       "busio.SPI(board.D13, board.D11, board.D12).deinit()\n"
       "busio.SPI(board.D13, board.D11).deinit()\n"
       "busio.SPI(board.D13, MISO=board.D12).deinit()\n");
    // In turn: clock and MISO swapped, MOSI on a pin that isn't routed, and MISO on such a pin.
    for (const char *pins : {"board.D12, board.D11, board.D13", "board.D13, board.D10, None",
                             "board.D13, board.D11, board.D10"}) {
        EXPECT_EQ(raised(std::string("busio.SPI(") + pins + ")\n"),
                  "NotImplementedError: Use device tree to define SPI devices")
            << pins;
    }
    sim_board_reset();
    EXPECT_EQ(raised("busio.SPI(board.D13, board.D11, board.D12)\n"),
              "NotImplementedError: Use device tree to define SPI devices")
        << "the board routes no SPI controller";
}

TEST_F(SDCard, SizeFromTheWholeCSizeFieldPast32GiB) {
    // The file starts with only 16 blocks (8 KiB) while the card claims 64 GiB. The count follows
    // from (131071 + 1) * 1024 = 134217728 blocks. The last block lies at byte 68719476224, so an
    // offset cut to 32 bits would land elsewhere and the read of the image would fail.
    std::string img = image(16);
    // 64 GiB: C_SIZE 131071 needs all 22 bits; the byte count needs 64.
    attach("sdcard cs=D10 image=" + img + " size=64G");
    ok(std::string(SETUP) + "sd = sdcardio.SDCard(spi, board.D10)\n"
                            "assert sd.count() == 134217728, sd.count()\n"
                            "sd.writeblocks(134217727, bytes([0x5a]) * 512)\n"
                            "b = bytearray(512)\n"
                            "sd.readblocks(134217727, b)\n"
                            "assert b == bytes([0x5a]) * 512\n");
    EXPECT_EQ(image_block(img, 134217727), std::vector<uint8_t>(BLOCK, 0x5a));
}

TEST_F(SDCard, SequentialWritesStreamInOneTransfer) {
    std::string img = image(1024);
    attach("sdcard cs=D10 image=" + img);
    ok(std::string(SETUP) + "sd = sdcardio.SDCard(spi, board.D10)\n"
                            "for i in (10, 11, 12):\n"
                            "    sd.writeblocks(i, bytes([i]) * 512)\n");
    // Command 25 opens a multi-block write. Three separate calls for 10, 11 and 12 must share one,
    // since each block follows the last.
    EXPECT_EQ(count_of("D10", 25), 1u);
    EXPECT_EQ(stops("D10"), 0u) << "the write stays open between calls";
    ok("sd.writeblocks(20, bytes([20]) * 1024)\n");
    EXPECT_EQ(count_of("D10", 25), 2u) << "a new transfer at a block out of sequence";
    EXPECT_EQ(stops("D10"), 1u) << "after closing the first";
    ok("sd.writeblocks(22, bytes([22]) * 512)\n");
    EXPECT_EQ(count_of("D10", 25), 2u) << "22 follows 20 and 21";
    ok("b = bytearray(512)\nsd.readblocks(11, b)\nassert b == bytes([11]) * 512\n");
    ok("sd.writeblocks(23, bytes([23]) * 512)\n");
    EXPECT_EQ(count_of("D10", 25), 3u) << "a read in between closes the write";
    // The write of block 23 is still open here, so the first sync has one to stop and the second
    // finds nothing to do.
    unsigned before_sync = stops("D10");
    ok("sd.sync()\nsd.sync()\n");
    EXPECT_EQ(stops("D10"), before_sync + 1) << "sync closes the open write, once";
    for (int i : {10, 11, 12, 20, 22, 23}) {
        EXPECT_EQ(image_block(img, i), std::vector<uint8_t>(BLOCK, uint8_t(i))) << i;
    }
    // Block 21 was the second half of the 1024-byte write at 20, so it holds that call's fill
    // value rather than its own number.
    EXPECT_EQ(image_block(img, 21), std::vector<uint8_t>(BLOCK, 20));
    EXPECT_EQ(image_block(img, 13)[4], 13);
}

TEST_F(SDCard, ArgumentsRangeAndDeinit) {
    std::string img = image(1024);
    attach("sdcard cs=D10 image=" + img);
    ok(std::string(SETUP) + "sd = sdcardio.SDCard(spi, board.D10)\n");
    EXPECT_EQ(raised("sd.readblocks(0, bytearray(1000))\n"),
              "ValueError: Buffer must be a multiple of 512 bytes");
    EXPECT_EQ(raised("sd.writeblocks(0, bytes(513))\n"), "ValueError: Buffer must be a multiple of 512 bytes");
    // Single-block reads use command 17 and multi-block reads 18, so the sum covers both.
    unsigned reads = count_of("D10", 17) + count_of("D10", 18);
    unsigned writes = count_of("D10", 25);
    // refused before anything reaches the card
    for (const char *src : {"sd.readblocks(1024, bytearray(512))\n", "sd.readblocks(1023, bytearray(1024))\n",
                            "sd.writeblocks(1023, bytes(1024))\n", "sd.writeblocks(-1, bytes(512))\n",
                            "sd.readblocks(0xffffffff, bytearray(512))\n", "sd.readblocks(1 << 40, bytearray(512))\n",
                            "sd.readblocks(-(1 << 40), bytearray(512))\n"}) {
        EXPECT_EQ(raised(src), "OSError: [Errno 5] Input/output error") << src;
    }
    EXPECT_EQ(count_of("D10", 17) + count_of("D10", 18), reads);
    EXPECT_EQ(count_of("D10", 25), writes);
    EXPECT_EQ(image_block(img, 1023)[4], 0xff);
    EXPECT_EQ(raised("sdcardio.SDCard(board.D13, board.D10)\n"), "TypeError: spi must be of type SPI, not Pin");
    EXPECT_EQ(raised("sdcardio.SDCard(spi, 10)\n"), "TypeError: 'int' object does not support 'DigitalInOut'");
    // a chip select given as a DigitalInOut stays the caller's
    ok("import digitalio\ncs = digitalio.DigitalInOut(board.D10)\nsd2 = sdcardio.SDCard(spi, cs)\nsd2.deinit()\n"
       "assert cs.value\n");
    // The write leaves a transfer open for deinit to finish, and the second deinit must pass
    // without an exception.
    ok("sd.writeblocks(3, bytes(512))\nsd.deinit()\nsd.deinit()\n");
    EXPECT_EQ(image_block(img, 3), std::vector<uint8_t>(BLOCK, 0)) << "deinit closes the open write";
    const char *deinited = "ValueError: Object has been deinitialized and can no longer be used. Create a new object.";
    for (const char *src : {"sd.count()\n", "sd.sync()\n", "sd.readblocks(0, bytearray(512))\n"}) {
        EXPECT_EQ(raised(src), deinited) << src;
    }
    // The pin can be claimed again because deinit released it. Ending the bus then makes the card
    // object unusable too, though the card itself was not deinitialized.
    ok("sd = sdcardio.SDCard(spi, board.D10)\nspi.deinit()\n");
    EXPECT_EQ(raised("sd.count()\n"), deinited) << "the card's bus is gone";
    EXPECT_EQ(raised("sdcardio.SDCard(spi, board.D10)\n"), deinited);
}

TEST_F(SDCard, NativeBlockDeviceRecord) {
    std::string img = image(1024);
    attach("sdcard cs=D10 image=" + img);
    ok(std::string(SETUP) + "sd = sdcardio.SDCard(spi, board.D10)\n");
    vl_obj_t sd = vl_map_lookup(&VL_STATE_VM(dict_main)->map, VL_OBJ_NEW_QSTR(qstr_from_str("sd")), VL_MAP_LOOKUP)->value;
    // Takes the function table that native code uses, so the calls below bypass the script
    // methods. They count in blocks and report failure as a negative errno instead of raising.
    auto *proto = static_cast<const vl_blockdev_proto_t *>(vl_proto_get(VL_BLOCKDEV_PROTOCOL, sd));
    ASSERT_NE(proto, nullptr);
    vl_int_t out = -1;
    EXPECT_TRUE(proto->ioctl(sd, BDEV_IOCTL_BLOCK_COUNT, 0, &out));
    EXPECT_EQ(out, 1024);
    EXPECT_TRUE(proto->ioctl(sd, BDEV_IOCTL_BLOCK_SIZE, 0, &out));
    EXPECT_EQ(out, 512);
    std::vector<uint8_t> data(2 * BLOCK, 0x3c);
    EXPECT_EQ(proto->writeblocks(sd, data.data(), 30, 2), 0);
    std::vector<uint8_t> back(2 * BLOCK);
    EXPECT_EQ(proto->readblocks(sd, back.data(), 30, 2), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(proto->readblocks(sd, back.data(), 1023, 2), -5) << "past the end";
    // The deinit request only closes the open write; the object stays usable, as the next write
    // shows. Block 41 directly follows 40, so a transfer still open would have absorbed it and
    // left the count unchanged.
    for (uint32_t request : {BDEV_IOCTL_SYNC, BDEV_IOCTL_DEINIT}) {
        EXPECT_EQ(proto->writeblocks(sd, data.data(), 40, 1), 0);
        EXPECT_TRUE(proto->ioctl(sd, request, 0, &out));
        EXPECT_EQ(out, 0);
        // closed: the next write at the following block needs a new transfer
        unsigned before = count_of("D10", 25);
        EXPECT_EQ(proto->writeblocks(sd, data.data(), 41, 1), 0);
        EXPECT_EQ(count_of("D10", 25), before + 1) << request;
    }
    EXPECT_FALSE(proto->ioctl(sd, 99, 0, &out));
    ok("sd.deinit()\n");
    EXPECT_EQ(proto->readblocks(sd, back.data(), 0, 1), -5) << "no exception inside the file system";
    EXPECT_EQ(proto->writeblocks(sd, data.data(), 0, 1), -5);
}

TEST_F(SDCard, StartUpFailuresNameTheirStep) {
    struct failure_t {
        const char *options;
        const char *message;
    };
    // The number in an option is the command at which the fault occurs. A timeout at 41 is
    // reported differently for the two card versions, while a bad CRC and a missing data token at
    // 9 give the same message. The null row attaches no card at all.
    const failure_t failures[] = {
        {nullptr, "OSError: no SD card"},
        {"timeout=0", "OSError: no SD card"},
        {"crc=0", "OSError: no SD card"},
        {"timeout=8", "OSError: couldn't determine SD card version"},
        {"timeout=41", "OSError: timeout waiting for v2 card"},
        {"type=v1 timeout=41", "OSError: timeout waiting for v1 card"},
        {"crc=9", "OSError: no response from SD card"},
        {"notoken=9", "OSError: no response from SD card"},
        {"timeout=16", "OSError: can't set 512 block size"},
    };
    std::string img = image(1024);
    // The bus is made once and reused for every row, so a failed start-up has to leave it usable
    // for the next attempt.
    ok(SETUP);
    for (const failure_t &f : failures) {
        if (f.options) {
            attach("sdcard cs=D10 image=" + img + " " + f.options);
        }
        EXPECT_EQ(raised("sdcardio.SDCard(spi, board.D10)\n"), f.message) << (f.options ? f.options : "no card");
        // Frees D10 for the next row's card. The reply is ignored, since the first row has nothing
        // to detach.
        command("detach sdcard D10");
    }
    // the chip select made from the pin was released: the pin can be used
    ok("import digitalio\ndigitalio.DigitalInOut(board.D10).deinit()\n");
}

TEST_F(SDCard, CardErrorsAreOSErrors) {
    struct fault_t {
        const char *fault;
        const char *src;
        const char *error;
    };
    // A 1024-byte buffer is used where a multi-block transfer is needed, as for 18 and for 12,
    // which stops such a read. Only a data token that never arrives gives errno 116; the other
    // faults give errno 5.
    const fault_t faults[] = {
        {"timeout 17", "sd.readblocks(1, bytearray(512))\n", "OSError: [Errno 5] Input/output error"},
        {"crc 17", "sd.readblocks(1, bytearray(512))\n", "OSError: [Errno 5] Input/output error"},
        {"notoken 17", "sd.readblocks(1, bytearray(512))\n", "OSError: [Errno 116] ETIMEDOUT"},
        {"timeout 18", "sd.readblocks(1, bytearray(1024))\n", "OSError: [Errno 5] Input/output error"},
        {"notoken 18", "sd.readblocks(1, bytearray(1024))\n", "OSError: [Errno 116] ETIMEDOUT"},
        {"timeout 12", "sd.readblocks(1, bytearray(1024))\n", "OSError: [Errno 5] Input/output error"},
        {"crc 25", "sd.writeblocks(1, bytes(512))\n", "OSError: [Errno 5] Input/output error"},
        {"timeout 25", "sd.writeblocks(1, bytes(512))\n", "OSError: [Errno 5] Input/output error"},
        {"reject-writes", "sd.writeblocks(1, bytes(512))\n", "OSError: [Errno 5] Input/output error"},
        {"stuck-busy", "sd.writeblocks(1, bytes(1024))\n", "OSError: [Errno 5] Input/output error"},
    };
    std::string img = image(1024);
    attach("sdcard cs=D10 image=" + img);
    ok(std::string(SETUP) + "sd = sdcardio.SDCard(spi, board.D10)\n");
    for (const fault_t &f : faults) {
        EXPECT_EQ(command(std::string("sdcard D10 fail ") + f.fault), "ok");
        EXPECT_EQ(raised(f.src), f.error) << f.fault;
        EXPECT_EQ(command("sdcard D10 ok"), "ok");
        // the card answers again once the fault is gone
        ok("b = bytearray(1024)\nsd.readblocks(2, b)\nassert b[4] == 2 and b[516] == 3\n");
    }
    // The stuck-busy write covers blocks 1 and 2 with zeros, so a 2 here shows its second block
    // was not stored.
    EXPECT_EQ(image_block(img, 2)[4], 2) << "no block after a refused one reached the image";
}

TEST_F(SDCard, WriteProtectedCardRefusesWrites) {
    std::string img = image(1024);
    attach("sdcard cs=D10 image=" + img + " ro");
    ok(std::string(SETUP) + "sd = sdcardio.SDCard(spi, board.D10)\n");
    // The refusal must not disable the card: the read after it still succeeds and finds the old
    // contents.
    EXPECT_EQ(raised("sd.writeblocks(4, bytes(512))\n"), "OSError: [Errno 5] Input/output error");
    ok("b = bytearray(512)\nsd.readblocks(4, b)\nassert b[4] == 4\n");
    EXPECT_EQ(image_block(img, 4)[4], 4);
}

}  // namespace
