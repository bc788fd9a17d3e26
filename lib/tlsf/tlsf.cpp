// Two-level segregated fit allocator (see tlsf.h).
//
// Memory layout. Every block starts with an 8-byte header {prev_phys, size}
// followed by its payload; the next block in memory starts right after the
// payload. `size` is the payload size (a multiple of 8) with bit 0 set while
// the block is free. A free block keeps its list links in its payload. Each
// pool ends with a header-only marker block of size 0 that is never free, so
// walking and merging stop at pool ends without range checks, and a pool's
// first block has no previous block (prev_phys null).
//
// Invariants: no two physically adjacent blocks are both free; every free
// block is in exactly the list its size maps to; a list's bit is set in the
// bitmaps exactly when the list is non-empty.
#include "lib/tlsf/tlsf.h"

#include <cstring>

static_assert(sizeof(void *) == 4, "block headers are laid out for 32-bit pointers");

namespace {

constexpr unsigned ALIGN_LOG2 = 3;
constexpr unsigned SL_LOG2 = 5;
constexpr unsigned SL_COUNT = 1u << SL_LOG2;
// Sizes below SMALL_SIZE all map to first level 0, one list per 8 bytes.
constexpr unsigned FL_SHIFT = SL_LOG2 + ALIGN_LOG2;
constexpr size_t SMALL_SIZE = size_t(1) << FL_SHIFT;
// Blocks are smaller than 2^FL_MAX, so first-level indices stay below
// FL_COUNT.
constexpr unsigned FL_MAX = 30;
constexpr unsigned FL_COUNT = FL_MAX - FL_SHIFT + 1;

constexpr size_t HEADER = 8;
constexpr size_t MIN_PAYLOAD = 8;   // room for the two free-list links
constexpr size_t BLOCK_SIZE_MAX = (size_t(1) << FL_MAX) - TLSF_ALIGN;
constexpr uint32_t FREE_BIT = 1;

static_assert(TLSF_ALIGN == size_t(1) << ALIGN_LOG2);
static_assert(HEADER == TLSF_BLOCK_OVERHEAD);
static_assert(TLSF_POOL_OVERHEAD == 2 * HEADER);
static_assert(FL_COUNT <= 32, "first-level bitmap is one word");

struct block_t {
    block_t *prev_phys;
    uint32_t size;
    // Present only while the block is free.
    block_t *next_free;
    block_t *prev_free;
};
static_assert(sizeof(block_t) == HEADER + MIN_PAYLOAD);

struct pool_range_t {
    uintptr_t start;
    uintptr_t end;
};

inline int fls(uint32_t w) { return w ? 31 - __builtin_clz(w) : -1; }
inline int ffs(uint32_t w) { return w ? __builtin_ctz(w) : -1; }

inline size_t block_size(const block_t *b) { return b->size & ~size_t(7); }
inline bool block_is_free(const block_t *b) { return (b->size & FREE_BIT) != 0; }
inline void *block_payload(const block_t *b) { return const_cast<char *>(reinterpret_cast<const char *>(b)) + HEADER; }
inline block_t *block_from_payload(const void *p) {
    return reinterpret_cast<block_t *>(const_cast<char *>(static_cast<const char *>(p)) - HEADER);
}
inline block_t *block_next(const block_t *b) {
    return reinterpret_cast<block_t *>(static_cast<char *>(block_payload(b)) + block_size(b));
}

inline size_t align_up(size_t x, size_t a) { return (x + (a - 1)) & ~(a - 1); }

// The list that holds free blocks of exactly this size.
inline void mapping_insert(size_t size, unsigned *fl, unsigned *sl) {
    if (size < SMALL_SIZE) {
        *fl = 0;
        *sl = unsigned(size >> ALIGN_LOG2);
    } else {
        int f = fls(uint32_t(size));
        *sl = unsigned(size >> (f - SL_LOG2)) ^ SL_COUNT;
        *fl = unsigned(f) - (FL_SHIFT - 1);
    }
}

// Request size normalised to a whole block: 0 when it can never be served.
inline size_t adjust_request(size_t size) {
    if (size > BLOCK_SIZE_MAX) {
        return 0;
    }
    size_t a = align_up(size, TLSF_ALIGN);
    return a < MIN_PAYLOAD ? MIN_PAYLOAD : a;
}

}  // namespace

struct tlsf_t {
    uint32_t fl_bitmap;
    uint32_t sl_bitmap[FL_COUNT];
    block_t *blocks[FL_COUNT][SL_COUNT];
    uint32_t pool_count;
    pool_range_t pools[TLSF_MAX_POOLS];
};

namespace {

void list_remove(tlsf_t *t, block_t *b, unsigned fl, unsigned sl) {
    block_t *prev = b->prev_free;
    block_t *next = b->next_free;
    if (next) {
        next->prev_free = prev;
    }
    if (prev) {
        prev->next_free = next;
    } else {
        t->blocks[fl][sl] = next;
        if (!next) {
            t->sl_bitmap[fl] &= ~(1u << sl);
            if (!t->sl_bitmap[fl]) {
                t->fl_bitmap &= ~(1u << fl);
            }
        }
    }
}

void list_insert(tlsf_t *t, block_t *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    block_t *head = t->blocks[fl][sl];
    b->prev_free = nullptr;
    b->next_free = head;
    if (head) {
        head->prev_free = b;
    }
    t->blocks[fl][sl] = b;
    t->fl_bitmap |= 1u << fl;
    t->sl_bitmap[fl] |= 1u << sl;
}

void block_remove(tlsf_t *t, block_t *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    list_remove(t, b, fl, sl);
}

// A free block of at least `size` bytes (already adjusted), not yet taken
// off its list; null when there is none. The search starts at the list
// whose every block is big enough (good fit in constant time); only when
// that finds nothing is the list holding `size` itself scanned, so that a
// request up to the largest free block always succeeds.
block_t *locate_free(tlsf_t *t, size_t size) {
    unsigned fl, sl;
    size_t rounded = size;
    if (size >= SMALL_SIZE) {
        rounded += (size_t(1) << (fls(uint32_t(size)) - SL_LOG2)) - 1;
    }
    if (rounded <= BLOCK_SIZE_MAX) {
        mapping_insert(rounded, &fl, &sl);
        uint32_t sl_map = t->sl_bitmap[fl] & (~0u << sl);
        if (!sl_map) {
            uint32_t fl_map = fl + 1 < 32 ? t->fl_bitmap & (~0u << (fl + 1)) : 0;
            if (fl_map) {
                fl = unsigned(ffs(fl_map));
                sl_map = t->sl_bitmap[fl];
            }
        }
        if (sl_map) {
            return t->blocks[fl][ffs(sl_map)];
        }
    }
    mapping_insert(size, &fl, &sl);
    for (block_t *b = t->blocks[fl][sl]; b; b = b->next_free) {
        if (block_size(b) >= size) {
            return b;
        }
    }
    return nullptr;
}

// Marks b (off any list) free, merges it with free neighbours and lists
// the result.
void release_block(tlsf_t *t, block_t *b) {
    b->size |= FREE_BIT;
    block_t *prev = b->prev_phys;
    if (prev && block_is_free(prev)) {
        block_remove(t, prev);
        prev->size += uint32_t(block_size(b) + HEADER);
        b = prev;
        block_next(b)->prev_phys = b;
    }
    block_t *next = block_next(b);
    if (block_is_free(next)) {
        block_remove(t, next);
        b->size += uint32_t(block_size(next) + HEADER);
        block_next(b)->prev_phys = b;
    }
    list_insert(t, b);
}

// Cuts b (used, or free but off its list) down to `size` when the rest can
// form a block of its own, which is released (merging with a free follower).
void trim_tail(tlsf_t *t, block_t *b, size_t size) {
    size_t have = block_size(b);
    if (have < size + HEADER + MIN_PAYLOAD) {
        return;
    }
    block_t *rest = reinterpret_cast<block_t *>(static_cast<char *>(block_payload(b)) + size);
    rest->prev_phys = b;
    rest->size = uint32_t(have - size - HEADER);
    b->size = uint32_t(size) | (b->size & FREE_BIT);
    block_next(rest)->prev_phys = rest;
    // rest's predecessor is b, which is not on a list: only a forward merge
    // can happen.
    block_t *next = block_next(rest);
    if (block_is_free(next)) {
        block_remove(t, next);
        rest->size += uint32_t(block_size(next) + HEADER);
        block_next(rest)->prev_phys = rest;
    }
    rest->size |= FREE_BIT;
    list_insert(t, rest);
}

const pool_range_t *pool_of(const tlsf_t *t, uintptr_t a) {
    for (uint32_t i = 0; i < t->pool_count; i++) {
        if (a >= t->pools[i].start && a < t->pools[i].end) {
            return &t->pools[i];
        }
    }
    return nullptr;
}

// The block of ptr when ptr is a live allocation's payload, else null. The
// checks are cheap and catch double frees and most stray pointers.
block_t *live_block(const tlsf_t *t, const void *ptr) {
    uintptr_t a = reinterpret_cast<uintptr_t>(ptr);
    if (a & (TLSF_ALIGN - 1)) {
        return nullptr;
    }
    const pool_range_t *pool = pool_of(t, a);
    if (!pool || a < pool->start + HEADER) {
        return nullptr;
    }
    block_t *b = block_from_payload(ptr);
    if (block_is_free(b) || (b->size & 7) != 0 || block_size(b) == 0) {
        return nullptr;
    }
    if (block_size(b) > pool->end - HEADER - a) {
        return nullptr;
    }
    if (block_next(b)->prev_phys != b) {
        return nullptr;
    }
    uintptr_t prev = reinterpret_cast<uintptr_t>(b->prev_phys);
    if (prev ? prev < pool->start || prev >= a - HEADER || block_next(b->prev_phys) != b
             : a != pool->start + HEADER) {
        return nullptr;
    }
    return b;
}

}  // namespace

size_t tlsf_size() { return align_up(sizeof(tlsf_t), TLSF_ALIGN); }

tlsf_t *tlsf_create(void *mem) {
    if (!mem || (reinterpret_cast<uintptr_t>(mem) & (TLSF_ALIGN - 1))) {
        return nullptr;
    }
    tlsf_t *t = static_cast<tlsf_t *>(mem);
    memset(t, 0, sizeof(*t));
    return t;
}

tlsf_t *tlsf_create_with_pool(void *mem, size_t bytes) {
    uintptr_t a = reinterpret_cast<uintptr_t>(mem);
    uintptr_t start = align_up(a, TLSF_ALIGN);
    if (!mem || bytes < (start - a) + tlsf_size() + TLSF_POOL_OVERHEAD + MIN_PAYLOAD) {
        return nullptr;
    }
    tlsf_t *t = tlsf_create(reinterpret_cast<void *>(start));
    size_t used = (start - a) + tlsf_size();
    if (!tlsf_add_pool(t, static_cast<char *>(mem) + used, bytes - used)) {
        return nullptr;
    }
    return t;
}

bool tlsf_add_pool(tlsf_t *t, void *mem, size_t bytes) {
    uintptr_t a = reinterpret_cast<uintptr_t>(mem);
    uintptr_t start = align_up(a, TLSF_ALIGN);
    if (!mem || t->pool_count >= TLSF_MAX_POOLS || bytes < start - a) {
        return false;
    }
    size_t len = (bytes - (start - a)) & ~(TLSF_ALIGN - 1);
    if (len < TLSF_POOL_OVERHEAD + MIN_PAYLOAD) {
        return false;
    }
    if (len - TLSF_POOL_OVERHEAD > BLOCK_SIZE_MAX) {
        len = BLOCK_SIZE_MAX + TLSF_POOL_OVERHEAD;
    }
    if (start + len < start) {
        return false;   // wraps the address space
    }
    uintptr_t end = start + len;
    for (uint32_t i = 0; i < t->pool_count; i++) {
        if (start < t->pools[i].end && t->pools[i].start < end) {
            return false;
        }
    }
    block_t *first = reinterpret_cast<block_t *>(start);
    first->prev_phys = nullptr;
    first->size = uint32_t(len - TLSF_POOL_OVERHEAD);
    block_t *marker = block_next(first);
    marker->prev_phys = first;
    marker->size = 0;
    t->pools[t->pool_count++] = pool_range_t{start, end};
    first->size |= FREE_BIT;
    list_insert(t, first);
    return true;
}

size_t tlsf_pool_count(const tlsf_t *t) { return t->pool_count; }

bool tlsf_in_pool(const tlsf_t *t, const void *p) { return pool_of(t, reinterpret_cast<uintptr_t>(p)) != nullptr; }

void *tlsf_malloc(tlsf_t *t, size_t size) {
    size_t adj = adjust_request(size);
    if (!adj) {
        return nullptr;
    }
    block_t *b = locate_free(t, adj);
    if (!b) {
        return nullptr;
    }
    block_remove(t, b);
    b->size &= ~FREE_BIT;
    trim_tail(t, b, adj);
    return block_payload(b);
}

void *tlsf_memalign(tlsf_t *t, size_t align, size_t size) {
    if (align == 0 || (align & (align - 1))) {
        return nullptr;
    }
    if (align <= TLSF_ALIGN) {
        return tlsf_malloc(t, size);
    }
    size_t adj = adjust_request(size);
    // Room for the worst leading gap, which must itself be a whole block.
    constexpr size_t GAP_MIN = HEADER + MIN_PAYLOAD;
    if (!adj || align > BLOCK_SIZE_MAX || adj > BLOCK_SIZE_MAX - align - GAP_MIN) {
        return nullptr;
    }
    block_t *b = locate_free(t, adj + align + GAP_MIN);
    if (!b) {
        return nullptr;
    }
    block_remove(t, b);
    uintptr_t p = reinterpret_cast<uintptr_t>(block_payload(b));
    uintptr_t aligned = align_up(p, align);
    if (aligned != p && aligned - p < GAP_MIN) {
        aligned = align_up(p + GAP_MIN, align);
    }
    if (aligned != p) {
        size_t gap = aligned - p;
        block_t *nb = block_from_payload(reinterpret_cast<void *>(aligned));
        nb->prev_phys = b;
        nb->size = uint32_t(block_size(b) - gap);
        b->size = uint32_t(gap - HEADER) | FREE_BIT;
        block_next(nb)->prev_phys = nb;
        // b's predecessor is in use (free blocks never touch), so the
        // leading piece goes straight onto its list.
        list_insert(t, b);
        b = nb;
    }
    b->size &= ~FREE_BIT;
    trim_tail(t, b, adj);
    return block_payload(b);
}

bool tlsf_free(tlsf_t *t, void *ptr) {
    if (!ptr) {
        return true;
    }
    block_t *b = live_block(t, ptr);
    if (!b) {
        return false;
    }
    release_block(t, b);
    return true;
}

void *tlsf_realloc(tlsf_t *t, void *ptr, size_t size) {
    if (!ptr) {
        return tlsf_malloc(t, size);
    }
    if (size == 0) {
        tlsf_free(t, ptr);
        return nullptr;
    }
    block_t *b = live_block(t, ptr);
    size_t adj = adjust_request(size);
    if (!b || !adj) {
        return nullptr;
    }
    size_t cur = block_size(b);
    if (adj <= cur) {
        trim_tail(t, b, adj);
        return ptr;
    }
    block_t *next = block_next(b);
    if (block_is_free(next) && cur + HEADER + block_size(next) >= adj) {
        block_remove(t, next);
        b->size += uint32_t(block_size(next) + HEADER);
        block_next(b)->prev_phys = b;
        trim_tail(t, b, adj);
        return ptr;
    }
    void *q = tlsf_malloc(t, size);
    if (!q) {
        return nullptr;
    }
    memcpy(q, ptr, cur);
    release_block(t, b);
    return q;
}

size_t tlsf_block_size(const void *ptr) { return ptr ? block_size(block_from_payload(ptr)) : 0; }

size_t tlsf_largest_free(const tlsf_t *t) {
    int fl = fls(t->fl_bitmap);
    if (fl < 0) {
        return 0;
    }
    int sl = fls(t->sl_bitmap[fl]);
    size_t best = 0;
    for (const block_t *b = t->blocks[fl][sl]; b; b = b->next_free) {
        if (block_size(b) > best) {
            best = block_size(b);
        }
    }
    return best;
}

size_t tlsf_free_bytes(const tlsf_t *t) {
    size_t total = 0;
    for (unsigned fl = 0; fl < FL_COUNT; fl++) {
        for (unsigned sl = 0; sl < SL_COUNT; sl++) {
            for (const block_t *b = t->blocks[fl][sl]; b; b = b->next_free) {
                total += block_size(b);
            }
        }
    }
    return total;
}

int tlsf_check(const tlsf_t *t) {
    int faults = 0;
    size_t free_in_pools = 0;
    for (uint32_t i = 0; i < t->pool_count; i++) {
        const block_t *prev = nullptr;
        const block_t *b = reinterpret_cast<const block_t *>(t->pools[i].start);
        bool prev_free = false;
        for (;;) {
            uintptr_t a = reinterpret_cast<uintptr_t>(b);
            if (a < t->pools[i].start || a + HEADER > t->pools[i].end) {
                faults++;   // walked out of the pool: a size is damaged
                break;
            }
            faults += b->prev_phys != prev;
            if (block_size(b) == 0) {
                faults += block_is_free(b) || a + HEADER != t->pools[i].end;
                break;
            }
            bool is_free = block_is_free(b);
            faults += is_free && prev_free;
            free_in_pools += is_free;
            prev_free = is_free;
            prev = b;
            b = block_next(b);
        }
    }
    size_t free_in_lists = 0;
    for (unsigned fl = 0; fl < FL_COUNT; fl++) {
        faults += ((t->fl_bitmap >> fl) & 1) != (t->sl_bitmap[fl] != 0);
        for (unsigned sl = 0; sl < SL_COUNT; sl++) {
            faults += ((t->sl_bitmap[fl] >> sl) & 1) != (t->blocks[fl][sl] != nullptr);
            const block_t *prev = nullptr;
            for (const block_t *b = t->blocks[fl][sl]; b; b = b->next_free) {
                unsigned f, s;
                mapping_insert(block_size(b), &f, &s);
                faults += !block_is_free(b) || f != fl || s != sl || b->prev_free != prev;
                faults += !pool_of(t, reinterpret_cast<uintptr_t>(b));
                free_in_lists++;
                prev = b;
                if (free_in_lists > free_in_pools) {
                    return faults + 1;   // a cycle or a foreign block
                }
            }
        }
    }
    faults += free_in_lists != free_in_pools;
    return faults;
}
