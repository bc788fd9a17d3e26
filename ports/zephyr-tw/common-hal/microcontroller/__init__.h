// Chip-wide control: delays, the nestable interrupt disable, the run mode
// of the next reset and the reset itself.
#pragma once

#include <cstdint>

// Values of microcontroller.RunMode.
enum mcu_runmode_t : uint8_t {
    RUNMODE_UF2 = 0,
    RUNMODE_NORMAL = 1,
    RUNMODE_SAFE_MODE = 2,
    RUNMODE_BOOTLOADER = 3,
};

void common_hal_mcu_delay_us(uint32_t delay);
// Nestable: the first disable locks the scheduler (outside interrupts) and
// masks interrupts; the matching last enable undoes both. An enable without
// a disable resets into safe mode.
void common_hal_mcu_disable_interrupts();
void common_hal_mcu_enable_interrupts();
// How deep the disables are nested (0 when interrupts are enabled).
uint32_t common_hal_mcu_interrupt_nesting();
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode);
// Flushes the drive and reboots; does not return.
[[noreturn]] void common_hal_mcu_reset();
