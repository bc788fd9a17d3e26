// The processor: clock, identity and the reason of the last reset.
#pragma once

#include <cstdint>

#include "py/obj.h"

constexpr size_t COMMON_HAL_MCU_PROCESSOR_UID_LENGTH = 32;

// Values of microcontroller.ResetReason.
enum mcu_reset_reason_t : uint8_t {
    RESET_REASON_POWER_ON = 0,
    RESET_REASON_BROWNOUT = 1,
    RESET_REASON_SOFTWARE = 2,
    RESET_REASON_DEEP_SLEEP_ALARM = 3,
    RESET_REASON_RESET_PIN = 4,
    RESET_REASON_WATCHDOG = 5,
    RESET_REASON_UNKNOWN = 6,
    RESET_REASON_RESCUE_DEBUG = 7,
};

struct mcu_processor_obj_t {
    vl_obj_base_t base;
};

uint32_t common_hal_mcu_processor_get_frequency();
// NaN when the board cannot measure it.
float common_hal_mcu_processor_get_temperature();
float common_hal_mcu_processor_get_voltage();
// Fills COMMON_HAL_MCU_PROCESSOR_UID_LENGTH bytes; missing bytes are 0.
void common_hal_mcu_processor_get_uid(uint8_t *raw_id);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason();
