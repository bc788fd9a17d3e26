// The console layer before the USB console exists (the early console): the
// start-up capture and its limit, and the write-disable flags.
#include "supervisor/shared/serial.h"

#include <gtest/gtest.h>

#include <string>

#include "py/vlhal.h"
#include "vm_fixture.h"

namespace {

// Checks console output on two sides: what reaches standard output, and what the start-up capture
// keeps through the global boot_output pointer. Output goes to both until the capture overflows
// and detaches itself. The write-disable setters return the old flag, and each test restores the
// global state it changes.
class Serial : public vmtest::VmTest {};

std::string captured_output(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    // Flushes buffered output while the capture is still on, so it is counted as the output of fn.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST_F(Serial, StartUpCaptureStopsAtTheLogLimit) {
    struct {
        size_t first, second;   // two writes
        size_t want_len;        // what the capture holds afterwards
        bool truncated;
    } cases[] = {
        {100, 200, 300, false},
        {486, 0, 486, false},    // exactly the limit
        {400, 87, 512, true},    // one byte over
        {600, 0, 512, true},
        {486, 1, 512, true},
    };
    for (auto &c : cases) {
        vstr_t out;
        vstr_init(&out, 16);
        boot_output = &out;
        std::string a(c.first, 'a'), b(c.second, 'b');
        testing::internal::CaptureStdout();
        vl_hal_stdout_tx_strn(a.data(), a.size());
        vl_hal_stdout_tx_strn(b.data(), b.size());
        std::string shown = testing::internal::GetCapturedStdout();
        EXPECT_EQ(shown, a + b);   // the console gets everything
        std::string got(out.buf, out.len);
        EXPECT_EQ(got.size(), c.want_len) << c.first << "+" << c.second;
        if (c.truncated) {
            EXPECT_EQ(got.substr(486), "[truncated due to length]\n");
            EXPECT_EQ(boot_output, nullptr);
            EXPECT_EQ(got.substr(0, 486), (a + b).substr(0, 486));
        } else {
            EXPECT_EQ(got, a + b);
            EXPECT_EQ(boot_output, &out);
        }
        // The pointer refers to a local buffer, so it is cleared before that buffer is freed.
        boot_output = nullptr;
        vstr_clear(&out);
    }
}

TEST_F(Serial, WriteDisableFlagsReturnThePreviousValue) {
    EXPECT_FALSE(serial_console_write_disable(true));
    // A suppressed write still reports its full length, so callers see no short write.
    EXPECT_EQ(captured_output([] { EXPECT_EQ(serial_write_substring("hidden", 6), 6u); }), "");
    EXPECT_TRUE(serial_console_write_disable(false));
    EXPECT_EQ(captured_output([] { serial_write("shown"); }), "shown");
    EXPECT_FALSE(serial_display_write_disable(true));
    EXPECT_TRUE(serial_display_write_disable(false));
    EXPECT_EQ(serial_write_substring("", 0), 0u);
}

}  // namespace
