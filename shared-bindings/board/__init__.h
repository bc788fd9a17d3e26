// The board module: the board's pin names and its ready-made buses.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

extern const vl_obj_dict_t board_module_globals;

// Each returns the board's one object of its kind, made from its RTOS
// device on the first call and kept for the whole power-up.
vl_obj_t common_hal_board_create_i2c();
vl_obj_t common_hal_board_create_uart();
vl_obj_t common_hal_board_create_i2sout();

extern const vl_obj_fun_builtin_fixed_t board_i2c_obj;
extern const vl_obj_fun_builtin_fixed_t board_uart_obj;
extern const vl_obj_fun_builtin_fixed_t board_i2sout_obj;
