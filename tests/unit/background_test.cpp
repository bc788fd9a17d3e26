// The background-callback queue (queued once, next-pass re-queues, records
// from simulated interrupt threads never lost, roots, reset), supervisor
// time (raw ticks, the counted 1 ms tick driving the drive's flush) and the
// delay that runs background work.
#include "supervisor/shared/background_callback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "os/kernel.h"
#include "ports/zephyr-tw/host/sim.h"
#include "ports/zephyr-tw/supervisor/flash.h"
#include "py/gc.h"
#include "py/vm.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/tick.h"
#include "tests/unit/vm_fixture.h"

namespace {

// The queue links through the embedded record, so the object has to stay alive until that record
// has run or been dropped.
struct counted_t {
    background_callback_t cb{};
    int runs = 0;
    void *last_data = nullptr;
};

// Expects the counted_t itself as the data pointer, not its record.
void count_run(void *data) {
    counted_t *c = static_cast<counted_t *>(data);
    c->runs++;
}

// The callback queue is global and outlives a single test, so this fixture empties it while the VM
// is still up; queued records may point into the VM heap.
class Background : public vmtest::VmTest {
protected:
    void TearDown() override {
        // leave nothing queued for the next test
        background_callback_run_all();
        // A reset alone would not empty the queue, since it keeps records that are not tied to the
        // heap. The pass before it takes care of those.
        background_callback_reset();
        vmtest::VmTest::TearDown();
    }
};

TEST_F(Background, RecordQueuedTwiceRunsOnceInOrder) {
    counted_t a, b;
    std::vector<char> order;
    struct ordered_t {
        std::vector<char> *order;
        char name;
    } oa{&order, 'a'}, ob{&order, 'b'};
    // Captures nothing, so it converts to the plain function pointer the queue takes. The shared
    // vector therefore travels in the data argument, along with the name of the record.
    auto note = [](void *d) {
        ordered_t *o = static_cast<ordered_t *>(d);
        o->order->push_back(o->name);
    };
    background_callback_add(&a.cb, note, &oa);
    background_callback_add(&b.cb, note, &ob);
    background_callback_add(&a.cb, note, &oa);   // already queued: keeps its place
    background_callback_run_all();
    EXPECT_EQ(std::string(order.begin(), order.end()), "ab");
    background_callback_run_all();
    EXPECT_EQ(order.size(), 2u) << "nothing left after the pass";
}

struct requeue_t {
    background_callback_t cb{};
    int runs = 0;
};

// Queues its own record while a pass is running. The nested pass has to do nothing: if it served
// the new entry, this function would call itself without end.
void requeue_self(void *data) {
    requeue_t *r = static_cast<requeue_t *>(data);
    r->runs++;
    background_callback_add(&r->cb, requeue_self, r);
    // a nested pass from inside a callback runs nothing
    background_callback_run_all();
}

TEST_F(Background, SelfRequeueRunsInTheNextPass) {
    requeue_t r;
    background_callback_add(&r.cb, requeue_self, &r);
    background_callback_run_all();
    EXPECT_EQ(r.runs, 1);
    background_callback_run_all();
    EXPECT_EQ(r.runs, 2);
    background_callback_reset();   // a static record with static data stays queued
    background_callback_run_all();
    EXPECT_EQ(r.runs, 3);
    // The third run queued the record once more. Clearing the function is the way to stop it,
    // because every call queues it again, and the pass in TearDown would otherwise meet it too.
    r.cb.fun = nullptr;            // a record without a function is dropped by its pass
    background_callback_run_all();
    // Had the previous pass kept the record, it would still be queued here.
    background_callback_run_all();
    EXPECT_EQ(r.runs, 3);
}

TEST_F(Background, PreventionBlocksAndNests) {
    counted_t c;
    background_callback_prevent();
    background_callback_prevent();
    background_callback_add(&c.cb, count_run, &c);
    background_callback_run_all();
    // Two prevents need two allows. After this one the count is still 1, so the next pass runs
    // nothing, yet the record stays queued and runs once the second allow has come.
    background_callback_allow();
    background_callback_run_all();
    EXPECT_EQ(c.runs, 0);
    background_callback_allow();
    background_callback_run_all();
    EXPECT_EQ(c.runs, 1);
}

// Interrupt threads queue their records again and again while the main
// thread runs passes: every request is served by a run after it.
struct irq_record_t {
    background_callback_t cb{};
    // Atomic because interrupt threads raise it while the main thread reads it. `served` needs no
    // such care: the main thread alone touches it, in its passes and in the checks.
    std::atomic<uint32_t> requested{0};
    uint32_t served = 0;
};

// Takes the count as it stands at the time of the run, so one run can answer several requests:
// three made before a pass give served = 3.
void serve(void *data) {
    irq_record_t *r = static_cast<irq_record_t *>(data);
    r->served = r->requested.load();
}

struct irq_job_t {
    irq_record_t *record;
};

// The count goes up before the record is queued. In the opposite order a pass could run in
// between, save the old count and leave the new request unserved with nothing queued.
void irq_queue(void *arg) {
    irq_record_t *r = static_cast<irq_job_t *>(arg)->record;
    r->requested.fetch_add(1);
    background_callback_add(&r->cb, serve, r);
}

TEST_F(Background, RecordsFromInterruptThreadsAreNeverLost) {
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 8;
    static irq_record_t records[THREADS * PER_THREAD];
    for (irq_record_t &r : records) {
        // The records are static, so counts from an earlier run of the test in the same process
        // must be cleared.
        r.requested = 0;
        r.served = 0;
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([t, &stop] {
            uint32_t n = 0;
            while (!stop.load()) {
                // Each thread cycles through eight records of its own, thread 2 through 16 to 23,
                // so threads compete for the queue but not for a record. The job is a local, which
                // relies on sim_isr_run returning only after the handler is done.
                irq_job_t job{&records[t * PER_THREAD + n++ % PER_THREAD]};
                sim_isr_run(irq_queue, &job);
            }
        });
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        // Passes run without a pause, so that additions hit the queue at as many different moments
        // of a pass as possible.
        background_callback_run_all();
    }
    stop = true;
    for (std::thread &th : threads) {
        th.join();
    }
    // With the threads joined no request can follow, so this pass serves whatever was queued after
    // the last one. A record that got lost shows up as served below requested.
    background_callback_run_all();
    uint32_t total = 0;
    for (irq_record_t &r : records) {
        EXPECT_EQ(r.served, r.requested.load());
        total += r.requested.load();
    }
    // More requests than the 32 records means that some were queued repeatedly; otherwise the loop
    // would not have tested re-queuing.
    EXPECT_GT(total, uint32_t(THREADS * PER_THREAD));
}

// A collection that scans nothing but the interpreter's roots and the
// registered hooks: a block survives only if a hook marks it.
void collect_without_stack() {
    gc_collect_start();
    // Has to come between start and end, since what is unmarked at the end is freed.
    background_callback_gc_collect();
    gc_collect_end();
}

__attribute__((noinline)) void *new_block() { return gc_alloc(32, 0); }

struct collecting_t {
    background_callback_t cb{};
};

// Gives the collection the callback signature, so that it can happen in the middle of a pass.
void collect_now(void *) { collect_without_stack(); }

void nothing(void *) {}

TEST_F(Background, QueuedDataIsARoot) {
    void *queued = new_block();
    // The control block: if it survived, the survival of `queued` would say nothing about the
    // queue.
    void *loose = new_block();
    static background_callback_t cb;
    background_callback_add(&cb, nothing, queued);
    collect_without_stack();
    EXPECT_GT(gc_nbytes(queued), 0u) << "queued data was collected";
    EXPECT_EQ(gc_nbytes(loose), 0u) << "the collection kept an unrooted block";
    // Once its record has run, the queue no longer holds the data, and the next collection may
    // free it.
    background_callback_run_all();
    collect_without_stack();
    EXPECT_EQ(gc_nbytes(queued), 0u) << "data stays a root after its run";

    // The records still waiting in a running pass keep their data too.
    static background_callback_t first, second;
    void *later = new_block();
    // Queued ahead of `second`, so it collects while that record is still waiting in the same
    // pass. Marking only records added since the pass began would lose `later`.
    background_callback_add(&first, collect_now, nullptr);
    background_callback_add(&second, nothing, later);
    background_callback_run_all();
    EXPECT_GT(gc_nbytes(later), 0u) << "collected while its record waited in the pass";
}

TEST_F(Background, ResetDropsRecordsTiedToTheHeap) {
    static counted_t kept1, kept2;
    kept1.runs = kept2.runs = 0;
    static background_callback_t with_heap_data;
    // A record is dropped if either it or its data lies in the VM heap. Here it is the record,
    // with a counter on the C stack as data; with_heap_data is the reverse case.
    background_callback_t *in_heap = static_cast<background_callback_t *>(gc_alloc(sizeof(background_callback_t), 0));
    int heap_runs = 0;
    background_callback_add(&kept1.cb, count_run, &kept1);
    background_callback_add(in_heap, [](void *d) { ++*static_cast<int *>(d); }, &heap_runs);
    background_callback_add(&with_heap_data, count_run, new_block());
    // The two records to keep stand at either end of the queue with the dropped ones between them,
    // so the links must be joined again across the gap.
    background_callback_add(&kept2.cb, count_run, &kept2);
    background_callback_reset();
    EXPECT_EQ(in_heap->prev, nullptr);
    EXPECT_EQ(with_heap_data.prev, nullptr);
    background_callback_run_all();
    EXPECT_EQ(kept1.runs, 1);
    EXPECT_EQ(kept2.runs, 1);
    EXPECT_EQ(heap_runs, 0);
    // the dropped records can be queued again afterwards
    counted_t again;
    background_callback_add(&with_heap_data, count_run, &again);
    background_callback_run_all();
    EXPECT_EQ(again.runs, 1);
}

TEST(Tick, RawTicksFollowTheUptime) {
    for (int i = 0; i < 1000; i++) {
        int64_t before = os_uptime_ticks();
        // Starts outside the valid range of 0 to 31, so a call that fails to write it is caught.
        uint8_t sub = 99;
        uint64_t ticks = port_get_raw_ticks(&sub);
        int64_t after = os_uptime_ticks();
        ASSERT_LT(sub, 32);
        uint64_t subticks = ticks * 32 + sub;
        // The raw reading is taken between two uptime readings and must lie between them once
        // converted. 10000 uptime ticks are one second, or 32768 subticks, which makes 1024 raw
        // ticks of 32 subticks each.
        ASSERT_GE(subticks, uint64_t(before) * 32768 / 10000);
        ASSERT_LE(subticks, uint64_t(after) * 32768 / 10000);
        uint64_t ms = supervisor_ticks_ms64();
        // Raw ticks run at 1024 per second, hence the factor 1000 / 1024. The milliseconds are
        // read later, so they can only be equal or higher.
        ASSERT_GE(ms, ticks * 1000 / 1024);
        ASSERT_EQ(supervisor_ticks_ms32(), uint32_t(supervisor_ticks_ms64()));
    }
}

// Sets up a drive on simulated flash, because its flush countdown is what lets the tests see
// whether the 1 ms tick is running.
class TickDrive : public vmtest::VmTest {
protected:
    void SetUp() override {
        vmtest::VmTest::SetUp();
        supervisor_flash_deinit();
        ASSERT_EQ(sim_flash_open(nullptr), 0);
        supervisor_flash_init();
        ASSERT_TRUE(filesystem_init(true, false));
        // A drive with unwritten data holds a tick request of its own, so it is flushed to start
        // the tests with no tick running.
        filesystem_flush();
    }
    void TearDown() override {
        supervisor_flash_release_cache();
        supervisor_flash_deinit();
        vmtest::VmTest::TearDown();
    }
    // Compares the countdown across about twenty tick periods. It uses a host sleep instead of
    // vl_hal_delay_ms, so this thread runs no background work in the meantime.
    bool ticking() {
        uint32_t before = filesystem_flush_countdown();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return filesystem_flush_countdown() != before;
    }
};

TEST_F(TickDrive, CountedTickRequests) {
    ASSERT_FALSE(ticking());
    supervisor_enable_tick();
    supervisor_enable_tick();
    EXPECT_TRUE(ticking());
    supervisor_disable_tick();
    EXPECT_TRUE(ticking()) << "one user is left";
    supervisor_disable_tick();
    EXPECT_FALSE(ticking());
    supervisor_disable_tick();   // at 0 it stays 0
    // Had the extra disable taken the count to -1, this enable would only bring it back to 0 and
    // the tick would stay off.
    supervisor_enable_tick();
    EXPECT_TRUE(ticking());
    supervisor_disable_tick();
    EXPECT_FALSE(ticking());
    // Runs what the ticks may have queued; this fixture's TearDown does not drain the queue.
    background_callback_run_all();
}

TEST_F(TickDrive, TickFlushesAWrittenDriveDuringADelay) {
    uint8_t block[512] = {1, 2, 3};
    // Writing one block straight to the device is enough to make the drive dirty and start its
    // tick; no file is involved.
    ASSERT_EQ(flash_write_blocks(filesystem_tallow(), block, 40, 1), 0);
    ASSERT_TRUE(filesystem_is_dirty());
    // the background tick runs inside the delay and writes the drive back;
    // on a loaded machine the ticks come late, so the wait is generous and
    // ends as soon as the drive is clean
    for (int i = 0; i < 200 && filesystem_is_dirty(); i++) {
        // Waits at most 200 * 50 ms, or ten seconds. It has to be this delay and not a host sleep,
        // as the flush is background work done by the waiting thread.
        vl_hal_delay_ms(50);
    }
    EXPECT_FALSE(filesystem_is_dirty());
    EXPECT_FALSE(ticking()) << "the drive gave up its tick";
}

TEST_F(Background, DelayZeroRunsNothing) {
    counted_t c;
    background_callback_add(&c.cb, count_run, &c);
    // A zero delay returns without a pass, so the queued record has to wait for the 2 ms delay.
    vl_hal_delay_ms(0);
    EXPECT_EQ(c.runs, 0);
    vl_hal_delay_ms(2);
    EXPECT_EQ(c.runs, 1);
}

TEST_F(Background, PendingInterruptEndsADelayAtOnce) {
    counted_t c;
    background_callback_add(&c.cb, count_run, &c);
    vl_sched_keyboard_interrupt();
    auto start = std::chrono::steady_clock::now();
    vl_hal_delay_ms(10000);
    auto took = std::chrono::steady_clock::now() - start;
    // Two seconds leaves room for a slow machine but is far below the ten requested.
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(c.runs, 0) << "no background work with an interrupt pending";
    EXPECT_TRUE(vl_hal_is_interrupted()) << "the interrupt is left for the caller";
    // Clears the interrupt; left pending, it would end the second delay at once and break its
    // lower bound.
    vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);

    // An interrupt arriving during the delay, with the wake-up the console
    // gives, ends it too.
    std::thread typist([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        vl_sched_keyboard_interrupt();
        // Comes after the interrupt is set, so the main task finds it pending when it wakes.
        port_wake_main_task();
    });
    start = std::chrono::steady_clock::now();
    vl_hal_delay_ms(10000);
    took = std::chrono::steady_clock::now() - start;
    typist.join();
    // Slightly below the 30 ms sleep, because the other thread may start sleeping before `start`
    // is taken.
    EXPECT_GE(took, std::chrono::milliseconds(25));
    EXPECT_LT(took, std::chrono::seconds(2));
    vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}

TEST_F(Background, DelayWaitsAndRunsWorkQueuedMeanwhile) {
    // Static so that the captureless interrupt handler can reach it, which is also why its count
    // is reset by hand.
    static counted_t c;
    c.runs = 0;
    std::thread irq([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sim_isr_run([](void *) { background_callback_add(&c.cb, count_run, &c); }, nullptr);
    });
    auto start = std::chrono::steady_clock::now();
    vl_hal_delay_ms(60);
    auto took = std::chrono::steady_clock::now() - start;
    irq.join();
    // No pass is requested in this test, so the run must have happened inside the delay. The
    // record arrives about 10 ms in, and serving it must not cut the wait short.
    EXPECT_EQ(c.runs, 1);
    // Allows one millisecond for rounding between the two clocks.
    EXPECT_GE(took, std::chrono::milliseconds(59));
}

}  // namespace
