// The collected heap.
//
// Each area starts with its allocation table (2 bits per block), a gap
// byte, the finaliser and collect tables (1 bit per block each), and ends
// with the block pool. Allocation takes the first run of free blocks that
// fits, searching from gc_last_free_area; within an area single blocks are
// searched from gc_last_free_atb_index (no free block lies before it) and
// runs of two or more from the start point of their size class in
// gc_free_run_atb_index (no run of that class starts before it), so that a
// heap full of live data is not rescanned from its start for every
// allocation. The tables are read and written a word or a byte at a time
// wherever their entries are all alike, so that large allocations cost
// little more than small ones.
// Marking uses the fixed stack of the heap state, extended from the port
// allocator while a collection needs more; only when that fails are the
// marked blocks whose children were not pushed found again by rescanning.
// After a collection that leaves more than half of the heap in use, the
// heap grows (it doubles) so that collections stay a bounded share of the
// work of allocating; an emptied area is given back only while the rest of
// the heap stays at least twice the size of the live data.
#include "py/gc.h"

#include <cstring>

#include "py/obj.h"
#include "py/runtime.h"

#if defined(TALLOW_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

typedef vl_state_mem_area_t area_t;

namespace {

constexpr size_t bytes_per_block = VELLUM_BYTES_PER_GC_BLOCK;
constexpr size_t words_per_block = bytes_per_block / sizeof(void *);

// The allocation table keeps 2 bits per block, four blocks to a byte:
// block b is bits 2*(b % 4) of byte b / 4.
constexpr size_t blocks_per_atb = 4;

// What the 2 bits of a block say, and where each change happens:
//
//   free  not allocated. Becomes head or tail when a run is claimed
//         (claim_run, and gc_realloc growing in place).
//   head  the first block of an allocation, the only block a pointer may
//         name. Becomes mark when marking reaches it, free when the sweep
//         finds it unmarked or it is freed (gc_free, gc_realloc moving it).
//   tail  a further block of the allocation whose head precedes it. Stays
//         while its head is marked; becomes free with its head, or when
//         gc_realloc shrinks the allocation.
//   mark  a head reached during the current collection. Exists only between
//         gc_collect_start and the sweep, which turns it back into head.
//
// Outside a collection every block is free, head or tail, and the blocks
// after a head up to the next free or head block are its tails.
enum block_kind : unsigned { kind_free = 0, kind_head = 1, kind_tail = 2, kind_mark = 3 };

// gc_lock_depth: bit 0 is set while a collection runs (gc_collect_start to
// the end of the sweep); every gc_lock adds lock_level above it. Any
// non-zero depth stops allocation. A depth of lock_level or more (a
// gc_lock) also makes gc_free do nothing, while the collection bit alone
// lets finalisers free.
constexpr uint16_t lock_collecting = 1;
constexpr uint16_t lock_level = 2;

inline unsigned block_kind_of(const area_t *a, size_t block) {
    return (a->gc_alloc_table_start[block / blocks_per_atb] >> (2 * (block % blocks_per_atb))) & 3;
}
inline void set_block_kind(area_t *a, size_t block, unsigned kind) {
    byte *p = &a->gc_alloc_table_start[block / blocks_per_atb];
    unsigned shift = 2 * (block % blocks_per_atb);
    *p = byte((*p & ~(3u << shift)) | (kind << shift));
}

// The finaliser and collect tables: one bit per block, block b at bit
// b % 8 of byte b / 8.
inline bool table_bit(const byte *table, size_t block) { return (table[block / 8] >> (block % 8)) & 1; }
inline void set_table_bit(byte *table, size_t block) { table[block / 8] |= byte(1u << (block % 8)); }
inline void clear_table_bit(byte *table, size_t block) { table[block / 8] &= byte(~(1u << (block % 8))); }

inline size_t area_blocks(const area_t *a) { return a->gc_alloc_table_byte_len * blocks_per_atb; }
inline byte *block_ptr(const area_t *a, size_t block) { return a->gc_pool_start + block * bytes_per_block; }
inline size_t block_of(const area_t *a, const void *p) {
    return size_t(static_cast<const byte *>(p) - a->gc_pool_start) / bytes_per_block;
}

// Blocks for n bytes, without the overflow of adding the rounding first.
inline size_t blocks_for(size_t n_bytes) {
    return n_bytes / bytes_per_block + (n_bytes % bytes_per_block != 0);
}

// Whole table bytes and words at a time. A byte of four equal kinds is the
// kind times 0x55; four such bytes make a word of the kind times
// 0x55555555. A byte or word holds no free block when every 2-bit entry
// has a bit set, and a mark when some entry has both.
constexpr size_t blocks_per_word = 4 * blocks_per_atb;
constexpr unsigned byte_low_bits = 0x55u;   // the low bit of each entry
constexpr uint32_t entry_low_bits = 0x55555555u;
inline constexpr byte byte_of(unsigned kind) { return byte(kind * byte_low_bits); }
inline constexpr uint32_t word_of(unsigned kind) { return kind * entry_low_bits; }
inline uint32_t table_word(const byte *p) {
    uint32_t w;
    memcpy(&w, p, sizeof(w));   // the tables are byte arrays: no alignment assumed
    return w;
}
inline constexpr bool none_free(uint32_t entries, uint32_t low_bits) {
    return ((entries | (entries >> 1)) & low_bits) == low_bits;
}
inline constexpr bool any_mark(uint32_t entries, uint32_t low_bits) {
    return (entries & (entries >> 1) & low_bits) != 0;
}

// The number of blocks from `from` on, at most max_count, that are of the
// given kind: the length of a run of tails or of free blocks.
inline size_t kind_run_length(const area_t *a, size_t from, size_t max_count, unsigned kind) {
    if (max_count == 0 || from >= area_blocks(a) || block_kind_of(a, from) != kind) {
        return 0;   // most allocations are a single block
    }
    const byte *atb = a->gc_alloc_table_start;
    size_t end = vl_min(area_blocks(a), from + vl_min(max_count, area_blocks(a)));
    size_t b = from;
    while (b < end && b % blocks_per_atb != 0) {
        if (block_kind_of(a, b) != kind) {
            return b - from;
        }
        b++;
    }
    while (b + blocks_per_word <= end && table_word(atb + b / blocks_per_atb) == word_of(kind)) {
        b += blocks_per_word;
    }
    while (b + blocks_per_atb <= end && atb[b / blocks_per_atb] == byte_of(kind)) {
        b += blocks_per_atb;
    }
    while (b < end && block_kind_of(a, b) == kind) {
        b++;
    }
    return b - from;
}

// Sets count blocks from `from` on to one kind: the partial bytes at either
// end entry by entry, the whole bytes between them at once.
inline void set_kind_range(area_t *a, size_t from, size_t count, unsigned kind) {
    size_t b = from;
    size_t end = from + count;
    while (b < end && b % blocks_per_atb != 0) {
        set_block_kind(a, b++, kind);
    }
    size_t whole = (end - b) / blocks_per_atb;
    if (whole != 0) {
        memset(a->gc_alloc_table_start + b / blocks_per_atb, byte_of(kind), whole);
        b += whole * blocks_per_atb;
    }
    while (b < end) {
        set_block_kind(a, b++, kind);
    }
}

// Within one table byte: the used blocks as one bit per entry (the low bit
// of its 2 bits), how many blocks are free from its first block on and
// from its last block back, and which is its first free block (4: none).
inline constexpr unsigned used_entries(unsigned bits) { return (bits | (bits >> 1)) & byte_low_bits; }
inline unsigned free_lead(unsigned bits) { return unsigned(__builtin_ctz(used_entries(bits) | 0x100u)) / 2; }
inline unsigned free_trail(unsigned bits) {
    unsigned used = used_entries(bits);
    return used == 0 ? blocks_per_atb : blocks_per_atb - 1 - (31 - unsigned(__builtin_clz(used))) / 2;
}
inline unsigned first_free(unsigned bits) {
    return unsigned(__builtin_ctz((~used_entries(bits) & byte_low_bits) | 0x100u)) / 2;
}

// In the sanitizer build the pool is poisoned wherever no object lives:
// free blocks, blocks never used, and the bytes of an allocation's last
// block past the size that was asked for. A read or write past an object
// is then reported like one past a malloc'ed block. The collector's own
// scans read whole blocks and are exempt.
#if defined(TALLOW_SANITIZE)
inline void pool_poison(const void *p, size_t n) { __asan_poison_memory_region(p, n); }
inline void pool_unpoison(const void *p, size_t n) { __asan_unpoison_memory_region(p, n); }
#else
inline void pool_poison(const void *, size_t) {}
inline void pool_unpoison(const void *, size_t) {}
#endif

// An allocation of n_blocks blocks that holds n_bytes: only those bytes are
// addressable.
inline void pool_expose(const byte *p, size_t n_blocks, size_t n_bytes) {
    pool_poison(p, n_blocks * bytes_per_block);
    pool_unpoison(p, n_bytes);
}

gc_root_hook_t *gc_root_hooks = nullptr;

}  // namespace

// Registering a node twice does nothing. Without the search, linking the head node again would
// make it its own successor and the walk in gc_collect would not end.
void gc_register_root_hook(gc_root_hook_t *hook) {
    for (gc_root_hook_t *h = gc_root_hooks; h != nullptr; h = h->next) {
        if (h == hook) {
            return;
        }
    }
    hook->next = gc_root_hooks;
    gc_root_hooks = hook;
}

// Every allocation-table byte stands for four blocks and costs, besides
// itself, half a byte of finaliser table, half a byte of collect table and
// the 64 bytes of those blocks: 66 bytes, or 528 eighths (eighths, so that
// the half bytes stay whole numbers).
constexpr size_t eighths_per_atb = 8 * (1 + 64) + 4 + 4;
static_assert(eighths_per_atb == 528);

static void gc_setup_area(area_t *area, byte *start, byte *end) {
    // A region too small for the gap byte gets no blocks at all; the heap
    // then grows on the first allocation.
    size_t total = end > start ? size_t(end - start) : 0;
    // One byte of the region is the gap between the allocation table and
    // the finaliser table.
    size_t atb_len = total == 0 ? 0 : (total - 1) * 8 / eighths_per_atb;
    pool_unpoison(start, total);   // a region used before may still be poisoned
    size_t ftb_len = (atb_len * blocks_per_atb + 7) / 8;
    area->gc_alloc_table_byte_len = atb_len;
    area->gc_alloc_table_start = start;
    area->gc_finaliser_table_start = start + atb_len + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + ftb_len;
    area->gc_pool_end = end;
    area->gc_pool_start = end - atb_len * blocks_per_atb * bytes_per_block;
    memset(start, 0, size_t(area->gc_collect_table_start + ftb_len - start));
    pool_poison(area->gc_pool_start, size_t(area->gc_pool_end - area->gc_pool_start));
    area->gc_last_free_atb_index = 0;
    memset(area->gc_free_run_atb_index, 0, sizeof(area->gc_free_run_atb_index));
    area->gc_last_used_block = 0;
    area->next = nullptr;
}

static byte *align_down(void *p) {
    return reinterpret_cast<byte *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(bytes_per_block - 1));
}

void gc_init(void *start, void *end) {
    gc_setup_area(&VL_STATE_MEM(area), static_cast<byte *>(start), align_down(end));
    VL_STATE_MEM(gc_last_free_area) = &VL_STATE_MEM(area);
    VL_STATE_THREAD(gc_lock_depth) = 0;
    VL_STATE_MEM(gc_auto_collect_enabled) = 1;
}

void gc_add(void *start, void *end) {
    // The descriptor takes the first bytes of the region. The end is rounded
    // down to the block size exactly as for the first area, so every block
    // of the pool passes the pointer test.
    pool_unpoison(start, sizeof(area_t));
    area_t *area = static_cast<area_t *>(start);
    byte *tables = static_cast<byte *>(start) + sizeof(area_t);
    gc_setup_area(area, tables, align_down(end));
    area_t *prev = &VL_STATE_MEM(area);
    while (prev->next != nullptr) {
        prev = prev->next;
    }
    prev->next = area;
}

// The region size that gives an added area at least num_blocks blocks: the
// pool, the allocation table (a byte per four blocks), the finaliser and
// collect tables (a bit per block each, in whole bytes), and 68 bytes for
// what gc_add and gc_setup_area take or lose besides:
//   36  a descriptor of nine words,
//    1  the gap byte,
//   15  at most, lost when this size is rounded down to a block,
//   15  at most, lost when gc_add rounds the region's end down to a block
//       (port_malloc promises word alignment only),
// with one byte to spare. The descriptor's words beyond those nine (the
// start points of the run search) are added on top.
size_t compute_heap_size(size_t num_blocks) {
    constexpr size_t descriptor_words = 9;
    constexpr size_t fixed_overhead = 68;
    constexpr size_t descriptor_extra = sizeof(area_t) - descriptor_words * sizeof(void *);
    size_t m = (num_blocks + 3) & ~size_t(3);
    size_t size = bytes_per_block * m + m / 4 + 2 * ((m + 7) / 8) + fixed_overhead + descriptor_extra;
    return size & ~size_t(bytes_per_block - 1);
}

void gc_lock() { VL_STATE_THREAD(gc_lock_depth) += lock_level; }
void gc_unlock() { VL_STATE_THREAD(gc_lock_depth) -= lock_level; }
bool gc_is_locked() { return VL_STATE_THREAD(gc_lock_depth) != 0; }
bool gc_alloc_possible() { return VL_STATE_MEM(area).gc_pool_start != nullptr; }

static area_t *area_of(const void *ptr) {
    if ((reinterpret_cast<uintptr_t>(ptr) & (bytes_per_block - 1)) != 0) {
        return nullptr;
    }
    if (VL_STATE_MEM(area).gc_pool_start == nullptr) {
        return nullptr;
    }
    for (area_t *a = &VL_STATE_MEM(area); a != nullptr; a = a->next) {
        if (ptr >= a->gc_pool_start && ptr < a->gc_pool_end) {
            return a;
        }
    }
    return nullptr;
}

// Unlike area_of, this accepts unaligned addresses, so a pointer into the middle of a block also
// counts as on the heap.
bool gc_ptr_on_heap(const void *ptr) {
    for (area_t *a = &VL_STATE_MEM(area); a != nullptr && a->gc_pool_start != nullptr; a = a->next) {
        if (ptr >= a->gc_pool_start && ptr < a->gc_pool_end) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Marking

// The mark stack beyond the fixed entries of the heap state, from the port
// allocator, doubled when full and given back at the end of the collection.
struct mark_entry_t {
    area_t *area;
    size_t block;
};
static mark_entry_t *mark_more = nullptr;
static size_t mark_more_cap = 0;
// Set when the port allocator refused to grow the stack: the rest of the
// collection falls back on the overflow rescan instead of asking again at
// every push.
static bool mark_more_refused = false;

static bool mark_more_grow() {
    size_t cap = mark_more_cap == 0 ? 256 : mark_more_cap * 2;
    if (mark_more_refused || cap > SIZE_MAX / sizeof(mark_entry_t)) {
        return false;
    }
    mark_entry_t *p = static_cast<mark_entry_t *>(port_malloc(cap * sizeof(mark_entry_t), false));
    if (p == nullptr) {
        mark_more_refused = true;
        return false;
    }
    if (mark_more != nullptr) {
        memcpy(p, mark_more, mark_more_cap * sizeof(mark_entry_t));
        port_free(mark_more);
    }
    mark_more = p;
    mark_more_cap = cap;
    return true;
}

static void mark_more_release() {
    mark_more_refused = false;
    if (mark_more != nullptr) {
        port_free(mark_more);
        mark_more = nullptr;
        mark_more_cap = 0;
    }
}

// Marks the subtree under an already-marked block. Each block is scanned
// once, so marking is linear in the live data while the stack can grow.
VL_NO_SANITIZE_ADDRESS static void gc_mark_subtree(area_t *area, size_t block) {
    size_t sp = 0;
    for (;;) {
        if (table_bit(area->gc_collect_table_start, block)) {
            size_t n = 1 + kind_run_length(area, block + 1, SIZE_MAX, kind_tail);
            void **ptrs = reinterpret_cast<void **>(block_ptr(area, block));
            for (size_t i = 0; i < n * words_per_block; i++) {
                void *p = ptrs[i];
                area_t *pa = area_of(p);
                if (pa == nullptr) {
                    continue;
                }
                size_t b = block_of(pa, p);
                if (block_kind_of(pa, b) != kind_head) {
                    continue;
                }
                set_block_kind(pa, b, kind_mark);
                if (sp < VELLUM_GC_STACK_SIZE) {
                    VL_STATE_MEM(gc_block_stack)[sp] = b;
                    VL_STATE_MEM(gc_area_stack)[sp] = pa;
                    sp++;
                } else if (sp - VELLUM_GC_STACK_SIZE < mark_more_cap || mark_more_grow()) {
                    mark_more[sp - VELLUM_GC_STACK_SIZE] = {pa, b};
                    sp++;
                } else {
                    // marked but not pushed: the rescan finds it
                    VL_STATE_MEM(gc_stack_overflow) = 1;
                }
            }
        }
        if (sp == 0) {
            break;
        }
        sp--;
        if (sp < VELLUM_GC_STACK_SIZE) {
            block = VL_STATE_MEM(gc_block_stack)[sp];
            area = VL_STATE_MEM(gc_area_stack)[sp];
        } else {
            block = mark_more[sp - VELLUM_GC_STACK_SIZE].block;
            area = mark_more[sp - VELLUM_GC_STACK_SIZE].area;
        }
    }
}

static void gc_deal_with_stack_overflow() {
    while (VL_STATE_MEM(gc_stack_overflow)) {
        VL_STATE_MEM(gc_stack_overflow) = 0;
        for (area_t *a = &VL_STATE_MEM(area); a != nullptr; a = a->next) {
            for (size_t i = 0; i < a->gc_alloc_table_byte_len; i++) {
                if (!any_mark(a->gc_alloc_table_start[i], byte_low_bits)) {
                    continue;
                }
                for (size_t b = i * blocks_per_atb; b < (i + 1) * blocks_per_atb; b++) {
                    if (block_kind_of(a, b) == kind_mark) {
                        gc_mark_subtree(a, b);
                    }
                }
            }
        }
    }
}

VL_NO_SANITIZE_ADDRESS void gc_collect_ptr(void *ptr) {
    area_t *a = area_of(ptr);
    if (a == nullptr) {
        return;
    }
    size_t b = block_of(a, ptr);
    if (block_kind_of(a, b) == kind_head) {
        set_block_kind(a, b, kind_mark);
        gc_mark_subtree(a, b);
    }
}

VL_NO_SANITIZE_ADDRESS void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; i++) {
        gc_collect_ptr(ptrs[i]);
    }
}

void gc_collect_start() {
    VL_STATE_THREAD(gc_lock_depth) |= lock_collecting;
    VL_STATE_MEM(gc_stack_overflow) = 0;
    void **start = vl_state_root_start();
    gc_collect_root(start, size_t(vl_state_root_end() - start));
    if (VL_STATE_THREAD(pystack_start) != nullptr) {
        gc_collect_root(reinterpret_cast<void **>(VL_STATE_THREAD(pystack_start)),
                        vl_pystack_usage() / sizeof(void *));
    }
}

// ---------------------------------------------------------------------------
// Finalisers and sweep

// Runs before the sweep frees anything, with the collection bit still set:
// a finaliser cannot allocate but may free.
static void gc_run_finalisers() {
    for (area_t *a = &VL_STATE_MEM(area); a != nullptr; a = a->next) {
        size_t last = a->gc_last_used_block;
        const byte *ftb = a->gc_finaliser_table_start;
        size_t end = last / 8 + 1;
        for (size_t byte_i = 0; byte_i < end; byte_i++) {
            if (byte_i % sizeof(uint32_t) == 0 && byte_i + sizeof(uint32_t) <= end &&
                table_word(ftb + byte_i) == 0) {
                byte_i += sizeof(uint32_t) - 1;   // 32 blocks without a finaliser
                continue;
            }
            byte bits = ftb[byte_i];
            if (bits == 0) {
                continue;
            }
            for (size_t bit = 0; bit < 8; bit++) {
                size_t b = byte_i * 8 + bit;
                // still head after marking: unreachable
                if (!(bits & (1u << bit)) || block_kind_of(a, b) != kind_head) {
                    continue;
                }
                vl_obj_base_t *obj = reinterpret_cast<vl_obj_base_t *>(block_ptr(a, b));
                if (obj->type != nullptr) {
                    vl_obj_finalise(VL_OBJ_FROM_PTR(obj));
                }
                clear_table_bit(a->gc_finaliser_table_start, b);
            }
        }
    }
}

// Below this many blocks (64 KiB) the heap grows at every collection an
// allocation starts, however little is live: collecting a tiny heap costs
// mostly the root scan, which would otherwise come every few KiB.
constexpr size_t growth_floor_blocks = 4096;

// Blocks in use after the last sweep.
static size_t gc_blocks_in_use = 0;

static size_t gc_total_blocks() {
    size_t total = 0;
    for (area_t *a = &VL_STATE_MEM(area); a != nullptr; a = a->next) {
        total += area_blocks(a);
    }
    return total;
}

// Sweeps the blocks of one table byte, entry by entry.
VL_ALWAYSINLINE static void sweep_entries(area_t *a, size_t first_block, bool &free_tail, size_t &highest,
                                          size_t &in_use) {
    for (size_t b = first_block; b < first_block + blocks_per_atb; b++) {
        switch (block_kind_of(a, b)) {
            case kind_head:
                free_tail = true;
                set_block_kind(a, b, kind_free);
                pool_poison(block_ptr(a, b), bytes_per_block);
                break;
            case kind_tail:
                if (free_tail) {
                    set_block_kind(a, b, kind_free);
                    pool_poison(block_ptr(a, b), bytes_per_block);
                } else {
                    highest = b;
                    in_use++;
                }
                break;
            case kind_mark:
                set_block_kind(a, b, kind_head);
                free_tail = false;
                highest = b;
                in_use++;
                break;
            default:
                break;
        }
    }
}

// Unmarked heads and their tails become free, marks become heads again.
// Table words and bytes that are all free need nothing, and those that are
// all tails go with the head before them; only mixed bytes are swept entry
// by entry. Blocks past gc_last_used_block are free, so sweeping the whole
// byte that holds it changes nothing beyond it.
static void gc_sweep() {
    size_t in_use = 0;
    size_t total = 0;
    for (area_t *a = &VL_STATE_MEM(area); a != nullptr; a = a->next) {
        byte *atb = a->gc_alloc_table_start;
        size_t limit = area_blocks(a);
        size_t end_atb = limit == 0 ? 0 : a->gc_last_used_block / blocks_per_atb + 1;
        size_t highest = 0;
        bool free_tail = false;   // the tails met belong to a freed head
        size_t i = 0;
        while (i < end_atb) {
            byte bits = atb[i];
            if (bits != byte_of(kind_free) && bits != byte_of(kind_tail)) {
                unsigned marks = bits & (bits >> 1) & byte_low_bits;
                unsigned heads = bits & ~(bits >> 1) & byte_low_bits;
                if (!free_tail && heads == 0) {
                    // nothing here is freed: the marks become heads again
                    unsigned used = used_entries(bits);
                    atb[i] = byte(bits & ~(marks << 1));
                    unsigned pairs = (used & 0x33u) + ((used >> 2) & 0x33u);   // entries 0+1 and 2+3
                    in_use += (pairs & 3u) + (pairs >> 4);
                    highest = i * blocks_per_atb + (31 - unsigned(__builtin_clz(used))) / 2;
                } else {
                    sweep_entries(a, i * blocks_per_atb, free_tail, highest, in_use);
                }
                i++;
                continue;
            }
            // a whole word of the same when it starts here, else this byte
            size_t n_bytes = 1;
            if (i % sizeof(uint32_t) == 0 && i + sizeof(uint32_t) <= end_atb &&
                table_word(atb + i) == bits * 0x01010101u) {
                n_bytes = sizeof(uint32_t);
            }
            if (bits == byte_of(kind_tail)) {
                if (free_tail) {
                    memset(atb + i, byte_of(kind_free), n_bytes);
                    pool_poison(block_ptr(a, i * blocks_per_atb), n_bytes * blocks_per_atb * bytes_per_block);
                } else {
                    in_use += n_bytes * blocks_per_atb;
                    highest = (i + n_bytes) * blocks_per_atb - 1;
                }
            }
            i += n_bytes;
        }
        // highest is 0 both for an empty area and for one whose only block
        // in use is block 0; the latter keeps its area below
        a->gc_last_used_block = highest;
        total += limit;
    }
    // Empty areas other than the first go back to the port allocator while
    // what remains still holds the live data at most half full.
    area_t *prev = &VL_STATE_MEM(area);
    area_t *a = prev->next;
    while (a != nullptr) {
        area_t *next = a->next;
        bool empty = a->gc_last_used_block == 0 && block_kind_of(a, 0) == kind_free;
        size_t blocks = area_blocks(a);
        if (empty && 2 * in_use <= total - blocks) {
            prev->next = next;
            total -= blocks;
            pool_unpoison(a->gc_pool_start, size_t(a->gc_pool_end - a->gc_pool_start));
            port_free(a);
        } else {
            prev = a;
        }
        a = next;
    }
    gc_blocks_in_use = in_use;
    VL_STATE_MEM(gc_last_free_area) = &VL_STATE_MEM(area);
    for (area_t *x = &VL_STATE_MEM(area); x != nullptr; x = x->next) {
        x->gc_last_free_atb_index = 0;
        memset(x->gc_free_run_atb_index, 0, sizeof(x->gc_free_run_atb_index));
    }
}

void gc_collect_end() {
    gc_deal_with_stack_overflow();
    mark_more_release();
    gc_run_finalisers();
    gc_sweep();
    VL_STATE_THREAD(gc_lock_depth) &= ~lock_collecting;
}

void gc_collect() {
    gc_collect_start();
    gc_helper_collect_regs_and_stack();
    for (gc_root_hook_t *h = gc_root_hooks; h != nullptr; h = h->next) {
        h->collect();
    }
    gc_collect_end();
}

void gc_sweep_all() {
    VL_STATE_THREAD(gc_lock_depth) |= lock_collecting;
    gc_run_finalisers();
    gc_sweep();
    VL_STATE_THREAD(gc_lock_depth) &= ~lock_collecting;
}

void gc_deinit() {
    gc_sweep_all();
    area_t *first = &VL_STATE_MEM(area);
    if (first->gc_pool_start != nullptr) {
        pool_unpoison(first->gc_pool_start, size_t(first->gc_pool_end - first->gc_pool_start));
    }
    memset(&VL_STATE_MEM(area), 0, sizeof(VL_STATE_MEM(area)));
    VL_STATE_MEM(gc_last_free_area) = nullptr;
}

// ---------------------------------------------------------------------------
// Growth

static bool gc_try_add_heap(size_t n_blocks) {
    size_t needed = compute_heap_size(n_blocks);
    size_t avail = port_heap_get_largest_free_size();
    if (needed > avail) {
        return false;
    }
    size_t size = vl_max(needed, compute_heap_size(gc_total_blocks()));
    size = vl_min(avail, size);
    void *region = port_malloc(size, false);
    if (region == nullptr) {
        return false;
    }
    gc_add(region, static_cast<byte *>(region) + size);
    return true;
}

// Growth after an automatic collection that left more than half of the
// heap in use (or a heap below the floor): the heap doubles, so that the
// next collection comes only after at least as much allocation as there is
// live data, and collecting stays a bounded share of the work. Only a
// region of the full doubled size is taken, so that growth ahead of need
// never empties the port allocator.
static void gc_grow_if_crowded(size_t n_blocks) {
    size_t total = gc_total_blocks();
    if (2 * gc_blocks_in_use <= total && total >= growth_floor_blocks) {
        return;
    }
    // as large as the rest of the heap, or as the request that started the
    // collection if that is larger
    size_t size = vl_max(compute_heap_size(total), compute_heap_size(n_blocks));
    if (size > port_heap_get_largest_free_size()) {
        return;
    }
    void *region = port_malloc(size, false);
    if (region != nullptr) {
        gc_add(region, static_cast<byte *>(region) + size);
    }
}

// ---------------------------------------------------------------------------
// Allocation

constexpr size_t no_run = SIZE_MAX;
constexpr size_t run_classes = VELLUM_GC_RUN_CLASSES;

// The shortest run of each size class. Every size up to 8 blocks (the
// strings, tuples and small buffers that make most requests) has a class of
// its own, so that the holes a collection leaves between live objects hold
// back only requests they are too small for; larger requests share classes
// by powers of two.
constexpr size_t run_class_min[] = {2, 3, 4, 5, 6, 7, 8, 16, 32, 64};
static_assert(sizeof(run_class_min) / sizeof(run_class_min[0]) == run_classes);

// Size class of a request of n >= 2 blocks: the last class whose shortest
// run is at most n.
static inline size_t run_class(size_t n) {
    size_t k = 0;
    while (k + 1 < run_classes && run_class_min[k + 1] <= n) {
        k++;
    }
    return k;
}

// The state of a search for a run of n >= 2 free blocks: the current run
// and, for each size class from the request's on, where the first run that
// reached it starts.
struct run_search_t {
    size_t n;
    size_t c;   // the request's size class
    size_t n_free;
    size_t run_start;
    size_t next_class;   // the next class the current run can reach
    size_t first[run_classes];

    run_search_t(size_t n_blocks) : n(n_blocks), c(run_class(n_blocks)), n_free(0), run_start(0), next_class(c) {
        for (size_t k = c; k < run_classes; k++) {
            first[k] = no_run;
        }
    }
    // k more free blocks from block b on; true once the run is long enough
    bool extend(size_t b, size_t k) {
        if (n_free == 0) {
            run_start = b;
            next_class = c;
        }
        n_free += k;
        while (next_class < run_classes && n_free >= run_class_min[next_class]) {
            if (first[next_class] == no_run) {
                first[next_class] = run_start;
            }
            next_class++;
        }
        return n_free >= n;
    }
    void cut() { n_free = 0; }
};

// The first free block of an area.
VL_ALWAYSINLINE static size_t find_block_in_area(area_t *a) {
    const size_t atb_len = a->gc_alloc_table_byte_len;
    const byte *atb = a->gc_alloc_table_start;
    size_t i = a->gc_last_free_atb_index;
    while (i < atb_len) {
        byte bits = atb[i];
        if (!none_free(bits, byte_low_bits)) {
            size_t b = i * blocks_per_atb + first_free(bits);
            a->gc_last_free_atb_index = (b + 1) / blocks_per_atb;
            return b;
        }
        i++;
        // past a full byte, whole words that are full too
        while (i + sizeof(uint32_t) <= atb_len && none_free(table_word(atb + i), entry_low_bits)) {
            i += sizeof(uint32_t);
        }
    }
    a->gc_last_free_atb_index = atb_len;
    return no_run;
}

// Finds n >= 2 consecutive free blocks in an area and returns the first, or
// no_run. Moves the start point of each size class from the request's on
// to the first free run of that class the search met (or past the run it
// took, or to the end), so that holes too small for a request are not
// walked again by every request of its size.
// The table is read a word (16 blocks) at a time where it is all free or
// has no free block, and otherwise a byte at a time: the free blocks at
// either end of a byte join the runs of its neighbours, and the only run of
// two or more that lies inside a byte is its middle pair.
static size_t find_run_in_area(area_t *a, size_t n) {
    const size_t atb_len = a->gc_alloc_table_byte_len;
    const byte *atb = a->gc_alloc_table_start;
    run_search_t s(n);
    size_t found = no_run;
    size_t i = vl_max(a->gc_last_free_atb_index, a->gc_free_run_atb_index[s.c]);
    while (i < atb_len) {
        const size_t b = i * blocks_per_atb;
        if (i + sizeof(uint32_t) <= atb_len) {
            uint32_t w = table_word(atb + i);
            if (w == word_of(kind_free)) {
                // a long free stretch: counted first, then added at once
                size_t j = i + sizeof(uint32_t);
                size_t wanted = s.n_free < n ? n - s.n_free : 0;
                while (j + sizeof(uint32_t) <= atb_len && (j - i) * blocks_per_atb < wanted &&
                       table_word(atb + j) == word_of(kind_free)) {
                    j += sizeof(uint32_t);
                }
                if (s.extend(b, (j - i) * blocks_per_atb)) {
                    found = s.run_start;
                    break;
                }
                i = j;
                continue;
            }
            if (none_free(w, entry_low_bits)) {
                s.cut();
                i += sizeof(uint32_t);
                continue;
            }
        }
        byte bits = atb[i++];
        if (bits == byte_of(kind_free)) {
            if (s.extend(b, blocks_per_atb)) {
                found = s.run_start;
                break;
            }
            continue;
        }
        if (none_free(bits, byte_low_bits)) {
            s.cut();
            continue;
        }
        size_t lead = free_lead(bits);
        size_t trail = free_trail(bits);
        if (lead > 0 && s.extend(b, lead)) {
            found = s.run_start;
            break;
        }
        s.cut();
        // blocks 1 and 2 (bits 2 to 5) free between used blocks 0 and 3
        if (lead == 0 && trail == 0 && (bits & 0x3C) == 0) {
            if (s.extend(b + 1, 2)) {
                found = s.run_start;
                break;
            }
            s.cut();
        }
        if (trail > 0 && s.extend(b + blocks_per_atb - trail, trail)) {
            found = s.run_start;
            break;
        }
    }
    for (size_t k = s.c; k < run_classes; k++) {
        size_t at;
        if (found == no_run) {
            at = s.first[k] == no_run ? atb_len : s.first[k] / blocks_per_atb;
        } else if (s.first[k] == no_run || s.first[k] == found) {
            // what is left of the run taken starts after it
            at = (found + n) / blocks_per_atb;
        } else {
            at = s.first[k] / blocks_per_atb;
        }
        a->gc_free_run_atb_index[k] = vl_max(a->gc_free_run_atb_index[k], at);
    }
    return found;
}

// The first run of n free blocks from gc_last_free_area on: returns its
// first block and sets *area, or returns no_run.
VL_ALWAYSINLINE static size_t find_free_run(size_t n_blocks, area_t **area) {
    for (area_t *a = VL_STATE_MEM(gc_last_free_area); a != nullptr; a = a->next) {
        size_t start_block = n_blocks == 1 ? find_block_in_area(a) : find_run_in_area(a, n_blocks);
        if (start_block != no_run) {
            *area = a;
            return start_block;
        }
    }
    return no_run;
}

// Makes the free run at start_block an allocation of n_bytes: a head and
// its tails, zero-filled past the first n_overwritten bytes (which the
// caller fills at once), with the finaliser and collect bits the flags ask
// for.
VL_ALWAYSINLINE static void *claim_run(area_t *a, size_t start_block, size_t n_blocks, size_t n_bytes,
                                       unsigned alloc_flags, size_t n_overwritten) {
    size_t end_block = start_block + n_blocks - 1;
    if (n_blocks == 1) {
        // only single-block searches prove there is no free block before
        // this area
        VL_STATE_MEM(gc_last_free_area) = a;
    }
    if (end_block > a->gc_last_used_block) {
        a->gc_last_used_block = end_block;
    }
    set_block_kind(a, start_block, kind_head);
    if (n_blocks > 1) {
        set_kind_range(a, start_block + 1, n_blocks - 1, kind_tail);
    }
    byte *ret = block_ptr(a, start_block);
    pool_unpoison(ret, n_blocks * bytes_per_block);
    memset(ret + n_overwritten, 0, n_blocks * bytes_per_block - n_overwritten);
    pool_expose(ret, n_blocks, n_bytes);
    if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
        set_table_bit(a->gc_finaliser_table_start, start_block);
    }
    if (alloc_flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) {
        clear_table_bit(a->gc_collect_table_start, start_block);
    } else {
        set_table_bit(a->gc_collect_table_start, start_block);
    }
    return ret;
}

// Searches the heap; when nothing fits, collects once (unless automatic
// collection is off), then grows the heap once.
VL_ALWAYSINLINE static void *gc_alloc_run(size_t n_bytes, unsigned alloc_flags, size_t n_overwritten) {
    size_t n_blocks = blocks_for(n_bytes);
    if (n_blocks == 0) {
        return nullptr;
    }
    if (VL_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    bool collected = !VL_STATE_MEM(gc_auto_collect_enabled);
    bool added = false;
#if VELLUM_GC_STRESS
    if (!collected) {
        gc_collect();
    }
#endif

    for (;;) {
        if (VL_STATE_MEM(gc_last_free_area) == nullptr) {
            vl_heap_missing();
        }
        area_t *a;
        size_t start_block = find_free_run(n_blocks, &a);
        if (start_block != no_run) {
            return claim_run(a, start_block, n_blocks, n_bytes, alloc_flags, n_overwritten);
        }
        if (!collected) {
            gc_collect();
            collected = true;
            gc_grow_if_crowded(n_blocks);
            continue;
        }
        if (added || !gc_try_add_heap(n_blocks)) {
            return nullptr;
        }
        added = true;
    }
}

void *gc_alloc(size_t n_bytes, unsigned alloc_flags) {
    return gc_alloc_run(n_bytes, alloc_flags, 0);
}

static void free_blocks_from(area_t *a, size_t block) {
    size_t n = 1 + kind_run_length(a, block + 1, SIZE_MAX, kind_tail);
    set_kind_range(a, block, n, kind_free);
    pool_poison(block_ptr(a, block), n * bytes_per_block);
}

// Moves the search start points back to a freed block where needed.
static void note_freed(area_t *a, size_t block) {
    if (a != VL_STATE_MEM(gc_last_free_area)) {
        VL_STATE_MEM(gc_last_free_area) = &VL_STATE_MEM(area);
    }
    size_t atb = block / blocks_per_atb;
    if (atb < a->gc_last_free_atb_index) {
        a->gc_last_free_atb_index = atb;
    }
    // The freed block may join the free blocks before it into a longer run,
    // which starts where those do. Looking back further than the longest
    // class minimum is not needed: so many free blocks were a run of every
    // class already, with the start points at or before them.
    constexpr size_t look_back = run_class_min[run_classes - 1] - 1;
    size_t start = block;
    while (start > 0 && block - start < look_back && block_kind_of(a, start - 1) == kind_free) {
        start--;
    }
    // Only the classes that the joined run is long enough for move back:
    // moving the others would send their searches over runs too short for them.
    size_t run_len = (block - start) + kind_run_length(a, block, look_back + 1, kind_free);
    size_t run_atb = start / blocks_per_atb;
    for (size_t k = 0; k < run_classes && run_class_min[k] <= run_len; k++) {
        a->gc_free_run_atb_index[k] = vl_min(a->gc_free_run_atb_index[k], run_atb);
    }
}

void gc_free(void *ptr) {
    if (VL_STATE_THREAD(gc_lock_depth) >= lock_level || ptr == nullptr) {
        return;
    }
    area_t *a = area_of(ptr);
    if (a == nullptr) {
        return;
    }
    size_t block = block_of(a, ptr);
    if (block_kind_of(a, block) != kind_head) {
        return;
    }
    clear_table_bit(a->gc_finaliser_table_start, block);
    free_blocks_from(a, block);
    note_freed(a, block);
}

size_t gc_nbytes(const void *ptr) {
    area_t *a = area_of(ptr);
    if (a == nullptr) {
        return 0;
    }
    size_t block = block_of(a, ptr);
    unsigned k = block_kind_of(a, block);
    if (k != kind_head && k != kind_mark) {
        return 0;
    }
    return (1 + kind_run_length(a, block + 1, SIZE_MAX, kind_tail)) * bytes_per_block;
}

bool gc_has_finaliser(const void *ptr) {
    area_t *a = area_of(ptr);
    return a != nullptr && table_bit(a->gc_finaliser_table_start, block_of(a, ptr));
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (VL_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    area_t *a = area_of(ptr);
    if (a == nullptr) {
        return nullptr;
    }
    size_t block = block_of(a, ptr);
    if (block_kind_of(a, block) != kind_head) {
        return nullptr;
    }
    size_t new_blocks = blocks_for(n_bytes);
    size_t n_blocks = 1 + kind_run_length(a, block + 1, SIZE_MAX, kind_tail);
    // the free blocks after it, as many as growing in place would take
    size_t n_free = 0;
    if (new_blocks > n_blocks) {
        n_free = kind_run_length(a, block + n_blocks, new_blocks - n_blocks, kind_free);
    }
    if (new_blocks == n_blocks) {
        pool_expose(static_cast<byte *>(ptr), new_blocks, n_bytes);
        return ptr;
    }
    if (new_blocks < n_blocks) {
        set_kind_range(a, block + new_blocks, n_blocks - new_blocks, kind_free);
        note_freed(a, block + new_blocks);
        pool_poison(block_ptr(a, block + new_blocks), (n_blocks - new_blocks) * bytes_per_block);
        pool_expose(static_cast<byte *>(ptr), new_blocks, n_bytes);
        return ptr;
    }
    if (n_blocks + n_free >= new_blocks) {
        set_kind_range(a, block + n_blocks, new_blocks - n_blocks, kind_tail);
        if (block + new_blocks - 1 > a->gc_last_used_block) {
            a->gc_last_used_block = block + new_blocks - 1;
        }
        pool_unpoison(block_ptr(a, block + n_blocks), (new_blocks - n_blocks) * bytes_per_block);
        memset(block_ptr(a, block + n_blocks), 0, (new_blocks - n_blocks) * bytes_per_block);
        pool_expose(static_cast<byte *>(ptr), new_blocks, n_bytes);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = 0;
    if (table_bit(a->gc_finaliser_table_start, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!table_bit(a->gc_collect_table_start, block)) {
        flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    // the old contents are copied over the start of the new block: only
    // the rest needs zeroing
    void *np = gc_alloc_run(n_bytes, flags, n_blocks * bytes_per_block);
    if (np == nullptr) {
        return nullptr;
    }
    // the whole of the old blocks moves, also what lay past its old size
    pool_unpoison(ptr, n_blocks * bytes_per_block);
    memcpy(np, ptr, n_blocks * bytes_per_block);
    // the old block's finaliser must not run: its object lives on in np
    clear_table_bit(a->gc_finaliser_table_start, block);
    gc_free(ptr);
    return np;
}

// ---------------------------------------------------------------------------

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    for (area_t *a = &VL_STATE_MEM(area); a != nullptr && a->gc_pool_start != nullptr; a = a->next) {
        size_t limit = area_blocks(a);
        info->total += size_t(a->gc_pool_end - a->gc_pool_start);
        size_t run_free = 0;
        size_t len = 0;
        bool in_alloc = false;
        auto finish = [&]() {
            if (in_alloc) {
                if (len == 1) {
                    info->num_1block++;
                } else if (len == 2) {
                    info->num_2block++;
                }
                if (len > info->max_block) {
                    info->max_block = len;
                }
            }
            in_alloc = false;
            len = 0;
        };
        for (size_t b = 0; b < limit; b++) {
            unsigned k = block_kind_of(a, b);
            if (k == kind_free) {
                finish();
                info->free++;
                run_free++;
                if (run_free > info->max_free) {
                    info->max_free = run_free;
                }
            } else {
                run_free = 0;
                info->used++;
                if (k == kind_tail) {
                    len++;
                } else {
                    finish();
                    in_alloc = true;
                    len = 1;
                }
            }
        }
        finish();
    }
    info->used *= bytes_per_block;
    info->free *= bytes_per_block;
    info->max_new_split = port_heap_get_largest_free_size();
}

// ---------------------------------------------------------------------------
// Python stack

void vl_pystack_init(void *start, void *end) {
    VL_STATE_THREAD(pystack_start) = static_cast<uint8_t *>(start);
    VL_STATE_THREAD(pystack_end) = static_cast<uint8_t *>(end);
    VL_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(start);
}

// Frames are stacked upwards, and vl_pystack_free simply moves the current position back to the
// given pointer, so releasing a frame also releases everything allocated after it. The memory is
// not cleared.
void *vl_pystack_alloc(size_t n_bytes) {
    // Rounding to 8 keeps later frames aligned relative to the stack start: 13 bytes take 16.
    n_bytes = (n_bytes + 7) & ~size_t(7);
    if (n_bytes > size_t(VL_STATE_THREAD(pystack_end) - VL_STATE_THREAD(pystack_cur))) {
        vl_raise_pystack_exhausted();
    }
    void *r = VL_STATE_THREAD(pystack_cur);
    VL_STATE_THREAD(pystack_cur) += n_bytes;
    return r;
}
