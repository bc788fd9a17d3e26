// The console: the byte stream between the firmware and the person or tool
// at the other end. Output goes to the display terminal (when it runs) and
// to the USB console interface; input comes from the console interface's
// receive queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"
#include "py/obj.h"
#include "supervisor/shared/translate/translate.h"

struct usb_cdc_serial_obj_t;

// The console's serial object, or null when the console is disabled.
extern usb_cdc_serial_obj_t *usb_console;

void serial_early_init();
// Binds the console to the console interface; after usb_init.
void serial_init();
bool serial_connected();
// One byte (0..255), or 0xFF when none is waiting.
char serial_read();
uint32_t serial_bytes_available();
// Count written (see the display terminal); 0 for length 0.
uint32_t serial_write_substring(const char *text, uint32_t length);
void serial_write(const char *text);
// Prints a compressed message through the standard-output printer.
void serial_write_compressed(vl_rom_error_text_t compressed);
// Set the flag, return the previous value.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// Poll flags for the console (bit 0: readable).
uintptr_t vl_hal_stdio_poll(uintptr_t poll_flags);

// While set, every console write is also appended here, up to the limit of
// the start-up log (see serial.cpp); capture then stops.
extern vstr_t *boot_output;

// The display terminal has started (console output is drawn on it too).
bool supervisor_terminal_started();
