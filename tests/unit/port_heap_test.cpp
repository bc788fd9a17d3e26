// The port allocator over the simulated board's RAM, and the stack bounds
// it reports for the calling thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/kernel.h"
#include "os/sys.h"
#include "ports/zephyr-tw/host/sim.h"
#include "ports/zephyr-tw/supervisor/port_heap.h"

namespace {

bool in_range(const void *p, uintptr_t base, size_t size) {
    return reinterpret_cast<uintptr_t>(p) - base < size;
}

struct log_capture {
    std::string text;
    log_capture() { sim_log_set_hook(&log_capture::add, this); }
    ~log_capture() { sim_log_set_hook(nullptr, nullptr); }
    static void add(void *self, const char *s, size_t n) { static_cast<log_capture *>(self)->text.append(s, n); }
};

class PortHeapTest : public ::testing::Test {
protected:
    void SetUp() override { port_heap_init(); }
};

TEST_F(PortHeapTest, PoolsCoverTheRegionsWithoutTheOsHeap) {
    // The biggest region is the largest free block, less the bookkeeping.
    size_t largest = port_heap_get_largest_free_size();
    EXPECT_GT(largest, SIM_SDRAM_SIZE - 4096);
    EXPECT_LE(largest, SIM_SDRAM_SIZE);
    void *big = port_malloc(largest, false);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(in_range(big, SIM_SDRAM_BASE, SIM_SDRAM_SIZE));
    // With SDRAM full, requests go to the on-chip pool, never to the region
    // that holds the OS heap.
    void *small = port_malloc(4096, false);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(in_range(small, SIM_OCRAM_BASE, SIM_OCRAM_SIZE));
    void *rest = port_malloc(port_heap_get_largest_free_size(), true);
    ASSERT_NE(rest, nullptr);
    EXPECT_TRUE(in_range(rest, SIM_OCRAM_BASE, SIM_OCRAM_SIZE));
    // TLSF is full now: the OS heap serves what fits in it, port_free
    // returns it there.
    void *fallback = port_malloc(100, false);
    ASSERT_NE(fallback, nullptr);
    EXPECT_TRUE(os_heap_contains(fallback));
    EXPECT_EQ(port_malloc(SIM_OS_HEAP_SIZE, false), nullptr);
    for (void *p : {big, small, rest, fallback}) {
        port_free(p);
    }
    EXPECT_EQ(port_heap_get_used(), 0u);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
}

TEST_F(PortHeapTest, UsedCountFollowsAllocations) {
    size_t before = port_heap_get_used();
    std::vector<void *> blocks;
    for (size_t size : {1u, 16u, 100u, 4096u, 70000u}) {
        void *p = port_malloc(size, false);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
    }
    size_t used = port_heap_get_used() - before;
    EXPECT_GE(used, 1u + 16 + 100 + 4096 + 70000);
    EXPECT_LE(used, 1u + 16 + 100 + 4096 + 70000 + 5 * 16);
    for (void *p : blocks) {
        port_free(p);
    }
    EXPECT_EQ(port_heap_get_used(), before);
    port_free(nullptr);
}

TEST_F(PortHeapTest, ForeignAndDoubleFreesAreRefused) {
    int local = 0;
    void *p = port_malloc(64, false);
    ASSERT_NE(p, nullptr);
    size_t used = port_heap_get_used();
    log_capture cap;
    port_free(&local);
    port_free(p);
    port_free(p);
    EXPECT_EQ(port_heap_get_used(), used - 64);
    EXPECT_NE(cap.text.find("did not allocate"), std::string::npos);
    EXPECT_NE(cap.text.find("not a live block"), std::string::npos);
}

TEST(PortStack, BoundsOfTheCallingThread) {
    // On the simulator's main thread: the board's fixed layout.
    struct result_t {
        uint32_t *top;
        size_t limit;
        uintptr_t local;
    } r{};
    ASSERT_EQ(sim_run_main_thread(
                  [](void *p) {
                      auto *r = static_cast<result_t *>(p);
                      int local;
                      r->local = reinterpret_cast<uintptr_t>(&local);
                      r->top = port_stack_get_top();
                      r->limit = port_stack_get_limit();
                  },
                  &r, 0),
        0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.top), SIM_MAIN_STACK_TOP);
    EXPECT_EQ(r.limit, SIM_MAIN_STACK_SIZE);
    EXPECT_LT(r.local, SIM_MAIN_STACK_TOP);
    EXPECT_GT(r.local, SIM_MAIN_STACK_TOP - SIM_MAIN_STACK_SIZE);
    // On any other thread, that thread's own stack.
    int here;
    uintptr_t top = reinterpret_cast<uintptr_t>(port_stack_get_top());
    EXPECT_GT(top, reinterpret_cast<uintptr_t>(&here));
    EXPECT_LT(top - port_stack_get_limit(), reinterpret_cast<uintptr_t>(&here));
}

}  // namespace
