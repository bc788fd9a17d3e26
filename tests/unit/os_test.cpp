// OS services on the simulated board: time, threads and their stacks, the
// periodic timer, events, mutexes, message queues, poll signals, simulated
// interrupts, devices, the OS heap, the log, reboot and the errno helper.
#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/device.h"
#include "os/kernel.h"
#include "os/os_error.h"
#include "os/sys.h"
#include "ports/zephyr-tw/host/sim.h"
#include "tests/unit/vm_fixture.h"

namespace {

// Runs fn on a plain host thread (as a simulated device would) and joins it.
struct host_thread {
    // Set by the constructor and used once by join(). The destructor does not join, so a test must
    // call join() before the callable and the locals it captured go out of scope.
    pthread_t tid;
    // The callable is passed by address and not copied, so fn must outlive the thread. The inner
    // lambda captures nothing, which lets it convert to the plain function pointer pthread_create
    // takes, and F restores the type lost through void *.
    template <typename F> explicit host_thread(F *fn) {
        pthread_create(&tid, nullptr, [](void *p) -> void * { (*static_cast<F *>(p))(); return nullptr; }, fn);
    }
    void join() { pthread_join(tid, nullptr); }
};

// Collects log text for as long as the object is in scope. The destructor sets a null hook instead
// of putting an earlier one back, so captures should follow one another and not nest.
struct log_capture {
    std::string text;
    log_capture() { sim_log_set_hook(&log_capture::add, this); }
    ~log_capture() { sim_log_set_hook(nullptr, nullptr); }
    // Static because the hook is a plain function pointer; the object comes back through the first
    // argument. The length is passed on to append, so the text need not end in a zero byte.
    static void add(void *self, const char *s, size_t n) { static_cast<log_capture *>(self)->text.append(s, n); }
};

// ---------------------------------------------------------------------------
// Time

TEST(OsTime, UptimeRunsAtTenThousandTicksPerSecond) {
    int64_t t0 = os_uptime_ticks();
    int64_t prev = t0;
    // Many of these calls fall within one 100 microsecond tick, so equal readings are allowed and
    // only a step backwards fails.
    for (int i = 0; i < 1000; i++) {
        int64_t t = os_uptime_ticks();
        ASSERT_GE(t, prev);
        prev = t;
    }
    os_sleep(os_msec(50));
    int64_t elapsed = os_uptime_ticks() - t0;
    // At ten ticks per millisecond, 50 ms is 500 ticks. The lower bound is strict because a sleep
    // must not end early; the upper one leaves 500 ms for a loaded host.
    EXPECT_GE(elapsed, 500);
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(os_uptime_ms(), os_uptime_ticks() / 10);
}

TEST(OsTime, TimeoutsAndTimepoints) {
    EXPECT_EQ(os_msec(3).ticks, 30);
    // A tick is 100 microseconds, so 1 microsecond is rounded up to a whole tick, while 200 is
    // exactly two ticks and gains nothing.
    EXPECT_EQ(os_usec(1).ticks, 1);     // never shorter than asked
    EXPECT_EQ(os_usec(200).ticks, 2);
    EXPECT_TRUE(os_timepoint_expired(os_timepoint_calc(OS_NO_WAIT)));
    os_timepoint_t forever = os_timepoint_calc(OS_FOREVER);
    EXPECT_FALSE(os_timepoint_expired(forever));
    // Turning the endless timepoint back into a timeout must give the forever value again, not a
    // large finite count.
    EXPECT_TRUE(os_timeout_is_forever(os_timepoint_timeout(forever)));
    os_timepoint_t soon = os_timepoint_calc(os_msec(20));
    EXPECT_FALSE(os_timepoint_expired(soon));
    // 20 ms is 200 ticks, and the bound leaves one more for rounding. There is no lower bound, as
    // time has already passed since the timepoint was made.
    EXPECT_LE(os_timepoint_timeout(soon).ticks, 201);
    os_sleep(os_msec(25));
    EXPECT_TRUE(os_timepoint_expired(soon));
}

// ---------------------------------------------------------------------------
// Threads

TEST(OsThread, RunsOnTheStackItWasGiven) {
    // Large enough to be used as it is, unlike the 2048 bytes of the next test. Being static, it
    // does not weigh on the test's own stack and stays valid however the test ends.
    alignas(16) static uint8_t stack[128 * 1024];
    // Filled in by the new thread and read only after the join, so the fields need no lock.
    struct result_t {
        uintptr_t start, local;
        size_t size;
        os_thread_t *self;
        int priority;
    } r{};
    static os_thread_t thread;
    ASSERT_EQ(os_thread_create(&thread, stack, sizeof(stack),
                  [](void *p) {
                      auto *r = static_cast<result_t *>(p);
                      // The address of a local shows where the thread really runs, independently
                      // of what os_thread_stack_info reports.
                      int local;
                      r->local = reinterpret_cast<uintptr_t>(&local);
                      os_thread_stack_info(&r->start, &r->size);
                      r->self = os_thread_self();
                      r->priority = os_thread_priority_get(os_thread_self());
                  },
                  &r, 7, "given"),
        0);
    ASSERT_EQ(os_thread_join(&thread, OS_FOREVER), 0);
    EXPECT_EQ(r.start, reinterpret_cast<uintptr_t>(stack));
    EXPECT_EQ(r.size, sizeof(stack));
    EXPECT_GT(r.local, r.start);
    EXPECT_LT(r.local, r.start + r.size);
    EXPECT_EQ(r.self, &thread);
    EXPECT_EQ(r.priority, 7);
    EXPECT_EQ(os_thread_join(&thread, OS_FOREVER), -OS_EINVAL);   // already joined
}

TEST(OsThread, KernelStacksComeFromTheFixedStackArea) {
    // No stack, and a stack too small for the host: both run on the
    // kernel's own stack memory.
    alignas(16) static uint8_t tiny[2048];
    // One round passes no memory and the other passes 2048 bytes; the size argument is
    // sizeof(tiny) in both, so a size without a pointer must be tolerated as well.
    for (void *given : {static_cast<void *>(nullptr), static_cast<void *>(tiny)}) {
        os_thread_t thread;
        uintptr_t start = 0;
        size_t size = 0;
        // The entry function takes a single pointer and cannot capture, so the addresses of both
        // results travel in one struct.
        struct ctx_t {
            uintptr_t *start;
            size_t *size;
        } ctx{&start, &size};
        ASSERT_EQ(os_thread_create(&thread, given, sizeof(tiny),
                      [](void *p) {
                          auto *c = static_cast<ctx_t *>(p);
                          os_thread_stack_info(c->start, c->size);
                      },
                      &ctx, 5, nullptr),
            0);
        ASSERT_EQ(os_thread_join(&thread, OS_FOREVER), 0);
        // Both ends are checked, so the whole stack must lie inside the area. start + size is one
        // past the last byte and may therefore equal the end of the area.
        EXPECT_GE(start, SIM_THREAD_STACKS_BASE);
        EXPECT_LE(start + size, SIM_THREAD_STACKS_BASE + SIM_THREAD_STACKS_SIZE);
        // The reported size must be that of the stack really in use, not the 2048 bytes that were
        // offered.
        EXPECT_GE(size, SIM_THREAD_STACK_MIN);
    }
}

TEST(OsThread, JoinTimesOutAndRefusesItself) {
    // Static so that the thread's lambda can name it without a capture.
    static os_event_t go;
    os_event_init(&go);
    os_thread_t thread;
    ASSERT_EQ(os_thread_create(&thread, nullptr, 0,
                  [](void *) {
                      os_thread_t *self = os_thread_self();
                      // A thread waiting for its own end would never return, so this must be
                      // refused at once even with OS_FOREVER; otherwise the test would hang here.
                      EXPECT_EQ(os_thread_join(self, OS_FOREVER), -OS_EDEADLK);
                      os_event_wait(&go, 1, true, OS_FOREVER);
                  },
                  nullptr, 5, "waiter"),
        0);
    // The thread is still blocked on the event, so the 20 ms run out. A join that timed out must
    // leave the thread joinable, which the second join relies on.
    EXPECT_EQ(os_thread_join(&thread, os_msec(20)), -OS_EAGAIN);
    // Sets the bit the thread waits for; only now can it end.
    os_event_post(&go, 1);
    EXPECT_EQ(os_thread_join(&thread, os_msec(2000)), 0);
    EXPECT_EQ(os_thread_create(nullptr, nullptr, 0, [](void *) {}, nullptr, 5, nullptr), -OS_EINVAL);
}

TEST(OsMainThread, StackEndsAtTheFixedTopInEveryRun) {
    struct result_t {
        uintptr_t start, local;
        size_t size;
        int priority;
    } r{};
    // Used for both runs and for the refused one. It captures nothing and gets the result struct
    // through its argument.
    auto entry = [](void *p) {
        auto *r = static_cast<result_t *>(p);
        int local;
        r->local = reinterpret_cast<uintptr_t>(&local);
        os_thread_stack_info(&r->start, &r->size);
        r->priority = os_thread_priority_get(os_thread_self());
    };
    // Size 0 selects the default SIM_MAIN_STACK_SIZE. 100000 is not a multiple of 4096, so a size
    // rounded to such pages would show up in the comparison below.
    for (size_t size : {size_t(0), size_t(100000)}) {
        ASSERT_EQ(sim_run_main_thread(entry, &r, size), 0);
        size_t want = size ? size : SIM_MAIN_STACK_SIZE;
        // The stack is anchored at its top: a different size moves only the start.
        EXPECT_EQ(r.start + r.size, SIM_MAIN_STACK_TOP);
        EXPECT_EQ(r.size, want);
        EXPECT_GT(r.local, r.start);
        EXPECT_LT(r.local, SIM_MAIN_STACK_TOP);
        EXPECT_EQ(r.priority, OS_MAIN_THREAD_PRIORITY);
    }
    // A stack as large as the whole window is refused with an error.
    EXPECT_EQ(sim_run_main_thread(entry, &r, SIM_MAIN_STACK_WINDOW), -OS_EINVAL);
}

TEST(OsMainThread, OverflowPastTheSlackFaults) {
    // The fault is provoked in a child process, so the test program itself survives and can look
    // at how the child ended.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sim_run_main_thread(
            [](void *) {
                // This address lies 16 bytes below the slack under a stack of the default size,
                // which is why the run below passes size 0. The pointer is volatile so that the
                // compiler keeps a store nobody reads.
                volatile uint8_t *below = reinterpret_cast<uint8_t *>(
                    SIM_MAIN_STACK_TOP - SIM_MAIN_STACK_SIZE - SIM_STACK_SLACK - 16);
                *below = 1;
            },
            nullptr, 0);
        // Reached only if the store did not fault; status 0 then makes the parent's check fail.
        // _exit leaves without running the exit handlers inherited from the test program.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Killed by the fault, or (under the sanitizer, which reports it) ended
    // with a failure status: never the clean exit.
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
}

// ---------------------------------------------------------------------------
// Timer

struct tick_count_t {
    // The counters are written by the timer callbacks while the test body sleeps or reads them,
    // hence the atomics.
    std::atomic<int> expiries{0};
    std::atomic<int> stops{0};
    std::atomic<int> outside_isr{0};
    // When set, count_expiry stops the timer from inside its own callback.
    std::atomic<bool> stop_self{false};
};

// Finds its counters through the timer's user data, so os_timer_user_data_set must be called
// before the timer is started.
void count_expiry(os_timer_t *t) {
    auto *c = static_cast<tick_count_t *>(os_timer_user_data_get(t));
    c->expiries++;
    // Counted here and checked in the test body, so that a wrong context is reported once and not
    // for each expiry.
    if (!os_is_in_isr()) {
        c->outside_isr++;
    }
    if (c->stop_self) {
        os_timer_stop(t);
    }
}

// Stop callback of the periodic test, where exactly one call is expected for one running timer
// that is stopped.
void count_stop(os_timer_t *t) { static_cast<tick_count_t *>(os_timer_user_data_get(t))->stops++; }

TEST(OsTimer, PeriodicExpiryRunsInInterruptContextUntilStopped) {
    static os_timer_t timer;
    tick_count_t c;
    os_timer_init(&timer, count_expiry, count_stop);
    os_timer_user_data_set(&timer, &c);
    EXPECT_FALSE(os_timer_is_running(&timer));
    int64_t t0 = os_uptime_ticks();
    os_timer_start(&timer, os_ticks(10), os_ticks(10));   // the supervisor's 1 ms tick
    EXPECT_TRUE(os_timer_is_running(&timer));
    os_sleep(os_msec(200));
    os_timer_stop(&timer);
    // Read after the stop, so it covers at least the time the timer was running and can serve as
    // the upper limit for the expiries.
    int64_t slept = os_uptime_ticks() - t0;
    int n = c.expiries;
    // A loaded machine may run the expiries late, never more often than the
    // period allows in the time that actually passed.
    EXPECT_GE(n, 20);
    // The period is 10 ticks: for 2003 ticks slept, at most 2003 / 10 + 1 = 201 expiries are
    // accepted. The lower bound of 20 is a tenth of the 200 that a punctual host would run.
    EXPECT_LE(n, slept / 10 + 1);
    EXPECT_EQ(c.outside_isr, 0);
    EXPECT_EQ(c.stops, 1);
    EXPECT_FALSE(os_timer_is_running(&timer));
    // Twenty further periods go by, enough for a late expiry to show up in the count.
    os_sleep(os_msec(20));
    EXPECT_EQ(c.expiries, n);   // nothing after stop returned
    os_timer_stop(&timer);
    EXPECT_EQ(c.stops, 1);      // stopping a stopped timer calls nothing
}

TEST(OsTimer, OneShotAndStopFromItsOwnExpiry) {
    static os_timer_t timer;
    tick_count_t c;
    os_timer_init(&timer, count_expiry, nullptr);
    os_timer_user_data_set(&timer, &c);
    // OS_NO_WAIT as the period makes the timer fire once. It also has no stop callback in this
    // test, so stopping it must cope with a null one.
    os_timer_start(&timer, os_msec(5), OS_NO_WAIT);
    os_sleep(os_msec(60));
    // 60 ms is twelve times the delay, so a timer that repeated by mistake would have been counted
    // again.
    EXPECT_EQ(c.expiries, 1);
    // The one-shot timer counts as stopped after its expiry without a call to os_timer_stop.
    EXPECT_FALSE(os_timer_is_running(&timer));

    // Set before the start so that the very first expiry already sees it.
    c.stop_self = true;
    os_timer_start(&timer, os_ticks(10), os_ticks(10));
    os_sleep(os_msec(60));
    // One expiry from the one-shot run and one from the periodic run, which stopped itself.
    // Without that stop about 60 would have been added.
    EXPECT_EQ(c.expiries, 2);
}

TEST(OsTimer, ExpiryWaitsWhileInterruptsAreLocked) {
    static os_timer_t timer;
    tick_count_t c;
    os_timer_init(&timer, count_expiry, nullptr);
    os_timer_user_data_set(&timer, &c);
    // The lock is kept across the sleep below: time goes on and the timer falls due, but its
    // callback may not run.
    unsigned key = os_irq_lock();
    os_timer_start(&timer, os_ticks(10), os_ticks(10));
    os_sleep(os_msec(50));
    EXPECT_EQ(c.expiries, 0);
    os_irq_unlock(key);
    os_sleep(os_msec(50));
    // Only a count above zero is asked for, so the test does not fix how many of the missed
    // expiries are made up.
    EXPECT_GT(c.expiries, 0);
    // Stopping with interrupts locked must not wait for a blocked expiry.
    uint32_t prev = os_irq_mask_set(OS_IRQ_MASK_LEVEL);
    // A blocked callback can go on only after the mask is restored below, by this same thread. A
    // stop that waited for it would hang.
    os_timer_stop(&timer);
    os_irq_mask_restore(prev);
}

// ---------------------------------------------------------------------------
// Interrupt context

TEST(OsIrq, HandlersRunSerialisedWithLockedSectionsAndKnowTheirContext) {
    EXPECT_FALSE(os_is_in_isr());
    // Passed to the handler by pointer; atomic because the handler runs on another thread while
    // the test polls ran.
    struct seen_t {
        std::atomic<int> ran{0};
        std::atomic<bool> in_isr{false};
    } seen;
    std::atomic<int> &ran = seen.ran;
    unsigned outer = os_irq_lock();
    unsigned inner = os_irq_lock();   // nests
    // Runs on the host thread. The outer lambda captures seen, while the handler itself captures
    // nothing and receives it as its argument.
    auto fire = [&] {
        sim_isr_run(
            [](void *p) {
                auto *s = static_cast<seen_t *>(p);
                s->in_isr = os_is_in_isr();
                ++s->ran;
            },
            &seen);
    };
    // Started while both lock levels are held, so the handler is due but has to wait.
    host_thread device(&fire);
    // Keys are given back in the reverse order of locking: inner first, then outer.
    os_irq_unlock(inner);
    os_sleep(os_msec(30));
    EXPECT_EQ(ran, 0);   // still locked by the outer level
    // Must come before the join: the device thread cannot finish until its handler has run, and
    // that needs the lock to be free.
    os_irq_unlock(outer);
    device.join();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(seen.in_isr);
    // The interrupt context belongs to the handler's run; this thread must not see it afterwards.
    EXPECT_FALSE(os_is_in_isr());
}

TEST(OsIrq, MaskLevelNestsAndRestores) {
    // The call returns the level that was in force before: 0 the first time, then the level just
    // set.
    EXPECT_EQ(os_irq_mask_set(OS_IRQ_MASK_LEVEL), 0u);
    EXPECT_EQ(os_irq_mask_set(OS_IRQ_MASK_LEVEL), OS_IRQ_MASK_LEVEL);
    // Undoes the inner of the two settings. The value restored is still OS_IRQ_MASK_LEVEL, so
    // interrupts stay masked and the handler started below has to wait.
    os_irq_mask_restore(OS_IRQ_MASK_LEVEL);
    std::atomic<int> ran{0};
    auto fire = [&] { sim_isr_run([](void *p) { ++*static_cast<std::atomic<int> *>(p); }, &ran); };
    host_thread device(&fire);
    os_sleep(os_msec(20));
    EXPECT_EQ(ran, 0);
    // Opens the mask; joining before this would wait for a handler that cannot run.
    os_irq_mask_restore(0);
    device.join();
    EXPECT_EQ(ran, 1);
    // Two levels of the scheduler lock are taken and released in pairs; the test asks only that
    // the calls return.
    os_sched_lock();
    os_sched_lock();
    os_sched_unlock();
    os_sched_unlock();
}

// ---------------------------------------------------------------------------
// Events

TEST(OsEvent, PostBeforeWaitIsNotLostAndResetConsumesWhatWoke) {
    static os_event_t ev;
    os_event_init(&ev);
    // Both bits are posted before anybody waits, so the waits below must find them stored.
    os_event_post(&ev, 0x2 | 0x8);
    EXPECT_EQ(os_event_wait(&ev, 0x2, true, OS_NO_WAIT), 0x2u);
    // Only the returned bit was reset; 0x8 is still there.
    EXPECT_EQ(os_event_wait(&ev, 0x2, true, OS_NO_WAIT), 0u);
    // With false as the third argument the bits stay set, so the next call sees 0x8 again, and
    // that one consumes it.
    EXPECT_EQ(os_event_wait(&ev, 0xFFFFFFFF, false, OS_NO_WAIT), 0x8u);
    EXPECT_EQ(os_event_wait(&ev, 0xFFFFFFFF, true, OS_NO_WAIT), 0x8u);
    os_event_post(&ev, 0x4);
    // The bit is taken back before the wait, so nothing is left to wake it and the full 20 ms, or
    // 200 ticks, must pass. A result of 0 means the time ran out.
    os_event_clear(&ev, 0x4);
    int64_t t0 = os_uptime_ticks();
    EXPECT_EQ(os_event_wait(&ev, 0xFF, true, os_msec(20)), 0u);
    EXPECT_GE(os_uptime_ticks() - t0, 200);
}

TEST(OsEvent, PostFromInterruptWakesWaiter) {
    static os_event_t ev;
    os_event_init(&ev);
    auto wake = [] {
        // Gives the test thread time to block first, so that a real wake-up is tested and not a
        // bit posted beforehand.
        os_sleep(os_msec(20));
        sim_isr_run([](void *) { os_event_post(&ev, 0x2); }, nullptr);
    };
    host_thread device(&wake);
    // Every bit is asked for but one is enough to wake the waiter, and only that bit is returned.
    // The limit of 5000 ms lets a lost wake-up fail instead of hanging.
    EXPECT_EQ(os_event_wait(&ev, 0xFFFFFFFF, true, os_msec(5000)), 0x2u);
    device.join();
}

// ---------------------------------------------------------------------------
// Mutexes

TEST(OsMutex, RecursiveOwnerTryLockAndTimeout) {
    static os_mutex_t m;
    os_mutex_init(&m);
    // Unlocking a mutex that nobody holds gives OS_EINVAL; unlocking one held by another thread
    // gives OS_EPERM, as tested further down.
    EXPECT_EQ(os_mutex_unlock(&m), -OS_EINVAL);
    ASSERT_EQ(os_mutex_lock(&m, OS_FOREVER), 0);
    ASSERT_EQ(os_mutex_trylock(&m), 0);   // the owner may lock again
    int busy = 0, timed = 0, foreign_unlock = 0;
    int64_t waited = 0;
    // Has to run on another thread, since the owner would simply lock once more. The results are
    // stored here and checked after the join.
    auto other = [&] {
        busy = os_mutex_trylock(&m);
        int64_t t0 = os_uptime_ticks();
        timed = os_mutex_lock(&m, os_msec(20));
        waited = os_uptime_ticks() - t0;
        // The lock attempt above timed out, so this thread does not own the mutex and must not be
        // able to release it.
        foreign_unlock = os_mutex_unlock(&m);
    };
    host_thread t(&other);
    t.join();
    EXPECT_EQ(busy, -OS_EBUSY);
    EXPECT_EQ(timed, -OS_EAGAIN);
    EXPECT_GE(waited, 200);
    EXPECT_EQ(foreign_unlock, -OS_EPERM);
    // Two locks need two unlocks; only after the second can another thread take the mutex.
    EXPECT_EQ(os_mutex_unlock(&m), 0);
    EXPECT_EQ(os_mutex_unlock(&m), 0);
    // Starts at 1 so that a result that was never stored cannot pass for success.
    int later = 1;
    auto take = [&] {
        later = os_mutex_trylock(&m);
        os_mutex_unlock(&m);
    };
    host_thread t2(&take);
    t2.join();
    EXPECT_EQ(later, 0);
}

TEST(OsMutex, WaiterGetsTheLockWhenReleased) {
    static os_mutex_t m;
    os_mutex_init(&m);
    ASSERT_EQ(os_mutex_lock(&m, OS_FOREVER), 0);
    // Stays 1 while the other thread is blocked in the lock call and becomes 0 when that call
    // succeeds.
    std::atomic<int> got{1};
    auto other = [&] {
        got = os_mutex_lock(&m, OS_FOREVER);
        os_mutex_unlock(&m);
    };
    host_thread t(&other);
    os_sleep(os_msec(10));
    EXPECT_EQ(got, 1);
    // Has to precede the join, because the other thread waits without a time limit.
    os_mutex_unlock(&m);
    t.join();
    EXPECT_EQ(got, 0);
}

// ---------------------------------------------------------------------------
// Message queues

TEST(OsMsgq, FifoFullEmptyPurgeAndCounts) {
    static os_msgq_t q;
    static uint8_t buf[4];
    // Four messages of one byte each fill the buffer exactly.
    os_msgq_init(&q, buf, 1, sizeof(buf));
    uint8_t b;
    EXPECT_EQ(os_msgq_get(&q, &b, OS_NO_WAIT), -OS_ENOMSG);
    for (uint8_t i = 1; i <= 4; i++) {
        ASSERT_EQ(os_msgq_put(&q, &i, OS_NO_WAIT), 0);
    }
    uint8_t extra = 9;
    // A full queue answers differently by timeout: OS_ENOMSG when told not to wait, OS_EAGAIN
    // after waiting in vain. An empty queue does the same for get below.
    EXPECT_EQ(os_msgq_put(&q, &extra, OS_NO_WAIT), -OS_ENOMSG);
    EXPECT_EQ(os_msgq_put(&q, &extra, os_msec(10)), -OS_EAGAIN);
    EXPECT_EQ(os_msgq_num_used(&q), 4u);
    EXPECT_EQ(os_msgq_num_free(&q), 0u);
    // Oldest first, and the ring wraps.
    ASSERT_EQ(os_msgq_get(&q, &b, OS_NO_WAIT), 0);
    EXPECT_EQ(b, 1);
    // The queue now holds 2, 3, 4 and then 9: the new byte uses the room that 1 left but must
    // still come out last.
    ASSERT_EQ(os_msgq_put(&q, &extra, OS_NO_WAIT), 0);
    for (uint8_t want : {2, 3, 4, 9}) {
        ASSERT_EQ(os_msgq_get(&q, &b, OS_NO_WAIT), 0);
        EXPECT_EQ(b, want);
    }
    int64_t t0 = os_uptime_ticks();
    EXPECT_EQ(os_msgq_get(&q, &b, os_msec(20)), -OS_EAGAIN);
    EXPECT_EQ(os_msgq_get(&q, &b, OS_NO_WAIT), -OS_ENOMSG);
    EXPECT_GE(os_uptime_ticks() - t0, 200);
    // Two messages are queued so that the purge has something to drop, after which all four places
    // must be free again.
    ASSERT_EQ(os_msgq_put(&q, &extra, OS_NO_WAIT), 0);
    ASSERT_EQ(os_msgq_put(&q, &extra, OS_NO_WAIT), 0);
    os_msgq_purge(&q);
    EXPECT_EQ(os_msgq_num_used(&q), 0u);
    EXPECT_EQ(os_msgq_num_free(&q), 4u);
    EXPECT_EQ(os_msgq_get(&q, &b, OS_NO_WAIT), -OS_ENOMSG);
}

TEST(OsMsgq, InterruptPutNeverBlocksAndWakesReader) {
    static os_msgq_t q;
    static uint8_t buf[2];
    os_msgq_init(&q, buf, 1, sizeof(buf));
    // One put as seen by a handler: the byte goes in and the return code comes out. The result
    // starts at 1, which is neither success nor a negative error.
    struct isr_put_t {
        uint8_t byte;
        int result;
    };
    // q is static, so this lambda needs no capture and can be given to sim_isr_run as a plain
    // function.
    auto isr_put = [](void *p) {
        auto *a = static_cast<isr_put_t *>(p);
        a->result = os_msgq_put(&q, &a->byte, OS_FOREVER);   // an interrupt cannot wait
    };
    // A reader blocked on the empty queue gets the byte an interrupt puts.
    uint8_t got = 0;
    int got_result = 1;
    auto reader = [&] { got_result = os_msgq_get(&q, &got, os_msec(5000)); };
    host_thread r(&reader);
    // Lets the reader block on the empty queue before the interrupt puts its byte.
    os_sleep(os_msec(20));
    isr_put_t first{0x42, 1};
    auto device = [&] { sim_isr_run(isr_put, &first); };
    host_thread d(&device);
    d.join();
    r.join();
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(got_result, 0);
    EXPECT_EQ(got, 0x42);
    // A full queue refuses at once instead of blocking the handler.
    isr_put_t more[3] = {{1, 1}, {2, 1}, {3, 1}};
    auto fill = [&] {
        for (auto &m : more) {
            sim_isr_run(isr_put, &m);
        }
    };
    host_thread d2(&fill);
    d2.join();
    EXPECT_EQ(more[0].result, 0);
    EXPECT_EQ(more[1].result, 0);
    // The reader took 0x42, so the two places were free again: bytes 1 and 2 fit and the third is
    // refused, although the handler passed OS_FOREVER.
    EXPECT_EQ(more[2].result, -OS_ENOMSG);
}

// ---------------------------------------------------------------------------
// Poll signal

TEST(OsPollSignal, RaisedFromInterruptWithResult) {
    static os_poll_signal_t sig;
    os_poll_signal_init(&sig);
    // Starts at 9 so that the first check has to write the 0 itself.
    unsigned signaled = 9;
    int result = 9;
    os_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 0u);
    auto device = [] { sim_isr_run([](void *) { os_poll_signal_raise(&sig, -OS_EIO); }, nullptr); };
    host_thread d(&device);
    d.join();
    // Raising leaves both a flag and a value behind, so a check made after the handler has
    // finished still finds them.
    os_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 1u);
    EXPECT_EQ(result, -OS_EIO);
    os_poll_signal_reset(&sig);
    os_poll_signal_check(&sig, &signaled, &result);
    // Only the flag is checked after a reset; the result value is not.
    EXPECT_EQ(signaled, 0u);
}

// ---------------------------------------------------------------------------
// Devices, identity, randomness, OS heap

TEST(OsDevice, LookUpByNameAndReadiness) {
    static os_device_t uart = {"uart@40000000", nullptr, nullptr, false};
    ASSERT_EQ(sim_device_register(&uart), 0);
    // Same name as the registered device but marked ready, so if it had taken the other's place
    // the readiness check below would fail.
    static os_device_t twin = {"uart@40000000", nullptr, nullptr, true};
    EXPECT_EQ(sim_device_register(&twin), -OS_EEXIST);
    const os_device_t *d = os_device_get_binding("uart@40000000");
    EXPECT_EQ(d, &uart);
    EXPECT_FALSE(os_device_is_ready(d));
    // Changed directly in the registered object: the lookup returned that very object, so the new
    // state is visible through d.
    uart.ready = true;
    EXPECT_TRUE(os_device_is_ready(d));
    // The part after the @ matches the registered device, but the whole name has to match.
    EXPECT_EQ(os_device_get_binding("i2c@40000000"), nullptr);
    EXPECT_EQ(os_device_get_binding(nullptr), nullptr);
    EXPECT_FALSE(os_device_is_ready(nullptr));
    EXPECT_EQ(os_device_get_binding(sim_flash_device()->name), sim_flash_device());
    // Takes the entry out again, so that it does not stay behind for later tests.
    sim_device_unregister(&uart);
    EXPECT_EQ(os_device_get_binding("uart@40000000"), nullptr);
}

TEST(OsSys, HardwareIdIsStableAndRandomBytesVary) {
    uint8_t a[32], b[32];
    // The id may be shorter than the buffer; n is its real length and limits the comparison below.
    int n = os_hwinfo_get_device_id(a, sizeof(a));
    ASSERT_GT(n, 0);
    EXPECT_EQ(os_hwinfo_get_device_id(b, sizeof(b)), n);
    EXPECT_EQ(memcmp(a, b, size_t(n)), 0);
    // A buffer that is too small receives the first bytes of the same id, and the return value is
    // the number written.
    EXPECT_EQ(os_hwinfo_get_device_id(b, 4), 4);
    EXPECT_EQ(memcmp(a, b, 4), 0);

    uint8_t r1[16] = {}, r2[16] = {};
    EXPECT_EQ(os_random_get(r1, sizeof(r1)), 0);
    EXPECT_EQ(os_random_get(r2, sizeof(r2)), 0);
    // Two draws of 16 random bytes agree by chance once in 2^128, so equal buffers mean that
    // nothing random was delivered.
    EXPECT_NE(memcmp(r1, r2, sizeof(r1)), 0);
}

TEST(OsHeap, AllocatesInsideItsOwnRegion) {
    uintptr_t start;
    size_t size;
    os_heap_region(&start, &size);
    EXPECT_EQ(start, SIM_OS_HEAP_BASE);
    auto *p = static_cast<char *>(os_malloc(100));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(os_heap_contains(p));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    strcpy(p, "kept");
    // Growing from 100 to 5000 bytes may move the block, so the text written before must come
    // along and the old pointer is replaced.
    p = static_cast<char *>(os_realloc(p, 5000));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "kept");
    EXPECT_EQ(os_malloc(size), nullptr);   // larger than the whole region
    os_free(p);
    os_free(nullptr);
    int local;
    // A local variable lies on the stack, so its address must not be taken for heap memory.
    EXPECT_FALSE(os_heap_contains(&local));
}

TEST(OsSys, RamRegionsAreMappedAtTheirFixedAddresses) {
    const os_mem_region_t *regions;
    size_t n = os_mem_regions(&regions);
    ASSERT_GE(n, 2u);
    ASSERT_LE(n, OS_MEM_REGIONS_MAX);
    bool holds_os_heap = false;
    for (size_t i = 0; i < n; i++) {
        // Writing and reading back the first and the last byte shows that both ends of the region
        // are mapped. volatile forces real memory accesses.
        volatile uint8_t *first = reinterpret_cast<uint8_t *>(regions[i].start);
        volatile uint8_t *last = first + regions[i].size - 1;
        *first = 0x5A;
        *last = 0xA5;
        EXPECT_EQ(*first, 0x5A);
        EXPECT_EQ(*last, 0xA5);
        holds_os_heap |= os_heap_contains(const_cast<uint8_t *>(first + (SIM_OS_HEAP_BASE - regions[i].start)));
    }
    EXPECT_EQ(regions[0].start, SIM_DTCM_BASE);
    EXPECT_TRUE(holds_os_heap);
}

// ---------------------------------------------------------------------------
// Log and start-up options

TEST(OsLog, GoesToTheLogFileNeverStdout) {
    // The process id in the name keeps test programs running at the same time from sharing a file.
    std::string path = std::string(::testing::TempDir()) + "tallow_os_log_" + std::to_string(getpid());
    // Removes a leftover file, so that the first line read back comes from this run.
    unlink(path.c_str());
    ASSERT_TRUE(sim_log_open(path.c_str()));
    log_capture cap;
    os_printk("erase page size %d\n", 4096);
    // Leaves the log file before it is read back below.
    ASSERT_TRUE(sim_log_open(nullptr));
    // The hook receives the same text as the file, already formatted.
    EXPECT_EQ(cap.text, "erase page size 4096\n");
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
    fclose(f);
    EXPECT_STREQ(line, "erase page size 4096\n");
    EXPECT_FALSE(sim_log_open("/nonexistent-dir/log"));
    unlink(path.c_str());
}

TEST(OsSimInit, TakesItsOwnOptionsAndKeepsTheRest) {
    std::string log = std::string(::testing::TempDir()) + "tallow_init_log_" + std::to_string(getpid());
    std::string flash = std::string(::testing::TempDir()) + "tallow_init_flash_" + std::to_string(getpid());
    std::string flash_opt = "--flash=" + flash;
    // Mixes both ways of writing an option, a separate value for --log and an equals sign for
    // --flash, with --heap 5 in between, which sim_init must leave alone.
    char *argv[] = {const_cast<char *>("tallow"), const_cast<char *>("--log"), const_cast<char *>(log.c_str()),
        const_cast<char *>("--heap"), const_cast<char *>("5"), const_cast<char *>(flash_opt.c_str()), nullptr};
    // --flash only takes effect when no backing was chosen yet.
    sim_flash_close();
    int argc = sim_init(6, argv);
    sim_log_open(nullptr);
    // Of six arguments, --log, its value and --flash=... are taken out, which leaves the program
    // name, --heap and 5. The list is closed up and ends in a null pointer again.
    ASSERT_EQ(argc, 3);
    EXPECT_STREQ(argv[1], "--heap");
    EXPECT_STREQ(argv[2], "5");
    EXPECT_EQ(argv[3], nullptr);
    EXPECT_EQ(access(log.c_str(), F_OK), 0);

    // A stack size of 12 is refused, and so is the --log without a value below; both make sim_init
    // return -1.
    char *bad[] = {const_cast<char *>("tallow"), const_cast<char *>("--stack-size"), const_cast<char *>("12"), nullptr};
    EXPECT_EQ(sim_init(3, bad), -1);
    char *missing[] = {const_cast<char *>("tallow"), const_cast<char *>("--log"), nullptr};
    EXPECT_EQ(sim_init(2, missing), -1);
    unlink(log.c_str());
    unlink(flash.c_str());
    // Moves the flash off the file just deleted, so that later tests do not keep using it.
    sim_flash_open(nullptr);
}

// ---------------------------------------------------------------------------
// Reboot

jmp_buf reboot_jump;

TEST(OsReboot, HookSeesTheRebootInProcess) {
    // The hook does not return: it jumps back into the test, so os_reboot_warm cannot go on to
    // restart the process.
    sim_set_reboot_hook([](void *) { longjmp(reboot_jump, 1); }, nullptr);
    volatile bool rebooted = false;
    // setjmp returns 0 on the direct call and 1 when the hook jumps back. If os_reboot_warm simply
    // returned, rebooted would stay false and the test would fail.
    if (setjmp(reboot_jump) == 0) {
        os_reboot_warm();
    } else {
        rebooted = true;
    }
    // The hook must be gone before the next test, which needs the real restart.
    sim_set_reboot_hook(nullptr, nullptr);
    EXPECT_TRUE(rebooted);
}

constexpr uint32_t SAFE_MODE_REQUEST = 0xAD0011AF;
// Environment variable that outlives the restart and tells the restarted process that it is the
// one to do the checking.
constexpr char CHILD_MARK[] = "TALLOW_OS_TEST_REBOOTED";

// The first run asks for a reboot in a child process; the child restarts
// itself and, as the restarted process, checks what the reboot kept: the
// retained word and the same fixed addresses for RAM and the main stack.
TEST(OsReboot, RestartKeepsTheRetainedWordAndAddresses) {
    // Only the restarted process comes in here. Each comparison adds 1 to fails when it goes
    // wrong.
    if (getenv(CHILD_MARK)) {
        int fails = 0;
        fails += os_retained_word_get() != SAFE_MODE_REQUEST;
        fails += getenv("TALLOW_SIM_RETAINED_WORD") != nullptr;   // not passed on further
        const os_mem_region_t *regions;
        // The count is tested first, so regions[0] is read only if there is at least one region.
        fails += os_mem_regions(&regions) == 0 || regions[0].start != SIM_DTCM_BASE;
        // Starts at 0, so a main thread that never ran counts as a failure too.
        uintptr_t top = 0;
        sim_run_main_thread(
            [](void *p) {
                uintptr_t start;
                size_t size;
                os_thread_stack_info(&start, &size);
                *static_cast<uintptr_t *>(p) = start + size;
            },
            &top, 0);
        fails += top != SIM_MAIN_STACK_TOP;
        // The number of failed checks becomes the exit status, which the first process expects to
        // be 0.
        _exit(fails);
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        // Keeps the child's own test report out of the parent's output.
        dup2(devnull, STDOUT_FILENO);
        setenv(CHILD_MARK, "1", 1);
        // Limits the restarted program to this one test; otherwise it would run the whole suite
        // again.
        std::string filter = "--gtest_filter=OsReboot.RestartKeepsTheRetainedWordAndAddresses";
        char *argv[] = {const_cast<char *>("test_os"), const_cast<char *>(filter.c_str()), nullptr};
        // The arguments, the mark and the retained word must all be in place before the reboot,
        // since nothing after it runs in this program image.
        sim_set_reboot_argv(2, argv);
        os_retained_word_set(SAFE_MODE_REQUEST);
        os_reboot_warm();
    }
    int status = 0;
    // The restart keeps the process id, so waiting for the forked child yields the status of the
    // restarted program.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------
// OS errors as Python exceptions

class OsErrorTest : public vmtest::VmTest {};

TEST_F(OsErrorTest, DiagnosticLineThenOSErrorWithPositiveNumber) {
    // Errors are negative, as the OS calls return them. The last two entries have no name in the
    // diagnostic line and show the fallback with the number.
    const struct {
        int err;
        const char *line;
    } cases[] = {
        {-134, "ENOTSUP\n"}, {-128, "ENOTCONN\n"}, {-127, "EISCONN\n"}, {-126, "ENETRESET\n"},
        {-125, "EADDRNOTAVAIL\n"}, {-123, "EPROTONOSUPPORT\n"}, {-122, "EMSGSIZE\n"},
        {-121, "EDESTADDRREQ\n"}, {-120, "EALREADY\n"}, {-112, "EADDRINUSE\n"}, {-88, "ENOSYS\n"},
        {-22, "EINVAL\n"}, {-5, "EIO\n"}, {-116, "Zephyr error -116\n"}, {-2, "Zephyr error -2\n"},
    };
    for (const auto &c : cases) {
        // A fresh capture for each case, so the text compared holds this error's line alone.
        log_capture cap;
        // A copy that is not const, because catch_raise hands its argument on as void *.
        int err = c.err;
        vl_obj_t exc = vmtest::catch_raise([](void *p) { raise_zephyr_error(*static_cast<int *>(p)); }, &err);
        EXPECT_EQ(cap.text, c.line);
        ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_OSError)) << c.err;
        vl_obj_tuple_t *args = VL_OBJ_TO_PTR<vl_obj_exception_t>(exc)->args;
        ASSERT_EQ(args->len, 1u);
        // The sign is turned round for Python: -5 becomes OSError with the single argument 5.
        EXPECT_EQ(vl_obj_get_int(args->items[0]), -c.err);
    }
    log_capture quiet;
    // Zero means success: no exception may be raised and nothing may be logged.
    int zero = 0;
    EXPECT_EQ(vmtest::catch_raise([](void *p) { raise_zephyr_error(*static_cast<int *>(p)); }, &zero),
        OBJ_NULL_HANDLE);
    EXPECT_EQ(quiet.text, "");
    // Compared through std::string so that the characters count and not the pointers.
    EXPECT_EQ(os_error_name(-OS_EIO), std::string("EIO"));
    // An error without a name gives a null pointer, which a caller has to check before printing.
    EXPECT_EQ(os_error_name(-OS_ENOENT), nullptr);
}

}  // namespace
