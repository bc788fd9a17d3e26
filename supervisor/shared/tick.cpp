// Supervisor time: raw ticks of 1/1024 s from the RTOS uptime, millisecond
// clocks, the counted 1 ms tick callback and the delay that keeps
// background work running while it waits.
#include "supervisor/shared/tick.h"

#include "os/kernel.h"
#include "py/runtime.h"
#include "py/vm.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"

namespace {

unsigned tick_enable_count;
background_callback_t tick_callback;

void supervisor_background_tick(void *) {
    // The port's start, tick and finish hooks do nothing on this board;
    // the display refresh joins here once displays exist.
    filesystem_background();
}

}  // namespace

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    uint64_t t = uint64_t(os_uptime_ticks()) * 32768 / OS_TICKS_PER_SEC;
    if (subticks != nullptr) {
        *subticks = uint8_t(t & 31);
    }
    return t >> 5;
}

uint64_t supervisor_get_raw_subticks() {
    uint8_t sub;
    uint64_t ticks = port_get_raw_ticks(&sub);
    return ticks * 32 + sub;
}

uint64_t supervisor_ticks_ms64() {
    return port_get_raw_ticks(nullptr) * 1000 / 1024;
}

uint32_t supervisor_ticks_ms32() {
    return uint32_t(supervisor_ticks_ms64());
}

void supervisor_enable_tick() {
    unsigned key = os_irq_lock();
    if (tick_enable_count++ == 0) {
        port_enable_tick();
    }
    os_irq_unlock(key);
}

void supervisor_disable_tick() {
    unsigned key = os_irq_lock();
    if (tick_enable_count > 0) {
        tick_enable_count--;
    }
    if (tick_enable_count == 0) {
        port_disable_tick();
    }
    os_irq_unlock(key);
}

void supervisor_tick() {
    filesystem_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

__attribute__((weak)) bool vl_hal_is_interrupted() {
    // stand-in until the real one is linked
    vl_obj_t pending = __atomic_load_n(&VL_STATE_THREAD(vl_pending_exception), __ATOMIC_SEQ_CST);
    return pending != OBJ_NULL_HANDLE && pending == VL_STATE_VM(vl_kbd_exception);
}

void vl_hal_delay_ms(uint32_t ms) {
    uint64_t duration = uint64_t(ms) * 32768 / 1000;
    uint64_t end = supervisor_get_raw_subticks() + duration;
    int64_t remaining = int64_t(duration);
    while (remaining > 0 && !vl_hal_is_interrupted()) {
        background_callback_run_all();
        if (vl_hal_is_interrupted()) {
            break;
        }
        remaining = int64_t(end - supervisor_get_raw_subticks());
        if (remaining >= 32) {
            uint64_t ticks = uint64_t(remaining) / 32;
            port_interrupt_after_ticks(ticks > UINT32_MAX ? UINT32_MAX : uint32_t(ticks));
            port_idle_until_interrupt();
        }
        remaining = int64_t(end - supervisor_get_raw_subticks());
    }
}
