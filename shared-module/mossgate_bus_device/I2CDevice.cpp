// I2CDevice: locking through the bus's own methods and the probe at
// construction.
#include "shared-module/mossgate_bus_device/I2CDevice.h"

#include "common-hal/busio/wait.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/vm.h"

// Slots 0 and 1 of the array receive the method and its self, and the arguments follow, so n_args
// may be at most 4.
static vl_obj_t call_bus(vl_obj_t bus, qstr method, size_t n_args, const vl_obj_t *args) {
    vl_obj_t call[2 + 4];
    vl_load_method(bus, method, call);
    for (size_t i = 0; i < n_args; i++) {
        call[2 + i] = args[i];
    }
    return vl_call_method_n_kw(n_args, 0, call);
}

void common_hal_mossgate_bus_device_i2cdevice_construct(mossgate_bus_device_i2cdevice_obj_t *self, vl_obj_t i2c,
                                                        uint8_t device_address) {
    self->i2c = i2c;
    self->device_address = device_address;
}

void common_hal_mossgate_bus_device_i2cdevice_lock(mossgate_bus_device_i2cdevice_obj_t *self) {
    while (!vl_obj_is_true(call_bus(self->i2c, VL_QSTR_try_lock, 0, nullptr))) {
        // Background work keeps running while another holder has the bus.
        background_callback_run_all();
        if (vl_hal_is_interrupted()) {
            return;
        }
    }
}

void common_hal_mossgate_bus_device_i2cdevice_unlock(mossgate_bus_device_i2cdevice_obj_t *self) {
    call_bus(self->i2c, VL_QSTR_unlock, 0, nullptr);
}

void common_hal_mossgate_bus_device_i2cdevice_probe_for_device(mossgate_bus_device_i2cdevice_obj_t *self) {
    common_hal_mossgate_bus_device_i2cdevice_lock(self);
    bool found;
    nlr_buf_t nlr;
    // nlr_push gives 0 on the first pass; an exception raised by the probe comes back here with a
    // non-zero value and takes the else branch.
    if (nlr_push(&nlr) == 0) {
        vl_obj_t addr = VL_OBJ_NEW_SMALL_INT(self->device_address);
        found = vl_obj_is_true(call_bus(self->i2c, VL_QSTR_probe, 1, &addr));
        // The handler must be removed before this block is left normally; a raise has already
        // removed it.
        nlr_pop();
    } else {
        // the bus stays usable when the probe fails
        common_hal_mossgate_bus_device_i2cdevice_unlock(self);
        // Raises the same exception again, now that the lock is released.
        nlr_jump(nlr.ret_val);
    }
    common_hal_mossgate_bus_device_i2cdevice_unlock(self);
    // Tested only after the unlock, so this error does not leave the bus locked.
    if (!found) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("No I2C device at address: 0x%x"), unsigned(self->device_address));
    }
}

// kw_names and bounds run in pairs: for buffer b, entry 2b is the first bound and 2b + 1 the
// second. The array size limits n_leading to 3 and n_buffers to 2.
void mossgate_bus_device_call(vl_obj_t bus, qstr method, const vl_obj_t *leading, size_t n_leading,
                              const qstr *kw_names, const vl_int_t *bounds, size_t n_buffers) {
    // method, self, up to 3 positional values, up to 4 keyword pairs
    vl_obj_t call[2 + 3 + 8];
    vl_load_method(bus, method, call);
    size_t n = 2;
    for (size_t i = 0; i < n_leading; i++) {
        call[n++] = leading[i];
    }
    size_t n_kw = 0;
    for (size_t b = 0; b < n_buffers; b++) {
        call[n++] = VL_OBJ_NEW_QSTR(kw_names[2 * b]);
        call[n++] = vl_obj_new_int(bounds[2 * b]);
        n_kw++;
    }
    for (size_t b = 0; b < n_buffers; b++) {
        // A second bound of 2147483647 is left out of the call. With one leading value and bounds
        // {0, 4}, slots 2 to 6 are filled and n_kw is 2; with {0, 2147483647}, slots 2 to 4 and
        // n_kw is 1.
        if (bounds[2 * b + 1] != 2147483647) {
            call[n++] = VL_OBJ_NEW_QSTR(kw_names[2 * b + 1]);
            call[n++] = vl_obj_new_int(bounds[2 * b + 1]);
            n_kw++;
        }
    }
    // n_kw counts name and value pairs, not slots.
    vl_call_method_n_kw(n_leading, n_kw, call);
}
