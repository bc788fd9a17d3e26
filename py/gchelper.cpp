// Conservative root scan of the machine context: the callee-saved registers
// are stored into an array on the stack by a few instructions of inline
// assembly (no dependence on any jmp_buf layout), then the whole native
// stack from there to the recorded top is scanned.
#include "py/gc.h"

#if defined(__i386__)
#define GC_HELPER_NREGS 4
static inline __attribute__((always_inline)) void gc_helper_get_regs(uintptr_t *regs) {
    __asm__ volatile(
        "movl %%ebx, 0(%0)\n\t"
        "movl %%esi, 4(%0)\n\t"
        "movl %%edi, 8(%0)\n\t"
        "movl %%ebp, 12(%0)\n\t"
        :
        : "r"(regs)
        : "memory");
}
#elif defined(__arm__) && defined(__thumb2__)
#define GC_HELPER_NREGS 8
static inline __attribute__((always_inline)) void gc_helper_get_regs(uintptr_t *regs) {
    __asm__ volatile(
        "str r4, [%0, #0]\n\t"
        "str r5, [%0, #4]\n\t"
        "str r6, [%0, #8]\n\t"
        "str r7, [%0, #12]\n\t"
        "str r8, [%0, #16]\n\t"
        "str r9, [%0, #20]\n\t"
        "str r10, [%0, #24]\n\t"
        "str r11, [%0, #28]\n\t"
        :
        : "r"(regs)
        : "memory");
}
#else
#error "no register capture for this architecture"
#endif

VL_NO_SANITIZE_ADDRESS VL_NOINLINE void gc_helper_collect_regs_and_stack() {
    uintptr_t regs[GC_HELPER_NREGS];
    gc_helper_get_regs(regs);
    void **sp = reinterpret_cast<void **>(regs);
    void **top = reinterpret_cast<void **>(VL_STATE_THREAD(stack_top));
    if (top > sp) {
        gc_collect_root(sp, size_t(top - sp));
    }
}
