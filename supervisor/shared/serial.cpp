// The console layer: where console output goes (display terminal, USB
// console interface, the start-up capture) and where console input comes
// from (the console interface's receive queue), with the core's console
// functions on top.
#include "supervisor/shared/serial.h"

#include <cstring>

#include "os/kernel.h"
#include "ports/zephyr-tw/common-hal/usb_cdc/Serial.h"
#include "py/runtime.h"
#include "py/vm.h"
#include "py/vlhal.h"
#include "py/vlprint.h"
#include "supervisor/shared/background_callback.h"

// Decided at USB start (see usb.cpp).
extern bool usb_cdc_console_is_enabled;
usb_cdc_serial_obj_t *usb_console_object();

usb_cdc_serial_obj_t *usb_console;

// The start-up capture (the main cycle's); stand-in until the real one is
// linked.
__attribute__((weak)) vstr_t *boot_output = nullptr;
// The interrupt character (-1: none); stand-in until the real one is linked.
__attribute__((weak)) int vl_interrupt_char = -1;
__attribute__((weak)) void vl_hal_set_interrupt_char(int c) {
    __atomic_store_n(&vl_interrupt_char, c, __ATOMIC_SEQ_CST);  // stand-in until the real one is linked
}
__attribute__((weak)) bool vl_hal_is_interrupted() {
    // stand-in until the real one is linked
    return __atomic_load_n(&VL_STATE_THREAD(vl_pending_exception), __ATOMIC_ACQUIRE) != OBJ_NULL_HANDLE;
}
// The display terminal (the display engine's); stand-ins until the real ones
// are linked. The terminal object is only referred to once it has started.
struct terminalio_terminal_obj_t;
extern terminalio_terminal_obj_t supervisor_terminal __attribute__((weak));
__attribute__((weak)) bool supervisor_terminal_started() {
    return false;  // stand-in until the real one is linked
}
__attribute__((weak)) size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *, const uint8_t *,
    size_t len) {
    return len;  // stand-in until the real one is linked
}
// The port's early console, used until serial_init has run. This board has
// none; the simulator's is the process's standard streams.
__attribute__((weak)) void port_early_console_write(const char *, size_t) {}
__attribute__((weak)) int port_early_console_read() { return -1; }
__attribute__((weak)) bool port_early_console_any() { return false; }
__attribute__((weak)) bool port_early_console_connected() { return false; }
// True when the far end of the console converts line feeds itself (the
// simulator's plain pipes); the board's USB console never does.
__attribute__((weak)) bool port_console_converts_newlines() { return false; }

namespace {

// Written by the interpreter thread, read from other threads: single-byte
// atomic stores.
uint8_t _serial_console_early_inited;
uint8_t _serial_console_write_disabled;
uint8_t _serial_display_write_disabled;
uint8_t _serial_inited;

bool load_flag(const uint8_t *f) { return __atomic_load_n(f, __ATOMIC_ACQUIRE) != 0; }
bool exchange_flag(uint8_t *f, bool v) { return __atomic_exchange_n(f, uint8_t(v), __ATOMIC_ACQ_REL) != 0; }

constexpr size_t BOOT_OUTPUT_MAX = 512;
constexpr char TRUNCATED[] = "[truncated due to length]";

void capture(const char *text, size_t len) {
    vstr_t *out = boot_output;
    if (out == nullptr) {
        return;
    }
    constexpr size_t limit = BOOT_OUTPUT_MAX - (sizeof(TRUNCATED) - 1 + 1);
    if (out->len + len <= limit) {
        vstr_add_strn(out, text, len);
        return;
    }
    vstr_add_strn(out, text, limit - out->len);
    vstr_add_strn(out, TRUNCATED, sizeof(TRUNCATED) - 1);
    vstr_add_byte(out, '\n');
    boot_output = nullptr;
}

}  // namespace

void serial_early_init() {
    if (load_flag(&_serial_console_early_inited)) {
        return;
    }
    // Nothing to set up on this board before USB starts.
    __atomic_store_n(&_serial_console_early_inited, 1, __ATOMIC_RELEASE);
}

void serial_init() {
    usb_console = usb_cdc_console_is_enabled ? usb_console_object() : nullptr;
    __atomic_store_n(&_serial_inited, 1, __ATOMIC_RELEASE);
}

bool serial_connected() {
    if (supervisor_terminal_started()) {
        return true;
    }
    if (!load_flag(&_serial_inited)) {
        return port_early_console_connected();
    }
    return usb_console != nullptr && common_hal_usb_cdc_serial_connected(usb_console);
}

char serial_read() {
    if (usb_console == nullptr) {
        return char(0xFF);
    }
    int c = common_hal_usb_cdc_serial_read_byte_nowait(usb_console);
    return c < 0 ? char(0xFF) : char(c);
}

uint32_t serial_bytes_available() {
    return usb_console ? common_hal_usb_cdc_serial_rx_characters_available(usb_console) : 0;
}

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    uint32_t result = length;
    if (!load_flag(&_serial_display_write_disabled) && supervisor_terminal_started()) {
        result = uint32_t(
            common_hal_terminalio_terminal_write(&supervisor_terminal, reinterpret_cast<const uint8_t *>(text), length));
    }
    if (load_flag(&_serial_console_write_disabled)) {
        return result;
    }
    if (!load_flag(&_serial_inited)) {
        port_early_console_write(text, length);
        return result;
    }
    if (!usb_cdc_console_is_enabled || usb_console == nullptr) {
        return length;
    }
    common_hal_usb_cdc_serial_write(usb_console, reinterpret_cast<const uint8_t *>(text), length);
    return result;
}

void serial_write(const char *text) { serial_write_substring(text, uint32_t(strlen(text))); }

bool serial_console_write_disable(bool disabled) { return exchange_flag(&_serial_console_write_disabled, disabled); }

bool serial_display_write_disable(bool disabled) { return exchange_flag(&_serial_display_write_disabled, disabled); }

// --- The core's console functions ------------------------------------------

void vl_hal_stdout_tx_strn(const char *str, size_t len) {
    // (This board has no transmit indicator to flash.)
    capture(str, len);
    serial_write_substring(str, uint32_t(len));
}

void vl_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    if (port_console_converts_newlines()) {
        vl_hal_stdout_tx_strn(str, len);
        return;
    }
    // A line feed goes out as CR LF unless a carriage return precedes it
    // in the same call; runs without one are written whole.
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
            if (i > start) {
                vl_hal_stdout_tx_strn(str + start, i - start);
            }
            vl_hal_stdout_tx_strn("\r\n", 2);
            start = i + 1;
        }
    }
    if (start < len) {
        vl_hal_stdout_tx_strn(str + start, len - start);
    }
}

bool vl_hal_stdin_rx_any() {
    if (!load_flag(&_serial_inited)) {
        return port_early_console_any();
    }
    return serial_bytes_available() != 0;
}

uintptr_t vl_hal_stdio_poll(uintptr_t poll_flags) { return (poll_flags & 1) && vl_hal_stdin_rx_any() ? 1 : 0; }

int vl_hal_stdin_rx_chr() {
    if (!load_flag(&_serial_inited)) {
        return port_early_console_read();
    }
    for (;;) {
        if (serial_bytes_available()) {
            return uint8_t(serial_read());   // (no receive indicator on this board)
        }
        if (usb_console != nullptr && common_hal_usb_cdc_serial_rx_ended(usb_console)) {
            return -1;   // no byte can ever come: only the simulator's piped input ends
        }
        background_callback_run_all();
        vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        // Woken by the receive callback; the timeout keeps background work
        // running while nothing arrives.
        os_event_wait(&usb_cdc_rx_event, 1, true, os_msec(10));
    }
}
