// System services: reboot and the word kept across it, hardware identity,
// random bytes, the operating system's own heap, the free RAM regions of the
// board and the diagnostic log.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "os/os_errno.h"

// ---------------------------------------------------------------------------
// Reboot. A warm reboot restarts the firmware from the beginning; RAM
// contents are lost except for the retained word.

[[noreturn]] void os_reboot_warm();

// One 32-bit word that survives a warm reboot (0 after power-up).
uint32_t os_retained_word_get();
void os_retained_word_set(uint32_t word);

// ---------------------------------------------------------------------------
// Identity and randomness.

// Copies the processor's unique identifier (the same bytes at every start)
// into buf, at most len bytes; returns the number of bytes copied or a
// negative error (-OS_ENOSYS when the board has none).
int os_hwinfo_get_device_id(uint8_t *buf, size_t len);
// Fills buf with cryptographically strong random bytes; 0 or a negative error.
int os_random_get(void *buf, size_t len);

// ---------------------------------------------------------------------------
// The operating system's heap: a fixed region of its own, thread-safe, not
// for interrupts. Blocks are 8-byte aligned; os_free(null) does nothing.

void *os_malloc(size_t size);
void *os_realloc(void *ptr, size_t size);
void os_free(void *ptr);
// The region the heap manages; other allocators use it to tell its blocks
// from theirs.
void os_heap_region(uintptr_t *start, size_t *size);
inline bool os_heap_contains(const void *p) {
    uintptr_t start;
    size_t size;
    os_heap_region(&start, &size);
    return reinterpret_cast<uintptr_t>(p) - start < size;
}

// ---------------------------------------------------------------------------
// RAM regions of the board that no part of the image uses, at most
// OS_MEM_REGIONS_MAX, lowest address first. The region that holds the
// operating system's heap is among them.

constexpr size_t OS_MEM_REGIONS_MAX = 4;

struct os_mem_region_t {
    uintptr_t start;
    size_t size;
    const char *name;
};

// Points *regions at the table and returns its length.
size_t os_mem_regions(const os_mem_region_t **regions);

// ---------------------------------------------------------------------------
// Diagnostic log of the operating system (the board's debug console). Never
// the user console.

void os_printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void os_vprintk(const char *fmt, va_list ap);
