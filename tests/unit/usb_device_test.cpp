// The USB device as the start-up script can set it: the console interface
// left out and the data interface added, the data port's traffic both
// ways, and the cable pulled and put back while the board runs. (One USB
// start per process, so this is one test.)
#include "ports/zephyr-tw/supervisor/usb.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "ports/zephyr-tw/common-hal/usb_cdc/Serial.h"
#include "ports/zephyr-tw/host/sim.h"
#include "ports/zephyr-tw/supervisor/flash.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/serial.h"

namespace {

std::string log_text;
void capture_log(void *, const char *text, size_t len) { log_text.append(text, len); }

std::string read_for(int fd, int ms) {
    std::string got;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) {
            return got;
        }
        char buf[256];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) {
            return got;
        }
        got.append(buf, size_t(n));
        ms = 50;
    }
}

bool wait_for(bool (*cond)(), int ms) {
    for (int i = 0; i < ms / 10; i++) {
        if (cond()) {
            return true;
        }
        usleep(10000);
    }
    return cond();
}

char sock_path[64];
bool socket_exists() {
    struct stat st;
    return stat(sock_path, &st) == 0;
}

TEST(UsbDevice, DataInterfaceWithoutConsole) {
    supervisor_flash_deinit();
    ASSERT_EQ(sim_flash_open(nullptr), 0);
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    snprintf(sock_path, sizeof(sock_path), "/tmp/tw-usbdev-%d.sock", int(getpid()));
    sim_usb_set_disk_path(sock_path);
    sim_log_set_hook(capture_log, nullptr);

    usb_set_defaults();
    usb_cdc_console_is_enabled = false;
    usb_cdc_data_is_enabled = true;
    usb_init();
    serial_init();

    EXPECT_EQ(usb_console_object(), nullptr);
    EXPECT_EQ(usb_console, nullptr);
    usb_cdc_serial_obj_t *data = usb_data_object();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(serial_write_substring("unseen", 6), 6u);   // no console: dropped, counted
    EXPECT_FALSE(serial_connected());
    size_t first = log_text.find("Registering Full-Speed cdc_acm class\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log_text.find("Registering Full-Speed cdc_acm class\n", first + 1), std::string::npos);
    EXPECT_NE(log_text.find("high speed, bus powered: cdc_acm_1 msc_0\n"), std::string::npos) << log_text;

    const char *path = sim_usb_data_path();
    ASSERT_NE(path, nullptr);
    int fd = open(path, O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);

    // host to board, board to host
    ASSERT_EQ(write(fd, "hello", 5), 5);
    common_hal_usb_cdc_serial_set_timeout(data, 2.0f);
    uint8_t in[8] = {};
    EXPECT_EQ(common_hal_usb_cdc_serial_read(data, in, 5), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(in), 5), "hello");
    common_hal_usb_cdc_serial_write(data, reinterpret_cast<const uint8_t *>("out\n"), 4);
    EXPECT_EQ(read_for(fd, 2000), "out\n");
    // a read with a short timeout returns what came
    common_hal_usb_cdc_serial_set_timeout(data, 0.05f);
    EXPECT_EQ(common_hal_usb_cdc_serial_read(data, in, 4), 0u);

    // The cable pulled: the disk goes, output is dropped; put back: both return.
    ASSERT_TRUE(wait_for(socket_exists, 2000));
    sim_usb_set_vbus(false);
    EXPECT_TRUE(wait_for([] { return !socket_exists(); }, 2000));
    EXPECT_NE(log_text.find("usb: device disconnected"), std::string::npos);
    common_hal_usb_cdc_serial_write(data, reinterpret_cast<const uint8_t *>("lost\n"), 5);
    EXPECT_EQ(read_for(fd, 100), "");
    sim_usb_set_vbus(true);
    EXPECT_TRUE(wait_for(socket_exists, 2000));
    common_hal_usb_cdc_serial_write(data, reinterpret_cast<const uint8_t *>("back\n"), 5);
    EXPECT_EQ(read_for(fd, 2000), "back\n");

    close(fd);
    sim_log_set_hook(nullptr, nullptr);
    unlink(sock_path);
}

}  // namespace
