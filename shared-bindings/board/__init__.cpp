// The board's bus objects: static records made from the RTOS devices of the
// board's description on first use, never reset between runs.
#include "shared-bindings/board/__init__.h"

#include "os/device.h"
#include "os/os_error.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/UART.h"

namespace {

// Hands out one I2C and one UART object, each built in static storage by the first call that asks
// for it. A made flag beside each record sends later calls straight to the same object. The Python
// functions at the end only forward to the common_hal ones.
constexpr const char *I2C_DEVICE = "i2c@40c34000";
constexpr const char *UART_DEVICE = "uart@4007c000";
constexpr uint32_t UART_RX_BUFFER_SIZE = 128;

busio_i2c_obj_t i2c_obj;
bool i2c_made;
busio_uart_obj_t uart_obj;
uint8_t uart_rx_buffer[UART_RX_BUFFER_SIZE];
bool uart_made;

// Returns only with a device in hand; a failed lookup raises, so callers need no null test.
const os_device_t *board_device(const char *name) {
    const os_device_t *dev = os_device_get_binding(name);
    if (dev == nullptr) {
        raise_zephyr_error(-OS_ENODEV);
    }
    return dev;
}

}  // namespace

vl_obj_t common_hal_board_create_i2c() {
    if (!i2c_made) {
        const os_device_t *dev = board_device(I2C_DEVICE);
        // The record is static and not allocated as an object, so its type has to be filled in by
        // hand.
        i2c_obj.base.type = &busio_i2c_type;
        common_hal_busio_i2c_construct_from_device(&i2c_obj, dev);
        // Set last: if the lookup or the construction raises, the flag stays false and the next
        // call tries again.
        i2c_made = true;
    }
    return VL_OBJ_FROM_PTR(&i2c_obj);
}

vl_obj_t common_hal_board_create_uart() {
    if (!uart_made) {
        const os_device_t *dev = board_device(UART_DEVICE);
        uart_obj.base.type = &busio_uart_type;
        // The receive buffer is static like the object that uses it, so it lasts as long as the
        // UART does.
        common_hal_busio_uart_construct_from_device(&uart_obj, dev, UART_RX_BUFFER_SIZE, uart_rx_buffer);
        uart_made = true;
    }
    return VL_OBJ_FROM_PTR(&uart_obj);
}

__attribute__((weak)) vl_obj_t common_hal_board_create_i2sout() {
    // stand-in until the real one is linked
    vl_raise_type(&vl_type_NotImplementedError);
}

static vl_obj_t board_i2c() {
    return common_hal_board_create_i2c();
}
VL_DEFINE_CONST_FUN_OBJ_0(board_i2c_obj, board_i2c);

static vl_obj_t board_uart() {
    return common_hal_board_create_uart();
}
VL_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, board_uart);

static vl_obj_t board_i2sout() {
    return common_hal_board_create_i2sout();
}
VL_DEFINE_CONST_FUN_OBJ_0(board_i2sout_obj, board_i2sout);
