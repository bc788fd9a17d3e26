// Auto-reload. Triggers come from the USB stack's thread: they store single
// words (the trigger time, the run reason, the pending exception) that the
// main thread reads.
#include "supervisor/shared/reload.h"

#include "py/obj.h"
#include "py/vlstate.h"
#include "supervisor/shared/cycle.h"
#include "supervisor/shared/tick.h"

namespace {

volatile bool autoreload_enabled = false;
volatile uint32_t autoreload_suspended = 0;
volatile uint32_t last_autoreload_trigger = 0;  // 0: none pending
volatile supervisor_run_reason_t _run_reason = RUN_REASON_STARTUP;

}  // namespace

void reload_initiate(supervisor_run_reason_t run_reason) {
    _run_reason = run_reason;
    VL_STATE_THREAD(vl_pending_exception) = VL_STATE_VM(vl_reload_exception);
    port_wake_main_task();
}

void autoreload_enable() {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}

void autoreload_disable() { autoreload_enabled = false; }

bool autoreload_is_enabled() { return autoreload_enabled; }

void autoreload_suspend(uint32_t suspend_reason) { autoreload_suspended = autoreload_suspended | suspend_reason; }

void autoreload_resume(uint32_t suspend_reason) { autoreload_suspended = autoreload_suspended & ~suspend_reason; }

void autoreload_trigger() {
    if (!autoreload_enabled || autoreload_suspended != 0) {
        return;
    }
    bool was_pending = last_autoreload_trigger != 0;
    uint32_t now = supervisor_ticks_ms32();
    last_autoreload_trigger = now == 0 ? 1 : now;
    if (!was_pending) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_ready() {
    uint32_t last = last_autoreload_trigger;
    if (last == 0 || autoreload_suspended != 0) {
        return false;
    }
    // signed: a trigger stored as 1 at millisecond 0 is not 2^32 ms old
    return int32_t(supervisor_ticks_ms32() - last) > int32_t(AUTORELOAD_DELAY_MS);
}

bool autoreload_pending() { return last_autoreload_trigger != 0; }

void autoreload_reset() { last_autoreload_trigger = 0; }

supervisor_run_reason_t supervisor_get_run_reason() { return _run_reason; }

void supervisor_set_run_reason(supervisor_run_reason_t run_reason) { _run_reason = run_reason; }
