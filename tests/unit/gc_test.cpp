// The collected heap: allocation, growth, marking from roots, finalisers,
// the mark-stack overflow rescan and reallocation.
#include "vm_fixture.h"

using namespace vmtest;

class GcTest : public VmTest {};

// Keeps an address where the collector cannot see it.
static uintptr_t hide(void *p) { return reinterpret_cast<uintptr_t>(p) ^ 0x5A5A5A5Au; }
static void *unhide(uintptr_t h) { return reinterpret_cast<void *>(h ^ 0x5A5A5A5Au); }

static bool alive(uintptr_t h) { return gc_nbytes(unhide(h)) != 0; }

// Allocates outside the caller's frame so no stale copy of the address
// stays in the test's own stack slots or registers.
VL_NOINLINE static uintptr_t alloc_hidden(size_t n, unsigned flags = 0) {
    return hide(gc_alloc(n, flags));
}

VL_NOINLINE static void scrub_stack() {
    volatile char junk[2048];
    for (size_t i = 0; i < sizeof(junk); i++) {
        junk[i] = 0;
    }
}

VL_NOINLINE static void collect() {
    scrub_stack();
    gc_collect();
}

// A collection that marks only from the interpreter state and the Python
// stack. Tests that expect an object to be freed use it: an optimised build
// may leave a stale copy of any address in a register or a spill slot, which
// the conservative stack scan would rightly keep alive.
static void collect_without_stack() {
    gc_collect_start();
    gc_collect_end();
}

TEST(GcArea, LayoutOfAnEightKilobyteRegion) {
    alignas(16) static unsigned char region[8192];
    gc_init(region, region + sizeof(region));
    const vl_state_mem_area_t &a = VL_STATE_MEM(area);
    EXPECT_EQ(a.gc_alloc_table_byte_len, 124u);
    EXPECT_EQ(size_t(a.gc_pool_end - a.gc_pool_start), 496u * 16);
    EXPECT_EQ(a.gc_pool_end, region + sizeof(region));
    gc_deinit();
}

TEST_F(GcTest, BlockCounts) {
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    struct {
        size_t bytes, blocks;
    } cases[] = {{1, 1}, {16, 1}, {17, 2}, {100, 7}};
    for (auto &c : cases) {
        void *p = gc_alloc(c.bytes, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(gc_nbytes(p), c.blocks * 16) << c.bytes;
    }
}

TEST_F(GcTest, AllocationIsZeroFilled) {
    unsigned char *p = static_cast<unsigned char *>(gc_alloc(64, 0));
    memset(p, 0xAB, 64);
    gc_free(p);
    unsigned char *q = static_cast<unsigned char *>(gc_alloc(64, 0));
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(q[i], 0);
    }
}

TEST_F(GcTest, RootsOnTheStackKeepObjectsAlive) {
    void *volatile kept = gc_alloc(32, 0);
    uintptr_t dropped = alloc_hidden(32);
    collect();
    EXPECT_NE(gc_nbytes(kept), 0u);
    collect_without_stack();
    EXPECT_FALSE(alive(dropped));
    EXPECT_EQ(gc_nbytes(kept), 0u);
}

TEST_F(GcTest, InteriorPointerDoesNotKeepAllocationAlive) {
    uintptr_t h = alloc_hidden(64);
    void *interior[1] = {static_cast<char *>(unhide(h)) + 16};   // aligned, but not the head
    gc_collect_start();
    gc_collect_root(interior, 1);
    gc_collect_end();
    EXPECT_FALSE(alive(h));
}

// A singly linked chain of n nodes, far longer than the mark stack.
VL_NOINLINE static void *make_chain(size_t n, uintptr_t *last) {
    void **head = nullptr;
    for (size_t i = 0; i < n; i++) {
        void **node = static_cast<void **>(gc_alloc(16, 0));
        node[0] = head;
        if (i == 0) {
            *last = hide(node);
        }
        head = node;
    }
    return head;
}

// A node with many children each leading a chain: the breadth overflows the
// mark stack, so the rescan has to find the rest.
VL_NOINLINE static void *make_wide(size_t width, size_t depth, uintptr_t *deep) {
    void **root = static_cast<void **>(gc_alloc(width * sizeof(void *), 0));
    for (size_t i = 0; i < width; i++) {
        root[i] = make_chain(depth, deep);
    }
    return root;
}

TEST_F(GcTest, DeepAndWideStructuresAreFullyMarked) {
    uintptr_t last;
    void *volatile chain = make_chain(500, &last);
    uintptr_t deep;
    void *volatile wide = make_wide(200, 4, &deep);
    collect();
    EXPECT_TRUE(alive(last));
    EXPECT_TRUE(alive(deep));
    (void)chain;
    (void)wide;
}

VL_NOINLINE static uintptr_t store_child_in(void **opaque) {
    uintptr_t child = alloc_hidden(16);
    opaque[0] = unhide(child);
    return child;
}

TEST_F(GcTest, UnscannedBlocksHoldNoRoots) {
    void **opaque = static_cast<void **>(gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_COLLECT));
    void *volatile keep = opaque;
    uintptr_t child = store_child_in(opaque);
    void *roots[1] = {opaque};
    gc_collect_start();
    gc_collect_root(roots, 1);
    gc_collect_end();
    EXPECT_TRUE(alive(hide(opaque)));
    EXPECT_FALSE(alive(child));
    (void)keep;
}

TEST_F(GcTest, StateRootsAreScanned) {
    VL_STATE_THREAD(stop_iteration_arg) = VL_OBJ_FROM_PTR(unhide(alloc_hidden(16)));
    uintptr_t h = hide(VL_OBJ_TO_PTR(VL_STATE_THREAD(stop_iteration_arg)));
    collect();
    EXPECT_TRUE(alive(h));
    VL_STATE_THREAD(stop_iteration_arg) = OBJ_NULL_HANDLE;
    collect_without_stack();
    EXPECT_FALSE(alive(h));
}

// Finalisers: an object whose type answers __del__ through its attr slot.
static int finalised = 0;
static vl_obj_t count_del(vl_obj_t fun, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    finalised++;
    return vl_const_none;
}
VL_DEFINE_CONST_OBJ_TYPE(del_fun_type, VL_QSTR_object, 0, call, count_del);
static const vl_obj_base_t del_fun = {&del_fun_type};
static void with_del_attr(vl_obj_t self, qstr attr, vl_obj_t *dest) {
    if (attr == VL_QSTR___del__) {
        dest[0] = VL_OBJ_FROM_PTR(&del_fun);
        dest[1] = self;
    }
}
VL_DEFINE_CONST_OBJ_TYPE(with_del_type, VL_QSTR_object, 0, attr, with_del_attr);

VL_NOINLINE static uintptr_t new_finalisable() {
    return hide(vl_obj_malloc_with_finaliser_helper(16, &with_del_type));
}

TEST_F(GcTest, FinalisersRunOnceBeforeFreeing) {
    finalised = 0;
    void *volatile kept = vl_obj_malloc_with_finaliser_helper(16, &with_del_type);
    uintptr_t h = new_finalisable();
    void *roots[1] = {kept};
    gc_collect_start();
    gc_collect_root(roots, 1);
    gc_collect_end();
    EXPECT_EQ(finalised, 1);
    EXPECT_FALSE(alive(h));
    gc_collect_start();
    gc_collect_root(roots, 1);
    gc_collect_end();
    EXPECT_EQ(finalised, 1);
    kept = nullptr;
    gc_sweep_all();   // at teardown every remaining finaliser runs
    EXPECT_EQ(finalised, 2);
}

TEST_F(GcTest, ReallocInPlaceAndMove) {
    char *a = static_cast<char *>(gc_alloc(16, 0));
    memset(a, 'a', 16);
    char *grown = static_cast<char *>(gc_realloc(a, 48, false));
    EXPECT_EQ(grown, a);   // the following blocks were free
    EXPECT_EQ(gc_nbytes(a), 48u);
    EXPECT_EQ(a[16], 0);   // added bytes are zeroed
    char *blocker = static_cast<char *>(gc_alloc(16, 0));
    EXPECT_EQ(blocker, a + 48);
    EXPECT_EQ(gc_realloc(a, 64, false), nullptr);   // no room, no move allowed
    EXPECT_EQ(gc_nbytes(a), 48u);
    char *moved = static_cast<char *>(gc_realloc(a, 64, true));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_EQ(moved[0], 'a');
    EXPECT_EQ(gc_nbytes(a), 0u);   // the old block was freed
    EXPECT_EQ(gc_realloc(moved, 16, true), moved);   // shrink in place
    EXPECT_EQ(gc_nbytes(moved), 16u);
    EXPECT_EQ(gc_realloc(moved, 0, true), nullptr);
    EXPECT_EQ(gc_nbytes(moved), 0u);
}

TEST_F(GcTest, LockedHeapRefusesAllocation) {
    void *p = gc_alloc(16, 0);
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    gc_free(p);   // ignored while locked
    gc_unlock();
    EXPECT_NE(gc_nbytes(p), 0u);
}

static void alloc_while_locked(void *) {
    gc_lock();
    m_malloc(16);
}
static void alloc_too_much(void *) {
    m_malloc(100 * 1024 * 1024);
}

TEST_F(GcTest, FailedAllocationRaisesMemoryError) {
    // with the heap locked the message itself cannot be allocated: the
    // exception is raised without it
    EXPECT_TRUE(exc_is(catch_raise(alloc_while_locked, nullptr), &vl_type_MemoryError));
    gc_unlock();
    EXPECT_EQ(exc_text(catch_raise(alloc_too_much, nullptr)),
              "MemoryError: memory allocation failed, allocating 104857600 bytes");
}

TEST_F(GcTest, PystackIsLastInFirstOut) {
    void *a = vl_pystack_alloc(5);
    void *b = vl_pystack_alloc(8);
    EXPECT_EQ(static_cast<char *>(b) - static_cast<char *>(a), 8);
    vl_pystack_free(a);
    EXPECT_EQ(vl_pystack_usage(), 0u);
}

static void pystack_overflow(void *) {
    vl_pystack_alloc(PYSTACK_SIZE + 8);
}

TEST_F(GcTest, PystackExhaustion) {
    vl_obj_t exc = catch_raise(pystack_overflow, nullptr);
    ASSERT_TRUE(exc_is(exc, &vl_type_RuntimeError));
    EXPECT_EQ(exc_text(exc), "RuntimeError: pystack exhausted");
}

// Ends when the stack check raises.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
VL_NOINLINE static void recurse(void *ctx) {
    volatile char pad[256];
    pad[0] = 1;
    vl_cstack_check();
    recurse(ctx);
    (void)pad[0];
}
#pragma GCC diagnostic pop

TEST_F(GcTest, NativeStackGuard) {
    size_t saved = VL_STATE_THREAD(stack_limit);
    vl_stack_set_limit(vl_stack_usage() + 16 * 1024);
    vl_obj_t exc = catch_raise(recurse, nullptr);
    vl_stack_set_limit(saved);
    EXPECT_EQ(exc_text(exc), "RuntimeError: maximum recursion depth exceeded");
}

TEST_F(GcTest, InfoFigures) {
    gc_info_t before;
    gc_info(&before);
    EXPECT_EQ(before.total, before.free + before.used);
    void *volatile one = gc_alloc(16, 0);
    void *volatile two = gc_alloc(32, 0);
    void *volatile five = gc_alloc(80, 0);
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, before.used + 128);
    EXPECT_EQ(info.num_1block, before.num_1block + 1);
    EXPECT_EQ(info.num_2block, before.num_2block + 1);
    EXPECT_GE(info.max_block, 5u);
    EXPECT_EQ(info.free, info.total - info.used);
    EXPECT_EQ(info.max_new_split, port_heap_get_largest_free_size());
    (void)one;
    (void)two;
    (void)five;
}

// Growth: a small first area, then areas from the port allocator.
class GcGrowthTest : public ::testing::Test {
protected:
    void SetUp() override { vm_start(2048); }
    void TearDown() override { vm_stop(); }
};

static size_t area_count() {
    size_t n = 0;
    for (vl_state_mem_area_t *a = &VL_STATE_MEM(area); a != nullptr; a = a->next) {
        n++;
    }
    return n;
}

TEST_F(GcGrowthTest, GrowsWhenFullAndReturnsEmptyAreas) {
    void *volatile big = gc_alloc(4096, 0);   // larger than the first area
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(area_count(), 2u);
    vl_state_mem_area_t *added = VL_STATE_MEM(area).next;
    // gc_add rounds the region's end down to a block so every pool block
    // passes the pointer test
    EXPECT_EQ(reinterpret_cast<uintptr_t>(added->gc_pool_end) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(added->gc_pool_start) % 16, 0u);
    collect();
    EXPECT_NE(gc_nbytes(big), 0u);   // live objects in added areas survive
    EXPECT_EQ(area_count(), 2u);
    big = nullptr;
    collect_without_stack();
    EXPECT_EQ(area_count(), 1u);   // the empty area was given back
}

VL_NOINLINE static bool make_garbage(int n) {
    for (int i = 0; i < n; i++) {
        if (gc_alloc(16, 0) == nullptr) {
            return false;
        }
    }
    return true;
}

TEST_F(GcGrowthTest, DisabledCollectionGrowsInstead) {
    VL_STATE_MEM(gc_auto_collect_enabled) = 0;
    ASSERT_TRUE(make_garbage(200));   // garbage, never collected
    EXPECT_GE(area_count(), 2u);
    VL_STATE_MEM(gc_auto_collect_enabled) = 1;
    collect_without_stack();
    EXPECT_EQ(area_count(), 1u);
}

TEST(GcAdd, EndIsRoundedDownToTheBlockSize) {
    alignas(16) static unsigned char first[2048];
    alignas(16) static unsigned char extra[4096 + 16];
    gc_init(first, first + sizeof(first));
    gc_add(extra, extra + 4096 + 7);   // an end that is not block-aligned
    vl_state_mem_area_t *a = VL_STATE_MEM(area).next;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->gc_pool_end, extra + 4096);
    // a block at the end of the added area is recognised as heap
    EXPECT_TRUE(gc_ptr_on_heap(a->gc_pool_end - 16));
    VL_STATE_MEM(area).next = nullptr;   // the region is static: do not return it
    gc_deinit();
}

#if defined(TALLOW_SANITIZE)
// The sanitizer sees the collected heap: the bytes past what was asked for,
// free blocks and freed objects are poisoned, so that an overrun is reported
// as it would be for the C library's heap.
VL_NOINLINE static void write_at(volatile char *p, size_t i) { p[i] = 1; }

TEST_F(GcTest, SanitizerReportsWritesOutsideObjects) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char *p = static_cast<char *>(gc_alloc(20, 0));
    write_at(p, 19);   // inside: fine
    EXPECT_DEATH(write_at(p, 20), "use-after-poison");          // past the 20 bytes, inside the block
    EXPECT_DEATH(write_at(p, 40), "use-after-poison");          // the free block after it
    char *q = static_cast<char *>(gc_realloc(p, 40, false));
    ASSERT_EQ(q, p);   // grown in place: now addressable
    write_at(q, 39);
    gc_free(q);
    EXPECT_DEATH(write_at(q, 0), "use-after-poison");           // freed
}
#endif

// A region of compute_heap_size(n) bytes, added as an area (descriptor and
// all), holds n blocks, so a request that made the heap grow fits the area.
TEST(GcAdd, ComputedSizeHoldsTheBlocks) {
    alignas(16) static unsigned char first[2048];
    alignas(16) static unsigned char extra[70000];
    for (size_t n : {1u, 4u, 5u, 100u, 4096u}) {
        gc_init(first, first + sizeof(first));
        size_t size = compute_heap_size(n);
        ASSERT_LE(size, sizeof(extra));
        gc_add(extra, extra + size);
        vl_state_mem_area_t *a = VL_STATE_MEM(area).next;
        EXPECT_GE(a->gc_alloc_table_byte_len * 4, n) << n;
        VL_STATE_MEM(area).next = nullptr;   // the region is static: do not return it
        gc_deinit();
    }
}

// The allocation table read block by block, as a reference for the table
// scans that read it a byte or a word at a time.
static unsigned kind_at(size_t block) {
    const vl_state_mem_area_t &a = VL_STATE_MEM(area);
    return (a.gc_alloc_table_start[block / 4] >> (2 * (block % 4))) & 3;
}
static size_t first_fit(size_t n) {
    const vl_state_mem_area_t &a = VL_STATE_MEM(area);
    size_t run = 0;
    for (size_t b = 0; b < a.gc_alloc_table_byte_len * 4; b++) {
        run = kind_at(b) == 0 ? run + 1 : 0;
        if (run == n) {
            return b + 1 - n;
        }
    }
    return SIZE_MAX;
}
static void *block_addr(size_t block) { return VL_STATE_MEM(area).gc_pool_start + block * 16; }
static size_t gc_info_free_blocks() {
    gc_info_t info;
    gc_info(&info);
    return info.free / 16;
}

// A heap cut into holes of every size (single blocks inside table bytes,
// pairs between used blocks, runs across bytes and words), then filled with
// requests of mixed sizes, with frees in between: every allocation takes
// the first run that fits, wherever the search started.
TEST_F(GcTest, AllocationTakesTheFirstRunThatFits) {
    VL_STATE_MEM(gc_auto_collect_enabled) = 0;   // no collection, no growth
    // a freed block joins the free run before it: the search for the
    // joined length must start at that run
    void *x = gc_alloc(30 * 16, 0);
    void *y = gc_alloc(30 * 16, 0);
    gc_alloc(16, 0);
    gc_free(x);
    EXPECT_NE(gc_alloc(50 * 16, 0), x);   // the 30 free blocks are too few
    gc_free(y);
    ASSERT_EQ(block_addr(first_fit(50)), x);
    EXPECT_EQ(gc_alloc(50 * 16, 0), x);

    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    static void *live[1000];
    size_t n_live = 0;
    while (n_live < 1000) {
        size_t n = 1 + next(next(4) == 0 ? 40 : 4);
        if (first_fit(n) == SIZE_MAX || gc_info_free_blocks() < 600) {
            break;
        }
        live[n_live++] = gc_alloc(n * 16, 0);
    }
    for (size_t i = 0; i < n_live; i++) {
        if (next(2) == 0) {
            gc_free(live[i]);
            live[i] = nullptr;
        }
    }
    for (int round = 0; round < 3000; round++) {
        size_t n = 1 + next(next(3) == 0 ? 70 : 9);
        size_t expected = first_fit(n);
        if (expected == SIZE_MAX) {
            break;
        }
        void *p = gc_alloc(n * 16, 0);
        ASSERT_EQ(p, block_addr(expected)) << "round " << round << ", " << n << " blocks";
        ASSERT_EQ(gc_nbytes(p), n * 16);
        size_t victim = next(uint32_t(n_live));
        if (live[victim] != nullptr && next(2) == 0) {
            gc_free(live[victim]);
        }
        live[victim] = p;
    }
    VL_STATE_MEM(gc_auto_collect_enabled) = 1;
}

VL_NOINLINE static void make_long_allocations(uintptr_t *kept, uintptr_t *dropped) {
    VL_STATE_MEM(gc_auto_collect_enabled) = 0;   // nothing is collected before the test's own collection
    gc_alloc(16, 0);   // so that the next ones start inside a table byte
    *kept = alloc_hidden(37 * 16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    gc_alloc(16, 0);
    *dropped = alloc_hidden(70 * 16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    VL_STATE_MEM(gc_auto_collect_enabled) = 1;
}

// Allocations spanning several table words: their length, the sweep of a
// dead one (every tail freed) and of a live one (every tail kept), and
// growth in place into the run the sweep left.
TEST_F(GcTest, LongAllocationsAreSweptAndGrownWhole) {
    uintptr_t kept, dropped;
    make_long_allocations(&kept, &dropped);
    EXPECT_EQ(gc_nbytes(unhide(kept)), 37u * 16);
    EXPECT_EQ(gc_nbytes(unhide(dropped)), 70u * 16);
    size_t dropped_block = size_t(static_cast<byte *>(unhide(dropped)) - VL_STATE_MEM(area).gc_pool_start) / 16;
    void *roots[1] = {unhide(kept)};
    gc_collect_start();
    gc_collect_root(roots, 1);
    gc_collect_end();
    EXPECT_EQ(gc_nbytes(unhide(kept)), 37u * 16);
    for (size_t b = dropped_block; b < dropped_block + 70; b++) {
        ASSERT_EQ(kind_at(b), 0u) << b;
    }
    // the one-block object after it was garbage too: 37 + 1 + 70 + more
    void *grown = gc_realloc(unhide(kept), 120 * 16, false);
    EXPECT_EQ(grown, unhide(kept));
    EXPECT_EQ(gc_nbytes(grown), 120u * 16);
    EXPECT_EQ(gc_realloc(grown, 3 * 16, false), grown);
    EXPECT_EQ(gc_nbytes(grown), 3u * 16);
    EXPECT_EQ(kind_at(dropped_block), 0u);
}
