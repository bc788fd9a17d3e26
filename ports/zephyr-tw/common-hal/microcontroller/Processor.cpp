// The processor of this board: a fixed clock, no temperature sensor or
// voltage monitor, and the identifier from the hardware-information
// service.
#include "common-hal/microcontroller/Processor.h"

#include <cstring>

#include "os/sys.h"

uint32_t common_hal_mcu_processor_get_frequency() {
    return 996000000;
}

float common_hal_mcu_processor_get_temperature() {
    return 0.0f;
}

float common_hal_mcu_processor_get_voltage() {
    return 3.3f;
}

void common_hal_mcu_processor_get_uid(uint8_t *raw_id) {
    memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    int len = os_hwinfo_get_device_id(raw_id, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    if (len < 0) {
        os_printk("UID retrieval failed: %d\n", len);
        len = 0;
    }
    if (size_t(len) < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH) {
        os_printk("UID shorter %d than defined length %d\n", len, int(COMMON_HAL_MCU_PROCESSOR_UID_LENGTH));
    }
}

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason() {
    return RESET_REASON_UNKNOWN;
}
