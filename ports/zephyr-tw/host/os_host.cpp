// The OS services on the host: kernel objects over POSIX threads, simulated
// interrupt context, devices, reboot by re-executing the simulator, the log,
// identity and randomness, and the simulator's command-line options.
//
// Interrupts are simulated by one recursive host mutex, the interrupt lock:
// a simulated handler holds it while it runs, and so does every thread
// between os_irq_lock and os_irq_unlock (or while its interrupt mask is
// raised). Handlers are therefore serialised with each other and with the
// firmware's interrupt-locked sections, as on the single-core board.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "host/board_sim.h"
#include "os/device.h"
#include "os/kernel.h"
#include "os/sys.h"
#include "ports/zephyr-tw/host/sim.h"
#include "ports/zephyr-tw/host/sim_internal.h"

// Set by sim_init from --stack-size, after its range check there. It stays zero when the option is
// not given.
size_t sim_main_stack_size_option;

namespace {

// ---------------------------------------------------------------------------
// Time

constexpr int64_t NS_PER_TICK = 1000000000 / OS_TICKS_PER_SEC;

// The epoch is fixed by whichever thread first asks for the time, and tick numbers in this file
// count from it. sim_init asks early so that this moment is the simulator's start.
pthread_once_t epoch_once = PTHREAD_ONCE_INIT;
int64_t epoch_ns;

int64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void set_epoch() { epoch_ns = mono_ns(); }

int64_t since_epoch_ns() {
    pthread_once(&epoch_once, set_epoch);
    return mono_ns() - epoch_ns;
}

// Reads epoch_ns without going through epoch_once, so the epoch must already be set. That holds
// for a tick that came from os_timepoint_calc or os_uptime_ticks, since both pass through
// since_epoch_ns. With 1000 ticks per second, tick 2500 becomes the epoch plus 2.5 seconds.
timespec abs_time_of_tick(int64_t tick) {
    int64_t ns = epoch_ns + tick * NS_PER_TICK;
    timespec ts;
    ts.tv_sec = time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    return ts;
}

// Waits on c (m held) until woken or until tp; false once tp has passed.
// Callers re-check their condition in a loop either way.
bool wait_until(pthread_cond_t *c, pthread_mutex_t *m, os_timepoint_t tp) {
    // INT64_MAX is the mark for "forever" set by os_timepoint_calc. It must be caught before
    // abs_time_of_tick, where multiplying it would overflow.
    if (tp.tick == INT64_MAX) {
        pthread_cond_wait(c, m);
        return true;
    }
    if (os_timepoint_expired(tp)) {
        return false;
    }
    // The result of the timed wait is ignored on purpose. After a timeout this still returns true,
    // the caller tests its condition once more, and only the next call finds tp expired and
    // returns false. A wake-up that arrives right at the deadline is therefore not lost. Waiting
    // on CLOCK_MONOTONIC matches the epoch and keeps wall-clock changes out of it.
    timespec ts = abs_time_of_tick(tp.tick);
    pthread_cond_clockwait(c, m, CLOCK_MONOTONIC, &ts);
    return true;
}

// ---------------------------------------------------------------------------
// Interrupt context

pthread_mutex_t irq_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Number of os_irq_lock calls this thread has not yet undone; the value before each lock is that
// lock's key.
thread_local unsigned tls_irq_depth;
// Non-zero while this thread holds irq_mutex on behalf of its raised mask. That is one hold
// whatever the level, separate from those counted in tls_irq_depth, which is one reason the mutex
// is recursive.
thread_local uint32_t tls_irq_level;
// Above zero only on the thread that is running a simulated handler, so os_is_in_isr answers for
// the calling thread and not for the process.
thread_local unsigned tls_isr_depth;
thread_local unsigned tls_sched_depth;

}  // namespace

int64_t os_uptime_ticks() { return since_epoch_ns() / NS_PER_TICK; }

os_timepoint_t os_timepoint_calc(os_timeout_t timeout) {
    if (os_timeout_is_forever(timeout)) {
        return os_timepoint_t{INT64_MAX};
    }
    // Rounded up so that a wait lasts at least the whole timeout; a zero
    // timeout has passed already.
    int64_t ns = since_epoch_ns();
    // With 1 ms ticks and an uptime of 5.4 ms, a timeout of 3 ticks ends at 8.4 ms and is rounded
    // up to tick 9, while a zero timeout gives tick 5, which has already begun.
    if (timeout.ticks == 0) {
        return os_timepoint_t{ns / NS_PER_TICK};
    }
    ns += timeout.ticks * NS_PER_TICK;
    return os_timepoint_t{(ns + NS_PER_TICK - 1) / NS_PER_TICK};
}

// Turns a deadline back into the time left, so a wait made of several steps can share one
// deadline. A deadline in the past gives zero, never a negative count.
os_timeout_t os_timepoint_timeout(os_timepoint_t tp) {
    if (tp.tick == INT64_MAX) {
        return OS_FOREVER;
    }
    int64_t now = os_uptime_ticks();
    return os_ticks(tp.tick > now ? tp.tick - now : 0);
}

void os_sleep(os_timeout_t timeout) {
    if (os_timeout_is_no_wait(timeout)) {
        return;
    }
    if (os_timeout_is_forever(timeout)) {
        // pause returns whenever a signal handler has run, so the loop is what makes this sleep
        // endless.
        for (;;) {
            pause();
        }
    }
    os_timepoint_t tp = os_timepoint_calc(timeout);
    timespec ts = abs_time_of_tick(tp.tick);
    // The deadline is absolute, so starting again after a signal does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Spins without giving up the processor or any lock the caller holds. It works in nanoseconds
// directly, so the wait is not rounded to ticks.
void os_busy_wait_us(uint32_t us) {
    int64_t end = mono_ns() + int64_t(us) * 1000;
    while (mono_ns() < end) {
    }
}

void os_yield() { sched_yield(); }

// ---------------------------------------------------------------------------
// Threads

namespace {

// A thread moves through these in order. THREAD_NONE is zero, so a zeroed os_thread_t counts as
// never started and os_thread_join refuses it with -OS_EINVAL.
enum : uint8_t { THREAD_NONE, THREAD_RUNNING, THREAD_FINISHED, THREAD_JOINED };

// Lives inside the caller's os_thread_t, in its opaque bytes. The running thread keeps a pointer
// to it in tls_self, so that storage must stay in place until the thread has been joined.
struct host_thread_t {
    pthread_t tid;
    os_thread_entry_t entry;
    void *arg;
    uintptr_t stack_start;   // as reported by os_thread_stack_info
    size_t stack_size;
    void *owned_stack;       // from sim_stack_alloc, freed at join
    int priority;
    uint8_t state;
    char name[16];
};
static_assert(sizeof(host_thread_t) <= sizeof(os_thread_t::opaque));
static_assert(alignof(host_thread_t) <= alignof(os_thread_t));

// Guards every thread's state; joiners wait on the one condition.
pthread_mutex_t threads_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t threads_cond = PTHREAD_COND_INITIALIZER;

// Set by thread_trampoline. It stays null on threads started in any other way, such as the
// process's first thread and the timer thread, and the functions below then take their fallback
// paths.
thread_local host_thread_t *tls_self;
thread_local int tls_foreign_priority;   // threads the kernel did not start

host_thread_t *host_of(os_thread_t *t) { return reinterpret_cast<host_thread_t *>(t->opaque); }

void *thread_trampoline(void *p) {
    host_thread_t *t = static_cast<host_thread_t *>(p);
    tls_self = t;
    t->entry(t->arg);
    // One condition serves the joiners of all threads, so this must be a broadcast: a single
    // signal could wake a joiner that waits for a different thread.
    pthread_mutex_lock(&threads_mutex);
    t->state = THREAD_FINISHED;
    pthread_cond_broadcast(&threads_cond);
    pthread_mutex_unlock(&threads_mutex);
    return nullptr;
}

}  // namespace

// Runs entry on the given stack but records report_start and report_size as what
// os_thread_stack_info will tell the thread, so the two ranges may differ. The whole record is
// cleared first, so it must not belong to a thread that is still running. The caller keeps
// ownership of the stack.
int sim_thread_start(os_thread_t *thread, void *stack, size_t stack_size, uintptr_t report_start,
    size_t report_size, os_thread_entry_t entry, void *arg, int priority, const char *name) {
    if (!thread || !entry || !stack) {
        return -OS_EINVAL;
    }
    host_thread_t *t = host_of(thread);
    memset(t, 0, sizeof(*t));
    t->entry = entry;
    t->arg = arg;
    t->stack_start = report_start;
    t->stack_size = report_size;
    t->priority = priority;
    // Cut to 15 characters and a terminator, which is also the longest name pthread_setname_np
    // accepts on Linux.
    snprintf(t->name, sizeof(t->name), "%s", name ? name : "");
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int r = pthread_attr_setstack(&attr, stack, stack_size);
    if (r == 0) {
        // Set before the thread exists. If it were set after pthread_create, a short-lived thread
        // could already have stored THREAD_FINISHED, and overwriting that would leave its joiner
        // waiting for good.
        t->state = THREAD_RUNNING;
        r = pthread_create(&t->tid, &attr, thread_trampoline, t);
    }
    pthread_attr_destroy(&attr);
    if (r != 0) {
        t->state = THREAD_NONE;
        os_printk("thread %s: cannot start (%s)\n", t->name, strerror(r));
        return r == EAGAIN ? -OS_ENOMEM : -OS_EINVAL;
    }
    if (t->name[0]) {
        pthread_setname_np(t->tid, t->name);
    }
    return 0;
}

// Uses the caller's stack when it is large enough after alignment, and otherwise allocates one
// that is freed at join. In the second case the caller's buffer is left untouched, and the thread
// is told about the stack it really runs on.
int os_thread_create(os_thread_t *thread, void *stack, size_t stack_size, os_thread_entry_t entry, void *arg,
    int priority, const char *name) {
    if (!thread || !entry) {
        return -OS_EINVAL;
    }
    void *owned = nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(stack);
    if (stack) {
        // The host wants 16-byte aligned stacks.
        uintptr_t aligned = (start + 15) & ~uintptr_t(15);
        // The bytes skipped to reach alignment are taken off, then the size is rounded down. A
        // 1000-byte buffer at 0x1008 starts at 0x1010 and keeps 992 bytes. A buffer smaller than
        // the skipped part counts as empty.
        stack_size = stack_size > aligned - start ? (stack_size - (aligned - start)) & ~size_t(15) : 0;
        start = aligned;
    }
    if (!stack || stack_size < SIM_THREAD_STACK_MIN) {
        // Reached with no buffer or with one that is too small. A request under the minimum is
        // raised to it; a larger one is rounded up to a multiple of 16.
        stack_size = stack_size < SIM_THREAD_STACK_MIN ? SIM_THREAD_STACK_MIN : (stack_size + 15) & ~size_t(15);
        owned = sim_stack_alloc(stack_size);
        if (!owned) {
            return -OS_ENOMEM;
        }
        start = reinterpret_cast<uintptr_t>(owned);
    }
    void *run = reinterpret_cast<void *>(start);
    int r = sim_thread_start(thread, run, stack_size, start, stack_size, entry, arg, priority, name);
    if (r != 0) {
        sim_stack_free(owned);
        return r;
    }
    // Stored after the start because sim_thread_start zeroes the record and would wipe it.
    host_of(thread)->owned_stack = owned;
    return 0;
}

// Waits for THREAD_FINISHED with a deadline, which plain pthread_join does not offer, and then
// reaps the thread. A thread joining itself gets -OS_EDEADLK, one that was never started or is
// already joined gets -OS_EINVAL, and a timeout gives -OS_EAGAIN and leaves the thread joinable
// later.
int os_thread_join(os_thread_t *thread, os_timeout_t timeout) {
    host_thread_t *t = host_of(thread);
    if (t == tls_self) {
        return -OS_EDEADLK;
    }
    os_timepoint_t tp = os_timepoint_calc(timeout);
    pthread_mutex_lock(&threads_mutex);
    if (t->state != THREAD_RUNNING && t->state != THREAD_FINISHED) {
        pthread_mutex_unlock(&threads_mutex);
        return -OS_EINVAL;
    }
    while (t->state == THREAD_RUNNING) {
        if (!wait_until(&threads_cond, &threads_mutex, tp)) {
            pthread_mutex_unlock(&threads_mutex);
            return -OS_EAGAIN;
        }
    }
    t->state = THREAD_JOINED;
    pthread_mutex_unlock(&threads_mutex);
    // THREAD_FINISHED is stored while the thread still runs on its stack, inside
    // thread_trampoline. Only once pthread_join returns is the stack out of use, so it must not be
    // freed any earlier.
    pthread_join(t->tid, nullptr);
    sim_stack_free(t->owned_stack);
    t->owned_stack = nullptr;
    return 0;
}

// Gives null on a thread the kernel did not start. The cast back relies on opaque lying at the
// very start of os_thread_t.
os_thread_t *os_thread_self() { return reinterpret_cast<os_thread_t *>(tls_self); }

void os_thread_priority_set(os_thread_t *thread, int priority) {
    // Host threads all run at the host's normal priority; the value is kept
    // so the firmware reads back what it set.
    host_thread_t *t = thread ? host_of(thread) : tls_self;
    if (t) {
        t->priority = priority;
    } else {
        tls_foreign_priority = priority;
    }
}

int os_thread_priority_get(os_thread_t *thread) {
    host_thread_t *t = thread ? host_of(thread) : tls_self;
    return t ? t->priority : tls_foreign_priority;
}

void os_thread_stack_info(uintptr_t *start, size_t *size) {
    if (tls_self) {
        *start = tls_self->stack_start;
        *size = tls_self->stack_size;
        return;
    }
    // A thread the kernel did not start has no record, so the host is asked for its real stack. If
    // that fails, the start and the size are both reported as zero.
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t len = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &len);
        pthread_attr_destroy(&attr);
    }
    *start = reinterpret_cast<uintptr_t>(addr);
    *size = len;
}

// ---------------------------------------------------------------------------
// Timers: one simulator thread keeps every started timer and runs each
// expiry as a simulated interrupt.

namespace {

// Kept in the caller's os_timer_t and linked from active_timers while started, so the storage must
// not be released before the timer is stopped or has run out. The schedule, the link and the
// active flag are changed under timers_mutex.
struct host_timer_t {
    os_timer_fn_t expiry;
    os_timer_fn_t stop;
    void *user_data;
    int64_t next_tick;
    int64_t period;          // 0: one-shot
    uint32_t generation;     // changes at every start and stop
    bool active;
    host_timer_t *next_active;
};
static_assert(sizeof(host_timer_t) <= sizeof(os_timer_t::opaque));

pthread_mutex_t timers_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t timers_cond = PTHREAD_COND_INITIALIZER;
host_timer_t *active_timers;
// Set and cleared by the timer thread while it holds the interrupt lock and timers_mutex.
// os_timer_stop uses it with delivering_thread to tell an expiry running on another thread from a
// call made inside the expiry itself.
host_timer_t *delivering;        // whose expiry runs now
pthread_t delivering_thread;
bool timer_thread_started;

host_timer_t *host_of(os_timer_t *t) { return reinterpret_cast<host_timer_t *>(t->opaque); }

// Compares addresses and never reads through t, so it can be asked about a timer whose storage has
// been reused since the caller last held the lock.
bool timer_listed(const host_timer_t *t) {
    for (host_timer_t *a = active_timers; a; a = a->next_active) {
        if (a == t) {
            return true;
        }
    }
    return false;
}

// Does nothing for a timer that is not on the list. It reads t only after finding it there, which
// lets os_timer_init call it on storage not yet filled in.
void timer_unlist(host_timer_t *t) {
    for (host_timer_t **link = &active_timers; *link; link = &(*link)->next_active) {
        if (*link == t) {
            *link = t->next_active;
            t->next_active = nullptr;
            return;
        }
    }
}

// Each round picks the started timer with the earliest tick, sleeps until then and delivers it.
// Any wake-up leads back to a fresh scan, so a timer started meanwhile with an earlier tick is
// noticed. timers_mutex is held at the top of every round.
void *timer_thread(void *) {
    pthread_mutex_lock(&timers_mutex);
    for (;;) {
        host_timer_t *due = nullptr;
        for (host_timer_t *a = active_timers; a; a = a->next_active) {
            if (!due || a->next_tick < due->next_tick) {
                due = a;
            }
        }
        if (!due) {
            pthread_cond_wait(&timers_cond, &timers_mutex);
            continue;
        }
        if (due->next_tick > os_uptime_ticks()) {
            wait_until(&timers_cond, &timers_mutex, os_timepoint_t{due->next_tick});
            continue;
        }
        // Remembered because the timer lock is dropped below. A stop or restart in that gap
        // changes the timer's generation, and the pending delivery is then abandoned.
        uint32_t generation = due->generation;
        // Interrupt lock before the timer lock, the order os_timer_stop
        // callers inside interrupt-locked sections also use.
        pthread_mutex_unlock(&timers_mutex);
        unsigned key = os_irq_lock();
        tls_isr_depth++;
        pthread_mutex_lock(&timers_mutex);
        // The timer may have been stopped, restarted or even reused while
        // the lock was taken: deliver only the schedule that fell due.
        if (timer_listed(due) && due->generation == generation) {
            // The next schedule is written before the expiry runs, so a start or stop made by the
            // expiry itself wins. With next_tick 100 and period 10, a delivery at tick 103 moves
            // on to 110. At tick 137, 110 has passed too, so the next one is 147 and the missed
            // ones are not made up.
            if (due->period > 0) {
                due->next_tick += due->period;
                int64_t now = os_uptime_ticks();
                if (due->next_tick <= now) {
                    due->next_tick = now + due->period;   // skip expiries missed while the host stalled
                }
            } else {
                // A one-shot timer is already off the list and inactive when its expiry runs, so
                // os_timer_is_running returns false there and the expiry may start the timer
                // again.
                timer_unlist(due);
                due->active = false;
            }
            delivering = due;
            delivering_thread = pthread_self();
            // timers_mutex is not recursive, so it has to be free while the expiry runs or the
            // expiry could not start or stop timers. The interrupt lock stays held throughout.
            pthread_mutex_unlock(&timers_mutex);
            due->expiry(reinterpret_cast<os_timer_t *>(due));
            pthread_mutex_lock(&timers_mutex);
            delivering = nullptr;
            // Wakes callers of os_timer_stop that wait for this expiry to finish.
            pthread_cond_broadcast(&timers_cond);
        }
        pthread_mutex_unlock(&timers_mutex);
        tls_isr_depth--;
        os_irq_unlock(key);
        pthread_mutex_lock(&timers_mutex);
    }
    return nullptr;
}

}  // namespace

void os_timer_init(os_timer_t *timer, os_timer_fn_t expiry, os_timer_fn_t stop) {
    host_timer_t *t = host_of(timer);
    pthread_mutex_lock(&timers_mutex);
    // Taken off the list first: clearing a linked timer would also clear next_active and cut off
    // the timers behind it.
    timer_unlist(t);
    memset(t, 0, sizeof(*t));
    t->expiry = expiry;
    t->stop = stop;
    pthread_mutex_unlock(&timers_mutex);
}

// Starting a running timer replaces its schedule and does not list it twice. A zero duration is
// due at once, and a period of zero or forever makes the timer one-shot. A duration of forever
// amounts to a stop, including the stop callback if the timer was active.
void os_timer_start(os_timer_t *timer, os_timeout_t duration, os_timeout_t period) {
    if (os_timeout_is_forever(duration)) {
        os_timer_stop(timer);
        return;
    }
    host_timer_t *t = host_of(timer);
    pthread_mutex_lock(&timers_mutex);
    if (!timer_listed(t)) {
        t->next_active = active_timers;
        active_timers = t;
    }
    t->next_tick = os_uptime_ticks() + duration.ticks;
    t->period = os_timeout_is_forever(period) ? 0 : period.ticks;
    t->active = true;
    t->generation++;
    // The timer thread is created by the first start. If that fails the flag stays false, so the
    // timer remains listed and the next start tries again.
    if (!timer_thread_started) {
        pthread_t tid;
        if (pthread_create(&tid, nullptr, timer_thread, nullptr) == 0) {
            pthread_setname_np(tid, "sim-timer");
            pthread_detach(tid);
            timer_thread_started = true;
        } else {
            os_printk("timer: cannot start the timer thread\n");
        }
    }
    // The new tick may be earlier than the one the timer thread is sleeping towards, so it must
    // wake and choose again.
    pthread_cond_broadcast(&timers_cond);
    pthread_mutex_unlock(&timers_mutex);
}

void os_timer_stop(os_timer_t *timer) {
    host_timer_t *t = host_of(timer);
    pthread_mutex_lock(&timers_mutex);
    bool was_active = t->active;
    timer_unlist(t);
    t->active = false;
    t->generation++;
    // An expiry already running elsewhere finishes before stop returns (its
    // own expiry may stop the timer, which must not wait for itself).
    while (delivering == t && !pthread_equal(delivering_thread, pthread_self())) {
        pthread_cond_wait(&timers_cond, &timers_mutex);
    }
    pthread_mutex_unlock(&timers_mutex);
    // Runs on the calling thread after the lock is released, so the callback may use timers. A
    // one-shot timer that has already expired is no longer active and does not get this call.
    if (was_active && t->stop) {
        t->stop(timer);
    }
}

bool os_timer_is_running(os_timer_t *timer) {
    pthread_mutex_lock(&timers_mutex);
    bool active = host_of(timer)->active;
    pthread_mutex_unlock(&timers_mutex);
    return active;
}

// os_timer_init zeroes the whole timer, so user data has to be set after it.
void os_timer_user_data_set(os_timer_t *timer, void *data) { host_of(timer)->user_data = data; }
void *os_timer_user_data_get(os_timer_t *timer) { return host_of(timer)->user_data; }

// ---------------------------------------------------------------------------
// Events

namespace {

struct host_event_t {
    pthread_mutex_t m;
    pthread_cond_t c;
    uint32_t bits;
};
static_assert(sizeof(host_event_t) <= sizeof(os_event_t::opaque));

host_event_t *host_of(os_event_t *e) { return reinterpret_cast<host_event_t *>(e->opaque); }

}  // namespace

void os_event_init(os_event_t *event) {
    host_event_t *e = host_of(event);
    pthread_mutex_init(&e->m, nullptr);
    pthread_cond_init(&e->c, nullptr);
    e->bits = 0;
}

void os_event_post(os_event_t *event, uint32_t bits) {
    host_event_t *e = host_of(event);
    pthread_mutex_lock(&e->m);
    e->bits |= bits;
    // Waiters may each want different bits, so all of them are woken to test their own mask.
    pthread_cond_broadcast(&e->c);
    pthread_mutex_unlock(&e->m);
}

void os_event_clear(os_event_t *event, uint32_t bits) {
    host_event_t *e = host_of(event);
    pthread_mutex_lock(&e->m);
    e->bits &= ~bits;
    pthread_mutex_unlock(&e->m);
}

// Returns as soon as any bit of mask is set, with the bits that matched, or zero on timeout. The
// bits are tested before the deadline, so a zero timeout is a plain poll. A zero mask can never
// match and ends only by timeout.
uint32_t os_event_wait(os_event_t *event, uint32_t mask, bool reset, os_timeout_t timeout) {
    host_event_t *e = host_of(event);
    // A handler holds the interrupt lock, so blocking here would stall other handlers and
    // interrupt-locked sections; it only polls instead.
    if (os_is_in_isr()) {
        timeout = OS_NO_WAIT;
    }
    os_timepoint_t tp = os_timepoint_calc(timeout);
    pthread_mutex_lock(&e->m);
    uint32_t got;
    while ((got = e->bits & mask) == 0) {
        if (!wait_until(&e->c, &e->m, tp)) {
            break;
        }
    }
    if (reset) {
        // Only the returned bits are cleared. With bits 0110 and mask 0011 the caller gets 0010,
        // and 0100 stays set for someone else.
        e->bits &= ~got;
    }
    pthread_mutex_unlock(&e->m);
    return got;
}

// ---------------------------------------------------------------------------
// Mutexes

namespace {

// Ownership is kept in owner and count, and the inner pthread mutex m only guards these fields for
// a moment. This gives a recursive lock with a deadline on the monotonic clock. owner means
// something only while count is above zero.
struct host_mutex_t {
    pthread_mutex_t m;
    pthread_cond_t c;
    pthread_t owner;
    uint32_t count;
};
static_assert(sizeof(host_mutex_t) <= sizeof(os_mutex_t::opaque));

host_mutex_t *host_of(os_mutex_t *m) { return reinterpret_cast<host_mutex_t *>(m->opaque); }

}  // namespace

void os_mutex_init(os_mutex_t *mutex) {
    host_mutex_t *h = host_of(mutex);
    pthread_mutex_init(&h->m, nullptr);
    pthread_cond_init(&h->c, nullptr);
    h->count = 0;
}

// Returns 0 once the caller owns the mutex, -OS_EBUSY if it is taken and no wait was asked for, or
// -OS_EAGAIN when the timeout runs out. An owner that locks again just adds to count and owes one
// more unlock.
int os_mutex_lock(os_mutex_t *mutex, os_timeout_t timeout) {
    host_mutex_t *h = host_of(mutex);
    pthread_t self = pthread_self();
    os_timepoint_t tp = os_timepoint_calc(timeout);
    pthread_mutex_lock(&h->m);
    if (h->count > 0 && pthread_equal(h->owner, self)) {
        h->count++;
        pthread_mutex_unlock(&h->m);
        return 0;
    }
    while (h->count > 0) {
        if (os_timeout_is_no_wait(timeout)) {
            pthread_mutex_unlock(&h->m);
            return -OS_EBUSY;
        }
        if (!wait_until(&h->c, &h->m, tp)) {
            pthread_mutex_unlock(&h->m);
            return -OS_EAGAIN;
        }
    }
    h->owner = self;
    h->count = 1;
    pthread_mutex_unlock(&h->m);
    return 0;
}

int os_mutex_unlock(os_mutex_t *mutex) {
    host_mutex_t *h = host_of(mutex);
    pthread_mutex_lock(&h->m);
    int r = 0;
    if (h->count == 0) {
        r = -OS_EINVAL;
    } else if (!pthread_equal(h->owner, pthread_self())) {
        r = -OS_EPERM;
    } else if (--h->count == 0) {
        // Only the last unlock frees the mutex. One signal is enough because only one waiter can
        // take it; if another thread gets in first, the woken waiter sees count above zero and
        // waits again.
        pthread_cond_signal(&h->c);
    }
    pthread_mutex_unlock(&h->m);
    return r;
}

// ---------------------------------------------------------------------------
// Message queues

namespace {

// A ring over the caller's buffer, which must hold max_items times item_size bytes and outlive the
// queue. Items are copied in and out. Putters and getters wait on the same condition.
struct host_msgq_t {
    pthread_mutex_t m;
    pthread_cond_t c;     // any change of the fill level
    unsigned char *buf;
    size_t item_size;
    uint32_t max_items;
    uint32_t head;        // index of the oldest item
    uint32_t used;
};
static_assert(sizeof(host_msgq_t) <= sizeof(os_msgq_t::opaque));

host_msgq_t *host_of(os_msgq_t *q) { return reinterpret_cast<host_msgq_t *>(q->opaque); }

}  // namespace

void os_msgq_init(os_msgq_t *q, void *buffer, size_t item_size, uint32_t max_items) {
    host_msgq_t *h = host_of(q);
    pthread_mutex_init(&h->m, nullptr);
    pthread_cond_init(&h->c, nullptr);
    h->buf = static_cast<unsigned char *>(buffer);
    h->item_size = item_size;
    // Without a buffer or an item size the capacity becomes zero: the queue is then both full and
    // empty, puts and gets fail or wait, and the modulo by max_items below is never reached.
    h->max_items = buffer && item_size ? max_items : 0;
    h->head = 0;
    h->used = 0;
}

int os_msgq_put(os_msgq_t *q, const void *item, os_timeout_t timeout) {
    host_msgq_t *h = host_of(q);
    if (os_is_in_isr()) {
        timeout = OS_NO_WAIT;
    }
    os_timepoint_t tp = os_timepoint_calc(timeout);
    pthread_mutex_lock(&h->m);
    // A full queue gives -OS_ENOMSG at once when no wait was asked for, which includes calls from
    // a handler, and -OS_EAGAIN when a real timeout runs out. os_msgq_get does the same for an
    // empty queue.
    while (h->used >= h->max_items) {
        if (os_timeout_is_no_wait(timeout)) {
            pthread_mutex_unlock(&h->m);
            return -OS_ENOMSG;
        }
        if (!wait_until(&h->c, &h->m, tp)) {
            pthread_mutex_unlock(&h->m);
            return -OS_EAGAIN;
        }
    }
    // With 4 slots, head 3 and used 2, the items sit in slots 3 and 0, and the new one goes to (3
    // + 2) % 4 = 1.
    uint32_t tail = (h->head + h->used) % h->max_items;
    memcpy(h->buf + size_t(tail) * h->item_size, item, h->item_size);
    h->used++;
    // Broadcast because the condition is shared: a single signal could wake another putter, which
    // would go back to sleep and leave a waiting getter asleep.
    pthread_cond_broadcast(&h->c);
    pthread_mutex_unlock(&h->m);
    return 0;
}

int os_msgq_get(os_msgq_t *q, void *item, os_timeout_t timeout) {
    host_msgq_t *h = host_of(q);
    if (os_is_in_isr()) {
        timeout = OS_NO_WAIT;
    }
    os_timepoint_t tp = os_timepoint_calc(timeout);
    pthread_mutex_lock(&h->m);
    while (h->used == 0) {
        if (os_timeout_is_no_wait(timeout)) {
            pthread_mutex_unlock(&h->m);
            return -OS_ENOMSG;
        }
        if (!wait_until(&h->c, &h->m, tp)) {
            pthread_mutex_unlock(&h->m);
            return -OS_EAGAIN;
        }
    }
    memcpy(item, h->buf + size_t(h->head) * h->item_size, h->item_size);
    h->head = (h->head + 1) % h->max_items;
    h->used--;
    pthread_cond_broadcast(&h->c);
    pthread_mutex_unlock(&h->m);
    return 0;
}

void os_msgq_purge(os_msgq_t *q) {
    host_msgq_t *h = host_of(q);
    pthread_mutex_lock(&h->m);
    h->head = 0;
    h->used = 0;
    // The queue has room again, so putters blocked on a full queue must be woken.
    pthread_cond_broadcast(&h->c);
    pthread_mutex_unlock(&h->m);
}

uint32_t os_msgq_num_used(os_msgq_t *q) {
    host_msgq_t *h = host_of(q);
    pthread_mutex_lock(&h->m);
    // A snapshot: other threads may change the fill level as soon as the lock is released.
    uint32_t n = h->used;
    pthread_mutex_unlock(&h->m);
    return n;
}

uint32_t os_msgq_num_free(os_msgq_t *q) {
    host_msgq_t *h = host_of(q);
    pthread_mutex_lock(&h->m);
    uint32_t n = h->max_items - h->used;
    pthread_mutex_unlock(&h->m);
    return n;
}

// ---------------------------------------------------------------------------
// Poll signals

void os_poll_signal_init(os_poll_signal_t *sig) { os_poll_signal_reset(sig); }

void os_poll_signal_reset(os_poll_signal_t *sig) {
    __atomic_store_n(&sig->signaled, 0u, __ATOMIC_SEQ_CST);
    __atomic_store_n(&sig->result, 0, __ATOMIC_SEQ_CST);
}

void os_poll_signal_raise(os_poll_signal_t *sig, int result) {
    // The result is stored first so a checker that sees the flag sees it.
    __atomic_store_n(&sig->result, result, __ATOMIC_SEQ_CST);
    __atomic_store_n(&sig->signaled, 1u, __ATOMIC_SEQ_CST);
}

// Loads the flag before the result, the reverse of the order os_poll_signal_raise stores them in.
// Loading the result first could pair a stale result with a flag raised in between.
void os_poll_signal_check(os_poll_signal_t *sig, unsigned *signaled, int *result) {
    *signaled = __atomic_load_n(&sig->signaled, __ATOMIC_SEQ_CST);
    *result = __atomic_load_n(&sig->result, __ATOMIC_SEQ_CST);
}

// ---------------------------------------------------------------------------
// Interrupt and scheduler locks

unsigned os_irq_lock() {
    pthread_mutex_lock(&irq_mutex);
    // The key is the depth before this lock: 0 for the outermost, 1 for one nested in it.
    // Unlocking in reverse order passes 1 and then 0, which is what os_irq_unlock checks.
    return tls_irq_depth++;
}

void os_irq_unlock(unsigned key) {
    if (tls_irq_depth == 0) {
        os_printk("irq: unlock without lock\n");
        return;
    }
    // A wrong key is only reported; one level is still released, so the depth and the mutex stay
    // in step.
    if (key != tls_irq_depth - 1) {
        os_printk("irq: unlock out of order (key %u, depth %u)\n", key, tls_irq_depth);
    }
    tls_irq_depth--;
    pthread_mutex_unlock(&irq_mutex);
}

// Only the step between zero and non-zero touches the mutex: going 0, 3, 1, 0 locks at the first
// change, does nothing at the second and unlocks at the third. Every non-zero level holds off the
// simulated handlers alike. The previous level is returned for os_irq_mask_restore.
uint32_t os_irq_mask_set(uint32_t level) {
    uint32_t previous = tls_irq_level;
    if (previous == 0 && level != 0) {
        pthread_mutex_lock(&irq_mutex);
    } else if (previous != 0 && level == 0) {
        pthread_mutex_unlock(&irq_mutex);
    }
    tls_irq_level = level;
    return previous;
}

void os_irq_mask_restore(uint32_t previous) { os_irq_mask_set(previous); }

bool os_is_in_isr() { return tls_isr_depth > 0; }

// Other host threads keep running on other host processors; the depth is
// kept so that unbalanced use shows in the log.
void os_sched_lock() { tls_sched_depth++; }

void os_sched_unlock() {
    if (tls_sched_depth == 0) {
        os_printk("sched: unlock without lock\n");
        return;
    }
    tls_sched_depth--;
}

// Runs the handler on the calling thread, first waiting for any other thread's interrupt-locked
// section or handler to end. If the caller already holds the interrupt lock it goes straight in,
// since the mutex is recursive.
void sim_isr_run(void (*handler)(void *), void *arg) {
    unsigned key = os_irq_lock();
    tls_isr_depth++;
    handler(arg);
    tls_isr_depth--;
    os_irq_unlock(key);
}

// ---------------------------------------------------------------------------
// Devices

namespace {

constexpr size_t MAX_DEVICES = 32;
pthread_mutex_t devices_mutex = PTHREAD_MUTEX_INITIALIZER;
// Holds the callers' pointers, not copies, so a registered device must stay alive until it is
// unregistered. A null slot is free.
const os_device_t *devices[MAX_DEVICES];

}  // namespace

int sim_device_register(const os_device_t *dev) {
    if (!dev || !dev->name) {
        return -OS_EINVAL;
    }
    pthread_mutex_lock(&devices_mutex);
    int r = -OS_ENOMEM;
    size_t slot = MAX_DEVICES;
    // The scan goes on after a free slot is found, because a device of the same name may sit
    // further along. A duplicate resets slot, so nothing is stored and -OS_EEXIST is returned; a
    // full table gives -OS_ENOMEM.
    for (size_t i = 0; i < MAX_DEVICES; i++) {
        if (devices[i] && strcmp(devices[i]->name, dev->name) == 0) {
            slot = MAX_DEVICES;
            r = -OS_EEXIST;
            break;
        }
        if (!devices[i] && slot == MAX_DEVICES) {
            slot = i;
        }
    }
    if (slot < MAX_DEVICES) {
        devices[slot] = dev;
        r = 0;
    }
    pthread_mutex_unlock(&devices_mutex);
    return r;
}

void sim_device_unregister(const os_device_t *dev) {
    pthread_mutex_lock(&devices_mutex);
    for (const os_device_t *&d : devices) {
        if (d == dev) {
            d = nullptr;
        }
    }
    pthread_mutex_unlock(&devices_mutex);
}

const os_device_t *os_device_get_binding(const char *name) {
    if (!name) {
        return nullptr;
    }
    sim_usb_register_devices();   // the board's CDC devices exist from the start
    const os_device_t *found = nullptr;
    pthread_mutex_lock(&devices_mutex);
    for (const os_device_t *d : devices) {
        if (d && strcmp(d->name, name) == 0) {
            found = d;
            break;
        }
    }
    pthread_mutex_unlock(&devices_mutex);
    // The flash device is looked up apart from the table and only if no registered device has the
    // name. Finding it does not open the flash file; os_device_is_ready does that.
    const os_device_t *flash = sim_flash_device();
    if (!found && strcmp(flash->name, name) == 0) {
        found = flash;
    }
    return found;
}

bool os_device_is_ready(const os_device_t *dev) {
    // The flash must be opened before its ready flag is read, since it is otherwise left closed
    // until first needed.
    if (dev != nullptr && dev == sim_flash_device()) {
        sim_flash_ensure_open();
    }
    return dev && dev->ready;
}

// ---------------------------------------------------------------------------
// Log

namespace {

pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;
int log_fd = STDERR_FILENO;
// Called with log_mutex held, so the hook must not log through os_printk: the mutex is not
// recursive and the thread would block on itself.
void (*log_hook)(void *, const char *, size_t);
void *log_hook_data;

// Carries on after short writes and signals. Any other failure drops the rest without a message,
// as this is itself the path messages take.
void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

}  // namespace

void os_vprintk(const char *fmt, va_list ap) {
    char buf[1024];
    int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    if (n < 0) {
        return;
    }
    size_t len = size_t(n);
    // vsnprintf returns the full length the text would have had. For 2000 characters len becomes
    // 1023, and the last four of those, from offset 1019, are replaced by the cut mark so the line
    // still ends in a newline.
    if (len >= sizeof(buf)) {
        static const char cut[] = "...\n";
        len = sizeof(buf) - 1;
        memcpy(buf + len - (sizeof(cut) - 1), cut, sizeof(cut) - 1);
    }
    pthread_mutex_lock(&log_mutex);
    write_all(log_fd, buf, len);
    if (log_hook) {
        log_hook(log_hook_data, buf, len);
    }
    pthread_mutex_unlock(&log_mutex);
}

void os_printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    os_vprintk(fmt, ap);
    va_end(ap);
}

// Once this returns the old hook is no longer running, because calls to it are made under the same
// mutex. A null hook turns the calls off.
void sim_log_set_hook(void (*hook)(void *, const char *, size_t), void *data) {
    pthread_mutex_lock(&log_mutex);
    log_hook = hook;
    log_hook_data = data;
    pthread_mutex_unlock(&log_mutex);
}

bool sim_log_open(const char *path) {
    int fd = STDERR_FILENO;
    if (path) {
        // Opened before the current log is touched, so a failure leaves logging as it was, with
        // errno for the caller to report. Appending keeps earlier output when a reboot runs the
        // simulator again with the same options.
        fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
    }
    pthread_mutex_lock(&log_mutex);
    if (log_fd != STDERR_FILENO) {
        close(log_fd);
    }
    log_fd = fd;
    pthread_mutex_unlock(&log_mutex);
    return true;
}

// ---------------------------------------------------------------------------
// Reboot and the retained word. The word crosses the re-execution in the
// environment; the new process takes it out again so that nothing else
// it starts inherits it.

namespace {

constexpr const char RETAINED_ENV[] = "TALLOW_SIM_RETAINED_WORD";

pthread_once_t retained_once = PTHREAD_ONCE_INIT;
volatile uint32_t retained_word;
void (*reboot_hook)(void *);
void *reboot_hook_data;
char **reboot_argv;

// Runs once, through retained_once. The value is hexadecimal, as os_reboot_warm writes it; without
// the variable the word stays zero.
void load_retained() {
    if (const char *v = getenv(RETAINED_ENV)) {
        retained_word = uint32_t(strtoul(v, nullptr, 16));
        unsetenv(RETAINED_ENV);
    }
}

char **copy_argv(int argc, char **argv) {
    char **copy = static_cast<char **>(calloc(size_t(argc) + 1, sizeof(char *)));
    for (int i = 0; copy && i < argc; i++) {
        copy[i] = strdup(argv[i]);
    }
    return copy;
}

// The process's own command line, for a reboot of a process that never
// called sim_init.
char **argv_from_proc() {
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // Static because the returned argv points into it and must stay valid until execv.
    static char buf[16384];
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (n <= 0) {
        return nullptr;
    }
    buf[n] = 0;
    int argc = 0;
    // Arguments in cmdline each end in a zero byte, so counting zeros counts arguments: "sim",
    // "run" and "a.py" give 3. A last argument cut off by the buffer size has no zero and is left
    // out.
    for (ssize_t i = 0; i < n; i++) {
        argc += buf[i] == 0;
    }
    char **argv = static_cast<char **>(calloc(size_t(argc) + 1, sizeof(char *)));
    char *p = buf;
    for (int i = 0; argv && i < argc; i++) {
        argv[i] = p;
        p += strlen(p) + 1;
    }
    return argv;
}

}  // namespace

uint32_t os_retained_word_get() {
    pthread_once(&retained_once, load_retained);
    return retained_word;
}

void os_retained_word_set(uint32_t word) {
    // Loads the inherited word first. Otherwise a later get would run the load and overwrite what
    // was set here.
    pthread_once(&retained_once, load_retained);
    retained_word = word;
}

void sim_set_reboot_hook(void (*hook)(void *), void *data) {
    reboot_hook = hook;
    reboot_hook_data = data;
}

void sim_set_reboot_argv(int argc, char **argv) {
    char **old = reboot_argv;
    reboot_argv = copy_argv(argc, argv);
    for (char **a = old; a && *a; a++) {
        free(*a);
    }
    free(old);
}

// Starts the same executable again in this process, with the saved command line and the retained
// word in the environment. It does not return: if execv fails the process ends with status 70, and
// _exit skips the exit handlers.
void os_reboot_warm() {
    if (reboot_hook) {
        reboot_hook(reboot_hook_data);
    }
    char word[16];
    snprintf(word, sizeof(word), "%08x", unsigned(os_retained_word_get()));
    setenv(RETAINED_ENV, word, 1);
    char **argv = reboot_argv ? reboot_argv : argv_from_proc();
    if (argv) {
        sim_usb_release_host();   // console output out, the terminal as it was
        execv("/proc/self/exe", argv);
    }
    os_printk("reboot: cannot restart the simulator (%s)\n", strerror(errno));
    _exit(70);
}

// ---------------------------------------------------------------------------
// Identity and randomness

int os_hwinfo_get_device_id(uint8_t *buf, size_t len) {
    // The simulated processor's fuses: fixed, so volume serials and
    // cpu.uid repeat from run to run.
    static constexpr uint8_t id[8] = {0x54, 0x57, 0x53, 0x49, 0x4D, 0x17, 0x70, 0x01};
    if (!buf && len) {
        return -OS_EINVAL;
    }
    // Copies at most the eight bytes there are and returns how many: a 4-byte buffer gets 4, a
    // 16-byte one gets 8 with the rest untouched.
    size_t n = len < sizeof(id) ? len : sizeof(id);
    memcpy(buf, id, n);
    return int(n);
}

// getrandom may deliver less than asked, so the loop continues until the buffer is full. On
// -OS_EIO part of the buffer may already have been written.
int os_random_get(void *buf, size_t len) {
    unsigned char *p = static_cast<unsigned char *>(buf);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -OS_EIO;
        }
        p += n;
        len -= size_t(n);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Command line

namespace {

// "--name VALUE" or "--name=VALUE"; advances i past what it used.
const char *option_value(int argc, char **argv, int *i, const char *name) {
    size_t n = strlen(name);
    const char *a = argv[*i];
    if (strncmp(a, name, n) != 0) {
        return nullptr;
    }
    // The character after the name decides. "--log=x" gives "x", and "--log" followed by "x" gives
    // "x" and moves i on by one. "--logger" matches neither form, so a longer option is not taken
    // for a shorter one.
    if (a[n] == '=') {
        return a + n + 1;
    }
    if (a[n] == 0 && *i + 1 < argc) {
        return argv[++*i];
    }
    return nullptr;
}

const char *flash_path_option;

}  // namespace

namespace {

// The default flash file: flash.bin beside the simulator's executable, so
// that running it from any folder finds the same drive and leaves nothing
// behind in that folder.
void default_flash_path(char *buf, size_t size) {
    ssize_t n = readlink("/proc/self/exe", buf, size - 1);
    // readlink does not terminate the text, and a long path may be cut. If there is no room left
    // for the file name, flash.bin in the current folder is used.
    if (n <= 0 || size_t(n) >= size - sizeof("/flash.bin")) {
        snprintf(buf, size, "flash.bin");
        return;
    }
    buf[n] = 0;
    char *slash = strrchr(buf, '/');
    // Writes over everything after the last slash, so "/opt/sim/tallow" becomes
    // "/opt/sim/flash.bin". The size passed is only what remains of buf from that point.
    snprintf(slash != nullptr ? slash + 1 : buf, size - size_t((slash != nullptr ? slash + 1 : buf) - buf),
             "flash.bin");
}

// Descriptors 0, 1 and 2 are made to exist (on /dev/null) before anything
// is opened: otherwise the first file opened, the flash image, would take a
// closed one and console output or input would go to the drive.
void ensure_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open returns the lowest free descriptor and the loop goes upwards, so the new one
            // normally is fd itself.
            int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (got >= 0 && got != fd) {
                // a lower descriptor was free after all: keep the order
                dup2(got, fd);
                close(got);
            }
        }
    }
}

}  // namespace

const char *sim_flash_default_path() {
    static char path[4096];
    if (flash_path_option) {
        return flash_path_option;
    }
    if (path[0] == 0) {
        default_flash_path(path, sizeof(path));
    }
    return path;
}

// The flash is opened when the firmware first reaches it: a run that never
// touches the drive creates no flash file.
void sim_flash_ensure_open() {
    static pthread_mutex_t open_mutex = PTHREAD_MUTEX_INITIALIZER;
    // Held across both the check and the open, so two threads reaching the flash together cannot
    // both open it.
    pthread_mutex_lock(&open_mutex);
    if (!sim_flash_configured()) {
        sim_flash_open(sim_flash_default_path());
    }
    pthread_mutex_unlock(&open_mutex);
}

// Takes the simulator's own options out of argv and starts the simulated parts. Returns the new
// argument count, or -1 after a failure. "sim --log x run a.py" comes back as "sim run a.py" with
// 3. Arguments nobody recognises are kept for the caller.
int sim_init(int argc, char **argv) {
    ensure_standard_descriptors();
    // Must come before the loop below, which rewrites argv in place: a reboot needs the complete
    // command line with the simulator's options.
    sim_set_reboot_argv(argc, argv);
    os_uptime_ticks();   // uptime counts from here
    int out = 1;
    bool log_given = false;
    for (int i = 1; i < argc; i++) {
        const char *v;
        if ((v = option_value(argc, argv, &i, "--flash"))) {
            flash_path_option = strdup(v);   // argv may not outlive the simulator
        } else if ((v = option_value(argc, argv, &i, "--log"))) {
            log_given = true;
            if (!sim_log_open(v)) {
                fprintf(stderr, "tallow: cannot open log file %s: %s\n", v, strerror(errno));
                return -1;
            }
        } else if ((v = option_value(argc, argv, &i, "--indicator-log"))) {
            if (!sim_indicator_log_open(v)) {
                fprintf(stderr, "tallow: cannot open indicator log %s: %s\n", v, strerror(errno));
                return -1;
            }
        } else if ((v = option_value(argc, argv, &i, "--stack-size"))) {
            char *end;
            unsigned long n = strtoul(v, &end, 0);
            // Rejects trailing text through end. An empty value parses as zero and fails the lower
            // bound. Base 0 lets the size be given in hexadecimal, such as 0x10000.
            if (*end || n < 16384 || n > SIM_MAIN_STACK_WINDOW - SIM_STACK_SLACK - 4096) {
                fprintf(stderr, "tallow: bad --stack-size %s\n", v);
                return -1;
            }
            sim_main_stack_size_option = n;
        } else if (int u = sim_usb_parse_option(argc, argv, &i)) {
            // A negative result means the option was recognised but failed, zero that it is not
            // one of these, and a positive one that it was taken. sim_board_option is read the
            // same way.
            if (u < 0) {
                return -1;
            }
        } else if (int taken = sim_board_option(argc, argv, &i); taken != 0) {
            if (taken < 0) {
                return -1;
            }
        } else if (strcmp(argv[i], "--flash") == 0 || strcmp(argv[i], "--log") == 0 ||
                   strcmp(argv[i], "--indicator-log") == 0 ||
                   strcmp(argv[i], "--stack-size") == 0) {
            // Reached only when option_value found the name as the last argument with nothing
            // after it.
            fprintf(stderr, "tallow: %s needs a value\n", argv[i]);
            return -1;
        } else {
            // out never runs ahead of i, so packing in place cannot overwrite an argument that has
            // not been read yet.
            argv[out++] = argv[i];
        }
    }
    argv[out] = nullptr;
    if (!sim_ram_init()) {
        fprintf(stderr, "tallow: cannot map the simulated RAM (see the log)\n");
        return -1;
    }
    // The board opens its flash at once, as its start-up reaches the drive
    // within its first second; a direct run (`run`, `-c`) opens it only if
    // it uses the drive, and the drive tool opens it itself. The drive
    // tool's log is quiet unless asked for.
    const char *command = nullptr;
    for (int i = 1; i < out && command == nullptr; i++) {
        // Skips the value as well, so that in "--heap 64k run a.py" the command found is "run" and
        // not "64k". "-c" has a single dash and therefore counts as a command.
        if (strcmp(argv[i], "--heap") == 0 || strcmp(argv[i], "--pystack") == 0) {
            i++;   // and its value
        } else if (strncmp(argv[i], "--", 2) != 0) {
            command = argv[i];
        }
    }
    bool direct = command != nullptr && (strcmp(command, "run") == 0 || strcmp(command, "-c") == 0);
    bool tool = out > 1 && strcmp(argv[1], "drive") == 0;
    if (!direct && !tool) {
        sim_flash_ensure_open();
    } else if (tool && !log_given) {
        sim_log_open("/dev/null");
    }
    sim_indicator_init();
    if (sim_usb_setup() != 0) {
        return -1;
    }
    if (!sim_board_start()) {
        return -1;
    }
    return out;
}
