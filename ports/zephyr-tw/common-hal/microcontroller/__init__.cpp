// Chip-wide control on the operating system's scheduler and interrupt mask.
#include "common-hal/microcontroller/__init__.h"

#include "os/kernel.h"
#include "os/sys.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"

namespace {

// Changed only by the thread that holds the disable (or an interrupt
// handler, which nests inside it).
uint32_t nesting_count;
uint32_t saved_mask;

}  // namespace

void common_hal_mcu_delay_us(uint32_t) {
    // The board gives no way to wait this precisely; nothing is done.
}

void common_hal_mcu_disable_interrupts() {
    if (nesting_count == 0) {
        if (!os_is_in_isr()) {
            os_sched_lock();
        }
        saved_mask = os_irq_mask_set(OS_IRQ_MASK_LEVEL);
    }
    nesting_count++;
}

void common_hal_mcu_enable_interrupts() {
    if (nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    nesting_count--;
    if (nesting_count == 0) {
        os_irq_mask_restore(saved_mask);
        if (!os_is_in_isr()) {
            os_sched_unlock();
        }
    }
}

uint32_t common_hal_mcu_interrupt_nesting() {
    return nesting_count;
}

void common_hal_mcu_on_next_reset(mcu_runmode_t runmode) {
    if (runmode == RUNMODE_SAFE_MODE) {
        safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    }
    // NORMAL, UF2 and BOOTLOADER: this board starts the same way whatever
    // is asked.
}

void common_hal_mcu_reset() {
    filesystem_flush();
    os_reboot_warm();
}
