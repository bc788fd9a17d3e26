// The port allocator: memory outside the collected heap, from a TLSF
// allocator over the board's free RAM regions, falling back to the
// operating system's heap. Thread-safe; not for interrupt handlers.
#pragma once

#include <cstddef>
#include <cstdint>

// Adds every free RAM region of at least 1024 bytes that does not hold the
// OS heap as a TLSF pool (the first one also holds the allocator's control
// record). Call once at start-up, before other threads allocate.
void port_heap_init();

// TLSF first, then the OS heap; 8-byte aligned, null when neither can serve
// the request. All of this board's RAM is reachable by its DMA engines, so
// dma_capable changes nothing.
void *port_malloc(size_t size, bool dma_capable);
// Returns p to whichever allocator owns it (the OS heap's blocks are told
// apart by its region); null is ignored, a pointer neither allocator handed
// out is refused with a log line.
void port_free(void *p);

// The largest block TLSF could hand out now; 65536 while it has no pools.
size_t port_heap_get_largest_free_size();
// Usable bytes of the TLSF blocks now in use.
size_t port_heap_get_used();

// The calling thread's stack: its top (highest address, where it starts
// growing down) and its size in bytes.
uint32_t *port_stack_get_top();
size_t port_stack_get_limit();
