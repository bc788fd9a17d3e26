// Two-level segregated fit allocator: constant-time malloc and free over
// memory pools added at run time.
//
// Free blocks sit in lists indexed by two levels: the first level is the
// power of two below the block size, the second splits that range into
// TLSF_SL_COUNT equal steps. Two bitmaps record which lists are non-empty,
// so finding a list that can satisfy a request is a couple of find-first-set
// operations. Adjacent free blocks are always merged.
//
// The allocator keeps its control record in memory the caller gives it and
// takes no locks: callers that share an allocator between threads serialise
// the calls themselves.
#pragma once

#include <cstddef>
#include <cstdint>

struct tlsf_t;

constexpr size_t TLSF_ALIGN = 8;          // every block is this aligned
constexpr size_t TLSF_MAX_POOLS = 8;
// Bytes a pool loses to bookkeeping: the header of its first block and the
// end-of-pool marker.
constexpr size_t TLSF_POOL_OVERHEAD = 16;
// Bytes each allocation costs beyond its usable size (its header).
constexpr size_t TLSF_BLOCK_OVERHEAD = 8;

// Bytes of the control record that tlsf_create places at the start of mem.
size_t tlsf_size();
// Creates an allocator with no pools in mem (at least tlsf_size() bytes,
// 8-byte aligned); null when mem is null or misaligned.
tlsf_t *tlsf_create(void *mem);
// Creates an allocator whose control record takes the start of [mem,
// mem + bytes) and whose first pool is the rest; null when it does not fit.
tlsf_t *tlsf_create_with_pool(void *mem, size_t bytes);

// Adds [mem, mem + bytes) as a pool (trimmed to 8-byte alignment). Returns
// false when the range is too small to hold one block, when the allocator
// already has TLSF_MAX_POOLS pools, or when it overlaps an existing pool.
// Pools larger than the biggest block the allocator can describe are
// trimmed to it.
bool tlsf_add_pool(tlsf_t *t, void *mem, size_t bytes);
size_t tlsf_pool_count(const tlsf_t *t);
// True when p lies inside one of the pools.
bool tlsf_in_pool(const tlsf_t *t, const void *p);

// Returns an 8-byte aligned block of at least size bytes, or null. size 0
// gives the smallest block.
void *tlsf_malloc(tlsf_t *t, size_t size);
// As tlsf_malloc, aligned to align (a power of two); null for other aligns.
void *tlsf_memalign(tlsf_t *t, size_t align, size_t size);
// Resizes in place when the block or its free neighbour allows, else moves
// the contents to a new block. ptr null behaves as malloc; size 0 frees
// and returns null. On failure returns null and leaves ptr untouched.
void *tlsf_realloc(tlsf_t *t, void *ptr, size_t size);
// Frees a block. Null is ignored. Returns false (and changes nothing) when
// ptr is visibly not a live block of this allocator: outside the pools,
// misaligned, already free or with a damaged header.
bool tlsf_free(tlsf_t *t, void *ptr);

// Usable bytes of a live block (at least what was asked for).
size_t tlsf_block_size(const void *ptr);
// The largest size a tlsf_malloc would succeed for now; 0 when nothing is free.
size_t tlsf_largest_free(const tlsf_t *t);
// Sum of the usable bytes of all free blocks.
size_t tlsf_free_bytes(const tlsf_t *t);
// Walks every pool and list and checks the allocator's invariants; returns
// the number of faults found (0 for a sound allocator).
int tlsf_check(const tlsf_t *t);
