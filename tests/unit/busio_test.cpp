// The bus layers over the OS drivers: I2C message lists and their result
// codes (against a recording driver), SPI configuration records, scripted
// transfers, the fill value, the driver's length limit and interrupted
// transfers (against the simulated controller), the UART receive queue,
// its pause and interrupt character, and the chip-wide interrupt disable.
#include <csetjmp>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common-hal/busio/I2C.h"
#include "common-hal/busio/SPI.h"
#include "common-hal/busio/UART.h"
#include "common-hal/busio/wait.h"
#include "common-hal/digitalio/DigitalInOut.h"
#include "common-hal/microcontroller/Processor.h"
#include "common-hal/microcontroller/__init__.h"
#include "common-hal/microcontroller/pins.h"
#include "host/board_sim.h"
#include "host/sim.h"
#include "os/i2c.h"
#include "os/sys.h"
#include "os/uart.h"
#include "py/execsource.h"
#include "py/map.h"
#include "py/vm.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/status_leds.h"
#include "tests/unit/vm_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// I2C against a driver that records what it is handed.

struct recorded_t {
    // Counts entries into the driver, so a test can compare the value before and after a call and
    // show that the bus layer returned without a transfer.
    int calls;
    uint8_t n_msgs;
    uint16_t addr;
    // Two slots are enough for a write followed by a read. A longer list would still show its full
    // size in n_msgs, but just its first two messages here.
    uint8_t flags[2];
    uint32_t lens[2];
    // What the driver returns from its next calls. SetUp clears it to 0, so transfers succeed
    // until a test stores a negative OS error.
    int result;
};
recorded_t rec;

// Copies the flags and lengths while the call runs, because msgs belongs to the caller. The data
// buffers are not touched, so a read succeeds without changing the caller's bytes.
int recording_transfer(const os_device_t *, os_i2c_msg_t *msgs, uint8_t n, uint16_t addr) {
    rec.calls++;
    rec.n_msgs = n;
    rec.addr = addr;
    for (uint8_t i = 0; i < n && i < 2; i++) {
        rec.flags[i] = msgs[i].flags;
        rec.lens[i] = msgs[i].len;
    }
    return rec.result;
}

// The 16 is this driver's longest message: the length test below expects 16 bytes to pass and 17
// to be turned down before the driver is entered.
constexpr os_i2c_driver_api_t recording_api = {recording_transfer, 16};
os_device_t recording_i2c = {"i2c-recording", &recording_api, nullptr, true};

class I2CLayer : public ::testing::Test {
protected:
    void SetUp() override {
        // rec is shared by the whole file, so counts and a failing result left by one test must
        // not reach the next.
        rec = {};
        common_hal_busio_i2c_construct_from_device(&bus, &recording_i2c);
    }
    busio_i2c_obj_t bus{};
};

TEST_F(I2CLayer, MessageListsEndInStopAndRepeatedStart) {
    uint8_t out[2] = {1, 2}, in[3];
    // A probe is a write of no bytes: one message of length 0 that ends in a stop, judged just by
    // whether the driver reports success.
    ASSERT_TRUE(common_hal_busio_i2c_probe(&bus, 0x3c));
    EXPECT_EQ(rec.n_msgs, 1);
    EXPECT_EQ(rec.lens[0], 0u);
    EXPECT_EQ(rec.flags[0], OS_I2C_MSG_WRITE | OS_I2C_MSG_STOP);

    // Both messages go down in a single driver call. The read carries the restart flag and the
    // stop, since the bus must stay held between the two parts.
    EXPECT_EQ(common_hal_busio_i2c_write_read(&bus, 0x3c, out, 2, in, 3), 0);
    EXPECT_EQ(rec.n_msgs, 2);
    EXPECT_EQ(rec.flags[0], OS_I2C_MSG_WRITE) << "no stop between the write and the read";
    EXPECT_EQ(rec.flags[1], OS_I2C_MSG_READ | OS_I2C_MSG_STOP | OS_I2C_MSG_RESTART);
    EXPECT_EQ(rec.lens[1], 3u);

    // The counter already includes the probe and the write_read, so the empty read is judged by
    // the difference and not by a fixed number.
    int before = rec.calls;
    EXPECT_EQ(common_hal_busio_i2c_read(&bus, 0x3c, in, 0), 0);
    EXPECT_EQ(rec.calls, before) << "an empty read is no transfer";
    EXPECT_EQ(common_hal_busio_i2c_read(&bus, 0x3c, in, 3), 0);
    EXPECT_EQ(rec.flags[0], OS_I2C_MSG_READ | OS_I2C_MSG_STOP);
}

TEST_F(I2CLayer, DriverErrorsMapToThreeNumbers) {
    // Not-supported and busy keep codes of their own; the I/O, invalid-argument and timeout errors
    // fold into -5. The numbers are written out because callers see them as errno values.
    const struct {
        int driver, mapped;
    } cases[] = {{0, 0}, {-OS_ENOTSUP, -95}, {-OS_EBUSY, -16}, {-OS_EIO, -5}, {-OS_EINVAL, -5}, {-OS_ETIMEDOUT, -5}};
    uint8_t b = 0;
    for (const auto &c : cases) {
        rec.result = c.driver;
        EXPECT_EQ(common_hal_busio_i2c_write(&bus, 0x10, &b, 1), c.mapped) << c.driver;
    }
    // The probe gives a plain yes or no, so the error code is lost and a failing driver reads as
    // no device.
    rec.result = -OS_EIO;
    EXPECT_FALSE(common_hal_busio_i2c_probe(&bus, 0x10));
}

TEST_F(I2CLayer, LongerThanTheDriverTakesIsAnErrorNotATruncation) {
    uint8_t big[17] = {};
    EXPECT_EQ(common_hal_busio_i2c_write(&bus, 0x10, big, 16), 0);
    int calls = rec.calls;
    EXPECT_EQ(common_hal_busio_i2c_write(&bus, 0x10, big, 17), -5);
    // The one-byte write part would fit by itself. The check has to cover both parts before the
    // transfer starts, or the target would get a write whose read never follows.
    EXPECT_EQ(common_hal_busio_i2c_write_read(&bus, 0x10, big, 1, big, 17), -5);
    EXPECT_EQ(rec.calls, calls) << "nothing reaches the driver";
}

// The holder is a thread: a second try from the same thread succeeds, while another thread is
// refused at once instead of waiting.
TEST_F(I2CLayer, LockIsReentrantForItsHolderAndBusyForOthers) {
    EXPECT_TRUE(common_hal_busio_i2c_try_lock(&bus));
    EXPECT_TRUE(common_hal_busio_i2c_try_lock(&bus));
    // Starts as true so that the false expected below can come only from the other thread's
    // attempt.
    bool other = true;
    std::thread([&] { other = common_hal_busio_i2c_try_lock(&bus); }).join();
    EXPECT_FALSE(other);
    // Locks are not counted: a single unlock gives the bus up although it was taken twice.
    common_hal_busio_i2c_unlock(&bus);
    EXPECT_FALSE(common_hal_busio_i2c_has_lock(&bus));
    // An unlock without holding the lock must do no harm; the thread below can still take the bus
    // afterwards.
    common_hal_busio_i2c_unlock(&bus);
    // The thread also releases the lock itself, because it is the holder and ends right after.
    std::thread([&] {
        other = common_hal_busio_i2c_try_lock(&bus);
        common_hal_busio_i2c_unlock(&bus);
    }).join();
    EXPECT_TRUE(other);
}

// ---------------------------------------------------------------------------
// SPI against the simulated controller.

std::string read_file(const char *path) {
    // Stays empty when the file can't be opened, so a missing trace shows up as failed searches in
    // the caller.
    std::string s;
    if (FILE *f = fopen(path, "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
            s.append(buf, n);
        }
        fclose(f);
    }
    return s;
}

class SPILayer : public vmtest::VmTest {
protected:
    void SetUp() override {
        vmtest::VmTest::SetUp();
        // The board is reset before the device is looked up, so that targets attached by an
        // earlier test don't answer in this one.
        sim_board_reset();
        const os_device_t *dev = os_device_get_binding("spi@40114000");
        ASSERT_NE(dev, nullptr);
        // The bus is built in place and not by the Python constructor, so its type has to be set
        // by hand before python() can hand it to a script as an object.
        bus.base.type = &busio_spi_type;
        common_hal_busio_spi_construct_from_device(&bus, dev);
    }
    void TearDown() override {
        sim_board_reset();
        // Ends tracing here too, for a test that left early on a failed ASSERT with its trace
        // still open.
        sim_trace_open(nullptr);
        vmtest::VmTest::TearDown();
    }
    void attach(const char *line) {
        char err[200];
        // A failed ASSERT returns from this helper only; the calling test runs on and then fails
        // on its own checks.
        ASSERT_EQ(sim_board_attach(line, err, sizeof(err)), 0) << err;
    }
    // Runs Python with `spi` bound to the bus; the exception, if any.
    vl_obj_t python(const char *src) {
        // The lookup adds the name on the first call and finds it again on later ones, so the
        // value is replaced and not duplicated.
        vl_map_lookup(&VL_STATE_VM(dict_main)->map, VL_OBJ_NEW_QSTR(qstr_from_str("spi")),
                      VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)
            ->value = VL_OBJ_FROM_PTR(&bus);
        // catch_raise takes a plain function, so the lambda can't capture and the source text
        // travels through the void pointer.
        struct ctx_t {
            const char *src;
        } c = {src};
        return vmtest::catch_raise(
            [](void *p) {
                const char *s = static_cast<ctx_t *>(p)->src;
                vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("<test>"), s, strlen(s), 0);
                // The main dictionary serves as both globals and locals, as at module level, which
                // is how the script finds `spi` and how its own names stay visible inside its
                // lambdas.
                vl_parse_compile_execute(lex, VL_PARSE_FILE_INPUT, VL_STATE_VM(dict_main), VL_STATE_VM(dict_main));
            },
            &c);
    }
    busio_spi_obj_t bus{};
};

TEST_F(SPILayer, ConfigureSwitchesRecordsOnlyOnChange) {
    EXPECT_EQ(bus.active_config, 0);
    EXPECT_EQ(common_hal_busio_spi_get_frequency(&bus), 100000u);
    common_hal_busio_spi_configure(&bus, 100000, 0, 0, 8);
    EXPECT_EQ(bus.active_config, 0) << "same settings";
    // A change is written to the record not in use, which then becomes the active one. Starting
    // from record 0, the first change lands in record 1 and the next returns to record 0.
    common_hal_busio_spi_configure(&bus, 1000000, 0, 0, 8);
    EXPECT_EQ(bus.active_config, 1);
    EXPECT_EQ(common_hal_busio_spi_get_frequency(&bus), 1000000u);
    common_hal_busio_spi_configure(&bus, 1000000, 1, 1, 9);
    EXPECT_EQ(bus.active_config, 0);
    // The word size starts at bit 5, so 9 bits give 9 << 5 = 288, with polarity and phase added as
    // separate flag bits.
    EXPECT_EQ(bus.config[0].operation, (9 << 5) | OS_SPI_MODE_CPOL | OS_SPI_MODE_CPHA);
    EXPECT_EQ(bus.config[1].frequency, 1000000u) << "the other record is kept";
}

TEST_F(SPILayer, ScriptedTargetAnswersAfterItsCommand) {
    attach("spi on 9f reply ef4018 on 5a5a reply 77");
    uint8_t out[4] = {0x9f, 0, 0, 0}, in[4];
    // Each byte sent brings one back. While 9f goes out the line idles at ff, then the three zero
    // bytes clock out ef, 40 and 18.
    ASSERT_TRUE(common_hal_busio_spi_transfer(&bus, out, in, 4));
    EXPECT_EQ(memcmp(in, "\xff\xef\x40\x18", 4), 0);
    // read sends the fill value: 5a 5a 5a matches the second command
    uint8_t got[3];
    // The command is complete after the second 5a, so the first two bytes read are idle and the
    // reply 77 arrives with the third.
    ASSERT_TRUE(common_hal_busio_spi_read(&bus, got, 3, 0x5a));
    EXPECT_EQ(memcmp(got, "\xff\xff\x77", 3), 0);
    // without a fill value the idle 00 goes out: no command matches
    ASSERT_TRUE(common_hal_busio_spi_read(&bus, got, 3, 0));
    EXPECT_EQ(memcmp(got, "\xff\xff\xff", 3), 0);
    EXPECT_TRUE(common_hal_busio_spi_write(&bus, out, 0)) << "empty: done at once";
    char reply[100];
    sim_board_command("spi 0 received", reply, sizeof(reply));
    // The record holds the last transfer that moved data, the read with fill value 0; the empty
    // write after it left the record as it was.
    EXPECT_STREQ(reply, "00 00 00") << "the target records what it received";
    sim_board_command("spi 1 received", reply, sizeof(reply));
    EXPECT_STREQ(reply, "error: spi: no device 1");
}

TEST_F(SPILayer, LimitsAndInterruptsAreFailures) {
    // Static, to keep 70000 bytes off the stack.
    static uint8_t big[70000];
    EXPECT_FALSE(common_hal_busio_spi_write(&bus, big, sizeof(big))) << "over the controller's limit";
    EXPECT_TRUE(common_hal_busio_spi_write(&bus, big, 1000));
    // Leaves an interrupt pending before the calls below, so each of them meets it without needing
    // a second thread.
    vl_sched_keyboard_interrupt();
    EXPECT_FALSE(common_hal_busio_spi_write(&bus, big, 16));
    // Nobody holds the lock here, so the failure comes from the pending interrupt and not from
    // contention.
    EXPECT_FALSE(common_hal_busio_spi_wait_for_lock(&bus, 100)) << "an interrupt ends the wait";
    // Drops the pending exception without raising it; otherwise the next write would fail as well.
    vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    EXPECT_TRUE(common_hal_busio_spi_write(&bus, big, 16)) << "the controller is free again";
}

TEST_F(SPILayer, WaitForLock) {
    // The lock is free at this point, and a timeout of 0 still reports failure.
    EXPECT_FALSE(common_hal_busio_spi_wait_for_lock(&bus, 0)) << "0 never tries";
    EXPECT_TRUE(common_hal_busio_spi_wait_for_lock(&bus, 10));
    bool other = true;
    // The main thread keeps the lock while it waits in join, so the other thread has to run out
    // its 30 and give up.
    std::thread([&] { other = common_hal_busio_spi_wait_for_lock(&bus, 30); }).join();
    EXPECT_FALSE(other);
    common_hal_busio_spi_unlock(&bus);
}

TEST_F(SPILayer, PythonMethodsAndSPIDeviceWithChipSelect) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char trace[] = "/tmp/tallow_spi_trace_XXXXXX";
    int fd = mkstemp(trace);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed; the simulator opens the path itself.
    close(fd);
    ASSERT_TRUE(sim_trace_open(trace));
    // The target is tied to D10, so it answers inside the `with` block and stays silent for the
    // same command sent while it is not selected.
    attach("spi cs=D10 on 05 reply 42");
    // A failed assert in the script comes back as the exception checked below. The slice case
    // works because out_start=1 leaves 2 of 3 bytes and in_start=-2 covers 2 of 2. The fill value
    // 0x1ff is cut to ff, and readinto with start=2 on two bytes is an empty read.
    vl_obj_t exc = python(
        "import board, digitalio\n"
        "from mossgate_bus_device.spi_device import SPIDevice\n"
        "for f in (lambda: spi.write(b'x'), lambda: spi.configure()):\n"
        "    try:\n"
        "        f()\n"
        "    except RuntimeError as e:\n"
        "        assert str(e) == 'Function requires lock'\n"
        "cs = digitalio.DigitalInOut(board.D10)\n"
        "dev = SPIDevice(spi, cs, baudrate=2000000, extra_clocks=9)\n"
        "r = bytearray(2)\n"
        "with dev as s:\n"
        "    assert s is spi and spi.frequency == 2000000\n"
        "    s.write_readinto(b'\\x05\\x00', r)\n"
        "assert r == b'\\xff\\x42', r\n"
        "r = bytearray(2)\n"
        "spi.try_lock()\n"
        "spi.write_readinto(b'\\x05\\x00', r)\n"
        "assert r == b'\\xff\\xff', r  # not selected\n"
        "try:\n"
        "    spi.write_readinto(b'\\x05\\x00', bytearray(3))\n"
        "except ValueError as e:\n"
        "    assert str(e) == 'buffer slices must be of equal length'\n"
        "spi.write_readinto(b'\\x05\\x00\\x00', r, out_start=1, in_start=-2)\n"
        "spi.readinto(r, write_value=0x1ff)\n"
        "spi.readinto(r, start=2)\n"
        "spi.write(b'')\n"
        "for kw, msg in (({'polarity': 2}, 'polarity must be 0-1'), ({'phase': -1}, 'phase must be 0-1'),\n"
        "                ({'bits': 7}, 'bits must be 8-9')):\n"
        "    try:\n"
        "        spi.configure(**kw)\n"
        "    except ValueError as e:\n"
        "        assert str(e) == msg, e\n"
        "spi.configure(baudrate=-1)\n"
        "try:\n"
        "    spi.write(bytes(70000))\n"
        "except OSError as e:\n"
        "    assert e.errno == 5\n"
        "spi.unlock()\n");
    EXPECT_EQ(exc, OBJ_NULL_HANDLE) << vmtest::exc_text(exc);
    // Tracing ends before the file is read, so the text searched below is finished.
    sim_trace_open(nullptr);
    std::string t = read_file(trace);
    // Removed before the checks, so that a failing one leaves no file behind.
    unlink(trace);
    // chip select high at construction, low for the block, high again,
    // then (9 + 7) / 8 = 2 bytes of 0xff
    EXPECT_NE(t.find("pin PGPIO9_28 output 0\n"), std::string::npos) << t;
    size_t sel = t.find("pin PGPIO9_28 0\n");
    size_t xfer = t.find("spi 2000000 Hz mode 0 write 05 00 read ff 42\n");
    // The search starts at the select line because the pin may have gone high earlier, and only
    // the rise after the transfer counts.
    size_t desel = t.find("pin PGPIO9_28 1\n", sel);
    size_t ff1 = t.find("write ff read ff\n", desel);
    // Starting one character further on finds a second line instead of the same one again: two
    // separate one-byte writes are expected, not one of two bytes.
    size_t ff2 = t.find("write ff read ff\n", ff1 + 1);
    EXPECT_TRUE(sel != std::string::npos && xfer > sel && desel > xfer && ff1 > desel && ff2 != std::string::npos)
        << t;
    EXPECT_NE(t.find("write ff ff read ff ff\n"), std::string::npos) << "write_value's low 8 bits\n" << t;
    EXPECT_NE(t.find("write 00 00 read ff ff\n"), std::string::npos) << "slices of equal length\n" << t;
}

// ---------------------------------------------------------------------------
// UART against the simulated UART with a loopback peer.

class UARTLayer : public vmtest::VmTest {
protected:
    void SetUp() override {
        vmtest::VmTest::SetUp();
        sim_board_reset();
        char err[100];
        ASSERT_EQ(sim_board_attach("uart loopback", err, sizeof(err)), 0);
        const os_device_t *dev = os_device_get_binding("uart@4007c000");
        ASSERT_NE(dev, nullptr);
        common_hal_busio_uart_construct_from_device(&uart, dev, sizeof(rx), rx);
        // A read that asks for more than is queued waits this long and then returns what it has,
        // which keeps calls such as read(10) short.
        common_hal_busio_uart_set_timeout(&uart, 0.05f);
    }
    void TearDown() override {
        // The interrupt character is global. Left at 3, it would turn that byte into an interrupt
        // in later tests.
        vl_interrupt_char = -1;
        sim_board_reset();
        vmtest::VmTest::TearDown();
    }
    void send(const char *s) {
        // The length comes from strlen, so a zero byte can't be sent through this helper.
        common_hal_busio_uart_write(&uart, reinterpret_cast<const uint8_t *>(s), strlen(s));
    }
    std::string read(size_t n) {
        // Callers must not ask for more than 64 bytes, since n goes to the driver layer unchecked.
        uint8_t buf[64];
        size_t got = common_hal_busio_uart_read(&uart, buf, n);
        return std::string(reinterpret_cast<char *>(buf), got);
    }
    // Storage for the receive queue, which the UART object uses for as long as it lives. All 8
    // bytes are usable, as the full-queue test shows.
    uint8_t rx[8];
    busio_uart_obj_t uart{};
};

TEST_F(UARTLayer, FullQueuePausesUntilAReadTakesBytes) {
    // Ten bytes meet a queue of eight: 0 to 7 are kept, 8 and 9 are lost and reception pauses.
    send("0123456789");
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(&uart), 8u);
    EXPECT_TRUE(uart.rx_paused);
    send("ab");   // dropped while paused
    EXPECT_EQ(read(3), "012");
    EXPECT_FALSE(uart.rx_paused);
    send("cd");
    // Five bytes were left after the read of three, and resumed reception adds two, so seven come
    // back once the timeout ends the read.
    EXPECT_EQ(read(10), "34567cd");
    send("0123456789");
    common_hal_busio_uart_clear_rx_buffer(&uart);
    EXPECT_FALSE(uart.rx_paused) << "an emptied queue takes bytes again";
    send("xy");
    EXPECT_EQ(read(10), "xy");
}

TEST_F(UARTLayer, InterruptCharacterDropsWhatCameBeforeOnAConsole) {
    vl_interrupt_char = 3;
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, c and d would join the 03.
    send("ab\x03" "cd");
    EXPECT_EQ(read(10), "ab\x03" "cd") << "data on a device UART";
    EXPECT_FALSE(vl_hal_is_interrupted());
    common_hal_busio_uart_set_console(&uart, true);
    send("ab\x03" "cd");
    // On a console the interrupt character empties the queue and is not stored itself, so only
    // what follows it remains.
    EXPECT_EQ(read(10), "cd");
    EXPECT_TRUE(vl_hal_is_interrupted());
    vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    vl_interrupt_char = -1;
    // The UART is still a console here; with the interrupt character at -1 no byte can match it.
    send("\x03");
    EXPECT_EQ(read(1), "\x03") << "an ordinary byte when no program runs";
}

TEST_F(UARTLayer, ForeverReadEndsOnInterrupt) {
    // A negative timeout waits without end, so the interrupt from the second thread is the only
    // way out of the read.
    common_hal_busio_uart_set_timeout(&uart, -1.0f);
    std::thread interrupter([] {
        os_sleep(os_msec(50));
        vl_sched_keyboard_interrupt();
    });
    EXPECT_EQ(read(1), "");
    // Joining first makes sure that the interrupt has been raised and that the clearing below
    // can't run too early.
    interrupter.join();
    vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}

TEST_F(UARTLayer, TimeoutsInTicks) {
    const struct {
        float set, get;
    } cases[] = {{0.5f, 0.5f}, {0.0f, 0.0f}, {1e-5f, 0.0001f}, {2.25f, 2.25f}, {-1.0f, -1.0f}, {1e7f, 1e7f}};
    for (const auto &c : cases) {
        common_hal_busio_uart_set_timeout(&uart, c.set);
        EXPECT_FLOAT_EQ(common_hal_busio_uart_get_timeout(&uart), c.get) << c.set;
        common_hal_busio_uart_set_write_timeout(&uart, c.set);
        EXPECT_FLOAT_EQ(common_hal_busio_uart_get_write_timeout(&uart), c.get) << c.set;
    }
    common_hal_busio_uart_set_timeout(&uart, 0.0f);
    EXPECT_EQ(read(1), "") << "0: only what is queued";
}

std::string logged;
// Appends, because a message may arrive in pieces. A test clears the text before it installs the
// hook and removes the hook right after the call it watches.
void log_hook(void *, const char *text, size_t len) {
    logged.append(text, len);
}

TEST(UARTNoInterrupts, DriverWithoutCallbacksIsLoggedAndNeverReceives) {
    // An empty table leaves each driver function null, so setting the receive callback has to
    // fail.
    static constexpr os_uart_driver_api_t api = {};
    os_device_t dev = {"uart-polled", &api, nullptr, true};
    uint8_t buf[4];
    busio_uart_obj_t u{};
    logged.clear();
    sim_log_set_hook(log_hook, nullptr);
    common_hal_busio_uart_construct_from_device(&u, &dev, sizeof(buf), buf);
    sim_log_set_hook(nullptr, nullptr);
    EXPECT_NE(logged.find("Failed to set UART IRQ callback: -88"), std::string::npos) << logged;
    // The failure is only logged: the object still counts as constructed, and its state follows
    // the device's ready flag.
    EXPECT_FALSE(common_hal_busio_uart_deinited(&u));
    dev.ready = false;
    EXPECT_TRUE(common_hal_busio_uart_deinited(&u));
}

// ---------------------------------------------------------------------------
// Chip-wide: the interrupt disable, the identifier, pins through the
// GPIO layer.

jmp_buf reboot_jump;
void reboot_hook(void *) {
    // Jumps back into the test instead of returning, as a real reboot would never return. The test
    // that called setjmp must still be running.
    longjmp(reboot_jump, 1);
}

TEST(Microcontroller, InterruptDisableNestsAndAnUnmatchedEnableResets) {
    common_hal_mcu_disable_interrupts();
    common_hal_mcu_disable_interrupts();
    EXPECT_EQ(common_hal_mcu_interrupt_nesting(), 2u);
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(common_hal_mcu_interrupt_nesting(), 1u);
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(common_hal_mcu_interrupt_nesting(), 0u);

    uint32_t word = os_retained_word_get();
    sim_set_reboot_hook(reboot_hook, nullptr);
    // Volatile, because a plain local is not sure to keep a value changed between setjmp and
    // longjmp.
    volatile bool rebooted = false;
    if (setjmp(reboot_jump) == 0) {
        // One enable more than there were disables. If it returned without rebooting, the flag
        // would stay false and the check below would fail.
        common_hal_mcu_enable_interrupts();
    } else {
        rebooted = true;
    }
    // The hook must go before the test returns, since the jump buffer is useless once this frame
    // is gone.
    sim_set_reboot_hook(nullptr, nullptr);
    EXPECT_TRUE(rebooted);
    EXPECT_NE(os_retained_word_get(), word) << "a safe-mode request for the next start";
    // Puts the old word back so that the safe-mode request doesn't leak into other tests.
    os_retained_word_set(word);
    // The extra enable must not have wrapped the unsigned count below zero.
    EXPECT_EQ(common_hal_mcu_interrupt_nesting(), 0u);
}

TEST(Microcontroller, ResetRebootsAndSafeModeRequestsAreKeptByTheSimulator) {
    sim_set_reboot_hook(reboot_hook, nullptr);
    volatile bool rebooted = false;
    if (setjmp(reboot_jump) == 0) {
        common_hal_mcu_reset();
    } else {
        rebooted = true;
    }
    EXPECT_TRUE(rebooted);
    sim_set_reboot_hook(nullptr, nullptr);
    uint32_t before = os_retained_word_get();
    common_hal_mcu_on_next_reset(RUNMODE_NORMAL);
    common_hal_mcu_on_next_reset(RUNMODE_BOOTLOADER);
    EXPECT_EQ(os_retained_word_get(), before) << "nothing to keep for these";
    common_hal_mcu_on_next_reset(RUNMODE_SAFE_MODE);
    EXPECT_NE(os_retained_word_get(), before) << "the safe-mode request word";
    os_retained_word_set(before);
}

TEST(Microcontroller, UidIsAlwaysThirtyTwoBytes) {
    uint8_t uid[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    // Filled with a value other than zero, so the zeros checked after the first 8 bytes must have
    // been written by the call.
    memset(uid, 0xAA, sizeof(uid));
    logged.clear();
    sim_log_set_hook(log_hook, nullptr);
    common_hal_mcu_processor_get_uid(uid);
    sim_log_set_hook(nullptr, nullptr);
    uint8_t first[8];
    ASSERT_EQ(os_hwinfo_get_device_id(first, sizeof(first)), 8);
    EXPECT_EQ(memcmp(uid, first, 8), 0);
    for (size_t i = 8; i < sizeof(uid); i++) {
        EXPECT_EQ(uid[i], 0) << i;
    }
    EXPECT_NE(logged.find("UID shorter 8 than defined length 32"), std::string::npos) << logged;
}

TEST(Pins, LogicalValuesFollowTheActiveLowFlagAndPortReadiness) {
    const mcu_pin_obj_t *pin = &pin_PGPIO9_29;   // D11
    ASSERT_EQ(os_gpio_pin_configure(pin->port, pin->number, OS_GPIO_OUTPUT | OS_GPIO_ACTIVE_LOW), 0);
    // With the active-low flag a logical 1 drives the line to 0, and reading gives the logical
    // value 1 back, not the level.
    os_gpio_pin_set(pin->port, pin->number, 1);
    EXPECT_EQ(sim_pin_level(8, 29), 0);
    EXPECT_EQ(os_gpio_pin_get(pin->port, pin->number), 1);
    // Drops the active-low setting, so the later output of true shows as level 1.
    os_gpio_pin_configure(pin->port, pin->number, OS_GPIO_INPUT);

    digitalio_digitalinout_obj_t d;
    // The port table counts from 0, so PGPIO9 is entry 8. Its ready flag is shared by all tests
    // and has to be set again below.
    os_gpio_ports[8].ready = false;
    logged.clear();
    sim_log_set_hook(log_hook, nullptr);
    EXPECT_EQ(common_hal_digitalio_digitalinout_construct(&d, pin), DIGITALINOUT_PIN_BUSY);
    sim_log_set_hook(nullptr, nullptr);
    os_gpio_ports[8].ready = true;
    EXPECT_EQ(logged, "Port device not ready\n");
    EXPECT_EQ(common_hal_digitalio_digitalinout_construct(&d, pin), DIGITALINOUT_OK);
    EXPECT_EQ(common_hal_digitalio_digitalinout_switch_to_output(&d, true, DRIVE_MODE_PUSH_PULL), DIGITALINOUT_OK);
    EXPECT_EQ(sim_pin_level(8, 29), 1);
    common_hal_digitalio_digitalinout_deinit(&d);
    EXPECT_TRUE(common_hal_digitalio_digitalinout_deinited(&d));
}

}  // namespace

namespace {

TEST(Pins, StatusIndicatorDrivesTheLedPin) {
    status_led_init();
    new_status_color(0x303000);
    EXPECT_EQ(sim_pin_level(8, 3), 1) << "PGPIO9_03 lit";
    new_status_color(0);
    EXPECT_EQ(sim_pin_level(8, 3), 0);
    // After this the indicator no longer owns the pin, so the next colour must not change its
    // level.
    status_led_deinit();
    new_status_color(0x300000);
    EXPECT_EQ(sim_pin_level(8, 3), 0) << "a released pin is left alone";
}

}  // namespace

namespace {

class PinArguments : public vmtest::VmTest {};

TEST_F(PinArguments, DigitalInOutFromAPinOrAsItIs) {
    // Static, so that the lambda can use them without a capture and still pass as a plain function
    // to catch_raise.
    static vl_obj_t arg;
    static bool owns;
    static digitalio_digitalinout_obj_t *got;
    // The argument is only a flag: a null pointer selects the garbage-collected heap and any other
    // pointer the port allocator.
    auto convert = [](void *use_port) {
        got = digitalinout_protocol_from_pin(arg, VL_QSTR_pin, true, use_port != nullptr, &owns);
    };
    arg = VL_OBJ_FROM_PTR(&pin_PGPIO9_27);
    ASSERT_EQ(vmtest::catch_raise(convert, nullptr), OBJ_NULL_HANDLE);
    EXPECT_TRUE(owns);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->pin, &pin_PGPIO9_27);
    EXPECT_TRUE(gc_ptr_on_heap(got));

    arg = VL_OBJ_FROM_PTR(got);
    digitalio_digitalinout_obj_t *first = got;
    ASSERT_EQ(vmtest::catch_raise(convert, nullptr), OBJ_NULL_HANDLE);
    EXPECT_EQ(got, first) << "a DigitalInOut is used as it is";
    EXPECT_FALSE(owns);

    // None is accepted here and gives a null result instead of an error.
    arg = vl_const_none;
    ASSERT_EQ(vmtest::catch_raise(convert, nullptr), OBJ_NULL_HANDLE);
    EXPECT_EQ(got, nullptr);

    arg = VL_OBJ_FROM_PTR(&pin_PGPIO9_27);
    ASSERT_EQ(vmtest::catch_raise(convert, &owns), OBJ_NULL_HANDLE);
    EXPECT_TRUE(owns);
    EXPECT_FALSE(gc_ptr_on_heap(got)) << "from the port allocator when asked";
    // Memory from the port allocator is not collected, so the test has to free it.
    port_free(got);

    arg = VL_OBJ_NEW_SMALL_INT(3);
    vl_obj_t exc = vmtest::catch_raise(convert, nullptr);
    EXPECT_EQ(vmtest::exc_text(exc), "TypeError: 'int' object does not support 'DigitalInOut'");
}

}  // namespace
