// Shared between the simulator's own files; not for the firmware or tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/kernel.h"

// Stack memory at fixed addresses for threads started without a stack
// (16-byte aligned, null when the area is exhausted).
void *sim_stack_alloc(size_t size);
void sim_stack_free(void *stack);

// os_thread_create with the stack bounds the thread reports about itself
// given separately from the memory it runs on (the main thread reports the
// board's stack and runs with host slack below it).
int sim_thread_start(os_thread_t *thread, void *stack, size_t stack_size, uintptr_t report_start,
    size_t report_size, os_thread_entry_t entry, void *arg, int priority, const char *name);

// --stack-size, or 0 when not given.
extern size_t sim_main_stack_size_option;

// Opens the default flash file unless a backing was chosen (or closed)
// explicitly through sim_flash_open / sim_flash_close.
void sim_flash_ensure_open();
// The flash file sim_flash_ensure_open opens: --flash, or the default.
const char *sim_flash_default_path();
bool sim_flash_configured();

// The USB console and disk options of sim_init: 1 when argv[*i] was one
// (and *i moved past its value), 0 when not, -1 after reporting an error.
int sim_usb_parse_option(int argc, char **argv, int *i);
// Sets up the console's host side from those options; 0 or -1.
int sim_usb_setup();
// Writes out console output the host side still holds.
void sim_usb_flush_output();
// The same, and the terminal back in the mode it had: before the process
// ends without its exit handlers (_exit) or its image is replaced.
void sim_usb_release_host();
// Adds the CDC-ACM devices to the device list (idempotent).
void sim_usb_register_devices();
