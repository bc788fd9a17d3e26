// Auto-reload (a file written by the USB host restarts the main program
// once the writes have settled) and the run reasons.
#pragma once

#include <cstdint>

enum supervisor_run_reason_t : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
};

// Bits of autoreload_suspend / autoreload_resume.
enum : uint32_t {
    AUTORELOAD_SUSPEND_REPL = 0x1,
    AUTORELOAD_SUSPEND_BLE = 0x2,
    AUTORELOAD_SUSPEND_USB = 0x4,
    AUTORELOAD_SUSPEND_WEB = 0x8,
};

// Milliseconds the writes must have been quiet before the reload.
constexpr uint32_t AUTORELOAD_DELAY_MS = 750;

void autoreload_enable();
void autoreload_disable();
bool autoreload_is_enabled();
void autoreload_suspend(uint32_t suspend_reason);
void autoreload_resume(uint32_t suspend_reason);
// The USB host has written the drive (any context).
void autoreload_trigger();
// A trigger is pending, nothing suspends, and 750 ms have passed since it.
bool autoreload_ready();
bool autoreload_pending();
void autoreload_reset();
// Stops the running program with the reload request and wakes the main task.
void reload_initiate(supervisor_run_reason_t run_reason);

supervisor_run_reason_t supervisor_get_run_reason();
void supervisor_set_run_reason(supervisor_run_reason_t run_reason);
