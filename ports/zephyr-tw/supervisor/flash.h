// The drive's flash layer: 512-byte blocks over the "tallow" flash area,
// with a write cache of one erase page.
//
// Flash block n is the area's bytes [n * 512, n * 512 + 512). The last two
// erase pages of the area are the journal page and the scratch page, never
// part of the drive. Writes to a page that is not erased are collected in
// the cache (RAM buffers from the port allocator, or the scratch page when
// RAM is short) and written back through a copy in the scratch page that a
// journal record marks complete, so that a power cut at any flash operation
// leaves the page either as it was or as written (the sequence is described
// in flash.cpp and docs/flash.md). Every operation holds one recursive
// mutex for its whole duration, so the USB thread and the interpreter thread
// may both use the layer.
//
// Results are 0 or a negative OS error; diagnostics go to the OS log.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the area and sets up the row flags; only the first call does work.
// Finishes a write-back that a power cut interrupted. Without an area (or
// without memory for the row flags) the drive has no blocks and every block
// operation fails. A volume made when the drive still ended at the scratch
// page keeps that size, without the journal (said in the log).
void supervisor_flash_init();
// A new volume is about to be made: a drive that kept the older size
// without the journal takes the journal page back, so the block count
// shrinks by one page. Call before formatting.
void supervisor_flash_prepare_new_volume();
uint32_t supervisor_flash_get_block_size();
uint32_t supervisor_flash_get_block_count();
int supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count);
int supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count);
// Write back the cached page and keep the RAM cache.
int port_internal_flash_flush();
// Write back the cached page and free the RAM cache. When the write-back
// fails the cache is kept, so that its data is not lost.
int supervisor_flash_release_cache();

// The layer's mutex, for callers that must make a flush and their own state
// change one step (see supervisor_flash_flush). Recursive.
void supervisor_flash_lock();
void supervisor_flash_unlock();

// Forget all state without writing anything back, as a power loss does.
// The next supervisor_flash_init starts afresh. For the simulator's tests.
void supervisor_flash_deinit();
