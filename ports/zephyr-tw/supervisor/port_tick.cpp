// The port's side of supervisor time: the 1 ms periodic timer that drives
// supervisor_tick, and idling the main thread on its event until a wake-up
// time or until something wakes it.
#include "os/kernel.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr uint32_t WAKE_BIT = 1u << 1;
constexpr int64_t NEVER = INT64_MAX;

os_timer_t tick_timer;
os_event_t main_task_event;
bool port_tick_inited;
// Uptime tick of the next requested wake-up. It starts at 0 (a moment that
// has passed), so the first idle returns at once.
int64_t wake_up_tick;

void tick_timer_expiry(os_timer_t *) { supervisor_tick(); }

void ensure_init() {
    if (__atomic_load_n(&port_tick_inited, __ATOMIC_ACQUIRE)) {
        return;
    }
    unsigned key = os_irq_lock();
    if (!port_tick_inited) {
        os_timer_init(&tick_timer, tick_timer_expiry, nullptr);
        os_event_init(&main_task_event);
        __atomic_store_n(&port_tick_inited, true, __ATOMIC_RELEASE);
    }
    os_irq_unlock(key);
}

}  // namespace

void port_enable_tick() {
    ensure_init();
    os_timer_start(&tick_timer, os_ticks(10), os_ticks(10));
}

void port_disable_tick() {
    ensure_init();
    os_timer_stop(&tick_timer);
}

void port_interrupt_after_ticks(uint32_t ticks) {
    int64_t at = os_uptime_ticks() + int64_t(uint64_t(ticks) * OS_TICKS_PER_SEC / 1024);
    unsigned key = os_irq_lock();
    if (at < wake_up_tick) {
        wake_up_tick = at;
    }
    os_irq_unlock(key);
}

void port_idle_until_interrupt() {
    ensure_init();
    unsigned key = os_irq_lock();
    int64_t at = wake_up_tick;
    os_irq_unlock(key);
    os_timeout_t timeout = OS_FOREVER;
    if (at != NEVER) {
        int64_t now = os_uptime_ticks();
        timeout = os_ticks(at > now ? at - now : 0);
    }
    if (!os_timeout_is_no_wait(timeout)) {
        os_event_wait(&main_task_event, ~0u, true, timeout);
    } else {
        // a wake-up that came already is used up here
        os_event_wait(&main_task_event, ~0u, true, OS_NO_WAIT);
    }
    key = os_irq_lock();
    wake_up_tick = NEVER;
    os_irq_unlock(key);
}

void port_wake_main_task() {
    ensure_init();
    os_event_post(&main_task_event, WAKE_BIT);
}
