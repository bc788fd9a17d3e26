// SPIDevice: lock, configure and chip select around a with block.
#include "shared-module/mossgate_bus_device/SPIDevice.h"

#include "py/objstr.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/vm.h"

void common_hal_mossgate_bus_device_spidevice_construct(mossgate_bus_device_spidevice_obj_t *self, vl_obj_t spi,
                                                        digitalio_digitalinout_obj_t *cs, bool cs_active_value,
                                                        uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                                        uint8_t extra_clocks) {
    self->spi = spi;
    self->baudrate = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    self->extra_clocks = extra_clocks;
    self->chip_select = cs;
    self->cs_active_value = cs_active_value;
    if (cs != nullptr) {
        common_hal_digitalio_digitalinout_switch_to_output(cs, true, DRIVE_MODE_PUSH_PULL);
    }
}

vl_obj_t common_hal_mossgate_bus_device_spidevice_enter(mossgate_bus_device_spidevice_obj_t *self) {
    for (;;) {
        vl_obj_t dest[2];
        vl_load_method(self->spi, VL_QSTR_try_lock, dest);
        if (vl_obj_is_true(vl_call_method_n_kw(0, 0, dest))) {
            break;
        }
        // runs background work and raises a pending interrupt at once
        vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
    vl_obj_t call[2 + 8];
    vl_load_method(self->spi, VL_QSTR_configure, call);
    call[2] = VL_OBJ_NEW_QSTR(VL_QSTR_baudrate);
    call[3] = vl_obj_new_int_from_uint(self->baudrate);
    call[4] = VL_OBJ_NEW_QSTR(VL_QSTR_polarity);
    call[5] = VL_OBJ_NEW_SMALL_INT(self->polarity);
    call[6] = VL_OBJ_NEW_QSTR(VL_QSTR_phase);
    call[7] = VL_OBJ_NEW_SMALL_INT(self->phase);
    call[8] = VL_OBJ_NEW_QSTR(VL_QSTR_bits);
    call[9] = VL_OBJ_NEW_SMALL_INT(8);
    vl_call_method_n_kw(0, 4, call);
    if (self->chip_select != nullptr) {
        common_hal_digitalio_digitalinout_set_value(self->chip_select, self->cs_active_value);
    }
    return self->spi;
}

void common_hal_mossgate_bus_device_spidevice_exit(mossgate_bus_device_spidevice_obj_t *self) {
    if (self->chip_select != nullptr) {
        common_hal_digitalio_digitalinout_set_value(self->chip_select, !self->cs_active_value);
    }
    if (self->extra_clocks != 0) {
        static constexpr uint8_t ones[1] = {0xFF};
        vl_obj_t buffer = vl_obj_new_bytes(ones, 1);
        for (unsigned i = 0; i < (self->extra_clocks + 7u) / 8u; i++) {
            vl_obj_t call[3];
            vl_load_method(self->spi, VL_QSTR_write, call);
            call[2] = buffer;
            vl_call_method_n_kw(1, 0, call);
        }
    }
    vl_obj_t dest[2];
    vl_load_method(self->spi, VL_QSTR_unlock, dest);
    vl_call_method_n_kw(0, 0, dest);
}
