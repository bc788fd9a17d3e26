// Kernel services of the operating system, as the firmware uses them:
// time, threads, the periodic timer, events, mutexes, message queues, poll
// signals, the interrupt lock and the scheduler lock.
//
// Kernel objects are plain records owned by the caller (usually static).
// Their contents belong to the kernel: only the operations below touch them.
// Every object must be initialised with its _init operation before use and
// must not be copied or moved afterwards.
//
// Errors are negative OS error numbers (os_errno.h). Operations marked
// "interrupt-safe" may be called from an interrupt handler, and there only
// with OS_NO_WAIT; everything else is for threads only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/os_errno.h"

// ---------------------------------------------------------------------------
// Time. The kernel counts 10 000 ticks per second from start-up; the count
// is monotonic and never wraps in practice (64 bits).

constexpr uint32_t OS_TICKS_PER_SEC = 10000;

int64_t os_uptime_ticks();
inline int64_t os_uptime_ms() { return os_uptime_ticks() / (OS_TICKS_PER_SEC / 1000); }

// How long an operation may wait. ticks < 0 means forever.
struct os_timeout_t {
    int64_t ticks;
};
constexpr os_timeout_t OS_NO_WAIT{0};
constexpr os_timeout_t OS_FOREVER{-1};
constexpr os_timeout_t os_ticks(int64_t t) { return os_timeout_t{t < 0 ? 0 : t}; }
constexpr os_timeout_t os_msec(int64_t ms) { return os_ticks(ms * (OS_TICKS_PER_SEC / 1000)); }
// Rounded up, so a wait is never shorter than asked.
constexpr os_timeout_t os_usec(int64_t us) { return os_ticks((us + 99) / 100); }
constexpr bool os_timeout_is_forever(os_timeout_t t) { return t.ticks < 0; }
constexpr bool os_timeout_is_no_wait(os_timeout_t t) { return t.ticks == 0; }

// An absolute point in time, computed once from a timeout so that a loop of
// partial waits ends when the whole timeout has passed.
struct os_timepoint_t {
    int64_t tick;   // INT64_MAX for a forever timeout
};
os_timepoint_t os_timepoint_calc(os_timeout_t timeout);
// What is left of the wait (OS_NO_WAIT once the point has passed).
os_timeout_t os_timepoint_timeout(os_timepoint_t tp);
inline bool os_timepoint_expired(os_timepoint_t tp) { return os_timeout_is_no_wait(os_timepoint_timeout(tp)); }

// Sleeps the calling thread; returns at once for OS_NO_WAIT.
void os_sleep(os_timeout_t timeout);
// Spins for us microseconds without giving up the processor.
void os_busy_wait_us(uint32_t us);
void os_yield();

// ---------------------------------------------------------------------------
// Threads. Priorities follow the kernel: lower numbers run first; the main
// thread of the firmware runs at OS_MAIN_THREAD_PRIORITY.

constexpr int OS_MAIN_THREAD_PRIORITY = 14;

struct os_thread_t {
    alignas(8) unsigned char opaque[96];
};
typedef void (*os_thread_entry_t)(void *arg);

// Starts entry(arg) on a new thread. stack/stack_size give its stack; with a
// null stack the kernel takes stack_size bytes from its own stack memory
// (and so it does when the given stack is smaller than the kernel can run
// a thread on). The record and a caller-supplied stack must stay valid
// until the thread has been joined. Returns 0, -OS_EINVAL for a null record
// or entry, or -OS_ENOMEM.
int os_thread_create(os_thread_t *thread, void *stack, size_t stack_size, os_thread_entry_t entry, void *arg,
    int priority, const char *name);
// Waits until the thread has ended; 0, -OS_EAGAIN on timeout, -OS_EDEADLK
// when a thread joins itself, -OS_EINVAL for a thread that was never
// started or was already joined.
int os_thread_join(os_thread_t *thread, os_timeout_t timeout);
// The calling thread's record, or null for a thread the kernel did not
// start through os_thread_create (the simulator's own threads).
os_thread_t *os_thread_self();
// A null thread means the calling thread.
void os_thread_priority_set(os_thread_t *thread, int priority);
int os_thread_priority_get(os_thread_t *thread);
// Bounds of the calling thread's stack: lowest address and size in bytes;
// the stack grows down from start + size.
void os_thread_stack_info(uintptr_t *start, size_t *size);

// ---------------------------------------------------------------------------
// Periodic timer. The expiry function runs in interrupt context (see
// os_is_in_isr); the stop function, if any, runs in the thread that stops a
// started timer.

struct os_timer_t;
typedef void (*os_timer_fn_t)(os_timer_t *timer);

struct os_timer_t {
    alignas(8) unsigned char opaque[96];
};

void os_timer_init(os_timer_t *timer, os_timer_fn_t expiry, os_timer_fn_t stop);
// First expiry after `duration`, then every `period` (OS_NO_WAIT: once).
// Restarting a started timer replaces its schedule.
void os_timer_start(os_timer_t *timer, os_timeout_t duration, os_timeout_t period);
// When this returns, the expiry function is not running and will not run
// again until the next start (unless called from the expiry itself).
void os_timer_stop(os_timer_t *timer);
bool os_timer_is_running(os_timer_t *timer);
void os_timer_user_data_set(os_timer_t *timer, void *data);
void *os_timer_user_data_get(os_timer_t *timer);

// ---------------------------------------------------------------------------
// Events: a 32-bit set of flags that threads wait on.

struct os_event_t {
    alignas(8) unsigned char opaque[128];
};

void os_event_init(os_event_t *event);
// ORs bits into the set and wakes the waiters they satisfy. Interrupt-safe.
void os_event_post(os_event_t *event, uint32_t bits);
void os_event_clear(os_event_t *event, uint32_t bits);
// Waits until any bit of `mask` is set; returns the bits of mask that were
// set, or 0 on timeout. With `reset`, the returned bits are cleared as the
// wait ends, so each post wakes exactly one such wait and a post made just
// before the wait is never lost.
uint32_t os_event_wait(os_event_t *event, uint32_t mask, bool reset, os_timeout_t timeout);

// ---------------------------------------------------------------------------
// Mutexes. Recursive: the owner may lock again and must unlock as often.

struct os_mutex_t {
    alignas(8) unsigned char opaque[96];
};

void os_mutex_init(os_mutex_t *mutex);
// 0 when locked; -OS_EBUSY with OS_NO_WAIT when another thread holds it;
// -OS_EAGAIN when the timeout passed.
int os_mutex_lock(os_mutex_t *mutex, os_timeout_t timeout);
inline int os_mutex_trylock(os_mutex_t *mutex) { return os_mutex_lock(mutex, OS_NO_WAIT); }
// 0; -OS_EPERM when the caller does not hold the mutex; -OS_EINVAL when it
// is not locked at all.
int os_mutex_unlock(os_mutex_t *mutex);

// ---------------------------------------------------------------------------
// Message queues of fixed-size items in a ring over a buffer the creator
// supplies (item_size * max_items bytes, valid as long as the queue).

struct os_msgq_t {
    alignas(8) unsigned char opaque[128];
};

void os_msgq_init(os_msgq_t *q, void *buffer, size_t item_size, uint32_t max_items);
// Copies one item in. 0; -OS_ENOMSG when full and OS_NO_WAIT (always
// OS_NO_WAIT from an interrupt); -OS_EAGAIN when full after the timeout.
// Interrupt-safe.
int os_msgq_put(os_msgq_t *q, const void *item, os_timeout_t timeout);
// Copies the oldest item out. 0; -OS_ENOMSG when empty and OS_NO_WAIT;
// -OS_EAGAIN when still empty after the timeout. Interrupt-safe.
int os_msgq_get(os_msgq_t *q, void *item, os_timeout_t timeout);
// Drops every queued item. Interrupt-safe.
void os_msgq_purge(os_msgq_t *q);
uint32_t os_msgq_num_used(os_msgq_t *q);
uint32_t os_msgq_num_free(os_msgq_t *q);

// ---------------------------------------------------------------------------
// Poll signal: a one-shot completion flag with a result, raised by a driver
// (often from an interrupt) and checked by the thread that started the work.

struct os_poll_signal_t {
    volatile uint32_t signaled;
    volatile int32_t result;
};

void os_poll_signal_init(os_poll_signal_t *sig);
void os_poll_signal_reset(os_poll_signal_t *sig);
// Interrupt-safe.
void os_poll_signal_raise(os_poll_signal_t *sig, int result);
void os_poll_signal_check(os_poll_signal_t *sig, unsigned *signaled, int *result);

// ---------------------------------------------------------------------------
// Interrupts and scheduling.

// Locks out every interrupt handler until the matching unlock; nestable
// (each lock returns a key that its unlock takes back, innermost first).
unsigned os_irq_lock();
void os_irq_unlock(unsigned key);
// Masks interrupts of priority `level` and below in urgency (0 unmasks all;
// the firmware uses OS_IRQ_MASK_LEVEL) and returns the previous level, which
// os_irq_mask_restore puts back.
constexpr uint32_t OS_IRQ_MASK_LEVEL = 0x10;
uint32_t os_irq_mask_set(uint32_t level);
void os_irq_mask_restore(uint32_t previous);
// True while an interrupt handler (or timer expiry) runs on this context.
bool os_is_in_isr();
// Keeps other threads from being scheduled on this processor until the
// matching unlock (nestable). Interrupts still run.
void os_sched_lock();
void os_sched_unlock();
