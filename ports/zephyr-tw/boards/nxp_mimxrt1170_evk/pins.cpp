// The board module of the i.MX RT1170 evaluation kit: its pin names, in
// table order (a pin's first name here is the one it prints as), and its
// bus objects.
#include "common-hal/microcontroller/pins.h"
#include "py/objmodule.h"
#include "shared-bindings/board/__init__.h"

// Maps each name a script can read from the board module to a constant object: first two string
// entries, then pins, then bus objects. Several names may lead to one object, and these are plain
// aliases: SAI1 and I2SOUT are the same output, and four names reach board_i2c_obj, so whatever
// state that object holds is shared by all four. Row order carries meaning among the aliases of a
// pin: pin_PGPIO9_03 prints as USER_LED_D6 although LED, LED0 and D3 also name it, and moving the
// LED row above would change that. The table is constinit, so every entry has to be a compile-time
// constant.
static constinit const vl_rom_map_elem_t board_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_board)},
    {VL_ROM_QSTR(VL_QSTR_board_id), VL_ROM_QSTR(VL_QSTR_nxp_mimxrt1170_evk)},
    {VL_ROM_QSTR(VL_QSTR_D1), VL_ROM_PTR(&pin_PGPIO11_11)},
    {VL_ROM_QSTR(VL_QSTR_D0), VL_ROM_PTR(&pin_PGPIO11_12)},
    {VL_ROM_QSTR(VL_QSTR_D2), VL_ROM_PTR(&pin_PGPIO11_13)},
    {VL_ROM_QSTR(VL_QSTR_CAM_RESETB), VL_ROM_PTR(&pin_PGPIO11_15)},
    {VL_ROM_QSTR(VL_QSTR_D14), VL_ROM_PTR(&pin_PGPIO12_04)},
    {VL_ROM_QSTR(VL_QSTR_D15), VL_ROM_PTR(&pin_PGPIO12_05)},
    {VL_ROM_QSTR(VL_QSTR_USER_SW7), VL_ROM_PTR(&pin_PGPIO13_00)},
    {VL_ROM_QSTR(VL_QSTR_D6), VL_ROM_PTR(&pin_PGPIO8_31)},
    {VL_ROM_QSTR(VL_QSTR_D9), VL_ROM_PTR(&pin_PGPIO9_00)},
    {VL_ROM_QSTR(VL_QSTR_USER_LED_D6), VL_ROM_PTR(&pin_PGPIO9_03)},
    {VL_ROM_QSTR(VL_QSTR_LED), VL_ROM_PTR(&pin_PGPIO9_03)},
    {VL_ROM_QSTR(VL_QSTR_LED0), VL_ROM_PTR(&pin_PGPIO9_03)},
    {VL_ROM_QSTR(VL_QSTR_D3), VL_ROM_PTR(&pin_PGPIO9_03)},
    {VL_ROM_QSTR(VL_QSTR_D5), VL_ROM_PTR(&pin_PGPIO9_04)},
    {VL_ROM_QSTR(VL_QSTR_D4), VL_ROM_PTR(&pin_PGPIO9_05)},
    {VL_ROM_QSTR(VL_QSTR_D8), VL_ROM_PTR(&pin_PGPIO9_06)},
    {VL_ROM_QSTR(VL_QSTR_A5), VL_ROM_PTR(&pin_PGPIO9_07)},
    {VL_ROM_QSTR(VL_QSTR_A4), VL_ROM_PTR(&pin_PGPIO9_08)},
    {VL_ROM_QSTR(VL_QSTR_A0), VL_ROM_PTR(&pin_PGPIO9_09)},
    {VL_ROM_QSTR(VL_QSTR_A1), VL_ROM_PTR(&pin_PGPIO9_10)},
    {VL_ROM_QSTR(VL_QSTR_A2), VL_ROM_PTR(&pin_PGPIO9_11)},
    {VL_ROM_QSTR(VL_QSTR_A3), VL_ROM_PTR(&pin_PGPIO9_12)},
    {VL_ROM_QSTR(VL_QSTR_D7), VL_ROM_PTR(&pin_PGPIO9_13)},
    {VL_ROM_QSTR(VL_QSTR_USER_LED_D34), VL_ROM_PTR(&pin_PGPIO9_25)},
    {VL_ROM_QSTR(VL_QSTR_LED1), VL_ROM_PTR(&pin_PGPIO9_25)},
    {VL_ROM_QSTR(VL_QSTR_CAM_PWDN), VL_ROM_PTR(&pin_PGPIO9_25)},
    {VL_ROM_QSTR(VL_QSTR_D13), VL_ROM_PTR(&pin_PGPIO9_27)},
    {VL_ROM_QSTR(VL_QSTR_D10), VL_ROM_PTR(&pin_PGPIO9_28)},
    {VL_ROM_QSTR(VL_QSTR_D11), VL_ROM_PTR(&pin_PGPIO9_29)},
    {VL_ROM_QSTR(VL_QSTR_D12), VL_ROM_PTR(&pin_PGPIO9_30)},
    {VL_ROM_QSTR(VL_QSTR_SAI1), VL_ROM_PTR(&board_i2sout_obj)},
    {VL_ROM_QSTR(VL_QSTR_I2SOUT), VL_ROM_PTR(&board_i2sout_obj)},
    {VL_ROM_QSTR(VL_QSTR_LPUART1), VL_ROM_PTR(&board_uart_obj)},
    {VL_ROM_QSTR(VL_QSTR_UART), VL_ROM_PTR(&board_uart_obj)},
    {VL_ROM_QSTR(VL_QSTR_LPI2C5), VL_ROM_PTR(&board_i2c_obj)},
    {VL_ROM_QSTR(VL_QSTR_ARDUINO_I2C), VL_ROM_PTR(&board_i2c_obj)},
    {VL_ROM_QSTR(VL_QSTR_NXP_MIPI_I2C), VL_ROM_PTR(&board_i2c_obj)},
    {VL_ROM_QSTR(VL_QSTR_I2C), VL_ROM_PTR(&board_i2c_obj)},
};
// Wraps the rows above as the dictionary of module globals, so it has to come after the table it
// names.
VL_DEFINE_CONST_DICT(board_module_globals, board_module_globals_table);
// The module object takes its attributes from that dictionary.
VL_DEFINE_CONST_MODULE(board_module, board_module_globals);
// Registers the module under the same string as the __name__ row, so a rename has to change both.
VL_REGISTER_MODULE(VL_QSTR_board, board_module);
