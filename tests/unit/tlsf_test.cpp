// TLSF allocator: randomised use against a model of the live blocks, the
// largest-free answer, pools, alignment, reallocation and bad frees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "lib/tlsf/tlsf.h"

namespace {

struct Arena {
    alignas(16) unsigned char mem[1 << 20];
};

// The model's record of one allocated block. size is the size asked for, which may be less than
// the block really has, and each of those bytes should hold fill.
struct Live {
    unsigned char *p;
    size_t size;
    unsigned char fill;
};

// A changed byte means the allocator, or a write through another block, touched memory that was
// still in use.
bool contents_intact(const Live &l) {
    for (size_t i = 0; i < l.size; i++) {
        if (l.p[i] != l.fill) {
            return false;
        }
    }
    return true;
}

class TlsfTest : public ::testing::Test {
protected:
    // One static arena serves all the tests in this fixture. SetUp builds a new allocator over it
    // each time, so blocks a test leaves allocated need no cleanup and pointers from one test mean
    // nothing in the next.
    static Arena arena;
    tlsf_t *t = nullptr;
    void SetUp() override { t = tlsf_create_with_pool(arena.mem, sizeof(arena.mem)); }
};
Arena TlsfTest::arena;

TEST_F(TlsfTest, FreshPoolIsOneFreeBlock) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tlsf_check(t), 0);
    // The control structure sits at the front of the same memory, and the pool's own overhead
    // comes off the rest. Equal values for free bytes and largest free then show that there is a
    // single block.
    size_t expect = sizeof(arena.mem) - tlsf_size() - TLSF_POOL_OVERHEAD;
    EXPECT_EQ(tlsf_free_bytes(t), expect);
    EXPECT_EQ(tlsf_largest_free(t), expect);
    // The whole pool is one allocation, and then nothing is left.
    void *p = tlsf_malloc(t, expect);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tlsf_largest_free(t), 0u);
    EXPECT_EQ(tlsf_malloc(t, 1), nullptr);
    EXPECT_TRUE(tlsf_free(t, p));
    EXPECT_EQ(tlsf_largest_free(t), expect);
    EXPECT_EQ(tlsf_check(t), 0);
}

TEST_F(TlsfTest, RandomUseMatchesModel) {
    // The fixed seed makes each run repeat the same steps, so a failing step number can be
    // reproduced.
    std::mt19937 rng(12345);
    std::vector<Live> live;
    size_t pool_payload = tlsf_free_bytes(t);
    for (int step = 0; step < 20000; step++) {
        // Of ten values, 0 to 4 allocate, 5 to 7 free and 8 to 9 reallocate. With no live block
        // the step allocates, which also keeps the modulo by live.size() away from zero.
        unsigned op = rng() % 10;
        if (op < 5 || live.empty()) {
            // About a quarter of the requests range up to 19999 bytes and the rest stay below 200,
            // which mixes large and small holes. Size 0 can occur and must return a block too, as
            // it never exceeds the largest free size.
            size_t size = (rng() % 4 == 0) ? rng() % 20000 : rng() % 200;
            size_t largest = tlsf_largest_free(t);
            auto *p = static_cast<unsigned char *>(tlsf_malloc(t, size));
            if (size <= largest) {
                // largest-free is a promise: a request up to it succeeds.
                ASSERT_NE(p, nullptr) << "size " << size << " largest " << largest;
            }
            // Only a request above the largest free size can get here, and its failure is allowed.
            if (!p) {
                continue;
            }
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % TLSF_ALIGN, 0u);
            ASSERT_GE(tlsf_block_size(p), size);
            // Ranges are half-open, so blocks that merely touch pass. The check covers the
            // requested sizes, not the rounded ones.
            for (const Live &l : live) {
                ASSERT_TRUE(p + size <= l.p || l.p + l.size <= p) << "overlap";
            }
            unsigned char fill = static_cast<unsigned char>(rng());
            memset(p, fill, size);
            live.push_back({p, size, fill});
        } else if (op < 8) {
            size_t i = rng() % live.size();
            ASSERT_TRUE(contents_intact(live[i]));
            ASSERT_TRUE(tlsf_free(t, live[i].p));
            // The last entry fills the gap, because the order of the model does not matter.
            live[i] = live.back();
            live.pop_back();
        } else {
            size_t i = rng() % live.size();
            size_t size = rng() % 3000;
            auto *q = static_cast<unsigned char *>(tlsf_realloc(t, live[i].p, size));
            // Reallocating to size 0 frees the block, so it leaves the model and must not be freed
            // again.
            if (size == 0) {
                live[i] = live.back();
                live.pop_back();
                continue;
            }
            if (!q) {
                ASSERT_TRUE(contents_intact(live[i]));   // failure leaves the block
                continue;
            }
            // Only the smaller of the old and new sizes is preserved. Growing from 100 to 300
            // keeps 100 bytes, and the rest have no defined content until the memset below fills
            // them.
            size_t kept = std::min(size, live[i].size);
            for (size_t k = 0; k < kept; k++) {
                ASSERT_EQ(q[k], live[i].fill);
            }
            memset(q, live[i].fill, size);
            live[i].p = q;
            live[i].size = size;
        }
        // The full check runs only every 500 steps, and steps that left through continue skip it.
        if (step % 500 == 0) {
            ASSERT_EQ(tlsf_check(t), 0) << "step " << step;
        }
    }
    for (const Live &l : live) {
        ASSERT_TRUE(contents_intact(l));
        ASSERT_TRUE(tlsf_free(t, l.p));
    }
    EXPECT_EQ(tlsf_check(t), 0);
    // Everything merged back into one block.
    EXPECT_EQ(tlsf_free_bytes(t), pool_payload);
    // The largest block equals the whole payload only if every freed block merged with its
    // neighbours.
    EXPECT_EQ(tlsf_largest_free(t), pool_payload);
}

TEST_F(TlsfTest, FragmentationLimitsLargestButFreeingMerges) {
    std::vector<void *> blocks;
    while (void *p = tlsf_malloc(t, 1000)) {
        blocks.push_back(p);
    }
    // Makes sure the pool was really split into many blocks, so that the checks below mean
    // something.
    ASSERT_GT(blocks.size(), 100u);
    // Free every other block: lots of free memory, none of it contiguous.
    for (size_t i = 0; i < blocks.size(); i += 2) {
        ASSERT_TRUE(tlsf_free(t, blocks[i]));
    }
    // Blocks 0, 2, 4 and so on were freed, at least half of them, each with 1000 bytes or more.
    EXPECT_GE(tlsf_free_bytes(t), 1000 * (blocks.size() / 2));
    EXPECT_LT(tlsf_largest_free(t), 2000u);
    EXPECT_EQ(tlsf_malloc(t, 2000), nullptr);
    EXPECT_NE(tlsf_malloc(t, tlsf_largest_free(t)), nullptr);
    // Freeing a neighbour of a free pair merges all three.
    ASSERT_TRUE(tlsf_free(t, blocks[1]));
    // Blocks 0, 1 and 2 together give at least 3000 bytes. This relies on the allocation just
    // before having left holes 0 and 2 free.
    EXPECT_GE(tlsf_largest_free(t), 3 * 1000u);
    EXPECT_EQ(tlsf_check(t), 0);
}

TEST_F(TlsfTest, ReallocGrowsInPlaceIntoFreeNeighbour) {
    // In a fresh pool these three are neighbours in this order, which the steps below depend on.
    void *a = tlsf_malloc(t, 100);
    void *b = tlsf_malloc(t, 100);
    void *c = tlsf_malloc(t, 100);
    memset(a, 0x5A, 100);
    ASSERT_TRUE(tlsf_free(t, b));
    EXPECT_EQ(tlsf_realloc(t, a, 200), a);      // takes b's room
    // Index 99 is the last byte of the old size, so the whole content survived the growth.
    EXPECT_EQ(static_cast<unsigned char *>(a)[99], 0x5A);
    void *moved = tlsf_realloc(t, a, 1000);     // c is in the way: moves
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_EQ(static_cast<unsigned char *>(moved)[0], 0x5A);
    EXPECT_EQ(tlsf_realloc(t, moved, 16), moved);   // shrinking never moves
    // 2^30 bytes is far more than the 2^20-byte arena, so this cannot succeed.
    EXPECT_EQ(tlsf_realloc(t, c, size_t(1) << 30), nullptr);
    EXPECT_EQ(tlsf_check(t), 0);
}

TEST_F(TlsfTest, MemalignHonoursAlignment) {
    // The blocks are never freed, so each request starts from a different position and the padding
    // in front varies.
    for (size_t align : {16u, 32u, 64u, 256u, 4096u}) {
        for (size_t size : {1u, 24u, 100u, 5000u}) {
            void *p = tlsf_memalign(t, align, size);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << align;
            EXPECT_GE(tlsf_block_size(p), size);
            // Filling the whole requested size would damage the next block's header if the block
            // were too short, and the final tlsf_check would then notice it.
            memset(p, 1, size);
        }
    }
    EXPECT_EQ(tlsf_memalign(t, 24, 10), nullptr);   // not a power of two
    EXPECT_EQ(tlsf_check(t), 0);
}

TEST_F(TlsfTest, BadFreesAreRefused) {
    auto *p = static_cast<unsigned char *>(tlsf_malloc(t, 64));
    int outside = 0;
    // Freeing null counts as success and does nothing.
    EXPECT_TRUE(tlsf_free(t, nullptr));
    EXPECT_FALSE(tlsf_free(t, &outside));      // not in any pool
    EXPECT_FALSE(tlsf_free(t, p + 4));         // misaligned
    EXPECT_FALSE(tlsf_free(t, p + 8));         // inside a block
    EXPECT_TRUE(tlsf_free(t, p));
    // No allocation may come between the two frees, or the address could belong to a live block
    // again and be accepted.
    EXPECT_FALSE(tlsf_free(t, p));             // double free
    EXPECT_EQ(tlsf_realloc(t, p, 10), nullptr);
    EXPECT_EQ(tlsf_check(t), 0);
}

TEST(Tlsf, PoolsAddedAtRunTime) {
    alignas(8) static unsigned char control[4096];
    alignas(8) static unsigned char a[3000], b[50000], tiny[20];
    ASSERT_GE(sizeof(control), tlsf_size());
    // The control structure is created alone here, so pools can be added one by one from separate
    // memory.
    tlsf_t *t = tlsf_create(control);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tlsf_malloc(t, 1), nullptr);     // no pools yet
    EXPECT_EQ(tlsf_largest_free(t), 0u);
    EXPECT_TRUE(tlsf_add_pool(t, a, sizeof(a)));
    EXPECT_FALSE(tlsf_add_pool(t, tiny, sizeof(tiny)));
    // This range lies wholly inside a, which is already a pool. A refused pool is not counted,
    // hence the count of 2 further down.
    EXPECT_FALSE(tlsf_add_pool(t, a + 100, 500));   // overlaps
    EXPECT_EQ(tlsf_malloc(t, 10000), nullptr);
    // b is 8-aligned, so the start moves from b + 1 to b + 8. That is the 8 subtracted from the
    // expected largest block near the end.
    EXPECT_TRUE(tlsf_add_pool(t, b + 1, sizeof(b) - 1));   // unaligned start is trimmed
    EXPECT_EQ(tlsf_pool_count(t), 2u);
    void *big = tlsf_malloc(t, 10000);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(tlsf_in_pool(t, big));
    EXPECT_TRUE(big >= b && big < b + sizeof(b));
    // Blocks never merge across pool ends.
    void *x = tlsf_malloc(t, 2000);
    // Both pools could hold 2000 bytes, but the request goes to the smaller free block in a, not
    // to what is left of b.
    EXPECT_TRUE(x >= a && x < a + sizeof(a));
    EXPECT_TRUE(tlsf_free(t, x));
    EXPECT_TRUE(tlsf_free(t, big));
    EXPECT_EQ(tlsf_largest_free(t), sizeof(b) - 8 - TLSF_POOL_OVERHEAD);
    EXPECT_EQ(tlsf_check(t), 0);
    // The control memory itself must be aligned, and an offset of 4 is refused.
    EXPECT_EQ(tlsf_create(control + 4), nullptr);
    EXPECT_EQ(tlsf_create_with_pool(a, 100), nullptr);   // control does not fit
}

}  // namespace
