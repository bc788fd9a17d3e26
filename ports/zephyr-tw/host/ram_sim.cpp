// The simulated board's RAM: regions mapped at fixed addresses (sim.h),
// the operating system's heap inside the first of them, stack memory for
// threads and the firmware's main thread.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <sys/mman.h>

#include "lib/tlsf/tlsf.h"
#include "os/kernel.h"
#include "os/sys.h"
#include "ports/zephyr-tw/host/sim.h"
#include "ports/zephyr-tw/host/sim_internal.h"

namespace {

constexpr size_t GUARD = 4096;

struct mapping_t {
    uintptr_t base;
    size_t size;
    int prot;
    const char *name;
};

// The main stack window starts inaccessible; each run opens its own range.
constinit const mapping_t mappings[] = {
    {SIM_DTCM_BASE, SIM_DTCM_SIZE, PROT_READ | PROT_WRITE, "dtcm"},
    {SIM_OCRAM_BASE, SIM_OCRAM_SIZE, PROT_READ | PROT_WRITE, "ocram"},
    {SIM_SDRAM_BASE, SIM_SDRAM_SIZE, PROT_READ | PROT_WRITE, "sdram"},
    {SIM_THREAD_STACKS_BASE, SIM_THREAD_STACKS_SIZE, PROT_READ | PROT_WRITE, "thread stacks"},
    {SIM_MAIN_STACK_TOP - SIM_MAIN_STACK_WINDOW, SIM_MAIN_STACK_WINDOW, PROT_NONE, "main stack"},
};

// What the board reports as free RAM: every region, the OS heap's included
// (allocators above skip the one that holds it).
constinit const os_mem_region_t regions[] = {
    {SIM_DTCM_BASE, SIM_DTCM_SIZE, "dtcm"},
    {SIM_OCRAM_BASE, SIM_OCRAM_SIZE, "ocram"},
    {SIM_SDRAM_BASE, SIM_SDRAM_SIZE, "sdram"},
};
static_assert(sizeof(regions) / sizeof(regions[0]) <= OS_MEM_REGIONS_MAX);
static_assert(SIM_OS_HEAP_BASE >= SIM_DTCM_BASE && SIM_OS_HEAP_BASE + SIM_OS_HEAP_SIZE <= SIM_DTCM_BASE + SIM_DTCM_SIZE);

pthread_once_t ram_once = PTHREAD_ONCE_INIT;
bool ram_ok;

pthread_mutex_t os_heap_mutex = PTHREAD_MUTEX_INITIALIZER;
tlsf_t *os_heap;
pthread_mutex_t stacks_mutex = PTHREAD_MUTEX_INITIALIZER;
tlsf_t *stacks;

void map_all() {
    ram_ok = true;
    for (const mapping_t &m : mappings) {
        void *want = reinterpret_cast<void *>(m.base);
        void *got = mmap(want, m.size, m.prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (got != want) {
            // A kernel without MAP_FIXED_NOREPLACE treats the address as a
            // hint; a mapping elsewhere is as useless as none.
            if (got != MAP_FAILED) {
                munmap(got, m.size);
            }
            os_printk("ram: cannot map %s at 0x%08x (%u bytes): %s\n", m.name, unsigned(m.base), unsigned(m.size),
                got == MAP_FAILED ? strerror(errno) : "address taken");
            ram_ok = false;
            return;
        }
    }
    os_heap = tlsf_create_with_pool(reinterpret_cast<void *>(SIM_OS_HEAP_BASE), SIM_OS_HEAP_SIZE);
    stacks = tlsf_create_with_pool(reinterpret_cast<void *>(SIM_THREAD_STACKS_BASE), SIM_THREAD_STACKS_SIZE);
}

bool ram_ready() {
    pthread_once(&ram_once, map_all);
    return ram_ok;
}

}  // namespace

bool sim_ram_init() { return ram_ready(); }

size_t os_mem_regions(const os_mem_region_t **out) {
    if (!ram_ready()) {
        *out = nullptr;
        return 0;
    }
    *out = regions;
    return sizeof(regions) / sizeof(regions[0]);
}

// ---------------------------------------------------------------------------
// The OS heap

void *os_malloc(size_t size) {
    if (!ram_ready()) {
        return nullptr;
    }
    pthread_mutex_lock(&os_heap_mutex);
    void *p = tlsf_malloc(os_heap, size);
    pthread_mutex_unlock(&os_heap_mutex);
    return p;
}

void *os_realloc(void *ptr, size_t size) {
    if (!ram_ready()) {
        return nullptr;
    }
    pthread_mutex_lock(&os_heap_mutex);
    void *p = tlsf_realloc(os_heap, ptr, size);
    pthread_mutex_unlock(&os_heap_mutex);
    return p;
}

void os_free(void *ptr) {
    if (!ptr || !ram_ready()) {
        return;
    }
    pthread_mutex_lock(&os_heap_mutex);
    bool ok = tlsf_free(os_heap, ptr);
    pthread_mutex_unlock(&os_heap_mutex);
    if (!ok) {
        os_printk("os heap: free of %p, which is not a live block\n", ptr);
    }
}

void os_heap_region(uintptr_t *start, size_t *size) {
    *start = SIM_OS_HEAP_BASE;
    *size = SIM_OS_HEAP_SIZE;
}

// ---------------------------------------------------------------------------
// Thread stacks

void *sim_stack_alloc(size_t size) {
    if (!ram_ready()) {
        return nullptr;
    }
    pthread_mutex_lock(&stacks_mutex);
    void *p = tlsf_memalign(stacks, 16, size);
    pthread_mutex_unlock(&stacks_mutex);
    return p;
}

void sim_stack_free(void *stack) {
    if (!stack) {
        return;
    }
    pthread_mutex_lock(&stacks_mutex);
    tlsf_free(stacks, stack);
    pthread_mutex_unlock(&stacks_mutex);
}

// ---------------------------------------------------------------------------
// The main thread. Its reported stack is [SIM_MAIN_STACK_TOP - size,
// SIM_MAIN_STACK_TOP); below it lies host slack (see SIM_STACK_SLACK) and
// one inaccessible guard page, so an overflow faults at once instead of
// running into other memory.

namespace {

struct main_run_t {
    void (*entry)(void *);
    void *arg;
};

void main_trampoline(void *p) {
    main_run_t *run = static_cast<main_run_t *>(p);
    os_thread_priority_set(os_thread_self(), OS_MAIN_THREAD_PRIORITY);
    run->entry(run->arg);
}

}  // namespace

int sim_run_main_thread(void (*entry)(void *), void *arg, size_t stack_size) {
    if (!ram_ready()) {
        return -OS_ENOMEM;
    }
    if (stack_size == 0) {
        stack_size = sim_main_stack_size_option ? sim_main_stack_size_option : SIM_MAIN_STACK_SIZE;
    }
    stack_size = (stack_size + 15) & ~size_t(15);
    if (stack_size + SIM_STACK_SLACK + GUARD > SIM_MAIN_STACK_WINDOW) {
        return -OS_EINVAL;
    }
    uintptr_t window = SIM_MAIN_STACK_TOP - SIM_MAIN_STACK_WINDOW;
    uintptr_t report_start = SIM_MAIN_STACK_TOP - stack_size;
    uintptr_t run_start = (report_start - SIM_STACK_SLACK) & ~uintptr_t(GUARD - 1);
    // Fresh, zeroed pages for every run; everything below the slack stays
    // inaccessible, the guard page included.
    madvise(reinterpret_cast<void *>(window), SIM_MAIN_STACK_WINDOW, MADV_DONTNEED);
    mprotect(reinterpret_cast<void *>(window), SIM_MAIN_STACK_WINDOW, PROT_NONE);
    if (mprotect(reinterpret_cast<void *>(run_start), SIM_MAIN_STACK_TOP - run_start, PROT_READ | PROT_WRITE) != 0) {
        return -OS_ENOMEM;
    }
    static os_thread_t main_thread;
    main_run_t run{entry, arg};
    int r = sim_thread_start(&main_thread, reinterpret_cast<void *>(run_start), SIM_MAIN_STACK_TOP - run_start,
        report_start, stack_size, main_trampoline, &run, OS_MAIN_THREAD_PRIORITY, "main");
    if (r != 0) {
        return r;
    }
    return os_thread_join(&main_thread, OS_FOREVER);
}
