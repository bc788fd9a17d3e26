// Control of the simulated board: start-up options, the simulated RAM map
// and main thread, simulated interrupts, and the test hooks of the
// simulator's devices. Only host code and tests include this; the firmware
// sees the board through the OS services in ports/zephyr-tw/os/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/flash_map.h"

struct os_device_t;

// ---------------------------------------------------------------------------
// Start-up.

// Takes the simulator's own options out of argv and applies them:
//   --flash PATH       file that holds the drive's flash area (default
//                      "build/host/flash.bin", created erased when missing)
//   --log PATH         the OS log goes to PATH (appended) instead of stderr
//   --stack-size N     main thread stack in bytes (default SIM_MAIN_STACK_SIZE)
//   --console stdio|pty where the USB console appears (see below)
//   --usb-disk PATH    Unix socket of the USB disk's NBD export (default:
//                      the flash file's path with ".usb.sock" added)
//   --usb-unplugged    start with the USB cable unplugged
// Also records the full command line for the reboot. Returns the new argc
// (argv keeps the other arguments in order, null-terminated), or -1 after
// reporting a bad option on stderr.
int sim_init(int argc, char **argv);

// Maps the simulated RAM (idempotent; every OS service that needs it calls
// this itself). False, with a log line, when an address range is taken.
bool sim_ram_init();

// Runs entry(arg) on the firmware's main thread: priority
// OS_MAIN_THREAD_PRIORITY, its stack ending at SIM_MAIN_STACK_TOP in every
// run. stack_size 0 takes the --stack-size value. Returns when entry does:
// 0, or a negative OS error when the thread could not be started.
int sim_run_main_thread(void (*entry)(void *), void *arg, size_t stack_size);

// ---------------------------------------------------------------------------
// Simulated RAM map. Fixed addresses, the same in every run, in the
// sanitizer build (whose shadow memory covers 0x20000000-0x3FFFFFFF, where
// the board's on-chip RAM really is) and under valgrind (which keeps memory
// of its own from 0x80000000, the board's SDRAM address): the on-chip
// regions are moved to 0x78000000 and the external SDRAM to 0x70000000.

constexpr uintptr_t SIM_DTCM_BASE = 0x78000000;
constexpr size_t SIM_DTCM_SIZE = 0x80000;          // 512 KiB, holds the OS heap
constexpr uintptr_t SIM_OS_HEAP_BASE = 0x78040000;
constexpr size_t SIM_OS_HEAP_SIZE = 0x40000;       // 256 KiB
constexpr uintptr_t SIM_OCRAM_BASE = 0x78100000;
constexpr size_t SIM_OCRAM_SIZE = 0x100000;        // 1 MiB
constexpr uintptr_t SIM_SDRAM_BASE = 0x70000000;
constexpr size_t SIM_SDRAM_SIZE = 0x2000000;       // 32 MiB
// Stacks of threads started without a stack of their own.
constexpr uintptr_t SIM_THREAD_STACKS_BASE = 0x7E000000;
constexpr size_t SIM_THREAD_STACKS_SIZE = 0x1000000;
// The main thread's stack grows down from SIM_MAIN_STACK_TOP; the window
// below it bounds --stack-size.
constexpr uintptr_t SIM_MAIN_STACK_TOP = 0x7F800000;
constexpr size_t SIM_MAIN_STACK_WINDOW = 0x800000;

#if defined(TALLOW_SANITIZE)
constexpr size_t SIM_MAIN_STACK_SIZE = 256 * 1024;
// Host-only room below the reported stack, for the C library and the
// sanitizer runtime, which need far more stack than the board's code.
constexpr size_t SIM_STACK_SLACK = 256 * 1024;
#else
constexpr size_t SIM_MAIN_STACK_SIZE = 32 * 1024;
constexpr size_t SIM_STACK_SLACK = 64 * 1024;
#endif
// Smallest stack a simulated thread gets, whatever its creator asked for.
constexpr size_t SIM_THREAD_STACK_MIN = 64 * 1024;

// ---------------------------------------------------------------------------
// Simulated interrupts. Handlers run on the simulator's own threads (device
// threads, the timer thread), one at a time under the interrupt lock, with
// os_is_in_isr() true.

void sim_isr_run(void (*handler)(void *), void *arg);

// ---------------------------------------------------------------------------
// Reboot and log.

// Called by os_reboot_warm before the process restarts itself. A hook that
// does not return (longjmp, _exit) replaces the restart, which lets tests
// observe a reboot.
void sim_set_reboot_hook(void (*hook)(void *data), void *data);
// The command line the reboot re-executes (argv[0] is ignored: the running
// executable restarts). sim_init sets it; without it the original command
// line of the process is used.
void sim_set_reboot_argv(int argc, char **argv);

// Every piece of log output is also passed to the hook (null removes it).
void sim_log_set_hook(void (*hook)(void *data, const char *text, size_t len), void *data);
// Sends the log to a file (appended), or back to stderr for null. False when
// the file cannot be opened (the log stays where it was).
bool sim_log_open(const char *path);

// ---------------------------------------------------------------------------
// Devices.

// Adds a device to the board's device list; -OS_EEXIST for a taken name,
// -OS_ENOMEM when the list is full.
int sim_device_register(const os_device_t *dev);
void sim_device_unregister(const os_device_t *dev);

// ---------------------------------------------------------------------------
// Simulated flash (the drive's area of the board's NOR flash).

constexpr uint32_t SIM_FLASH_AREA_OFFSET = 0xE20000;
constexpr size_t SIM_FLASH_AREA_SIZE = 0x1E0000;
constexpr size_t SIM_FLASH_PAGE_SIZE = 4096;
constexpr uint8_t SIM_FLASH_ERASED = 0xFF;

// Backs the area with a file (created erased when missing, grown with
// erased bytes when short; every operation is written through before it
// returns) or, for a null path, with memory only, erased. Replaces the
// previous backing and clears counters and power cuts. 0 or a negative OS
// error (the flash device is then not ready).
int sim_flash_open(const char *path);
void sim_flash_close();

struct sim_flash_stats_t {
    uint32_t reads;
    uint32_t writes;
    uint32_t erases;          // erase operations
    uint32_t pages_erased;
    uint64_t bytes_read;
    uint64_t bytes_written;
};
sim_flash_stats_t sim_flash_stats();
void sim_flash_reset_stats();

// Cuts the power during a later operation: the write (or erase) numbered
// `after` from now (0 = the next one) is torn. Only its first `torn_bytes`
// bytes are programmed (or erased), it fails with -OS_EIO, and so does
// every flash operation after it until sim_flash_power_restore.
enum class sim_flash_op_t { write, erase };
void sim_flash_cut_power(sim_flash_op_t op, uint32_t after, size_t torn_bytes);
void sim_flash_power_restore();
bool sim_flash_power_is_off();
// Reads the area's raw contents without counting and regardless of power.
void sim_flash_peek(uint32_t off, void *dst, size_t len);
const os_device_t *sim_flash_device();

// Takes an exclusive lock on the flash file for the rest of the process
// (or until the backing changes), so that a second simulator or the drive
// tool does not change the flash under a running board. True when the lock
// is held (also with memory-only flash); false when another process holds it.
bool sim_flash_lock();
// The flash file's path (null for memory-only flash).
const char *sim_flash_path();

// ---------------------------------------------------------------------------
// USB console and disk on the host.
//
// The console interface appears, by --console:
//   stdio  the process's standard streams; a terminal on standard input is
//          put in raw mode (Ctrl-C, Ctrl-D and arrows reach the board as
//          bytes) and restored on every exit, signals included. This is the
//          default when standard input is a terminal. Output to a file or a
//          pipe keeps plain line feeds, as with plain pipes.
//   pty    a pseudo-terminal, whose path is printed on standard error as
//          "tallow: console on PATH".
// When standard input is not a terminal and no --console is given, plain
// pipes carry the console as text: line feeds are not turned into CR LF,
// so that output compares with a Unix program's, and the end of the input
// ends console input. The data interface, when enabled, is a second
// pseudo-terminal ("tallow: data on PATH"). The USB disk is an NBD export
// (fixed newstyle) on a Unix socket, printed as "tallow: USB disk on PATH".

// Plugs (true) or unplugs the USB cable while the board runs; the device
// sees VBUS come and go. SIGUSR2 plugs and SIGUSR1 unplugs from outside.
void sim_usb_set_vbus(bool present);
bool sim_usb_vbus();
// Connects the console interface to the host without a USB start, for the
// simulator's direct-run commands (which run no start-up sequence).
void sim_usb_direct_console();
// The USB disk socket's path; tests may set it before the USB start.
const char *sim_usb_disk_path();
void sim_usb_set_disk_path(const char *path);
// The data interface's pseudo-terminal once the USB start made it, or null.
const char *sim_usb_data_path();

// ---------------------------------------------------------------------------
// Status indicator (the LED of the board's indicator line).

// Adds the indicator device to the board (sim_init does this).
void sim_indicator_init();
// Records every change of the indicator, with its uptime, in the file
// (truncated first); the option --indicator-log PATH.
bool sim_indicator_log_open(const char *path);
struct sim_indicator_state_t {
    bool claimed;
    bool on;
    uint32_t rgb;        // colour of the last on/off
    uint32_t changes;    // claims, releases and writes so far
};
sim_indicator_state_t sim_indicator_state();
