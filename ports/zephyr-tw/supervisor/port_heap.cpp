// The port allocator (see port_heap.h) and the stack bounds of the
// calling thread.
#include "ports/zephyr-tw/supervisor/port_heap.h"

#include "lib/tlsf/tlsf.h"
#include "os/kernel.h"
#include "os/sys.h"

namespace {

// Serves memory from one TLSF heap spread over several RAM regions, with the OS heap as second
// source. port_heap_init sets heap once, and a non-null heap then tells the other calls that TLSF
// and its mutex may be used. Blocks carry no owner mark, so port_free decides by address, and
// tlsf_used changes under the mutex together with the allocation or free it accounts for.
constexpr size_t MIN_REGION = 1024;
constexpr size_t NO_POOLS_LARGEST = 65536;

// Written only by port_heap_init, before any other thread allocates.
tlsf_t *heap;
os_mutex_t heap_mutex;
size_t tlsf_used;

bool in_tlsf(const void *p) { return heap && tlsf_in_pool(heap, p); }

}  // namespace

void port_heap_init() {
    if (heap) {
        return;
    }
    const os_mem_region_t *regions;
    size_t n = os_mem_regions(&regions);
    uintptr_t os_start;
    size_t os_size;
    os_heap_region(&os_start, &os_size);
    tlsf_t *t = nullptr;
    for (size_t i = 0; i < n; i++) {
        const os_mem_region_t &r = regions[i];
        // Two half-open ranges overlap when each starts before the other ends, so a region that
        // merely touches the OS heap is kept.
        bool holds_os_heap = os_size && os_start < r.start + r.size && r.start < os_start + os_size;
        if (r.size < MIN_REGION || holds_os_heap) {
            continue;
        }
        void *mem = reinterpret_cast<void *>(r.start);
        if (!t) {
            t = tlsf_create_with_pool(mem, r.size);
        } else if (!tlsf_add_pool(t, mem, r.size)) {
            os_printk("port heap: region %s not added\n", r.name ? r.name : "?");
        }
    }
    os_mutex_init(&heap_mutex);
    // Set last, because a non-null heap lets callers lock the mutex, which must be initialised by
    // then.
    heap = t;
}

void *port_malloc(size_t size, bool dma_capable) {
    void *p = nullptr;
    if (heap) {
        os_mutex_lock(&heap_mutex, OS_FOREVER);
        p = tlsf_malloc(heap, size);
        if (p) {
            // Adds the block's size rather than the requested one, so port_free can subtract the
            // same figure.
            tlsf_used += tlsf_block_size(p);
        }
        os_mutex_unlock(&heap_mutex);
    }
    return p ? p : os_malloc(size);
}

void port_free(void *p) {
    if (!p) {
        return;
    }
    if (os_heap_contains(p)) {
        os_free(p);
        return;
    }
    if (!in_tlsf(p)) {
        os_printk("port heap: free of %p, which it did not allocate\n", p);
        return;
    }
    os_mutex_lock(&heap_mutex, OS_FOREVER);
    // Read before the free, while the block is still allocated; it is subtracted only if tlsf_free
    // accepts the pointer.
    size_t size = tlsf_block_size(p);
    if (tlsf_free(heap, p)) {
        tlsf_used -= size;
    } else {
        os_printk("port heap: free of %p, which is not a live block\n", p);
    }
    os_mutex_unlock(&heap_mutex);
}

size_t port_heap_get_largest_free_size() {
    if (!heap) {
        return NO_POOLS_LARGEST;
    }
    os_mutex_lock(&heap_mutex, OS_FOREVER);
    size_t largest = tlsf_largest_free(heap);
    os_mutex_unlock(&heap_mutex);
    return largest;
}

size_t port_heap_get_used() {
    if (!heap) {
        return 0;
    }
    os_mutex_lock(&heap_mutex, OS_FOREVER);
    size_t used = tlsf_used;
    os_mutex_unlock(&heap_mutex);
    return used;
}

uint32_t *port_stack_get_top() {
    uintptr_t start;
    size_t size;
    os_thread_stack_info(&start, &size);
    return reinterpret_cast<uint32_t *>(start + size);
}

size_t port_stack_get_limit() {
    uintptr_t start;
    size_t size;
    os_thread_stack_info(&start, &size);
    return size;
}
